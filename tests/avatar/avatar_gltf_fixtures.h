// A skinned head template in the resource store and an avatar folder to convert, and the
// converted document read back with the tests' own glTF and matrix code.
#pragma once

#include <json/json.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "blendshape_fixtures/blendshape_fixtures.h"
#include "core/mesh/model_file_services.h"
#include "core/mesh/skeleton_file.h"
#include "io/blendshape_files.h"
#include "io/gltf/gltf_fixtures.h"
#include "io/gltf/gltf_writer.h"
#include "support/resource_folder.h"
#include "support/temp_dir.h"

namespace avatar_gltf_fixtures {

using P3 = cv::Point3_<float>;
constexpr char kTemplateFolder[] = "templates/head/mobile/";
constexpr char kBlendshapeFolder[] = "blendshapes/brolt/mobile_51";

// Six nodes: the mesh's node 0 and five joints whose hierarchy runs against the index order,
// root 3 > neck 1 > {head 4, eye 2}, head 4 > jaw 5 (neck lists head before eye). Every joint
// has its own rotation and offset. `allRoots`: the same nodes without any children.
inline std::vector<korvilan::Node> templateNodes(bool allRoots) {
    std::vector<korvilan::Node> nodes(6, gltf_fixtures::plainNode());
    nodes[0].name = "head_mesh";
    nodes[0].mesh = 0;
    nodes[0].skin = 0;
    const char* names[6] = {"head_mesh", "neck", "eye", "root", "head", "jaw"};
    const double r[6][3] = {{0, 0, 0}, {0, 0.2, 0}, {0.2, 0.1, 0}, {0.1, 0, 0}, {0, 0, 0.3}, {-0.3, 0, 0}};
    const double t[6][3] = {{0, 0, 0},   {0, 0.05, 0},    {0.03, 0.02, -0.04},
                            {0, 0.1, 0}, {0, 0.08, 0.01}, {0, -0.03, -0.05}};
    for (int i = 1; i < 6; ++i) {
        nodes[i].name = names[i];
        nodes[i].isJoint = true;
        nodes[i].pose.setRvec(r[i][0], r[i][1], r[i][2]);
        nodes[i].pose.setTvec(t[i][0], t[i][1], t[i][2]);
    }
    if (!allRoots) {
        nodes[3].children = {1};
        nodes[1].children = {4, 2};
        nodes[4].children = {5};
    }
    return nodes;
}
// The skin's joints, in skin order.
inline std::vector<int> templateJoints() { return {3, 1, 4, 2, 5}; }

// The rest poses of the template in the scene, composed from each node's parent.
inline std::vector<PoseRT> templateGlobalPoses(const std::vector<korvilan::Node>& nodes) {
    std::vector<int> parent(nodes.size(), -1);
    for (size_t i = 0; i < nodes.size(); ++i)
        for (const int c : nodes[i].children) parent[c] = static_cast<int>(i);
    std::vector<PoseRT> global(nodes.size());
    for (size_t i = 0; i < nodes.size(); ++i) {
        PoseRT pose = nodes[i].pose;
        for (int p = parent[i]; p >= 0; p = parent[p]) pose = nodes[p].pose * pose;
        global[i] = pose;
    }
    return global;
}

// Stores "template.gltf" and "buffer.bin": the nodes above, a skin over a one-triangle mesh of
// its own, and the animation "talk" with a rotation channel on the neck and a morph-weight
// channel of `morphWeights` weights per key frame on the mesh's node.
inline void putTemplate(const testing_support::TempResourceFolder& store, bool allRoots = false,
                        int morphWeights = 51) {
    std::vector<korvilan::Node> nodes = templateNodes(allRoots);
    const std::vector<PoseRT> global = templateGlobalPoses(nodes);
    for (const int j : templateJoints()) nodes[j].inverseBindPose = global[j].inv();
    const std::vector<P3> vertices = {{0, 0, 0}, {0.1f, 0, 0}, {0, 0.1f, 0}};
    const std::vector<std::vector<size_t>> faces = {{0, 1, 2}};
    const std::vector<std::vector<cv::Point2d>> uv = {{{0, 0}, {1, 0}, {0, 1}}};
    korvilan::GltfWriter writer;
    const int mesh = writer.AddModel(&vertices, &faces, &uv);
    korvilan::BonesData bones;
    bones.joints = templateJoints();
    bones.links.assign(3, {{0, 1.f}, {0, 0.f}, {0, 0.f}, {0, 0.f}});
    writer.AddSkeleton(mesh, nodes, bones);
    korvilan::Animation talk;
    talk.name = "talk";
    talk.timeframes = {{0.f, 0.5f, 1.f}};
    talk.nodesAnimation.resize(nodes.size());
    talk.nodesAnimation[1].quaternions = {0, 0.0998f, 0, 0.995f, 0.3f, 0, 0, 0.9539f, 0, 0.0998f, 0, 0.995f};
    if (morphWeights > 0) {
        for (int f = 0; f < 3; ++f) {
            std::vector<float> frame(static_cast<size_t>(morphWeights), 0.f);
            frame[static_cast<size_t>(f) % frame.size()] = 1.f;
            talk.nodesAnimation[0].blendshapesCoeffs.push_back(frame);
        }
    }
    writer.AddAnimations(mesh, {talk});
    testing_support::TempDir staging;
    writer.WriteToFile(staging.file("template.gltf"), staging.file("buffer.bin"));
    store.put(std::string(kTemplateFolder) + "template.gltf",
              testing_support::TempDir::read(staging.file("template.gltf")));
    store.put(std::string(kTemplateFolder) + "buffer.bin", testing_support::TempDir::read(staging.file("buffer.bin")));
}

// An avatar folder: a 4 x 3 grid whose right half takes its texture from another part of the
// atlas, so the three vertices of the middle column split (12 vertices become 15); its
// texture; 51 blendshapes; and "skeleton.bin" with the template's joints moved (scaled by 1.2
// and shifted) and per vertex two links whose weights sum to `weightSum`.
struct AvatarFolder {
    std::vector<P3> vertices;
    std::vector<std::vector<size_t>> faces;
    std::vector<std::vector<cv::Point_<double>>> uv;
    std::string textureName = "model.png";
    std::vector<std::string> blendshapeNames;
    std::vector<std::vector<P3>> blendshapes;
    std::vector<P3> joints;  // one per template node
    std::vector<std::vector<size_t>> bones;
    std::vector<cv::Vec<float, 4>> weights;
    std::vector<cv::Vec<int, 4>> jointIndices;

