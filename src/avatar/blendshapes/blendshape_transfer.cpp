/*
 * Matches target vertices to the source surface, ranks them by ring distance from exact matches,
 * and has blendUncarried solve the far ones. Matching must come first, because it appends
 * interpolated entries to `sourceDeltas`. The blend then reads those grown lists.
 */
#include "avatar/blendshapes/blendshape_transfer.h"

#include "avatar/blendshapes/surface_correspondence.h"
#include "fitting/alignment/vertex_neighborhoods.h"

#include <cmath>

namespace {

constexpr int kUnreached = 10;
constexpr int kFirstSolvedLevel = 5;

}  // namespace

void transferBlendshapes(const std::vector<cv::Point3_<float>>& targetVertices,
                         const std::vector<std::vector<size_t>>& targetFaces,
                         const std::vector<cv::Point3_<float>>& sourceVertices,
                         const std::vector<std::vector<size_t>>& templateFaces,
                         std::vector<std::vector<cv::Point3_<float>>>& sourceDeltas,
                         std::vector<std::vector<cv::Point3_<float>>>& targetDeltas) {
    std::vector<std::vector<size_t>> neighborhoods;
    computeVerticesNeighborhoods(targetVertices, targetFaces, neighborhoods, 0.001f);
    const blendshapes_detail::SurfaceMatch match =
        blendshapes_detail::matchToSurface(targetVertices, sourceVertices, templateFaces, sourceDeltas);

    const size_t n = targetVertices.size();
    std::vector<int> level(n, -1);
    for (size_t v = 0; v < n; ++v) {
        if (match.exact[v]) level[v] = 0;
    }
    // Pass l writes only l + 1, so new vertices spread in the next pass and get their smallest
    // ring count.
    for (int l = 0; l < kUnreached; ++l) {
        for (size_t v = 0; v < n; ++v) {
            if (level[v] != l) continue;
            for (const size_t w : neighborhoods[v]) {
                if (level[w] < 0 && match.vertexMap[w] >= 0) level[w] = l + 1;
            }
        }
    }
    std::vector<float> weight(match.matchWeight);
    std::vector<bool> carried(n);
    for (size_t v = 0; v < n; ++v) {
        if (level[v] < 0) level[v] = kUnreached;
        // Level 5 scales the match weight by about 0.61, level 10 by about 0.37.
        weight[v] = float(double(weight[v]) * std::exp(double(-0.1f * float(level[v]))));
        // Levels spread only through matched vertices, so a carried vertex has a match.
        carried[v] = level[v] < kFirstSolvedLevel;
    }
    targetDeltas = blendshapes_detail::blendUncarried(targetVertices, neighborhoods, match, carried, weight,
                                                      {1e-5f, 0.0f}, sourceDeltas);
}
