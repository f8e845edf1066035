// Rigid, similarity and affine motions estimated from point correspondences.
#pragma once

#include "core/geometry/pose_rt.h"

#include <opencv2/core.hpp>

#include <vector>

// The least-squares rotation about the origin with points_2 ~ R * points_1 (Kabsch, points
// neither centred nor weighted), 3x3 CV_64F and always proper (det +1): a reflection is
// folded into the smallest singular direction. Empty or unequal lists fail an assertion.
cv::Mat estimateRotation(const std::vector<cv::Point3_<float>>& points_1,
                         const std::vector<cv::Point3_<float>>& points_2);

// The rigid pose that maps srcPoints onto dstPoints in the least-squares sense (centroids,
// then estimateRotation). When given, `initialError` and `finalError` receive the mean point
// distance before and after applying the pose. Empty or unequal lists fail an assertion.
void estimatePose(const std::vector<cv::Point3_<float>>& srcPoints,
                  const std::vector<cv::Point3_<float>>& dstPoints, PoseRT& pose,
                  double* initialError, double* finalError);

// 2x3 CV_64F map M with (x', y') = M * (x, y, 1) fitted to 2D float point pairs: a full
// affine map or, without `fullAffine`, a rotation with uniform scale and translation.
// Non-float input fails "srcPointsMat.depth() == 5" (or dst), unequal counts fail
// "srcNumberOfPoints == dstNumberOfPoints". Source points that do not fix the map (fewer than
// two distinct ones for a similarity, all on one line for an affine map) fail a check.
cv::Mat estimateAffineTransform(cv::InputArray srcPoints, cv::InputArray dstPoints,
                                bool fullAffine);

// The rotation (zero translation) that turns the direction of `from` into that of `to`;
// the identity for equal or equally directed vectors. Opposite directions, which leave the
// axis open, and zero vectors fail a check.
PoseRT getPoseFromCorrespondingVectors(cv::Point3_<float> from, cv::Point3_<float> to);
