/*
 * Checks the conversions between poses, depth images, planes and points against hand-computed
 * values, a double-precision reference and round trips. The pose tests mostly push points through
 * a pose with moved() and look at where they land, so they depend on project3dPoints being right.
 * Tests of rejected input match the text of the failing assertion, which ties them to the wording
 * of the conditions in the tested code. Output lists are often passed in with a wrong size on
 * purpose, to show that old contents do not survive.
 */
#include "core/geometry/pose_conversions.h"

#include "support/cv_assert.h"
#include "core/test_poses.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cmath>
#include <random>

namespace {

using testing_support::LogCapture;

// This is what CV_64FC1 looks like in an assertion message once the macro is expanded: depth 6 and
// one channel, so its value is 6. It must match OpenCV's own macro definitions character by
// character.
const std::string kDouble = "(((6) & ((1 << 3) - 1)) + (((1)-1) << 3))";


// Takes the largest difference between matrix entries. Rotation vectors are not compared directly
// because different vectors can describe the same rotation, for example when their angles differ
// by a full turn.
double poseDiff(const PoseRT& a, const PoseRT& b) {
    return cv::norm(a.getProjectiveMatrix(CV_64F), b.getProjectiveMatrix(CV_64F), cv::NORM_INF);
}

cv::Point3f moved(const PoseRT& p, const cv::Point3f& x) {
    cv::Point3f out;
    project3dPoints(x, p, out);
    return out;
}

// The first pose is deliberately not the identity. Otherwise a conversion that forgot to make
// poses relative to the first frame would still pass.
std::vector<PoseRT> capturePoses() {
    return {pose(vec3(0.1, 0.2, -0.1), vec3(0.3, 0, 1)), pose(vec3(0.2, -0.3, 0.1), vec3(0.1, 0.2, 0.9)),
            pose(vec3(-0.4, 0.1, 0.3), vec3(-0.2, 0.4, 1.2))};
}

TEST(MeshlabPose, HalfTurnPerOrientation) {
    struct Case {
        // Kept as a plain int so that the table can also hold 9, a value meant to be treated like
        // an unknown orientation.
        int orientation;
        cv::Point3f x, y, z;  // images of the unit axes
        bool logs;
    } cases[] = {
        {DEVICE_ORIENTATION_PORTRAIT, {0, -1, 0}, {-1, 0, 0}, {0, 0, -1}, false},
        {DEVICE_ORIENTATION_PORTRAIT_UPSIDE_DOWN, {0, 1, 0}, {1, 0, 0}, {0, 0, -1}, false},
        {DEVICE_ORIENTATION_LANDSCAPE_LEFT, {1, 0, 0}, {0, -1, 0}, {0, 0, -1}, false},
        {DEVICE_ORIENTATION_LANDSCAPE_RIGHT, {1, 0, 0}, {0, -1, 0}, {0, 0, -1}, false},
        {DEVICE_ORIENTATION_FACE_UP, {1, 0, 0}, {0, -1, 0}, {0, 0, -1}, false},
        {DEVICE_ORIENTATION_FACE_DOWN, {1, 0, 0}, {0, -1, 0}, {0, 0, -1}, false},
        {DEVICE_ORIENTATION_UNKNOWN, {1, 0, 0}, {0, -1, 0}, {0, 0, -1}, true},
        {9, {1, 0, 0}, {0, -1, 0}, {0, 0, -1}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.orientation);
        LogCapture log;
        PoseRT p = pose(vec3(0, 0, 0), vec3(1, 2, 3));
        getMeshlabPose(static_cast<DeviceOrientation>(c.orientation), p);
        EXPECT_EQ(cv::norm(p.tvec, vec3(1, 2, 3), cv::NORM_INF), 0.0);
        // The length of a rotation vector is its angle, so this demands a half turn whatever the
        // axis.
        EXPECT_NEAR(cv::norm(p.rvec), CV_PI, 1e-12);
        // The translation is dropped so that moving a unit axis yields the matching column of the
        // rotation matrix.
        const PoseRT rotation = pose(p.rvec, vec3(0, 0, 0));
        EXPECT_LT(cv::norm(moved(rotation, {1, 0, 0}) - c.x), 1e-6);
        EXPECT_LT(cv::norm(moved(rotation, {0, 1, 0}) - c.y), 1e-6);
        EXPECT_LT(cv::norm(moved(rotation, {0, 0, 1}) - c.z), 1e-6);
        // Comparing with c.logs works in both directions: known orientations must stay silent, and
        // unknown ones must report an error while still applying the default half turn about x.
        EXPECT_EQ(log.contains("Unknown device orientation", google::GLOG_ERROR), c.logs) << log.text();
    }
    PoseRT portrait;
    getMeshlabPose(DEVICE_ORIENTATION_PORTRAIT, portrait);
    // The value is pi / sqrt(2), the x part of a half turn about (1, -1, 0) / sqrt(2). Half turns
    // about an axis and its opposite move points identically, so only this line fixes the sign of
    // the axis.
    EXPECT_EQ(portrait.rvec.at<double>(0), 2.221441469079183);
}

TEST(DepthImages, MillimetresToMetresAndBack) {
    const cv::Mat depth16 = (cv::Mat_<uint16_t>(1, 3) << 0, 1500, 65535);
    const cv::Mat metres = depth2float(depth16);
    ASSERT_EQ(metres.type(), CV_32FC1);
    EXPECT_TRUE(std::isnan(metres.at<float>(0)));
    EXPECT_FLOAT_EQ(metres.at<float>(1), 1.5f);
    EXPECT_FLOAT_EQ(metres.at<float>(2), 65.535f);

    cv::Mat random(17, 23, CV_16UC1);
    // The upper bound of randu is exclusive, so 65536 lets the full 16-bit range occur.
    cv::randu(random, 0, 65536);
    // Zero rows make sure the round trip passes through NaN, which has to come back as 0.
    random.rowRange(0, 3).setTo(0);
    EXPECT_EQ(cv::norm(depth2ushort(depth2float(random)), random, cv::NORM_INF), 0.0);

    const cv::Mat depth32 = (cv::Mat_<float>(1, 4) << NAN, 1.5f, -0.2f, 70.0f);
    // NaN and the negative depth become 0, and 70 m would be 70000 mm, which is clamped to 65535.
    const cv::Mat millimetres = depth2ushort(depth32);
    ASSERT_EQ(millimetres.type(), CV_16UC1);
    const cv::Mat expected = (cv::Mat_<uint16_t>(1, 4) << 0, 1500, 0, 65535);
    EXPECT_EQ(cv::norm(millimetres, expected, cv::NORM_INF), 0.0);
    EXPECT_TRUE(std::isnan(depth32.at<float>(0)));  // the input is not touched
}

TEST(DepthImages, FloatInputIsSharedOtherTypesFail) {
    cv::Mat depth32(2, 2, CV_32FC1, cv::Scalar(1));
    cv::Mat same = depth2float(depth32);
    // Float input is returned without a copy, so writing through the result also changes the
    // caller's image.
    same.at<float>(0, 0) = 5;
    EXPECT_EQ(depth32.at<float>(0, 0), 5.0f);

    const std::string ushortText = "srcDepth.type() == (((2) & ((1 << 3) - 1)) + (((1)-1) << 3))";
    EXPECT_CV_ASSERT(depth2float(cv::Mat(2, 2, CV_8UC1)), ushortText);
    EXPECT_CV_ASSERT(depth2float(cv::Mat(2, 2, CV_16UC3)), ushortText);
    EXPECT_CV_ASSERT(depth2ushort(cv::Mat(2, 2, CV_16UC1)),
                     "depth32F.type() == (((5) & ((1 << 3) - 1)) + (((1)-1) << 3))");
}

TEST(Planes, QuotedMotions) {
    const cv::Mat I = cv::Mat::eye(3, 3, CV_64F), T = vec3(0, 0, 5);
    // Moving the plane z = 0 by 5 along z gives z - 5 = 0, hence the offset -5.
    EXPECT_EQ(transformPlane(cv::Vec4f(0, 0, 1, 0), I, T), cv::Vec4f(0, 0, 1, -5));
    // The normal is normalised, the offset keeps the input's scale.
    EXPECT_EQ(transformPlane(cv::Vec4f(0, 0, 2, 0), I, T), cv::Vec4f(0, 0, 1, -10));
}

TEST(Planes, PointsStayOnTheMovedPlane) {
    const PoseRT motion = pose(vec3(0.3, -0.5, 0.2), vec3(1, -2, 0.5));
    // The normal is already unit length (0.36 + 0.64 = 1), so the plane value of a point is its
    // signed distance. For (2.5, 0, 0) it is 0.6 * 2.5 - 1.5 = 0.
    const cv::Vec4f plane(0.6f, 0.0f, 0.8f, -1.5f);
    const cv::Vec4f movedPlane = transformPlane(plane, motion);
    EXPECT_EQ(movedPlane, transformPlane(plane, motion.getRotationMatrix(CV_64F), motion.getTvec()));
    EXPECT_NEAR(std::sqrt(movedPlane.dot(cv::Vec4f(movedPlane[0], movedPlane[1], movedPlane[2], 0))), 1.0, 1e-6);
    // Points of the plane, and points 0.5 above it, keep their signed distances.
    for (const cv::Point3f& onPlane : {cv::Point3f(2.5f, 0, 0), cv::Point3f(0, 3, 1.875f), cv::Point3f(-1, 1, 2.625f)}) {
        for (float offset : {0.0f, 0.5f}) {
            const cv::Point3f x = onPlane + offset * cv::Point3f(plane[0], plane[1], plane[2]);
            const cv::Point3f y = moved(motion, x);
            EXPECT_NEAR(movedPlane[0] * y.x + movedPlane[1] * y.y + movedPlane[2] * y.z + movedPlane[3], offset, 1e-5);
        }
    }
}

TEST(Planes, Failures) {
    const cv::Mat I = cv::Mat::eye(3, 3, CV_64F), T = vec3(0, 0, 5);
    const std::string rText = "R.size() == Size(3,3) && R.type() == " + kDouble;
    const std::string tText = "T.size() == Size(1,3) && T.type() == " + kDouble;
    cv::Mat I32;
    I.convertTo(I32, CV_32F);
    EXPECT_CV_ASSERT(transformPlane(cv::Vec4f(0, 0, 1, 0), I32, T), rText);
    EXPECT_CV_ASSERT(transformPlane(cv::Vec4f(0, 0, 1, 0), cv::Mat::eye(3, 4, CV_64F), T), rText);
    // Size is given as width by height, so Size(1,3) means a column. A row with the same three
    // numbers is refused.
    EXPECT_CV_ASSERT(transformPlane(cv::Vec4f(0, 0, 1, 0), I, cv::Mat(T.t())), tText);
    EXPECT_CV_ASSERT(transformPlane(cv::Vec4f(0, 0, 0, 1), I, T), "length > 0");
}

TEST(PointTransforms, AgreeWithADoubleReference) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> uniform(-2, 2);
    std::vector<cv::Point3f> points(50);
    for (cv::Point3f& p : points) p = cv::Point3f(uniform(rng), uniform(rng), uniform(rng));
    const PoseRT motion = pose(vec3(0.7, -0.2, 1.1), vec3(0.5, 1, -3));

