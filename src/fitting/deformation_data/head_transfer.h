// A head mesh moved after matched points: a similarity, an optional fixed correction, and a
// smooth displacement that carries matched vertices onto their targets.
#pragma once

#include <opencv2/core.hpp>

#include <cstddef>
#include <utility>
#include <vector>

// Vertices of negative weight equal (exactly) to a source point are matched to its target
// (the first such point). All vertices undergo the similarity fitted from the source to the
// target points, then with `fixedCorrection` a built-in similarity (scale 1.05123), then the
// displacement u minimising sum over matches (-w_i) |u_i - (target - v_i)|^2 plus springs
// smoothness / max(|v_i - v_j|, minDistance)^2 over the neighbourhoods of the moved vertices
// (weldDistance) and `extraEdges` (null: none). A vertex without neighbours and match keeps
// still ("Vertex without neighborhoods!" WARNING), and so does a part that holds no match
// (WARNING). Lengths differing, an extra edge past the vertices and a self-neighbour fail
// checks.
void transferTransformHead(std::vector<cv::Point3_<float>>& vertices, const std::vector<float>& verticesWeights,
                           const std::vector<std::vector<size_t>>& faces,
                           const std::vector<cv::Point3_<float>>& sourcePoints,
                           const std::vector<cv::Point3_<float>>& targetPoints, float smoothness, float weldDistance,
                           float minDistance, bool fixedCorrection,
                           const std::vector<std::pair<size_t, size_t>>* extraEdges);
