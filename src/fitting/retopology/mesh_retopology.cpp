/*
 * Fits a template to a given mesh and returns the template in that mesh's own frame. The mesh and
 * its landmarks are first brought to the template by a landmark similarity, and all fitting
 * happens in the template's frame. There a separate fitting template is deformed onto the mesh,
 * and its deformation is transferred to the full template that the caller receives. The inverse
 * similarity comes last, so whatever runs in between has to expect template coordinates and
 * template scale.
 */
#include "fitting/retopology/mesh_retopology.h"

#include "core/geometry/pose_conversions.h"
#include "core/params/resource_names.h"
#include "fitting/alignment/similarity_alignment.h"
#include "fitting/deformation/deformation_transfer.h"
#include "fitting/nicp/fast_nicp.h"
#include "foundation/check.h"
#include "foundation/check_expanded.h"
#include "foundation/file_system.h"
#include "foundation/resources/resource_image.h"
#include "foundation/resources/resource_manager.h"
#include "io/binary_ply.h"

#include <opencv2/imgcodecs.hpp>

#include <cmath>
#include <memory>
#include <utility>

namespace {

using P3 = cv::Point3_<float>;

// Settings of the template fit in the head pipeline.
constexpr uint64_t kNicpIterations = 30;
// This and the transfer distance below apply after the similarity, hence in the template's units
// whatever the scale of the input mesh.
constexpr float kNicpMatchDistance = 0.1f;
constexpr float kTransferEdgeWeight = 0.001f;
constexpr float kTransferMatchDistance = 0.01f;

// NaN in a coordinate marks a landmark as missing; an infinite one is not caught here.
bool hasNan(const P3& p) { return std::isnan(p.x) || std::isnan(p.y) || std::isnan(p.z); }

// The caller owns the result and has to keep it while reading from its stream, which is why the
// loading blocks below hold it in a local variable.
std::unique_ptr<korvilan::Resource> fetch(const std::string& folder, const std::string& name) {
    return korvilan::ResourceManager::getInstance()->getResource(pathJoin(folder, name));
}

}  // namespace

// Expects target vertices and landmarks already aligned to the template. The fitting template is
// deformed first, and the pair of its old and new vertices then drives the full template in
// alignedTemplateMesh, whose vertices are replaced.
void runNicp(const std::vector<cv::Point3_<float>>& targetVertices, const std::vector<std::vector<size_t>>& targetFaces,
             const std::vector<cv::Point3_<float>>& targetLandmarks, korvilan::Mesh& alignedTemplateMesh,
             const std::vector<cv::Point3_<float>>& templateNicpVertices,
             const std::vector<std::vector<size_t>>& templateNicpFaces,
             std::vector<cv::Point3_<float>>& transformedNicpVertices,
             const std::vector<float>& templateNicpVerticesWeights,
             const std::vector<cv::Point3_<float>>& templateLandmarks,
             const HeadPipelineInternalParameters& internalParameters) {
    // Landmarks correspond by index, so both lists keep their missing entries until the loop below
    // removes them in pairs.
    CHECK(targetLandmarks.size() == templateLandmarks.size());
    std::vector<std::pair<P3, P3>> landmarkPairs;
    for (size_t i = 0; i < templateLandmarks.size(); ++i) {
        // A landmark missing on either side drops the whole pair: of 5 landmarks with a NaN at
        // index 2 of the target, 4 pairs remain.
        if (!hasNan(templateLandmarks[i]) && !hasNan(targetLandmarks[i])) {
            landmarkPairs.emplace_back(templateLandmarks[i], targetLandmarks[i]);
        }
    }
    transformTemplateToTargetFast(templateNicpVertices, templateNicpVerticesWeights, templateNicpFaces, landmarkPairs,
                                  targetVertices, targetFaces, transformedNicpVertices, kNicpIterations,
                                  kNicpMatchDistance, false);
    // The transfer reads old and new vertices as corresponding by index, so the counts must agree.
    CHECK(templateNicpVertices.size() == transformedNicpVertices.size());

    std::vector<std::vector<size_t>> weightedFaces;
    for (const std::vector<size_t>& face : templateNicpFaces) {
        bool weighted = true;
        // One corner of weight 0 or less is enough to drop a face: weights 1, 1, 0 exclude it. The
        // fit above still saw the face; it is left out of the transfer only. Vertices are not
        // removed, so the face indices remain valid.
        for (const size_t v : face) weighted = weighted && templateNicpVerticesWeights[v] > 0.0f;
        if (weighted) weightedFaces.push_back(face);
    }
    transferTransform2(templateNicpVertices, weightedFaces, transformedNicpVertices, alignedTemplateMesh.vertices,
                       alignedTemplateMesh.faces, true, kTransferEdgeWeight, kTransferMatchDistance,
                       internalParameters.regularizationWeldDistance, internalParameters.regularizationWeight, 0.0f,
                       0.0f, false);
}

