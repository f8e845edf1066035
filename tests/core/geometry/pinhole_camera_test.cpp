/*
 * Tests PinholeCamera: construction, projection, back-projection to rays and onto a plane,
 * resizing, text output and storage in files. Expected values come from OpenCV called directly,
 * from hand-computed geometry or from a round trip through the inverse operation. Extrinsics run
 * through most of it: they are applied after the object pose when projecting and undone when rays
 * are formed. Matrix sharing matters as well, because a camera can hold the caller's own matrix
 * and resize changes it in place.
 */
#include "core/geometry/pinhole_camera.h"

#include "foundation/angles.h"
#include "support/cv_assert.h"
#include "core/test_poses.h"
#include "support/log_capture.h"
#include "support/matchers.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include <cmath>
#include <sstream>

namespace {

using testing_support::LogCapture;
using testing_support::TempDirTest;


// Builds a new CV_64F matrix on each call, so cameras made from separate calls share no data. Skew
// is the entry at row 0, column 1.
cv::Mat intrinsics(double fx, double fy, double cx, double cy, double skew = 0) {
    return (cv::Mat_<double>(3, 3) << fx, skew, cx, 0, fy, cy, 0, 0, 1);
}

// The empty distortion matrix is replaced by five zeros in the constructor, and the default pose
// leaves the extrinsics unset.
PinholeCamera plainCamera() {
    return PinholeCamera(intrinsics(500, 520, 319.5, 239.5), cv::Mat(), PoseRT(), cv::Size(640, 480));
}

const std::vector<cv::Point3f> kPoints = {{0.1f, -0.2f, 2.0f}, {-0.5f, 0.3f, 3.0f}, {0.0f, 0.0f, 1.0f},
                                          {0.7f, 0.4f, 5.0f}};

TEST(PinholeCamera, FieldOfViewConstruction) {
    const PinholeCamera camera(60.0f, cv::Size(640, 480));
    double fx, fy, cx, cy;
    camera.getIntrinsicParameters(&fx, &fy, &cx, &cy);
    // Repeats the rounding to float at both steps, because the result is compared for equality.
    // With width 640 the focal length is 639 / (2 tan 30°), about 553.39: the field of view spans
    // width - 1, which also puts cx at 639 / 2 = 319.5.
    const float theta = static_cast<float>(60 * CV_PI / 180);
    const float f = static_cast<float>(639 / (2 * std::tan(theta / 2.0)));
    EXPECT_EQ(fx, f);
    EXPECT_EQ(fy, f);
    EXPECT_NEAR(fx, 553.39, 0.01);
    EXPECT_EQ(fx, fov2focal(60.0f, 640));
    EXPECT_EQ(cx, 319.5);
    EXPECT_EQ(cy, 239.5);
    EXPECT_EQ(camera.distCoeffs.type(), CV_32FC1);
    // cv::Size is width by height, so this is a column of five rows.
    EXPECT_EQ(camera.distCoeffs.size(), cv::Size(1, 5));
    EXPECT_EQ(cv::countNonZero(camera.distCoeffs), 0);
    EXPECT_FALSE(camera.areExtrinsicsSet);
    EXPECT_EQ(cv::norm(camera.inverseRotationMatrix, cv::Mat::eye(4, 4, CV_64F), cv::NORM_INF), 0.0);
}

TEST(PinholeCamera, MatrixConstructionSharesOrConverts) {
    const cv::Mat K = intrinsics(500, 500, 320, 240);
    const cv::Mat D = (cv::Mat_<double>(4, 1) << 0.1, 0, 0, 0);
    const PinholeCamera shared(K, D, PoseRT(), cv::Size(640, 480));
    // A matrix that is already CV_64F is kept without copying, so later changes to K reach the
    // camera and changes made by the camera reach K.
    EXPECT_EQ(shared.cameraMatrix.data, K.data);
    EXPECT_EQ(shared.distCoeffs.data, D.data);
    EXPECT_FALSE(shared.areExtrinsicsSet);

    cv::Mat K32;
    K.convertTo(K32, CV_32F);
    // A float matrix is converted to double and so no longer shared. A translation of only 1e-14
    // already counts as extrinsics being set.
    const PinholeCamera converted(K32, cv::Mat(), pose(vec3(0, 0, 0), vec3(1e-14, 0, 0)), cv::Size(640, 480));
    EXPECT_EQ(converted.cameraMatrix.type(), CV_64FC1);
    EXPECT_EQ(converted.distCoeffs.size(), cv::Size(1, 5));
    EXPECT_TRUE(converted.areExtrinsicsSet);
}

TEST(PinholeCamera, ProjectionAgreesWithOpenCv) {
    const cv::Mat D = (cv::Mat_<double>(5, 1) << -0.1, 0.02, 0.001, -0.002, 0.001);
    const PoseRT extrinsics = pose(vec3(0.05, -0.1, 0.02), vec3(0.1, 0.0, 0.3));
    const PoseRT objectPose = pose(vec3(-0.2, 0.1, 0.05), vec3(0.0, 0.1, 0.5));
    const cv::Mat K = intrinsics(500, 520, 319.5, 239.5);
    const PinholeCamera camera(K, D, extrinsics, cv::Size(640, 480));

    // The reference composes through 4x4 matrices, not through composeRT.
    cv::Mat full = extrinsics.getProjectiveMatrix(CV_64F) * objectPose.getProjectiveMatrix(CV_64F), rvec, tvec;
    // The rectangles are x, y, width, height: the first cuts out the 3x3 rotation, the next the
    // top three rows of column 3, which is the translation.
    cv::Rodrigues(full(cv::Rect(0, 0, 3, 3)), rvec);
    tvec = full(cv::Rect(3, 0, 1, 3));
    std::vector<cv::Point2f> expected, projected;
    cv::projectPoints(kPoints, rvec, tvec, K, D, expected);
    cv::Mat jacobian;
    // The object pose acts first and the extrinsics second, matching the product in the reference.
    // Swapping them would give other pixels, as neither pose is the identity.
    camera.projectPoints(kPoints, objectPose, projected, jacobian);
    ASSERT_EQ(projected.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(projected[i].x, expected[i].x, 1e-6 * std::fabs(expected[i].x)) << i;
        EXPECT_NEAR(projected[i].y, expected[i].y, 1e-6 * std::fabs(expected[i].y)) << i;
    }
    // Two rows for each point, one for x and one for y.
    EXPECT_EQ(jacobian.rows, 2 * static_cast<int>(kPoints.size()));
    // The overload for a single point must agree bit for bit with the one for a vector.
    EXPECT_EQ(camera.projectPoints(kPoints[1], objectPose), projected[1]);

    // Same as a camera without extrinsics given the product of the poses.
    const PinholeCamera bare(K, D, PoseRT(), cv::Size(640, 480));
    std::vector<cv::Point2f> viaProduct;
    bare.projectPoints(kPoints, extrinsics * objectPose, viaProduct);
    for (size_t i = 0; i < viaProduct.size(); ++i) EXPECT_EQ(viaProduct[i], projected[i]);
}

TEST(PinholeCamera, EmptyProjectionLogs) {
    LogCapture log;
    // Starts with three elements to show that an empty input clears the output instead of leaving
    // old pixels in it.
    std::vector<cv::Point2f> projected(3);
    plainCamera().projectPoints({}, PoseRT(), projected);
    EXPECT_TRUE(projected.empty());
    EXPECT_TRUE(log.contains("Trying to project an empty vector of points", google::GLOG_ERROR)) << log.text();
}

TEST(PinholeCamera, BackProjectionInvertsProjection) {
    const PinholeCamera camera = plainCamera();
    for (const cv::Point2f& pixel : {cv::Point2f(0, 0), cv::Point2f(319.5f, 239.5f), cv::Point2f(600.25f, 17.5f)}) {
        const cv::Point3f ray = camera.reprojectPoints(pixel);
        // Rays are scaled to depth 1, not to unit length.
        EXPECT_NEAR(ray.z, 1.0f, 1e-6f);
        const cv::Point2f back = camera.projectPoints(ray, PoseRT());
        EXPECT_NEAR(back.x, pixel.x, 1e-3f);
        EXPECT_NEAR(back.y, pixel.y, 1e-3f);
    }
}

TEST(PinholeCamera, RaysLeaveTheCameraCentre) {
    const cv::Mat K = intrinsics(500, 520, 319.5, 239.5);
    const std::vector<cv::Point2f> pixels = {{10, 20}, {319.5f, 239.5f}, {630, 470}};

    const PinholeCamera shifted(K, cv::Mat(), pose(vec3(0, 0, 0), vec3(0.5, -1, 2)), cv::Size(640, 480));
    std::vector<cv::Point3f> rays;
    cv::Point3f origin;
    shifted.reprojectPoints(pixels, rays, origin);
    // The camera centre is -R^T t, which without rotation is just the negated translation.
    EXPECT_EQ(origin, cv::Point3f(-0.5f, 1, -2));
    for (size_t i = 0; i < pixels.size(); ++i) {
        // Without rotation, ray directions equal those in the camera frame; pixel x = 10 gives (10
        // - 319.5) / 500 = -0.619. The translation affects the origin only, not the rays.
        EXPECT_NEAR(rays[i].x, (pixels[i].x - 319.5) / 500, 1e-6);
        EXPECT_NEAR(rays[i].y, (pixels[i].y - 239.5) / 520, 1e-6);
        EXPECT_NEAR(rays[i].z, 1.0, 1e-6);
    }

    // Any point of a ray projects back onto its pixel through the full camera.
    const PinholeCamera turned(K, cv::Mat(), pose(vec3(0.1, -0.3, 0.2), vec3(0.5, -1, 2)), cv::Size(640, 480));
    turned.reprojectPoints(pixels, rays, origin);
    for (size_t i = 0; i < pixels.size(); ++i) {
        // The rays are directions, so a point on one is the origin plus a multiple of the ray. The
        // factor 3 is arbitrary, as any positive depth lands on the same pixel. The rotation would
        // spoil this if rays were left in the camera frame.
        const cv::Point2f back = turned.projectPoints(origin + 3.0f * rays[i], PoseRT());
        EXPECT_NEAR(back.x, pixels[i].x, 2e-3f) << i;
        EXPECT_NEAR(back.y, pixels[i].y, 2e-3f) << i;
    }
    turned.reprojectPoints({}, rays, origin);
    EXPECT_TRUE(rays.empty());

    // This overload has no output for the origin, so it refuses a camera with extrinsics, whose
    // rays do not start at zero.
    EXPECT_CV_ASSERT(turned.reprojectPoints(pixels, rays), "!areExtrinsicsSet");
    const PinholeCamera distorted(K, (cv::Mat_<double>(5, 1) << 0.01, 0, 0, 0, 0), PoseRT(), cv::Size(640, 480));
    // Back-projection does not undo distortion. It asserts that the coefficients are practically
    // zero, both for rays and for points on a plane.
    EXPECT_CV_ASSERT(distorted.reprojectPoints(pixels, rays, origin), "norm(distCoeffs) < eps");
    EXPECT_CV_ASSERT(distorted.reprojectPointsOnTable(pixels, cv::Vec4f(0, 0, 1, -1), rays),
                     "norm(distCoeffs) < eps");
}

TEST(PinholeCamera, IntersectionsWithATablePlane) {
    const PinholeCamera camera = plainCamera();
    // The plane is given as a, b, c, d with ax + by + cz + d = 0, so this one is z = 2, and the
    // central ray meets it at (0, 0, 2).
    const cv::Point3f centre = camera.reprojectPointsOnTable(cv::Point2f(319.5f, 239.5f), cv::Vec4f(0, 0, 1, -2));
    EXPECT_LT(cv::norm(centre - cv::Point3f(0, 0, 2)), 1e-6);

    // The plane y = 1 is parallel to the rays of the central image row.
    std::vector<cv::Point3f> points;
    // The first pixel's ray has y = 0 and never meets the plane, which gives a NaN point. The
    // second has y = 520 / 520 = 1 and hits at depth 1. The NaN stays in the output so that points
    // and pixels keep the same indices.
    camera.reprojectPointsOnTable({{100, 239.5f}, {319.5f, 239.5f + 520}}, cv::Vec4f(0, 1, 0, -1), points);
    ASSERT_EQ(points.size(), 2u);
    EXPECT_TRUE(std::isnan(points[0].x) && std::isnan(points[0].y) && std::isnan(points[0].z));
    EXPECT_NEAR(points[1].y, 1.0f, 1e-6f);
    EXPECT_NEAR(points[1].z, 1.0f, 1e-6f);

    // A NaN coefficient is not an error: the output still has one entry per pixel.
    camera.reprojectPointsOnTable({{1, 2}, {3, 4}}, cv::Vec4f(0, NAN, 1, -2), points);
    ASSERT_EQ(points.size(), 2u);
    EXPECT_TRUE(std::isnan(points[1].z));
    camera.reprojectPointsOnTable({}, cv::Vec4f(0, 0, 1, -2), points);
    EXPECT_TRUE(points.empty());
    // Infinite coefficients are allowed, and can make the denominator NaN.
    const float inf = INFINITY;
    // The ray's x and y are both negative, so inf * x is -inf and -inf * y is +inf, and their sum
    // is NaN. A comparison with NaN is false, so the assertion fires.
    EXPECT_CV_ASSERT(camera.reprojectPointsOnTable({{100, 100}}, cv::Vec4f(inf, -inf, 1, -2), points),
                     "fabs(denominator) > eps");
}

TEST(PinholeCamera, ResizeScalesRowsInPlace) {
    const cv::Mat K = intrinsics(500, 520, 319.5, 239.5, 2.0);
    PinholeCamera camera(K, cv::Mat(), PoseRT(), cv::Size(640, 480));
    // Unlike construction from matrices, copying a camera copies the matrix: resizing the copy
    // leaves the original at 500.
    PinholeCamera copy(camera);
    copy.resize(cv::Size(1280, 960));
    EXPECT_EQ(camera.cameraMatrix.at<double>(0, 0), 500.0);

    // Row 0 is multiplied by 320 / 640 and row 1 by 240 / 480. The skew goes from 2 to 1, and cx
    // from 319.5 to 159.75, a plain scaling and not the image centre 159.5. The change shows in K
    // because the camera shares it.
    camera.resize(cv::Size(320, 240));
    EXPECT_EQ(cv::norm(K, intrinsics(250, 260, 159.75, 119.75, 1.0), cv::NORM_INF), 0.0);  // shared
    EXPECT_EQ(camera.imageSize, cv::Size(320, 240));
    // 319.5 * 2 = 639, and the later resize of the original has not touched it.
    EXPECT_EQ(copy.cameraMatrix.at<double>(0, 2), 639.0);

    PinholeCamera empty(cv::Mat(), cv::Mat(), PoseRT(), cv::Size(0, 0));
    // Resizing to the current size passes even when that size is zero. Any other target needs a
    // positive current size to divide by.
    empty.resize(cv::Size(0, 0));
    EXPECT_CHECK_FAILURE(empty.resize(cv::Size(640, 480)),
                         "Check failed: imageSize.width > 0 && imageSize.height > 0 ");
}

TEST(PinholeCamera, IntrinsicParameters) {
    PinholeCamera camera = plainCamera();
    double fx = 0, cx = 0;
    // Null pointers skip the values the caller does not want.
    camera.getIntrinsicParameters(&fx, nullptr, &cx, nullptr);
    EXPECT_EQ(fx, 500.0);
    EXPECT_EQ(cx, 319.5);
    // The matrix is a public member, so its type can change after construction. The getter
    // therefore checks it on each call; the expected text is CV_64FC1 in expanded macro form.
    camera.cameraMatrix.convertTo(camera.cameraMatrix, CV_32F);
    EXPECT_CV_ASSERT(camera.getIntrinsicParameters(&fx, nullptr, nullptr, nullptr),
                     "cameraMatrix.type() == (((6) & ((1 << 3) - 1)) + (((1)-1) << 3))");
}

TEST(PinholeCamera, TextForm) {
    std::ostringstream text;
    text << plainCamera();
    const std::string s = text.str();
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    EXPECT_EQ(s.rfind("cameraMatrix:\n[500, 0, 319.5;\n", 0), 0u) << s;
    EXPECT_NE(s.find("\ndistCoeffs:\n"), std::string::npos);
    const std::string tail = "\nimageSize:\n[640 x 480]\n";
    EXPECT_EQ(s.substr(s.size() - tail.size()), tail);
}

// Gives the storage tests a temporary directory through the inherited tmp.
class PinholeCameraStorage : public TempDirTest {};

TEST_F(PinholeCameraStorage, RoundTripsThroughYamlAndXml) {
    const PinholeCamera camera(intrinsics(500, 520, 319.5, 239.5), (cv::Mat_<double>(5, 1) << 0.1, -0.01, 0, 0, 0),
                               pose(vec3(0.1, 0.2, 0.3), vec3(1, 2, 3)), cv::Size(640, 480));
    // OpenCV picks the format from the file extension, so the same code covers both YAML and XML.
    for (const char* name : {"camera.yml", "camera.xml"}) {
        SCOPED_TRACE(name);
        const std::string path = tmp.file(name);
        camera.write(path);
        const PinholeCamera back(path);
        EXPECT_EQ(cv::norm(back.cameraMatrix, camera.cameraMatrix, cv::NORM_INF), 0.0);
        EXPECT_EQ(cv::norm(back.distCoeffs, camera.distCoeffs, cv::NORM_INF), 0.0);
        EXPECT_EQ(back.imageSize, camera.imageSize);
        EXPECT_EQ(cv::norm(back.extrinsics.rvec, camera.extrinsics.rvec, cv::NORM_INF), 0.0);
        EXPECT_TRUE(back.areExtrinsicsSet);
        EXPECT_LT(cv::norm(back.inverseRotationMatrix, camera.inverseRotationMatrix, cv::NORM_INF), 1e-15);

        cv::FileStorage fs(path, cv::FileStorage::READ);  // the layout other readers see
        // The node names and their nesting are part of the file format: renaming them would break
        // existing files even if the round trip above still passed.
        EXPECT_EQ(static_cast<int>(fs["camera"]["height"]), 480);
        cv::Mat tvec;
        fs["camera"]["pose"]["tvec"] >> tvec;
        EXPECT_EQ(cv::norm(tvec, vec3(1, 2, 3), cv::NORM_INF), 0.0);
    }
}

TEST_F(PinholeCameraStorage, MissingPoseKeepsTheExtrinsics) {
    const std::string path = tmp.file("no_pose.yml");
    {
        // The block ends the storage's lifetime, which closes the file; otherwise the read below
        // could find it incomplete.
        cv::FileStorage fs(path, cv::FileStorage::WRITE);
        fs << "camera" << "{" << "K" << intrinsics(1, 1, 0, 0) << "width" << 4 << "}";
    }
    PinholeCamera camera(intrinsics(500, 500, 1, 1), cv::Mat(), pose(vec3(0, 0, 0), vec3(0, 0, 1)), cv::Size(8, 8));
    camera.read(path);
    // A missing height reads as 0 and missing distortion as an empty matrix, replacing the old
    // values, whereas a missing pose leaves the previous extrinsics in force.
    EXPECT_EQ(camera.imageSize, cv::Size(4, 0));
    EXPECT_TRUE(camera.distCoeffs.empty());
    EXPECT_EQ(camera.extrinsics.tvec.at<double>(2), 1.0);
    EXPECT_TRUE(camera.areExtrinsicsSet);
}

TEST_F(PinholeCameraStorage, StoredRotationMatrixAndFailures) {
    const std::string withMatrix = tmp.file("matrix.yml"), badK = tmp.file("bad_k.yml");
    {
        cv::Mat R;
        cv::Rodrigues(vec3(0, 0.3, 0), R);
        cv::FileStorage fs(withMatrix, cv::FileStorage::WRITE);
        // The rvec node may hold a 3x3 rotation matrix, which reading turns back into a vector,
        // here 0.3 about the y axis. The translation is stored as float on purpose, to cover a
        // second element type.
        fs << "camera" << "{" << "K" << intrinsics(1, 1, 0, 0) << "pose" << "{" << "rvec" << R << "tvec"
           << cv::Mat(cv::Matx31f(1, 0, 0)) << "}" << "}";
        cv::FileStorage bad(badK, cv::FileStorage::WRITE);
        bad << "camera" << "{" << "K" << cv::Mat::eye(2, 2, CV_64F) << "}";
    }
    const PinholeCamera camera(withMatrix);
    EXPECT_NEAR(camera.extrinsics.rvec.at<double>(1), 0.3, 1e-12);
    EXPECT_TRUE(camera.areExtrinsicsSet);
    EXPECT_CHECK_FAILURE(PinholeCamera{badK}, "camera matrix must be 3x3");

    // The first path fails on reading because the file does not exist, the second on writing
    // because its folder does not. Both must raise the same error code and message.
    for (const std::string& path : {tmp.file("missing.yml"), tmp.file("no/folder/c.yml")}) {
        bool thrown = false;
        try {
            if (path == tmp.file("missing.yml")) {
                // Braces are needed: with parentheses the statement would declare a variable named
                // path instead of constructing a camera from it.
                PinholeCamera{path};
            } else {
                plainCamera().write(path);
            }
        } catch (const cv::Exception& e) {
            thrown = true;
            EXPECT_EQ(e.code, cv::Error::StsBadArg);
            EXPECT_EQ(e.err, "Cannot open pinhole camera file: " + path);
        }
        // Without the flag, a call that throws nothing would skip the checks in the handler and
        // pass unnoticed.
        EXPECT_TRUE(thrown) << path;
    }
}

}  // namespace
