/*
 * Turns a head template into a skinned, animated glTF document and saves the same joints and
 * weights as a separate skeleton file. A fixed joint table supplies the node tree and bind poses,
 * while vertex weights follow from position alone. The mesh goes to the writer first, because the
 * index it returns ties the skeleton and the nod to it; writing comes after all three are added.
 */
#include "demo_resources/template_gltf.h"

#include "core/mesh/skeleton_file.h"
#include "io/gltf/gltf_writer.h"

#include <algorithm>

namespace demo_resources {

namespace {

// Joint positions in the template's frame (y down), parents before children.
struct Joint {
    const char* name;
    int parent;  // joint index, -1 for the root
    cv::Point3f position;
};
// Order matters beyond the parent links: skinWeights picks joints 1 to 3 by number, and the nod
// addresses head and jaw as nodes 3 and 4, one above their places here.
const Joint kJoints[kTemplateJoints] = {
    {"root", -1, {0.f, 0.16f, kHeadCentreZ}},
    {"neck", 0, {0.f, 0.05f, kHeadCentreZ}},
    {"head", 1, {0.f, kHeadCentreY + 0.02f, kHeadCentreZ}},
    {"jaw", 2, {0.f, kEyeLevelY + 0.04f, kHeadCentreZ - 0.02f}},
    {"crown", 2, {0.f, kCrownY, kHeadCentreZ}},
};

// Up to two joints per vertex: the neck blends into the head over 4 cm, the lower front of
// the face follows the jaw.
void skinWeights(const HeadTemplate& head, std::vector<cv::Vec4f>& weights, std::vector<cv::Vec4i>& joints) {
    for (const cv::Point3f& p : head.vertices) {
        cv::Vec4f w(0, 0, 0, 0);
        cv::Vec4i j(0, 0, 0, 0);
        // With y pointing down, the neck's share rises from 0 at y = 0.01 to 1 at 0.05; a vertex
        // at 0.03 is split evenly.
        const float neck = std::clamp((p.y - (kJoints[1].position.y - 0.04f)) / 0.04f, 0.f, 1.f);
        // Requiring no neck share ends the jaw region at y = 0.01 and gives its vertices full jaw
        // weight.
        const bool jaw = p.z < kHeadCentreZ - 0.03f && p.y > kEyeLevelY + 0.05f && neck == 0.f;
        j[0] = jaw ? 3 : 2;
        j[1] = 1;
        w[0] = 1.f - neck;
        w[1] = neck;
        weights.push_back(w);
        joints.push_back(j);
    }
}

}  // namespace

void writeTemplateGltf(const HeadTemplate& head, const std::string& gltfPath, const std::string& bufferPath,
                       const std::string& skeletonPath) {
    std::vector<std::vector<cv::Point2d>> uv;
    for (const auto& corners : head.uv) {
        uv.emplace_back();
        for (const cv::Point_<double>& c : corners) uv.back().push_back(c * (1.0 / kAtlasSize));
    }
    std::vector<cv::Point3f> vertices(head.vertices.begin(), head.vertices.end());
    korvilan::GltfWriter writer;
    const int mesh = writer.AddModel(&vertices, &head.faces, &uv);

    std::vector<korvilan::Node> nodes(1 + kTemplateJoints);
    nodes[0].name = "head_mesh";
    nodes[0].mesh = mesh;
    nodes[0].skin = 0;
    nodes[0].scale = {1, 1, 1};
    korvilan::BonesData bones;
    for (int i = 0; i < kTemplateJoints; ++i) {
        korvilan::Node& node = nodes[size_t(i) + 1];
        const Joint& joint = kJoints[i];
        node.name = joint.name;
        node.mesh = -1;
        node.skin = -1;
        node.isJoint = true;
        node.scale = {1, 1, 1};
        // Nodes are placed relative to their parent: the neck, at 0.05 under a root at 0.16, gets
        // y = -0.11.
        const cv::Point3f local = joint.position - (joint.parent < 0 ? cv::Point3f() : kJoints[joint.parent].position);
        node.pose.setTvec(local.x, local.y, local.z);
        // No rotation is set at rest, so the negated absolute position undoes the bind transform.
        node.inverseBindPose.setTvec(-joint.position.x, -joint.position.y, -joint.position.z);
        if (joint.parent >= 0) nodes[size_t(joint.parent) + 1].children.push_back(i + 1);
        bones.joints.push_back(i + 1);
    }
    std::vector<cv::Vec4f> weights;
    std::vector<cv::Vec4i> jointIndices;
    skinWeights(head, weights, jointIndices);
    for (size_t v = 0; v < weights.size(); ++v) {
        bones.links.emplace_back();
        // Joint numbers here count within the joint table, not the nodes; the two spare slots
        // carry weight 0.
        for (int k = 0; k < 4; ++k) bones.links.back().push_back({jointIndices[v][k], weights[v][k]});
    }
    writer.AddSkeleton(mesh, nodes, bones);

    // A nod with the jaw opening, over one second.
    korvilan::Animation nod;
    nod.name = "nod";
    nod.timeframes = {{0.f, 0.5f, 1.f}};
    nod.nodesAnimation.resize(nodes.size());
    const float headAngles[3] = {0.f, 0.25f, 0.f}, jawAngles[3] = {0.f, 0.2f, 0.f};
    for (int f = 0; f < 3; ++f) {
        for (const auto& [node, angle] : {std::pair<int, float>{3, headAngles[f]}, {4, jawAngles[f]}}) {
            // Copying the rest pose keeps the joint's offset from its parent while the rotation
            // changes.
            PoseRT pose = nodes[size_t(node)].pose;
            pose.setRvec(angle, 0, 0);
            nod.nodesAnimation[size_t(node)].poses.push_back(pose);
        }
    }
    writer.AddAnimations(mesh, {nod});
    writer.WriteToFile(gltfPath, bufferPath);

    std::vector<cv::Point3_<float>> jointPositions;
    std::vector<std::vector<size_t>> bonePairs;
    for (int i = 0; i < kTemplateJoints; ++i) {
        jointPositions.push_back(kJoints[i].position);
        if (kJoints[i].parent >= 0) bonePairs.push_back({size_t(kJoints[i].parent), size_t(i)});
    }
    saveSkeletonData(skeletonPath, jointPositions, bonePairs, weights, jointIndices);
}

}  // namespace demo_resources
