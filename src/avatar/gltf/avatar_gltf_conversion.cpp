/*
 * Turns an avatar folder into a glTF document by loading everything per vertex first, checking it
 * against the mesh, and only then splitting vertices at texture seams. The split changes the
 * vertex numbering, so blendshapes go through it together with the mesh, while skin weights are
 * looked up afterwards through the new-to-old map it returns. The template skeleton supplies
 * hierarchy, joints and animations, and is moved to the avatar's node positions before it is
 * handed to the writer. The writer collects all parts under one mesh index and writes the document
 * last.
 */
#include "avatar/gltf/avatar_gltf_conversion.h"

#include <cmath>
#include <filesystem>
#include <system_error>
#include <vector>

#include "avatar/skeleton/skeleton_reposing.h"
#include "avatar/skeleton/template_skeleton.h"
#include "core/mesh/blendshape_file_services.h"
#include "core/mesh/model_file_services.h"
#include "core/mesh/skeleton_file.h"
#include "core/params/pipeline_subtypes.h"
#include "core/params/resource_names.h"
#include "foundation/check.h"
#include "foundation/file_system.h"
#include "foundation/string_utils.h"
#include "io/gltf/gltf_writer.h"
#include "mesh/texture/uv_vertex_split.h"

namespace korvilan {
namespace {

using Points = std::vector<cv::Point3_<float>>;

constexpr char kBlendshapeSet[] = "blendshapes/brolt/mobile_51";
constexpr char kBlendshapeExtension[] = ".bin";

// The set's names without extension, in sorted order.
std::vector<std::string> blendshapeNames(const std::string& folder) {
    std::vector<std::string> blendshapesNames;
    listFilesInDirectory(folder, blendshapesNames);
    CHECK(blendshapesNames.size() == 51) << "in " << folder;
    const std::string extension = kBlendshapeExtension;
    for (std::string& name : blendshapesNames) {
        // Has to hold before the resize, which would otherwise cut characters off an unrelated
        // name or wrap below zero on a short one.
        CHECK(endsWith(name, extension)) << "the blendshape file " << pathJoin(folder, name) << " is not a "
                                         << extension << " file";
        name.resize(name.size() - extension.size());
    }
    return blendshapesNames;
}

// Four links per vertex of the split mesh from the record of its source vertex, the weights
// divided by their sum: glTF wants them to add up to one.
std::vector<std::vector<BoneLink>> boneLinks(const std::vector<cv::Vec<float, 4>>& weights,
                                             const std::vector<cv::Vec<int, 4>>& indices,
                                             const std::vector<size_t>& newToOld, size_t jointCount) {
    // Indexed by vertex of the unsplit mesh, like `weights` and `indices`; only `links` uses the
    // split numbering.
    std::vector<cv::Vec<float, 4>> normalised(weights.size());
    for (size_t v = 0; v < weights.size(); ++v) {
        double sum = 0.0;
        for (int k = 0; k < 4; ++k) {
            // Signs are checked per weight because a negative one could hide in a positive sum.
            // The sum check further down then rules out a division by zero.
            CHECK(std::isfinite(weights[v][k]) && weights[v][k] >= 0.f)
                << "weight " << k << " of vertex " << v << " in skeleton.bin is " << weights[v][k];
            CHECK(indices[v][k] >= 0 && static_cast<size_t>(indices[v][k]) < jointCount)
                << "joint index " << k << " of vertex " << v << " in skeleton.bin is " << indices[v][k]
                << ", outside the template's " << jointCount << " joints";
            sum += weights[v][k];
        }
        CHECK(sum > 0.0) << "vertex " << v << " in skeleton.bin has no positive weight";
        for (int k = 0; k < 4; ++k) normalised[v][k] = static_cast<float>(weights[v][k] / sum);
    }
    // glTF allows a joint once per vertex: a joint named in several slots keeps the first with
    // their summed weight, and a slot without weight names joint 0.
    std::vector<cv::Vec<int, 4>> joints(indices.begin(), indices.begin() + static_cast<std::ptrdiff_t>(weights.size()));
    // Joints 7, 3, 7, 5 with weights 0.5, 0.3, 0.2, 0 become joints 7, 3, 0, 0 with weights 0.7,
    // 0.3, 0, 0. Merging only moves weight between slots, so the sum stays one up to rounding.
    for (size_t v = 0; v < weights.size(); ++v) {
        for (int k = 0; k < 4; ++k) {
            // The weight of slot k is tested again on each pass, so the search ends once it has
            // been merged into an earlier slot.
            for (int first = 0; first < k && normalised[v][k] > 0.f; ++first) {
                if (normalised[v][first] > 0.f && joints[v][first] == joints[v][k]) {
                    normalised[v][first] += normalised[v][k];
                    normalised[v][k] = 0.f;
                }
            }
            if (!(normalised[v][k] > 0.f)) joints[v][k] = 0;
        }
    }
    // Vertices split from the same source receive identical links, which keeps both sides of a
    // seam together when the skeleton moves.
    std::vector<std::vector<BoneLink>> links(newToOld.size());
    for (size_t i = 0; i < newToOld.size(); ++i) {
        const size_t source = newToOld[i];
        for (int k = 0; k < 4; ++k) links[i].push_back({joints[source][k], normalised[source][k]});
    }
    return links;
}

// The texture as the document names it: its base name, copied beside the document unless the
// file there is already the one the mesh names.
std::string placeTexture(const std::string& texturePath, const std::string& outputDir) {
    // Accepts both separators, so a path written with backslashes is also reduced to its file
    // name. An empty name is returned as it is and makes the caller add no texture.
    const std::string name = extractBasename(texturePath, "\\/");
    if (name.empty()) return name;
    const std::string target = pathJoin(outputDir, name);
    std::error_code error;
    // Detects that source and target are the same file, which must not be copied onto itself. With
    // the error argument, a path that does not exist yields false instead of an exception, and the
    // next test handles it.
    if (std::filesystem::equivalent(texturePath, target, error)) return name;
    // A missing texture is not fatal: the name is still returned, so the document refers to a file
    // that can be put beside it later.
    if (!isRegularFile(texturePath)) {
        LOG(WARNING) << "the avatar's texture " << texturePath << " is missing; the model names " << name;
        return name;
    }
    CHECK(copyFile(texturePath, target) == 0) << "cannot copy the texture " << texturePath << " to " << target;
    return name;
}

}  // namespace

int convertAvatarToGLTF(const std::string& avatarDir, const std::string& outputDir) {
    if (!doesDirectoryExist(outputDir)) makeDirectoryWithParents(outputDir);
    // Not const, because the nodes are re-posed and the bone links replaced before writing.
    TemplateSkeleton skeleton = readTemplateSkeleton(
        pathJoin(resourceNames::templatesFolder, headPipelineSubtype2string(HEAD_PIPELINE_SUBTYPE_HEAD_MOBILE)));

    const std::string meshPath = pathJoin(avatarDir, resourceNames::modelPly);
    CHECK(isRegularFile(meshPath)) << "the avatar mesh " << meshPath << " does not exist";
    Points vertices;
    std::vector<std::vector<size_t>> faces;
    std::vector<std::vector<cv::Point_<double>>> uv;
    std::string textureName;
    morvane::loadModel(meshPath, &vertices, nullptr, &faces, &uv, nullptr, &textureName, nullptr);
    CHECK(!vertices.empty() && !faces.empty()) << "the avatar mesh " << meshPath << " holds no faces";

    const std::string blendshapesFolder = pathJoin(avatarDir, kBlendshapeSet);
    const std::vector<std::string> names = blendshapeNames(blendshapesFolder);
    std::vector<Points> blendshapes;
    // Loaded with the vertex count of the unsplit mesh, so this has to come before the split.
    loadBinBlendshapes(blendshapesFolder, vertices.size(), names, blendshapes);

    const std::string skeletonPath = pathJoin(avatarDir, resourceNames::templateSkeleton);
    CHECK(isRegularFile(skeletonPath)) << "the avatar skeleton " << skeletonPath << " does not exist";
    std::vector<cv::Point3f> nodesPoints;
    std::vector<std::vector<size_t>> edges;
    std::vector<cv::Vec<float, 4>> weights;
    std::vector<cv::Vec<int, 4>> boneIndices;
    loadSkeletonData(skeletonPath, nodesPoints, edges, weights, boneIndices);
    const std::vector<Node>& nodes = skeleton.nodes;
    // Positions and template nodes are paired by index alone, so equal counts are required before
    // re-posing.
    CHECK(nodesPoints.size() == nodes.size());
    for (size_t j = 0; j < nodesPoints.size(); ++j) {
        const cv::Point3f& p = nodesPoints[j];
        CHECK(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z))
            << "position of node " << j << " in skeleton.bin is not finite";
    }
    // Compared while `vertices` still has the numbering of model.ply; after the split the counts
    // may differ. boneLinks relies on both record checks, as it indexes the joint records by the
    // weight count.
    CHECK_EQ(weights.size(), vertices.size()) << "skeleton.bin holds one weight record per vertex of model.ply";
    CHECK_EQ(boneIndices.size(), weights.size()) << "skeleton.bin holds one joint-index record per weight record";

