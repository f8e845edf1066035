// Per-vertex neighbour lists of the sparse deformation systems: mesh edges, and vertices
// closer than a weld distance found through a hash grid of that cell size.
#pragma once

#include <opencv2/core.hpp>

#include <cstddef>
#include <vector>

namespace pcu {

// Hash of a grid cell: x 1000000 + y 1000 + z, wrapping in 32 bits and widened with sign.
struct Hasher {
    size_t operator()(const cv::Point3_<int>& cell) const;
};

// Equality of all three cell coordinates.
struct Comparator {
    bool operator()(const cv::Point3_<int>& a, const cv::Point3_<int>& b) const;
};

}  // namespace pcu

// Replaces `neighborhoods` by one list per vertex. Edge step: every corner pair of a face,
// in increasing (smaller, larger) order, joins both lists unless weldDistance > 0 and the
// edge is strictly shorter than it. Weld step (weldDistance > 0): every vertex j is compared
// with the vertices of the eight cells cell(j) + {0, 1}^3 and pairs strictly closer than the
// distance join both lists. So a pair may be listed twice (same cell, or an edge and a weld),
// and a vertex lists itself only when a face repeats it and the distance is not positive.
// Vertices whose cell is not finite (NaN, or beyond 2^30 cells) take no part in the weld.
void computeVerticesNeighborhoods(const std::vector<cv::Point3_<float>>& vertices,
                                  const std::vector<std::vector<size_t>>& faces,
                                  std::vector<std::vector<size_t>>& neighborhoods, float weldDistance);
