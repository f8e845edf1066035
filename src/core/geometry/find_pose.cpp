// Based on: Lepetit, Moreno-Noguer, Fua. EPnP: An accurate O(n) solution to the PnP problem. 2009
#include "core/geometry/find_pose.h"

#include "core/geometry/pose_conversions.h"
#include "foundation/check.h"

#include <opencv2/calib3d.hpp>

#include <algorithm>

using cv::Point2f;
using cv::Point3f;

namespace {

// Element n/2 after a partial sort: the upper middle value for an even count.
float upperMedian(std::vector<float> values) {
    // Works on its own copy because nth_element reorders the list. The list must not be empty, as
    // element 0 is then read out of range. For {4, 1, 3, 2} the index is 2 and the result 3.
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

// Median distance in pixels between the projected and the observed points. Both lists are indexed
// together, which is why findPose compares their lengths first. Being a median, it tolerates a
// minority of gross mismatches.
float medianReprojectionError(const std::vector<Point3f>& points,
                              const std::vector<Point2f>& projections,
                              const PinholeCamera& camera, const PoseRT& pose) {
    std::vector<Point2f> projected;
    camera.projectPoints(points, pose, projected, cv::noArray());
    std::vector<float> errors(points.size());
    for (size_t i = 0; i < points.size(); ++i) {
        errors[i] = static_cast<float>(cv::norm(projected[i] - projections[i]));
    }
    return upperMedian(errors);
}

}  // namespace

bool findPose(const std::vector<Point3f>& points, const std::vector<Point2f>& projections,
              const PinholeCamera& camera, PoseRT& pose, float maxReprojectionError) {
    CHECK_EQ(points.size(), projections.size());
    const cv::Mat& K = camera.cameraMatrix;
    const cv::Mat& D = camera.distCoeffs;
    // Every solve writes into a local pose; the caller's pose changes only on success.
    PoseRT candidate;
    if (cv::solvePnP(points, projections, K, D, candidate.rvec, candidate.tvec, false,
                     cv::SOLVEPNP_ITERATIVE)) {
        if (isPoseBehindCamera(points, candidate)) {
            LOG(WARNING) << "pose found with solvePnP is behind the camera";
        } else {
            const float median = medianReprojectionError(points, projections, camera, candidate);
            LOG(INFO) << "Median reprojection error: " << median;
            // A NaN median fails this comparison too, so it leads to the EPnP fallback instead of
            // being accepted.
            if (median <= maxReprojectionError) {
                pose = candidate;
                return true;
            }
            LOG(ERROR) << "pose found with solvePnP is invalid!";
        }
    }

    // With the guess flag false, nothing from the rejected first solve carries over into this one.
    if (!cv::solvePnP(points, projections, K, D, candidate.rvec, candidate.tvec, false,
                      cv::SOLVEPNP_EPNP)) {
        return false;
    }
    // Only a warning here, because the refinement below may still move the pose to the front of
    // the camera.
    if (isPoseBehindCamera(points, candidate)) {
        LOG(WARNING) << "pose after EPnP is behind the camera";
    }
    // The guess flag is true: refinement starts from the EPnP result held in candidate. This
    // second result is judged by depth and the solver's status; maxReprojectionError applies to
    // the first solve alone.
    const bool solved = cv::solvePnP(points, projections, K, D, candidate.rvec, candidate.tvec,
                                     true, cv::SOLVEPNP_ITERATIVE);
    if (isPoseBehindCamera(points, candidate)) {
        LOG(WARNING) << "pose after final solvePnP is behind the camera";
        return false;
    }
    if (solved) pose = candidate;
    return solved;
}

bool isPoseBehindCamera(const std::vector<Point3f>& points, const PoseRT& pose) {
    CHECK(!points.empty());
    std::vector<Point3f> transformed;
    project3dPoints(points, pose, transformed);
    std::vector<float> depths(transformed.size());
    for (size_t i = 0; i < transformed.size(); ++i) depths[i] = transformed[i].z;
    // A median depth of exactly zero counts as in front. Depths {-2, -1, 3} give -1, behind; {-2,
    // -1, 3, 5} give 3, in front, although half the points are behind.
    return upperMedian(depths) < 0;
}