    std::vector<cv::Point3f> projected, viaVectors;
    project3dPoints(points, motion, projected);
    project3dPoints(points, motion.rvec, motion.tvec, viaVectors);
    const cv::Matx33d R(motion.getRotationMatrix(CV_64F));
    const cv::Vec3d t(motion.tvec);
    ASSERT_EQ(projected.size(), points.size());
    for (size_t i = 0; i < points.size(); ++i) {
        const cv::Vec3d expected = R * cv::Vec3d(points[i].x, points[i].y, points[i].z) + t;
        // The bound is relative for large results but never drops below 1e-6, since rounding in
        // float does not shrink with a result that cancels to nearly zero.
        EXPECT_LT(cv::norm(cv::Vec3d(projected[i].x, projected[i].y, projected[i].z) - expected),
                  1e-6 * std::max(1.0, cv::norm(expected)));
        EXPECT_EQ(viaVectors[i], projected[i]);
    }

    // In place is allowed.
    std::vector<cv::Point3f> inPlace = points;
    project3dPoints(inPlace, motion, inPlace);
    EXPECT_EQ(inPlace, projected);
}

TEST(PointTransforms, ScaleAndEmptyInputs) {
    const std::vector<cv::Point3f> points = {{1, 2, 3}, {-0.5f, 0, 4}};
    std::vector<cv::Point3f> projected = {{9, 9, 9}};
    project3dPoints(points, 2.0f, PoseRT(), projected);
    EXPECT_EQ(projected, (std::vector<cv::Point3f>{{2, 4, 6}, {-1, 0, 8}}));
    cv::Point3f one;
    // Scale is applied before the translation: x = 2 * 1 + 1 = 3. Scaling the moved point instead
    // would give 4.
    project3dPoints(points[0], 2.0f, pose(vec3(0, 0, 0), vec3(1, 0, 0)), one);
    EXPECT_EQ(one, cv::Point3f(3, 4, 6));
    // The list still holds two points from the earlier call, so an empty input must clear it.
    project3dPoints(std::vector<cv::Point3f>(), PoseRT(), projected);
    EXPECT_TRUE(projected.empty());

    const cv::Mat R = cv::Mat::eye(3, 3, CV_64F);
    EXPECT_CV_ASSERT(project3dPointsInternal(points, cv::Mat::eye(3, 3, CV_32F), vec3(0, 0, 0), projected),
                     "R.type() == " + kDouble);
    EXPECT_CV_ASSERT(project3dPointsInternal(points, R, cv::Mat::zeros(3, 1, CV_32F), projected),
                     "tvec.type() == " + kDouble);
    EXPECT_CV_ASSERT(project3dPointsInternal(points, R, cv::Mat::zeros(2, 1, CV_64F), projected),
                     "tvec.total() == 3");
}

