// Barycentric mappings between a face's 3D triangle and its texture triangle, and between two
// texture triangles. Only the first three corners of a face are used. Pure, allocation-free
// and safe to call from parallel loop bodies; a failed mapping is reported as NaN in every
// component, never by an exception.
#pragma once

#include "core/mesh/mesh.h"

#include <opencv2/core.hpp>

#include <cstddef>
#include <vector>

// The 3D point of texture position `uv` (texture pixels) on face `faceIndex`. NaN for a face
// index past min(faces, uvMapping), a NaN position, a face or coordinate list of fewer than
// three corners or a corner past the vertices (all silent), and for a texture triangle with
// collinear corners (logs "Wrong system: " at ERROR). Outside the triangle it extrapolates.
cv::Point3_<float> pixel2point(const korvilan::Mesh& mesh, size_t faceIndex, const cv::Point_<double>& uv);

// The texture position of `point` on face `faceIndex`: the barycentric position of the
// point's orthogonal projection onto the face's plane. NaN under the conditions of
// pixel2point (a NaN coordinate of the point; a degenerate 3D triangle logs "Wrong system: ").
cv::Point_<double> point2pixel(const korvilan::Mesh& mesh, size_t faceIndex, const cv::Point3_<float>& point);
cv::Point_<double> point2pixel(const std::vector<cv::Point3_<float>>& vertices,
                               const std::vector<std::vector<size_t>>& faces,
                               const std::vector<std::vector<cv::Point_<double>>>& uvMapping, size_t faceIndex,
                               const cv::Point3_<float>& point);

// The position in `targetTriangle` with the barycentric coordinates `uv` has in
// `sourceTriangle`. NaN for a NaN position or a triangle of fewer than three points (silent)
// and for collinear source corners (logs "Wrong system: " at ERROR).
cv::Point_<double> pixel2pixel(const std::vector<cv::Point_<double>>& sourceTriangle,
                               const std::vector<cv::Point_<double>>& targetTriangle, const cv::Point_<double>& uv);
