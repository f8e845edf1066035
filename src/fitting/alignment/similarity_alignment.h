// Similarity and affine motions fitted to corresponding point lists, and their application.
//
// A similarity fit is (scale, pose): p maps to R (scale p) + t, the scale about the origin.
// An affine displacement is a 4x3 CV_32F matrix M: p maps to p + (x, y, z, 1) M.
// Pairs with a NaN coordinate in either point are left out of every fit; infinite ones count.
#pragma once

#include "core/geometry/pose_rt.h"

#include <opencv2/core.hpp>

#include <vector>

// Root-mean-square distance of the points from their centroid: the population deviations
// per axis (rounded to float) combined as sqrt(sx^2 + sy^2 + sz^2).
double getStdDev(const std::vector<cv::Point3_<float>>& points);

// Fits target ~ R (scale currentPoints) + t over the NaN-free pairs: the scale is the ratio
// of the two spreads (written first), the rigid part a least-squares fit of the scaled points.
// Unequal lengths fail "currentPoints.size() == targetPoints.size()"; no NaN-free pair raises
// the cv::Exception "!srcPoints.empty()". Points without spread give an infinite or NaN scale.
void computePoseAndScale(const std::vector<cv::Point3_<float>>& currentPoints,
                         const std::vector<cv::Point3_<float>>& targetPoints, double& scale, PoseRT& pose);

// Every point becomes R (scale p) + t: in place, or into `output` (resized; `input` untouched).
void applyTransform(std::vector<cv::Point3_<float>>& points, float scale, const PoseRT& pose);
void applyTransform(const std::vector<cv::Point3_<float>>& input, std::vector<cv::Point3_<float>>& output,
                    float scale, const PoseRT& pose);

// The least-squares affine displacement M (4x3 CV_32F) taking the current points onto the
// targets, from the single-precision normal equations over the NaN-free pairs. A singular
// system (all points coplanar, no pairs) gives zeros. Unequal lengths fail the check
// "currentPoints.size() == targetPoints.size()".
void computeTransform(const std::vector<cv::Point3_<float>>& currentPoints,
                      const std::vector<cv::Point3_<float>>& targetPoints, cv::Mat& transform);

// p becomes p + x M0 + y M1 + z M2 + M3 (rows Mi) for a 4x3 CV_32F matrix; another shape or
// type fails a check.
void applyTransform(std::vector<cv::Point3_<float>>& points, const cv::Mat& transform);
// The same, and each list of blendshape offsets (one per point) follows the map: a delta d
// of point p becomes M(p + d) - M(p). A list of another length fails the check
// "cloud.size() == deltaVertices[blendshapeIndex].size()".
void applyTransform(std::vector<cv::Point3_<float>>& cloud, std::vector<std::vector<cv::Point3_<float>>>& deltaVertices,
                    const cv::Mat& transform);