    reposeSkeleton(skeleton.nodes, nodesPoints);

    std::vector<size_t> newToOld;
    // If vertex 5 lies on a seam and is used with two texture coordinates, it becomes two
    // vertices, and `newToOld` holds 5 for both.
    splitVerticesByUvMapping(vertices, faces, uv, &blendshapes, &newToOld);
    // Needs the finished `newToOld`. The limit for joint indices is the number of skin joints, not
    // the number of nodes.
    skeleton.bones.links = boneLinks(weights, boneIndices, newToOld, skeleton.bones.joints.size());

    GltfWriter writer;
    // The returned index ties the texture, morph targets, skin and animations below to this mesh,
    // so the model is added first.
    const int mesh = writer.AddModel(&vertices, &faces, &uv);
    const std::string texture = placeTexture(textureName, outputDir);
    if (!texture.empty()) writer.AddTexture(mesh, texture);
    writer.AddBlendshapes(mesh, blendshapes);
    writer.AddSkeleton(mesh, skeleton.nodes, skeleton.bones);
    writer.AddAnimations(mesh, skeleton.animations);
    writer.WriteToFile(pathJoin(outputDir, resourceNames::modelGltf),
                       pathJoin(outputDir, resourceNames::modelGltfBuffer));
    return 0;
}

}  // namespace korvilan