    explicit AvatarFolder(float weightSum = 1.f) {
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x) vertices.emplace_back(0.05f * x, 0.05f * y, 0.01f * x * y);
        for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < 3; ++x) {
                const size_t a = 4 * y + x, b = a + 1, c = a + 4, d = a + 5;
                for (const std::vector<size_t>& face : {std::vector<size_t>{a, b, d}, std::vector<size_t>{a, d, c}}) {
                    faces.push_back(face);
                    uv.emplace_back();
                    // Faces right of the middle column x = 1 map to the atlas' right half.
                    const double shift = x >= 1 ? 0.5 : 0.0;
                    for (const size_t v : face) uv.back().emplace_back(shift + 0.1 * (v % 4), 0.2 * (v / 4));
                }
            }
        }
        for (const blendshape_fixtures::ShapeInfo& shape : blendshape_fixtures::shapeList()) {
            const float s = 0.001f * static_cast<float>(blendshapeNames.size() + 1);
            blendshapeNames.push_back(shape.name);
            blendshapes.emplace_back();
            for (const P3& v : vertices)
                blendshapes.back().emplace_back(s, -s * v.x * 10, s * static_cast<float>(v.y > 0.04f));
        }
        for (const PoseRT& pose : templateGlobalPoses(templateNodes(false))) {
            const double* t = pose.tvec.ptr<double>();
            joints.emplace_back(static_cast<float>(1.2 * t[0] + 0.01), static_cast<float>(1.2 * t[1] - 0.02),
                                static_cast<float>(1.2 * t[2] + 0.03));
        }
        bones = {{3, 1}, {1, 4}, {1, 2}, {4, 5}};
        for (size_t v = 0; v < vertices.size(); ++v) {
            const float w = 0.25f + 0.05f * static_cast<float>(v % 5);
            weights.emplace_back(weightSum * w, weightSum * (1 - w), 0.f, 0.f);
            jointIndices.emplace_back(static_cast<int>(v % 5), static_cast<int>((v + 2) % 5), 0, 0);
        }
    }

    void write(const std::string& folder) const {
        const cv::Mat texture(16, 16, CV_8UC3, cv::Scalar(40, 90, 160));
        morvane::saveModel(folder + "/model.ply", &vertices, nullptr, &faces, &uv, folder + "/" + textureName, &texture,
                           nullptr, nullptr, PhysicalUnits(1), false);
        saveBinBlendshapes(folder + "/" + kBlendshapeFolder, blendshapeNames, blendshapes, 0.f);
        writeSkeleton(folder);
    }
    void writeSkeleton(const std::string& folder) const {
        saveSkeletonData(folder + "/skeleton.bin", joints, bones, weights, jointIndices);
    }
};