TEST(PointTransforms, RotateVerticesAppliesTheInverseRotation) {
    std::vector<cv::Point3f> vertices = {{1, 0, 0}, {0, 0, 2}};
    // A quarter turn about z would take x to +y. Landing on -y shows that the inverse is applied,
    // and the vertex on the axis stays put.
    rotateVertices(vertices, vec3(0, 0, CV_PI / 2));
    EXPECT_LT(cv::norm(vertices[0] - cv::Point3f(0, -1, 0)), 1e-6);
    EXPECT_LT(cv::norm(vertices[1] - cv::Point3f(0, 0, 2)), 1e-6);
    cv::Point3f vertex(0, 1, 0);
    rotateVertex(vertex, cv::Mat(cv::Matx31f(0, 0, static_cast<float>(CV_PI / 2))));
    EXPECT_LT(cv::norm(vertex - cv::Point3f(1, 0, 0)), 1e-6);
}

TEST(PointTransforms, HomogeneousTransform) {
    cv::Mat M = cv::Mat::eye(4, 4, CV_64F);
    M.at<double>(0, 3) = 1;
    M.at<double>(3, 3) = 2;  // the fourth component becomes 2
    cv::Point3d out;
    transformPoint(M, cv::Point3d(1, 2, 3), out);
    // The translated point (2, 2, 3) is divided by the fourth component 2.
    EXPECT_EQ(out, cv::Point3d(1, 1, 1.5));
    // With a fourth component of 0 the division is impossible, and the expected result is the
    // origin rather than infinities.
    M.at<double>(3, 3) = 0;
    transformPoint(M, cv::Point3d(1, 2, 3), out);
    EXPECT_EQ(out, cv::Point3d(0, 0, 0));
}

