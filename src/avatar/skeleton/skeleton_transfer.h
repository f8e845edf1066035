// Bone links of a skinned template carried onto a mesh of another topology, and the product
// of two rotation quaternions.
#pragma once

#include <opencv2/core.hpp>
#include <vector>

#include "core/mesh/mesh.h"
#include "fitting/closest_point/closest_point_finder.h"
#include "plenmor_2/export.h"

namespace korvilan {

// Per vertex of `mesh` (only its vertices are read) four (bone index, weight) slots, slot k of
// `boneIndices` belonging to slot k of `weights`, both resized to the vertex count. A vertex
// takes the links of its closest template point (`finder`, built over `templateVertices` and
// `templateFaces`, triangles), interpolated barycentrically from the face's three corners
// (zero, negative and NaN template weights skipped), keeps the four heaviest bones (equal
// weights: smaller index first; a bone whose weight interpolates to 0 still takes a slot
// ahead of the empty ones) and scales them by the distance factor
// min(max((0.03 - d) / 0.027, minFactor), 1), d its distance to the template surface in mesh
// units. Weights are not renormalised. Empty slots hold bone 0 with weight 0; a vertex for
// which the finder finds nothing (a non-finite coordinate, or past its distance) gets four.
// A degenerate face logs "Wrong system: " at ERROR and uses 1/3 per corner. Template records
// must be one per template vertex; a face under a closest point that is not a triangle fails
// "templateFaces[faceIndex].size() == 3", leaving the outputs partly filled.
PLENMOR_EXPORT void transferSkeleton(const ClosestPointFinder& finder,
                                     const std::vector<cv::Point3_<float>>& templateVertices,
                                     const std::vector<std::vector<size_t>>& templateFaces,
                                     const std::vector<cv::Vec<float, 4>>& templateWeights,
                                     const std::vector<cv::Vec<int, 4>>& templateBoneIndices, Mesh& mesh,
                                     std::vector<cv::Vec<float, 4>>& weights, std::vector<cv::Vec<int, 4>>& boneIndices,
                                     float minFactor);

// The Hamilton product a b of quaternions (x, y, z, w), scalar last, in float, not normalised.
PLENMOR_EXPORT cv::Vec<float, 4> multiplyQuaternions(const cv::Vec<float, 4>& a, const cv::Vec<float, 4>& b);

}  // namespace korvilan
