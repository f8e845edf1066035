// Mesh components drawn towards their own centre (inner parts such as teeth or eyes that a
// deformation pushed through the surface around them).
#pragma once

#include <opencv2/core.hpp>

#include <cstddef>
#include <vector>

namespace korvilan {

// Components as findMeshConnectedComponents numbers them; a vertex belongs to the component
// of the last face that uses it. For each listed component in list order, its vertices v
// become centre + factor (v - centre), the centre being their single-precision mean. A listed
// component without vertices fails "count > 0"; a face corner past the vertices fails a check
// before anything moves.
void shrinkMeshComponents(std::vector<cv::Point3_<float>>& vertices, const std::vector<std::vector<size_t>>& faces,
                          const std::vector<size_t>& components, float factor);

}  // namespace korvilan
