// Edge-collapse simplification of triangle meshes held as plain arrays. Vertices never move:
// each collapse merges a vertex into one of its neighbours, cheapest first, so the output
// vertices are a subset of the input vertices, in input order.
#pragma once

#include "core/parameter_records.h"

#include <opencv2/core.hpp>

#include <cstddef>
#include <vector>

class Simplifier {
public:
    // skipSliverFactor: never cheapen collapses that remove sliver triangles; sliverThreshold:
    // the sliver measure below which they are cheapened; maxThreads: at most this many
    // threads evaluate collapse costs (the process-wide OpenCV thread count is left alone).
    Simplifier(bool skipSliverFactor, float sliverThreshold, int maxThreads);

    // Applies `rules` in order, each continuing from the mesh the previous one left, and writes
    // one simplified mesh per rule into `outVertices`/`outFaces` (faces index that rule's
    // vertices; surviving faces keep input order and orientation). A rule collapses until at
    // most `targetCount` faces are live; once at or below `costLimitCount` it also stops at the
    // first collapse costing `maxCost` or more. `costParameter` is added to the fold term.
    // verticesWeights: one finite-or-NaN, non-negative factor per vertex (NaN: never collapsed).
    // faces: triangles of three distinct indices below the vertex count.
    // outNormals (null: not wanted): per output vertex the normalised sum of its face normals
    // (NaN for a vertex without faces). outVertexIndices (null: not wanted): input index of
    // each output vertex. uvMapping (null: none; else one entry per face) marks seam vertices,
    // which only collapse onto seam vertices; no texture coordinates are produced.
    // Violations are failed checks raised before any output changes. A rule that cannot
    // reach its target logs "Simplification stopped!" and outputs the current mesh. Polls the
    // cancel flag between stages (also once after every output is written).
    void vmSimplifyMesh(const std::vector<cv::Point3_<float>>& vertices, std::vector<float> verticesWeights,
                        const std::vector<std::vector<size_t>>& faces, const std::vector<SimplificationRule>& rules,
                        std::vector<std::vector<cv::Point3_<float>>>& outVertices,
                        std::vector<std::vector<std::vector<size_t>>>& outFaces,
                        std::vector<std::vector<cv::Point3_<float>>>* outNormals = nullptr,
                        std::vector<std::vector<size_t>>* outVertexIndices = nullptr,
                        const std::vector<std::vector<cv::Point_<double>>>* uvMapping = nullptr) const;

    bool skipSliverFactor;
    float sliverThreshold;
    float penaltyFactor;  // multiplies the cost of a vertex whose collapse is refused
    float minValue;       // smallest accepted normal length, added to refused costs
    int maxThreads;
};