// The converted document with its buffer, read by the tests' own code.
struct Document {
    Json::Value root;
    std::string buffer;

    explicit Document(const std::string& folder)
        : root(gltf_fixtures::readJson(folder + "/model.gltf")),
          buffer(testing_support::TempDir::read(folder + "/buffer.bin")) {}

    // The accessor's elements as floats (FLOAT or UNSIGNED_SHORT components), tightly packed.
    std::vector<float> values(int accessor) const {
        const Json::Value& a = root["accessors"][accessor];
        const Json::Value& view = root["bufferViews"][a["bufferView"].asInt()];
        const size_t start = view.get("byteOffset", 0).asUInt() + a.get("byteOffset", 0).asUInt();
        const std::string type = a["type"].asString();
        const size_t width = type == "SCALAR" ? 1 : type == "VEC2" ? 2 : type == "VEC3" ? 3 : type == "VEC4" ? 4 : 16;
        const size_t n = width * a["count"].asUInt();
        std::vector<float> out(n);
        for (size_t i = 0; i < n; ++i) {
            if (a["componentType"].asInt() == 5123) {
                uint16_t value = 0;
                std::memcpy(&value, buffer.data() + start + 2 * i, 2);
                out[i] = value;
            } else {
                std::memcpy(&out[i], buffer.data() + start + 4 * i, 4);
            }
        }
        return out;
    }
    const Json::Value& attributes() const { return root["meshes"][0]["primitives"][0]["attributes"]; }
};

// A node's local matrix from its "rotation" (x, y, z, w) and "translation", in double.
inline cv::Matx44d localMatrix(const Json::Value& node) {
    double x = 0, y = 0, z = 0, w = 1;
    if (node.isMember("rotation")) {
        x = node["rotation"][0].asDouble();
        y = node["rotation"][1].asDouble();
        z = node["rotation"][2].asDouble();
        w = node["rotation"][3].asDouble();
    }
    cv::Matx44d m(1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w), 0,  //
                  2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w), 0,  //
                  2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y), 0,  //
                  0, 0, 0, 1);
    if (node.isMember("translation"))
        for (int i = 0; i < 3; ++i) m(i, 3) = node["translation"][i].asDouble();
    return m;
}

// Every node's world matrix, composed from the roots down the document's child lists.
inline std::vector<cv::Matx44d> worldMatrices(const Json::Value& nodes) {
    std::vector<cv::Matx44d> world(nodes.size(), cv::Matx44d::eye());
    std::vector<int> parent(nodes.size(), -1);
    for (Json::ArrayIndex i = 0; i < nodes.size(); ++i)
        for (const Json::Value& c : nodes[i]["children"]) parent[c.asUInt()] = static_cast<int>(i);
    for (Json::ArrayIndex i = 0; i < nodes.size(); ++i) {
        cv::Matx44d m = localMatrix(nodes[i]);
        for (int p = parent[i]; p >= 0; p = parent[p]) m = localMatrix(nodes[p]) * m;
        world[i] = m;
    }
    return world;
}

}  // namespace avatar_gltf_fixtures
