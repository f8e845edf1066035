/*
 * Checks the cameras that getDefaultBGRCamera returns for a device type and image size, first
 * against quoted literals and then against a table of devices and sizes. intrinsicsOf reduces each
 * camera to one focal length and a principal point, so both value tests also require fx to equal
 * fy. The remaining tests pin zero distortion, unset extrinsics and the failure message for a size
 * that is not known.
 */
#include "core/geometry/default_cameras.h"

#include "support/matchers.h"

#include <gtest/gtest.h>

namespace {

struct Intrinsics {
    double f, cx, cy;
};

// Records a failure when fx and fy differ, then still returns fx as the focal length. EXPECT is
// needed here because ASSERT macros only compile in functions that return void.
Intrinsics intrinsicsOf(const PinholeCamera& camera) {
    Intrinsics in;
    double fy;
    camera.getIntrinsicParameters(&in.f, &fy, &in.cx, &in.cy);
    EXPECT_EQ(in.f, fy);
    return in;
}

// Device numbers outside the table of the next test, here 25 and -1, must give the generic values:
// 608.307 at 640x480 and 2224.325 at 1920x1080.
TEST(DefaultCameras, QuotedValues) {
    struct Case {
        int device;
        cv::Size size;
        Intrinsics expected;
    } cases[] = {
        {2, imageSize640x480, {590.8682460597693, 319.5, 239.5}},
        {0, imageSize1920x1080, {2224.324829101, 959.5, 539.5}},
        {3, imageSize1920x1440, {1724.324829101, 959.5, 719.5}},
        {4, imageSize640x480, {608.3070406014448, 319.5, 239.5}},
        {1, imageSize640x480, {608.3070406014448, 319.5, 239.5}},
        {3, imageSize2592x1936, {2380.495896004956, 1295.5, 967.5}},
        {10, imageSize320x240, {283.24398196634456, 159.5, 119.5}},
        {25, imageSize640x480, {608.3070406014448, 319.5, 239.5}},
        {-1, imageSize1920x1080, {2224.324829101, 959.5, 539.5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "device " << c.device << " at " << c.size);
        const PinholeCamera camera = getDefaultBGRCamera(static_cast<DeviceType>(c.device), c.size);
        const Intrinsics in = intrinsicsOf(camera);
        // The focal length may come out of scaling and averaging, so it gets a relative tolerance.
        // The principal point is a multiple of one half, which a double holds exactly, so it is
        // compared for equality.
        EXPECT_NEAR(in.f, c.expected.f, 1e-12 * c.expected.f);
        EXPECT_EQ(in.cx, c.expected.cx);
        EXPECT_EQ(in.cy, c.expected.cy);
    }
}

TEST(DefaultCameras, EveryDeviceAtEveryKnownSize) {
    // Calibration at 640x480 (fx, fy) and focal length of the 1920-wide modes, per device type.
    struct Row {
        double fx, fy, wide;
    };
    // Shared by devices 0, 1, 4 and 15 to 19.
    const Row generic = {608.3070406014448, 608.3070406014448, 2224.324829101};
    const Row mode5to8 = {587.379820192129, 588.5904309456305, 1724.324829101};
    const Row rows[20] = {
        generic,
        generic,
        {589.9160099469293, 591.8204821726093, 1724.324829101},
        {588.9886753001953, 588.9886753001953, 1724.324829101},
        generic,
        mode5to8,
        mode5to8,
        mode5to8,
        mode5to8,
        {600.9927498044285, 600.9927498044285, 1724.324829101},
        {566.4879639326891, 566.4879639326891, 1724.324829101},
        {599.0245048810629, 599.0245048810629, 1724.324829101},
        {600.9927498044285, 600.9927498044285, 1724.324829101},
        {538.669175980468, 538.669175980468, 1724.324829101},
        {534.8875187438119, 534.8875187438119, 1724.324829101},
        generic,
        generic,
        generic,
        generic,
        generic,
    };
    // Sizes whose focal length is scaled from the 640x480 calibration. The two 1920-wide sizes are
    // tested apart because their focal length does not follow from that scaling.
    const cv::Size scaled[] = {imageSize320x240,   imageSize640x480,   imageSize2048x1536, imageSize2560x1920,
                               imageSize2592x1936, imageSize3264x2448, imageSize4032x3024};
    for (int device = 0; device < 20; ++device) {
        const Row& row = rows[device];
        for (const cv::Size& size : scaled) {
            SCOPED_TRACE(testing::Message() << "device " << device << " at " << size);
            const PinholeCamera camera = getDefaultBGRCamera(static_cast<DeviceType>(device), size);
            // Each axis is scaled on its own and the two results are averaged. For device 3 at
            // 2592x1936 the factors are 4.05 and 4.0333, so 588.98868 becomes (2385.404 +
            // 2375.588) / 2 = 2380.496.
            const double expected = (row.fx * size.width / 640 + row.fy * size.height / 480) / 2;
            const Intrinsics in = intrinsicsOf(camera);
            EXPECT_NEAR(in.f, expected, 1e-12 * expected);
            EXPECT_EQ(in.cx, (size.width - 1) * 0.5);
            EXPECT_EQ(in.cy, (size.height - 1) * 0.5);
            EXPECT_EQ(camera.imageSize, size);
            EXPECT_EQ(camera.cameraMatrix.at<double>(0, 1), 0.0);
        }
        // Both heights share one focal length per device, and it is returned unscaled, hence the
        // exact comparison.
        for (const cv::Size& size : {imageSize1920x1440, imageSize1920x1080}) {
            const PinholeCamera camera = getDefaultBGRCamera(static_cast<DeviceType>(device), size);
            EXPECT_EQ(intrinsicsOf(camera).f, row.wide) << device;
            EXPECT_EQ(camera.imageSize, size);
        }
    }
}

TEST(DefaultCameras, NoDistortionNoExtrinsics) {
    const PinholeCamera camera = getDefaultBGRCamera(DEVICE_TYPE_IPAD5_3, imageSize2592x1936);
    EXPECT_EQ(camera.distCoeffs.total(), 5u);
    EXPECT_EQ(cv::countNonZero(camera.distCoeffs), 0);
    EXPECT_FALSE(camera.areExtrinsicsSet);
    EXPECT_TRUE(camera.extrinsics.isIdentityPose(1e-15));
}

TEST(DefaultCameras, UnknownSizesFail) {
    // An aspect ratio of 4:3 is not enough, as 1024x768 shows, and orientation matters: 640x480 is
    // known but 480x640 is not.
    for (const cv::Size& size : {cv::Size(1280, 720), cv::Size(1024, 768), cv::Size(0, 0), cv::Size(480, 640)}) {
        const std::string text = "Unknown image size: [" + std::to_string(size.width) + " x " +
                                 std::to_string(size.height) + "]";
        EXPECT_CHECK_FAILURE(getDefaultBGRCamera(DEVICE_TYPE_IPAD5_3, size), text);
    }
}

}  // namespace