void runMeshRetopology(const korvilan::Mesh& mesh, const std::vector<cv::Point3_<float>>& meshLandmarks,
                       const std::string& templatesFolder, std::vector<cv::Point3_<float>>& loadedTemplateVertices,
                       korvilan::Mesh& alignedTemplateMesh, const HeadPipelineInternalParameters& internalParameters) {
    LOG(INFO) << "Loading resourses...";
    std::vector<P3> templateNicpVertices;
    std::vector<std::vector<size_t>> templateNicpFaces;
    std::vector<float> templateNicpVerticesWeights;
    {
        const auto resource = fetch(templatesFolder, resourceNames::templateNicp);
        morvane::loadModelFromBinPLY(resource->getStream(), &templateNicpVertices, nullptr, &templateNicpFaces, nullptr,
                                     nullptr, nullptr, nullptr, &templateNicpVerticesWeights);
    }
    // The fit needs a weight for each vertex, so a mismatch stops here, unlike the full template
    // below, which falls back to 1.
    CHECK(templateNicpVertices.size() == templateNicpVerticesWeights.size());
    std::vector<P3> templateLandmarks;
    // Taken from the undeformed fitting template, in the same order as meshLandmarks, with which
    // they are paired by index.
    getNicpLandmarks(templateNicpVertices, templateNicpFaces, templateLandmarks);

    std::string textureFileName;
    {
        const auto resource = fetch(templatesFolder, resourceNames::templateFull);
        morvane::loadModelFromBinPLY(resource->getStream(), &alignedTemplateMesh.vertices, nullptr,
                                     &alignedTemplateMesh.faces, &alignedTemplateMesh.parametrization.uvMapping,
                                     &textureFileName, nullptr, nullptr, &alignedTemplateMesh.verticesWeights);
    }
    if (alignedTemplateMesh.verticesWeights.size() != alignedTemplateMesh.vertices.size()) {
        alignedTemplateMesh.verticesWeights.assign(alignedTemplateMesh.vertices.size(), 1.0f);
        LOG(WARNING) << "alignedTemplateMesh vertices weights set to 1.0!";
    }
    {
        const auto resource = fetch(templatesFolder, textureFileName);
        // The texture is optional. If it cannot be read, the mapping keeps the values it was
        // loaded with, and the checks on face count and pixel type are skipped.
        if (resource->good()) {
            alignedTemplateMesh.parametrization.texture = korvilan::resourceToImage(*resource, cv::IMREAD_UNCHANGED);
            CHECK(alignedTemplateMesh.faces.size() == alignedTemplateMesh.parametrization.uvMapping.size());
            CHECK(!alignedTemplateMesh.parametrization.texture.empty());
            CHECK_EXPANDED(alignedTemplateMesh.parametrization.texture.type() == CV_8UC3);
            korvilan::denormalizeMapping(alignedTemplateMesh.parametrization.uvMapping,
                                         alignedTemplateMesh.parametrization.texture);
        }
    }
    // Only the names come from the input mesh; the images themselves are the template's and must
    // match its main texture in size.
    for (const auto& entry : mesh.additionalTextures) {
        const auto resource = fetch(templatesFolder, entry.first);
        const cv::Mat texture = korvilan::resourceToImage(*resource, cv::IMREAD_UNCHANGED);
        CHECK(texture.size() == alignedTemplateMesh.parametrization.texture.size());
        alignedTemplateMesh.additionalTextures[entry.first] = texture;
    }
    LOG(INFO) << "done.";
    // Copied before runNicp overwrites the vertices, so the caller also gets the undeformed
    // template, in the template's frame.
    loadedTemplateVertices = alignedTemplateMesh.vertices;

    LOG(INFO) << "Initial alignment...";
    CHECK(meshLandmarks.size() == templateLandmarks.size());
    double scale = 1.0;
    PoseRT pose;
    // Maps the mesh onto the template, not the reverse, so the fixed distances above keep their
    // meaning for a mesh in any unit.
    computePoseAndScale(meshLandmarks, templateLandmarks, scale, pose);
    std::vector<P3> alignedLandmarks, alignedHeadVertices;
    applyTransform(meshLandmarks, alignedLandmarks, float(scale), pose);
    // Landmarks and vertices must go through the same similarity, or the landmark pairs would pull
    // against the surface matches.
    applyTransform(mesh.vertices, alignedHeadVertices, float(scale), pose);
    LOG(INFO) << "done.";

    LOG(INFO) << "NICP...";
    std::vector<P3> transformedNicpVertices;
    runNicp(alignedHeadVertices, mesh.faces, alignedLandmarks, alignedTemplateMesh, templateNicpVertices,
            templateNicpFaces, transformedNicpVertices, templateNicpVerticesWeights, templateLandmarks,
            internalParameters);
    LOG(INFO) << "done.";

    std::vector<P3> restored;
    // Reverses x = R(s p) + t, so the pose is undone before the scale. With s = 0.5, t = 1 and no
    // rotation, p = 4 was fitted at 3; 3 - 1 = 2, and times 2 gives 4 again.
    project3dPoints(alignedTemplateMesh.vertices, pose.inv(), restored);
    const float inverseScale = float(1.0 / scale);
    for (P3& p : restored) p *= inverseScale;
    alignedTemplateMesh.vertices.swap(restored);
}
