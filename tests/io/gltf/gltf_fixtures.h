// Documents shared by the glTF tests, and the Khronos validator run on the files they write.
#pragma once

#include "io/gltf/gltf_writer.h"

#include <gtest/gtest.h>
#include <json/json.h>
#include <opencv2/core.hpp>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <sys/wait.h>

namespace gltf_fixtures {

inline Json::Value parseJson(const std::string& text) {
    Json::Value root;
    Json::Reader().parse(text, root);
    return root;
}

inline Json::Value readJson(const std::string& path) {
    std::ifstream in(path);
    Json::Value root;
    Json::Reader().parse(in, root);
    return root;
}

// The numbers of a JSON array, whether stored as integers or doubles.
inline std::vector<double> numbers(const Json::Value& array) {
    std::vector<double> values;
    for (const Json::Value& value : array) values.push_back(value.asDouble());
    return values;
}

// A node without mesh, skin or transform.
inline korvilan::Node plainNode() {
    korvilan::Node node;
    node.mesh = -1;
    node.skin = -1;
    node.scale = {1, 1, 1};
    return node;
}

inline cv::Mat smallTexture() {
    cv::Mat image(8, 8, CV_8UC3, cv::Scalar(10, 20, 30));
    image(cv::Rect(0, 0, 4, 4)).setTo(cv::Scalar(200, 100, 50));
    return image;
}

// A textured quad with two morph targets, a chain of three joints below a root that is not the
// mesh's node, and one animation that moves every kind of channel. Node 0 carries the mesh.
struct Avatar {
    std::vector<cv::Point3f> vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0.5f}};
    std::vector<std::vector<size_t>> faces = {{0, 1, 2}, {2, 1, 3}};
    std::vector<std::vector<cv::Point2d>> uv = {{{0, 0}, {1, 0}, {0, 1}}, {{0, 1}, {1, 0}, {1, 1}}};
    std::vector<std::vector<cv::Point3f>> blendshapes = {
        {{0, 0, 0.1f}, {0, 0, 0.2f}, {0, 0, 0}, {0, 0, -0.1f}},
        {{0.1f, 0, 0}, {0, 0, 0}, {0, -0.3f, 0}, {0, 0, 0}},
    };
    std::vector<korvilan::Node> nodes;
    korvilan::BonesData bones;
    std::vector<korvilan::Animation> animations;

    Avatar() {
        nodes.resize(4);
        nodes[0].name = "head_mesh";
        nodes[0].mesh = 0;
        nodes[0].skin = 0;
        nodes[0].scale = {1, 1, 1};
        const char* jointNames[3] = {"root", "neck", "head"};
        for (int j = 1; j <= 3; ++j) {
            korvilan::Node& node = nodes[j];
            node.name = jointNames[j - 1];
            node.mesh = -1;
            node.skin = -1;
            node.isJoint = true;
            node.scale = {1, 1, 1};
            node.pose.setTvec(0, 0.25 * j, 0);
            node.inverseBindPose.setTvec(0, -0.25 * j * (j + 1) / 2, 0);  // minus the joint's height
            if (j < 3) node.children = {j + 1};
        }
        nodes[2].pose.setRvec(0.1, 0, 0);
        bones.joints = {1, 2, 3};
        bones.links = {{{0, 1}, {0, 0}, {0, 0}, {0, 0}},
                       {{0, 0.5f}, {1, 0.5f}, {0, 0}, {0, 0}},
                       {{1, 0.25f}, {2, 0.75f}, {0, 0}, {0, 0}},
                       {{2, 1}, {0, 0}, {0, 0}, {0, 0}}};

        korvilan::Animation talk;
        talk.name = "talk";
        talk.timeframes = {{0, 0.5f, 1}, {0, 1}};
        talk.nodesAnimation.resize(4);
        talk.nodesAnimation[0].blendshapesCoeffs = {{0, 0}, {1, 0.5f}, {0, 1}};
        korvilan::NodeAnimation& root = talk.nodesAnimation[1];
        root.timeframeId = 1;
        root.scales = {{1, 1, 1}, {1.5f, 1, 1}};
        korvilan::NodeAnimation& neck = talk.nodesAnimation[2];
        neck.poses.resize(3);
        for (int f = 0; f < 3; ++f) {
            neck.poses[f].setRvec(0.1 * f, 0, 0);
            neck.poses[f].setTvec(0, 0.5, 0.01 * f);
        }
        korvilan::NodeAnimation& head = talk.nodesAnimation[3];
        head.timeframeId = 1;
        head.quaternions = {0, 0, 0, 1, 0, 0.6f, 0, 0.8f};
        animations.push_back(talk);
    }

    // The avatar conversion's sequence of writer calls.
    int write(korvilan::GltfWriter& writer, bool texture = true) const {
        const int mesh = writer.AddModel(&vertices, &faces, &uv);
        if (texture) writer.AddTexture(mesh, smallTexture());
        writer.AddBlendshapes(mesh, blendshapes);
        writer.AddSkeleton(mesh, nodes, bones);
        writer.AddAnimations(mesh, animations);
        return mesh;
    }
};

