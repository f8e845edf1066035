/*
 * Checks that findPose recovers a known pose from 3D points and their projections, and that
 * isPoseBehindCamera judges a pose by the median depth of its points. The fixture supplies a
 * random cloud, a camera and the true pose, and the tests project the cloud to make the input. As
 * findPose tries several solves in turn, captured log messages show which of them were rejected.
 */
#include "core/geometry/find_pose.h"

#include "core/geometry/pose_conversions.h"
#include "support/log_capture.h"
#include "support/matchers.h"

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>

#include <random>

namespace {

using cv::Point2f;
using cv::Point3f;

class FindPoseTest : public ::testing::Test {
protected:
    // The seed is fixed so that each run sees the same cloud. Points lie within sqrt(3), about
    // 1.73, of the origin, so a translation of 6 along z keeps their depths between about 4.27 and
    // 7.73 under any rotation, in front of the camera.
    FindPoseTest() : camera(60.0f, cv::Size(640, 480)) {
        std::mt19937 rng(9);
        std::uniform_real_distribution<float> coord(-1, 1);
        for (int i = 0; i < 20; ++i) cloud.emplace_back(coord(rng), coord(rng), coord(rng));
        truth.setRvec(0.2, -0.4, 0.1);
        truth.setTvec(0.3, -0.2, 6);
    }

    std::vector<Point2f> project(const PoseRT& pose) const {
        std::vector<Point2f> projections;
        camera.projectPoints(cloud, pose, projections);
        return projections;
    }

