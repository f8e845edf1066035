// Camera pose from 3D-2D correspondences, with plausibility checks.
#pragma once

#include "core/geometry/pinhole_camera.h"
#include "core/geometry/pose_rt.h"

#include <opencv2/core.hpp>

#include <vector>

// Solves for the pose (model to camera) that projects `points` onto `projections` through the
// camera's K and D: an iterative solve, accepted when the points lie in front of the camera
// and the median reprojection error is at most `maxReprojectionError`; otherwise EPnP refined
// iteratively. Returns true and writes `pose` only for an accepted pose; on false `pose` is
// left as it was. Unequal lists fail "points.size() == projections.size()"; fewer than four
// points raise OpenCV's assertion.
bool findPose(const std::vector<cv::Point3_<float>>& points,
              const std::vector<cv::Point_<float>>& projections, const PinholeCamera& camera,
              PoseRT& pose, float maxReprojectionError);

// True when the median depth of the points under the pose is below zero (behind a camera
// looking along +z). An empty list fails the check "!points.empty()".
bool isPoseBehindCamera(const std::vector<cv::Point3_<float>>& points, const PoseRT& pose);