// A skin whose joints 2 and 5 hang below root node 0 (5 below 2, 2 below 0); node 1 carries
// the avatar's quad, and nodes 3 and 4 are unrelated roots.
struct SkinTree {
    Avatar avatar;
    std::vector<korvilan::Node> nodes;
    korvilan::BonesData bones;

    SkinTree() {
        nodes.assign(6, plainNode());
        nodes[0].children = {2};
        nodes[0].pose.setTvec(0, 1, 0);
        nodes[1].mesh = 0;
        nodes[1].skin = 0;
        nodes[2].children = {5};
        nodes[2].isJoint = true;
        nodes[2].pose.setRvec(0, 0.2, 0);
        nodes[2].inverseBindPose.setTvec(0, -1, 0);
        nodes[5].isJoint = true;
        nodes[5].scale = {2, 2, 2};
        nodes[5].inverseBindPose.setTvec(0, -1, 0);
        bones.joints = {2, 5};
        bones.links = {{{1, 1}, {0, 0}, {0, 0}, {0, 0}},
                       {{0, 0.5f}, {1, 0.5f}, {0, 0}, {0, 0}},
                       {{0, 1}, {0, 0}, {0, 0}, {0, 0}},
                       {{1, 1}, {0, 0}, {0, 0}, {0, 0}}};
    }

    void write(korvilan::GltfWriter& writer) const {
        const int mesh = writer.AddModel(&avatar.vertices, &avatar.faces, &avatar.uv);
        writer.AddSkeleton(mesh, nodes, bones);
    }
};

// A triangle (3 vertices) and then the avatar's quad (4), and a node list without joints that
// replaces their nodes: node 0 carries the quad (its skin 0 is not written), node 1 has child 2.
inline void writePlainHierarchy(korvilan::GltfWriter& writer) {
    const Avatar avatar;
    const std::vector<cv::Point3f> triangle = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const std::vector<std::vector<size_t>> face = {{0, 1, 2}};
    const std::vector<std::vector<cv::Point2d>> uv = {{{0, 0}, {0.5, 0}, {0, 0.5}}};
    writer.AddModel(&triangle, &face, &uv);
    const int quad = writer.AddModel(&avatar.vertices, &avatar.faces, &avatar.uv);
    std::vector<korvilan::Node> nodes(3, plainNode());
    nodes[0].mesh = quad;
    nodes[0].skin = 0;
    nodes[1].children = {2};
    nodes[2].pose.setTvec(0, 1, 0);
    writer.AddSkeleton(quad, nodes, korvilan::BonesData());
}

// The validator's verdict on a set of files; `ran` is false when node or the package is absent.
struct ValidatorReport {
    bool ran = false;
    bool clean = false;  // no file has an error
    std::string output;  // per file its counts, then every error and warning
};

inline ValidatorReport runValidator(const std::vector<std::string>& paths) {
    ValidatorReport report;
    if (std::system("command -v node >/dev/null 2>&1") != 0) return report;
    std::string command = "node '" PLENMOR_SOURCE_DIR "/tests/io/gltf_validator/validate.js'";
    for (const std::string& path : paths) command += " '" + path + "'";
    command += " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return report;
    std::array<char, 4096> chunk;
    size_t read = 0;
    while ((read = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0) report.output.append(chunk.data(), read);
    const int status = pclose(pipe);
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (code == 77) return report;  // the package is not installed
    report.ran = true;
    report.clean = code == 0;
    return report;
}

// Expects the validator to find no error in the files, when it is installed (the references
// test reports when it is not).
inline void expectValid(const std::vector<std::string>& paths) {
    const ValidatorReport report = runValidator(paths);
    if (report.ran) {
        EXPECT_TRUE(report.clean) << report.output;
    }
}

}  // namespace gltf_fixtures
