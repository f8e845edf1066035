// Texel points projected into the photo without OpenCV's per-call buffers, for the cameras of
// the texture synthesis (no distortion, no extrinsics).
#pragma once

#include "core/geometry/pinhole_camera.h"
#include "core/geometry/pose_rt.h"

#include <opencv2/core.hpp>

#include <vector>

namespace korvilan {

// projectTexelPoints (camera.projectPoints over stripes in parallel) for a camera with a 3 x 3
// CV_64F matrix, all-zero distortion and no extrinsics: OpenCV's projection of each point with
// the zero distortion terms and the identity tilt written out, the same double operations in
// the same order, so the same floats (NaN points stay NaN). Returns false and does nothing for
// other cameras, a pose without three rotation and translation values, or no points.
bool projectPointsUndistorted(const PinholeCamera& camera, const PoseRT& pose,
                              const std::vector<cv::Point3_<float>>& points, std::vector<cv::Point_<float>>& projected);

}  // namespace korvilan
