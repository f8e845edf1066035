/*
 * Replaces the lower-quality choice of a fixed template border with a measured one: template
 * vertices are scored by their distance to the bust, grouped by weight, and the best level decides
 * which template faces are kept. The kept part is regularised, merged with the bust and its
 * texture, and the wide merged atlas is packed into a square one. The steps share the run's mesh
 * and the finish state's fitted template, and both must be in the same frame before any distance
 * is measured.
 */
#include "pipeline/head_pipeline/bust_template_merge.h"

#include "core/geometry/pose_conversions.h"
#include "core/params/resource_names.h"
#include "fitting/closest_point/closest_point_finder.h"
#include "fitting/deformation/mesh_regularization.h"
#include "foundation/check.h"
#include "foundation/file_system.h"
#include "mesh/mesh_cleanup.h"
#include "texturing/resources/resource_images.h"
#include "texturing/seam/seam_merge.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace korvilan {

float chooseTemplateLevel(const TemplateLevelScores& indicesScores) {
    CHECK(!indicesScores.empty());
    // Starting from the smallest key keeps the result a real level even if no mean compares below
    // infinity.
    float level = indicesScores.begin()->first;
    float best = std::numeric_limits<float>::infinity();
    for (const auto& [key, score] : indicesScores) {
        // For sums and counts of 0.03/10 at level 0.2, 0.02/10 at 0.5 and 0.04/10 at 0.8, the
        // means are 0.003, 0.002 and 0.004, and 0.5 is returned.
        const float mean = static_cast<float>(score.first / static_cast<double>(score.second));
        if (mean < best) {
            best = mean;
            level = key;
        }
    }
    return level;
}

TextureRepacker bustTextureRepacker(const cv::Point2d& capPoint, const cv::Size& textureSize) {
    // The square is centred on the cap point: (1000, 600) gives its corner (3032, 584) in the
    // merged texture.
    const double x = capPoint.x + 2048 - 16, y = capPoint.y - 16;
    // Checked before the truncation: a cap outside the texture would repack whatever OpenCV's
    // region check lets through, and a far one would not even convert to int.
    CHECK(x > -1 && y > -1 && x < textureSize.width - 31 && y < textureSize.height - 31)  // after truncation
        << "the cap square at (" << x << ", " << y << ") leaves the merged texture of " << textureSize;
    const cv::Rect cap(static_cast<int>(x), static_cast<int>(y), 32, 32);
    TextureRepacker repacker;
    // Source and destination rectangles are paired by index and have equal sizes. The second and
    // third destinations lie within the area of the first, so the bust's face and the cap take
    // space from the template's half.
    repacker.srcRects = {cv::Rect(0, 0, 2048, 2048), cv::Rect(2128, 48, 624, 528), cap};
    repacker.dstRects = {cv::Rect(0, 0, 2048, 2048), cv::Rect(1024, 0, 624, 528), cv::Rect(0, 0, 32, 32)};
    repacker.dstSize = cv::Size(2048, 2048);
    repacker.fallbackUv = cv::Point2d(16, 48);
    return repacker;
}

namespace {

// Vertices share a level only when their weights are exactly equal, as the weight itself is the
// map key. If each vertex is skipped, the scores stay empty and chooseTemplateLevel fails its
// check.
TemplateLevelScores scoreTemplateLevels(const Mesh& bust, const Mesh& fitted) {
    // The defaults are the kd-tree, no distance bound, 100000 voxels, verbose.
    const ClosestPointFinder finder(bust.vertices, bust.faces, ClosestPointFinderParams());
    CHECK_EQ(fitted.verticesWeights.size(), fitted.vertices.size());
    TemplateLevelScores scores;
    for (size_t i = 0; i < fitted.vertices.size(); ++i) {
        const float w = fitted.verticesWeights[i];
        // A NaN key would break the ordering of the map, and a negative weight takes the vertex
        // out of the choice.
        if (std::isnan(w) || w < 0.f) continue;
        auto& score = scores[w];
        const cv::Point3_<float> p = finder.getClosestPoint(fitted.vertices[i], nullptr);
        if (std::isnan(p.x) || std::isnan(p.y) || std::isnan(p.z)) {
            // A vertex without a closest point counts as the full cap of 0.01, so a level cannot
            // improve its mean through failed queries. The cap also keeps a few distant vertices
            // from dominating a level.
            score.first += 0.01;
        } else {
            score.first += std::min(static_cast<double>(cv::norm(p - fitted.vertices[i])), 0.01);
        }
        score.second += 1;
    }
    return scores;
}

}  // namespace