TEST(PoseLists, DepthAndColourFramesConvertBothWays) {
    const PoseRT P = pose(vec3(0.01, -0.02, 0.005), vec3(0.025, 0, 0));
    const std::vector<PoseRT> depth2cube = capturePoses();

    std::vector<PoseRT> bgr2firstBgr(5), back(7);
    convert_depth2cube_to_bgr2firstBgr(depth2cube, P, bgr2firstBgr);
    ASSERT_EQ(bgr2firstBgr.size(), depth2cube.size());
    EXPECT_TRUE(bgr2firstBgr[0].isIdentityPose(1e-12));
    // Poses relative to the first frame no longer say where that frame was, so the inverse of the
    // first depth pose has to be supplied to get the absolute list back.
    convert_bgr2firstBgr_to_depth2cube(bgr2firstBgr, P, depth2cube[0].inv(), back);
    ASSERT_EQ(back.size(), depth2cube.size());
    for (size_t i = 0; i < back.size(); ++i) EXPECT_LT(poseDiff(back[i], depth2cube[i]), 1e-12) << i;

    // A colour-frame point seen through the depth chain lands where the colour pose puts it.
    std::vector<PoseRT> depth2firstDepth = {PoseRT()};
    convert_bgr2firstBgr_to_depth2firstDepth(bgr2firstBgr, P, depth2firstDepth);
    ASSERT_EQ(depth2firstDepth.size(), bgr2firstBgr.size());
    const cv::Point3f x(0.1f, -0.2f, 1.0f);
    for (size_t i = 0; i < bgr2firstBgr.size(); ++i) {
        // Read from the inside out: P.inv() takes the colour point to the depth frame, the depth
        // pose moves it, and P brings it back. The bound below is looser than for the matrices
        // because the points are stored as floats.
        const cv::Point3f viaDepth = moved(P, moved(depth2firstDepth[i], moved(P.inv(), x)));
        EXPECT_LT(cv::norm(viaDepth - moved(bgr2firstBgr[i], x)), 1e-5) << i;
    }
    std::vector<PoseRT> again(9);
    convert_depth2firstDepth_to_bgr2firstBgr(depth2firstDepth, P, again);
    ASSERT_EQ(again.size(), bgr2firstBgr.size());
    for (size_t i = 0; i < again.size(); ++i) EXPECT_LT(poseDiff(again[i], bgr2firstBgr[i]), 1e-12) << i;

    convert_depth2cube_to_bgr2firstBgr({}, P, again);
    EXPECT_TRUE(again.empty());
}

}  // namespace
