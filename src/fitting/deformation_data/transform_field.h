// Per-vertex affine displacement fields: the change of a head as one small affine map per
// vertex, smooth over the surface, and their application to points.
//
// The field of an n-vertex head is a 4n x 1 CV_32FC3 matrix: row 4i + k, channel c holds
// T_i[k][c] (flat float 12i + 3k + c), and a point p near vertex i moves by (p, 1) T_i.
#pragma once

#include <opencv2/core.hpp>

#include <cstddef>
#include <vector>

// The field carrying initialVertices onto transformedVertices: per vertex i the minimiser of
// 1e6 |(v_i, 1) T_i - (t_i - v_i)|^2 (left out where t_i has a NaN coordinate) plus springs
// w_ij |T_i - T_j|^2 over the neighbourhoods of (initialVertices, faces, weldDistance) and
// 1e-6 |T_i|^2. w_ij = smoothness d^power with d = max(|v_i - v_j|, 1e-4) (powers -2, -1, 0
// exactly, others through pow). Lengths differing fail
// "initialVertices.size() == transformedVertices.size()"; `transform` is written last.
void extractTransform(const std::vector<cv::Point3_<float>>& initialVertices,
                      const std::vector<std::vector<size_t>>& faces,
                      const std::vector<cv::Point3_<float>>& transformedVertices, cv::Mat& transform,
                      float weldDistance, float smoothness, int distancePower);

// extractTransform with the settings the haircuts and blendshapes follow a head's change with
// (weld distance 0.001, smoothness 1e-4, power -2). Its matrix depends on initialVertices,
// faces and where transformedVertices has a NaN only: every call for one template and
// head assembles the same one.
void extractHeadTransform(const std::vector<cv::Point3_<float>>& initialVertices,
                          const std::vector<std::vector<size_t>>& faces,
                          const std::vector<cv::Point3_<float>>& transformedVertices, cv::Mat& transform);

// result[i] = vertices[i] + (D_0, D_1, D_2), D_c = M_c[4i] x + M_c[4i+1] y + M_c[4i+2] z +
// M_c[4i+3] for the matrices given (flat, row-major; a missing one gives 0). More than three
// matrices, or one that is not a continuous single-channel CV_32F of at least 4n elements,
// fail a check before `result` changes.
void applyTransforms(const std::vector<cv::Point3_<float>>& vertices, const std::vector<cv::Mat>& transforms,
                     std::vector<cv::Point3_<float>>& result);