void mergeBustTemplateStage(HeadPipelineRun& run, HeadPipelineFinishState& state) {
    const HeadPipelineInternalParameters& ip = run.internalParameters;
    Mesh& fitted = state.alignedTemplateMesh;
    run.mesh.projectToMeshlabSystem(DEVICE_ORIENTATION_LANDSCAPE_LEFT, nullptr, &state.viewingPose);
    project3dPoints(fitted.vertices, state.viewingPose, fitted.vertices);

    const float level = chooseTemplateLevel(scoreTemplateLevels(run.mesh, fitted));

    // The template faces at or above the level form the part; the corners of the others are freed.
    Mesh part;
    part.parametrization.texture = fitted.parametrization.texture;
    std::vector<float> weights(fitted.vertices.size(), 1.f);
    const auto& uv = fitted.parametrization.uvMapping;
    CHECK_EQ(uv.size(), fitted.faces.size());
    for (size_t f = 0; f < fitted.faces.size(); ++f) {
        const std::vector<size_t>& face = fitted.faces[f];
        // A single corner under the level drops the whole face. With level 0.5, corners of 0.5,
        // 0.5 and 0.2 drop it, and all three vertices get a NaN weight, including those shared
        // with kept faces. A NaN corner weight does not drop a face, since the comparison is
        // false.
        const bool below = std::any_of(face.begin(), face.end(), [&](size_t v) {
            CHECK_LT(v, fitted.verticesWeights.size());
            return fitted.verticesWeights[v] < level;
        });
        if (!below) {
            part.faces.push_back(face);
            part.parametrization.uvMapping.push_back(uv[f]);
        } else {
            for (size_t v : face) weights[v] = std::numeric_limits<float>::quiet_NaN();
        }
    }
    // Runs on the complete template because the weights and faces use its vertex numbering; the
    // part is reduced to its own vertices only afterwards.
    regularizeMesh(state.initialTemplateVertices, fitted.vertices, weights, fitted.faces, ALIGN_TEMPLATE_TO_MESH, 1e-5f,
                   ip.regularizationWeldDistance, ip.regularizationWeight);
    part.vertices = fitted.vertices;
    removeUnreferencedVertices(part.vertices, part.faces, nullptr, nullptr);

    const cv::Mat templateMask = readResourceImage(pathJoin(run.templateFolder, resourceNames::templateMask));
    const cv::Mat ambientOcclusion =
        readResourceImage(pathJoin(run.templateFolder, resourceNames::templateAmbientOcclusion));
    mergeAndTransferTexture(part, fitted, run.mesh, templateMask, ambientOcclusion);
    // The merged mesh becomes the run's mesh, and the former bust is freed with the local part on
    // return.
    part.swap(run.mesh);

    cv::Mat& texture = run.mesh.parametrization.texture;
    if (texture.cols == 4096 && texture.rows == 2048) {
        LOG(INFO) << "Repacking texture...";
        // Built while the texture still has its merged size, which the cap check needs. Mapping
        // and pixels must both be repacked, or the faces would point at the wrong places in the
        // atlas.
        const TextureRepacker repacker = bustTextureRepacker(run.capPoint, texture.size());
        repacker.repackUvMapping(run.mesh.parametrization.uvMapping);
        repacker.repackTexture(texture);
        LOG(INFO) << "done.";
    } else {
        LOG(ERROR) << "Unsuspected texture size!";
    }
}

// The merge stage already makes this projection, so a run uses one or the other; both would
// project the mesh twice.
void moveBustToViewingFrame(HeadPipelineRun& run, HeadPipelineFinishState& state) {
    run.mesh.projectToMeshlabSystem(DEVICE_ORIENTATION_LANDSCAPE_LEFT, nullptr, &state.viewingPose);
}

}  // namespace korvilan