    PinholeCamera camera;
    std::vector<Point3f> cloud;
    PoseRT truth;
};

TEST_F(FindPoseTest, ExactProjectionsAreAcceptedAtOnce) {
    testing_support::LogCapture log;
    PoseRT pose;
    ASSERT_TRUE(findPose(cloud, project(truth), camera, pose, 1.0f));
    EXPECT_LT(cv::norm(pose.rvec - truth.rvec), 1e-4);
    EXPECT_LT(cv::norm(pose.tvec - truth.tvec), 1e-3);
    EXPECT_TRUE(log.contains("Median reprojection error: "));
    // The message for a rejected first solve contains "invalid", so its absence shows that the
    // first pose was accepted.
    EXPECT_FALSE(log.contains("invalid"));

    // The same as OpenCV's own iterative solve.
    cv::Mat rvec, tvec;
    cv::solvePnP(cloud, project(truth), camera.cameraMatrix, camera.distCoeffs, rvec, tvec);
    // This bound is far tighter than the one against the true pose: both solves see the same
    // projections, rounded to float, while the true pose is only recovered up to that rounding.
    EXPECT_LT(cv::norm(pose.rvec - rvec), 1e-9);
    EXPECT_LT(cv::norm(pose.tvec - tvec), 1e-9);
}

TEST_F(FindPoseTest, DistortedCameraAgreesWithOpenCVsSolve) {
    // Unequal focal lengths and nonzero distortion make the result wrong if findPose drops the
    // coefficients or swaps the axes.
    const cv::Mat K = (cv::Mat_<double>(3, 3) << 800, 0, 330, 0, 780, 235, 0, 0, 1);
    const cv::Mat D = (cv::Mat_<double>(5, 1) << -0.2, 0.05, 0.001, -0.002, 0);
    const PinholeCamera distorted(K, D, PoseRT(), cv::Size(640, 480));
    std::vector<Point2f> projections;
    distorted.projectPoints(cloud, truth, projections);
    PoseRT pose;
    ASSERT_TRUE(findPose(cloud, projections, distorted, pose, 0.5f));
    cv::Mat rvec, tvec;
    cv::solvePnP(cloud, projections, K, D, rvec, tvec);
    EXPECT_LT(cv::norm(pose.rvec - rvec), 1e-9);
    EXPECT_LT(cv::norm(pose.tvec - tvec), 1e-9);
    EXPECT_LT(cv::norm(pose.rvec - truth.rvec), 1e-3);
    EXPECT_LT(cv::norm(pose.tvec - truth.tvec), 1e-2);
}

TEST_F(FindPoseTest, TooLargeMedianErrorFallsBackToEPnP) {
    std::vector<Point2f> projections = project(truth);
    std::mt19937 rng(1);
    std::normal_distribution<float> noise(0, 0.5f);
    for (Point2f& p : projections) p += Point2f(noise(rng), noise(rng));
    testing_support::LogCapture log;
    PoseRT pose;
    // Noise of about half a pixel cannot meet a median limit of 1e-6, so the first pose is
    // rejected. The call still returns true: missing the limit leads to the fallback, not to
    // failure.
    EXPECT_TRUE(findPose(cloud, projections, camera, pose, 1e-6f));
    EXPECT_TRUE(log.contains("pose found with solvePnP is invalid!", google::GLOG_ERROR));
    EXPECT_LT(cv::norm(pose.rvec - truth.rvec), 0.05);
    EXPECT_LT(cv::norm(pose.tvec - truth.tvec), 0.2);
}

TEST_F(FindPoseTest, RejectedPoseLeavesTheCallersPose) {
    // One point in front and the rest behind the camera: the exact solution, which every
    // solve finds, has its median depth behind the camera.
    std::mt19937 rng(0);
    std::uniform_real_distribution<float> coord(-1, 1);
    std::vector<Point3f> straddling{{0.1f, 0.2f, 3}};
    // Seven of the eight depths fall between -4 and -2, so the median is negative. Projection
    // divides by the depth whatever its sign, which keeps the pixels consistent with the identity
    // pose.
    for (int i = 0; i < 7; ++i) straddling.emplace_back(coord(rng), coord(rng), -3 + coord(rng));
    std::vector<Point2f> projections;
    camera.projectPoints(straddling, PoseRT(), projections);

    // A distinctive pose, far from the identity solution, so that a rejected result written to it
    // would show.
    PoseRT pose;
    pose.setRvec(1, 2, 3);
    pose.setTvec(4, 5, 6);
    const PoseRT before = pose;
    testing_support::LogCapture log;
    EXPECT_FALSE(findPose(straddling, projections, camera, pose, 1e-3f));
    // Three warnings, one for each attempt: the first solve, EPnP and the final refinement. All
    // three have to fail before findPose returns false.
    EXPECT_TRUE(log.contains("pose found with solvePnP is behind the camera", google::GLOG_WARNING));
    EXPECT_TRUE(log.contains("pose after EPnP is behind the camera", google::GLOG_WARNING));
    EXPECT_TRUE(log.contains("pose after final solvePnP is behind the camera", google::GLOG_WARNING));
    EXPECT_EQ(cv::norm(pose.rvec - before.rvec), 0);
    EXPECT_EQ(cv::norm(pose.tvec - before.tvec), 0);
}

TEST_F(FindPoseTest, Preconditions) {
    PoseRT pose;
    // A size mismatch is caught by findPose's own check, while too few points surface as an OpenCV
    // exception, so callers meet two kinds of error.
    EXPECT_CHECK_FAILURE(findPose(cloud, {}, camera, pose, 1.0f),
                         "Check failed: points.size() == projections.size() (20 vs. 0)");
    const std::vector<Point3f> three(cloud.begin(), cloud.begin() + 3);
    const std::vector<Point2f> threeProjections(3, Point2f(320, 240));
    EXPECT_CV_ERROR(findPose(three, threeProjections, camera, pose, 1.0f), cv::Error::StsAssert);
}

// A pose counts as behind only if the median depth is negative. Depths 1, 2, -5 have median 1 and
// pass; -1, -2, 5 have median -1 and do not. A median of exactly 0, as with depths -1 and 0, is
// still not behind.
TEST(IsPoseBehindCamera, MedianDepth) {
    EXPECT_FALSE(isPoseBehindCamera({{0, 0, 1}, {0, 0, 2}, {0, 0, -5}}, PoseRT()));
    EXPECT_TRUE(isPoseBehindCamera({{0, 0, -1}, {0, 0, -2}, {0, 0, 5}}, PoseRT()));
    // Even count: the upper of the two middle depths decides.
    EXPECT_FALSE(isPoseBehindCamera({{0, 0, -1}, {0, 0, 0}}, PoseRT()));
    PoseRT shifted;
    // Depth is measured after the pose is applied: 1, 2, 3 become -9, -8, -7, with median -8.
    shifted.setTvec(0, 0, -10);
    EXPECT_TRUE(isPoseBehindCamera({{0, 0, 1}, {0, 0, 2}, {0, 0, 3}}, shifted));
    EXPECT_CHECK_FAILURE(isPoseBehindCamera({}, PoseRT()), "Check failed: !points.empty()");
}

}  // namespace
