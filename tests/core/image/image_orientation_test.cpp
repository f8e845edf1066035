/*
 * Checks the maps between the device's image and its upright version for images, rectangles and
 * points. A small image with a different value in each pixel serves as the common reference:
 * turning it, mapping a rectangle or mapping a point must all lead to the same pixels. Rectangles
 * and points take the size of the device image in both directions, not that of the upright one.
 * Orientations that need no turn must hand the input through, with a warning if the value is
 * unknown.
 */
#include "core/image/image_orientation.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

namespace {

using testing_support::LogCapture;

// A 5-wide, 3-high image whose pixel values name their position.
cv::Mat positionImage() {
    // The value 100 * y + x is different for each pixel, so equal values mean equal positions.
    // Unequal sides expose a swap of width and height.
    cv::Mat image(3, 5, CV_16UC1);
    for (int y = 0; y < image.rows; ++y)
        for (int x = 0; x < image.cols; ++x) image.at<uint16_t>(y, x) = static_cast<uint16_t>(100 * y + x);
    return image;
}

bool same(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::countNonZero(a != b) == 0;
}

const DeviceOrientation kAll[] = {DEVICE_ORIENTATION_UNKNOWN, DEVICE_ORIENTATION_PORTRAIT,
                                  DEVICE_ORIENTATION_PORTRAIT_UPSIDE_DOWN, DEVICE_ORIENTATION_LANDSCAPE_LEFT,
                                  DEVICE_ORIENTATION_LANDSCAPE_RIGHT, DEVICE_ORIENTATION_FACE_UP,
                                  DEVICE_ORIENTATION_FACE_DOWN};

TEST(ImageOrientation, PortraitIsAQuarterTurnClockwise) {
    cv::Mat src(2, 4, CV_8UC1);
    // Writing through data in one run relies on a newly created matrix having no gaps between its
    // rows.
    for (int i = 0; i < 8; ++i) src.data[i] = static_cast<uchar>(i + 1);
    cv::Mat upright, back;
    orientImage(src, DEVICE_ORIENTATION_PORTRAIT, upright);
    // cv::Size is width first: 2 rows of 4 become 4 rows of 2.
    ASSERT_EQ(upright.size(), cv::Size(2, 4));
    // A clockwise turn takes the top-left pixel to the top right and the bottom-right pixel to the
    // bottom left.
    EXPECT_EQ(upright.at<uchar>(0, 1), src.at<uchar>(0, 0));
    EXPECT_EQ(upright.at<uchar>(3, 0), src.at<uchar>(1, 3));
    deorientImage(upright, DEVICE_ORIENTATION_PORTRAIT, back);
    EXPECT_TRUE(same(back, src));

    cv::Mat ccw;
    orientImage(src, DEVICE_ORIENTATION_PORTRAIT_UPSIDE_DOWN, ccw);
    // Counter-clockwise, the top-left pixel ends at the bottom left instead.
    EXPECT_EQ(ccw.at<uchar>(3, 0), src.at<uchar>(0, 0));
}

// Every orientation: images round-trip; the rectangle and point maps agree with the image map.
TEST(ImageOrientation, ImagesRectanglesAndPointsAgreeAndRoundTrip) {
    const cv::Mat device = positionImage();
    const cv::Size size = device.size();
    // The whole image, a full-height strip, a block touching the right and bottom sides and a
    // single corner pixel are the places where an off-by-one in the mirrored coordinates would
    // show.
    const cv::Rect rects[] = {{0, 0, 5, 3}, {1, 0, 2, 3}, {3, 1, 2, 2}, {0, 2, 1, 1}};
    for (DeviceOrientation o : kAll) {
        SCOPED_TRACE(deviceOrientation2string(o));
        cv::Mat upright, back;
        orientImage(device, o, upright);
        deorientImage(upright, o, back);
        EXPECT_TRUE(same(back, device));

        for (const cv::Rect& r : rects) {
            cv::Rect oriented, restored;
            orientRectangle(r, size, o, oriented);
            deorientRectangle(oriented, size, o, restored);
            EXPECT_EQ(restored, r);
            cv::Mat croppedThenTurned;
            // Cropping and then turning must equal turning and then cropping with the mapped
            // rectangle, which ties the rectangle map to the image map.
            orientImage(device(r).clone(), o, croppedThenTurned);
            EXPECT_TRUE(same(croppedThenTurned, upright(oriented))) << r;
        }

        for (int y = 0; y < upright.rows; ++y) {
            for (int x = 0; x < upright.cols; ++x) {
                cv::Point2f pf;
                cv::Point pi;
                // Points are mapped from the upright image back to the device image, so the loops
                // run over the upright size.
                deorientPoint(cv::Point2f(static_cast<float>(x), static_cast<float>(y)), size, o, pf);
                deorientPoint(cv::Point(x, y), size, o, pi);
                EXPECT_EQ(pi, cv::Point(static_cast<int>(pf.x), static_cast<int>(pf.y)));
                // An assertion that ends the test is needed here, because the next line would
                // otherwise read outside the image.
                ASSERT_TRUE(cv::Rect(cv::Point(), size).contains(pi)) << pi;
                EXPECT_EQ(device.at<uint16_t>(pi), upright.at<uint16_t>(y, x));
            }
        }
    }
}

TEST(ImageOrientation, UprightPassesThroughSilentlyAndUnknownWarns) {
    const cv::Mat device = positionImage();
    struct Case {
        int value;
        bool warns;
    };
    // 3, 5 and 6 are known orientations that need no turn. 0, 7 and -1 count as unknown: they also
    // leave the data as it is, but with a warning.
    const Case cases[] = {{3, false}, {5, false}, {6, false}, {0, true}, {7, true}, {-1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const auto o = static_cast<DeviceOrientation>(c.value);
        LogCapture log;
        cv::Mat upright, back;
        orientImage(device, o, upright);
        deorientImage(device, o, back);
        // Equal data pointers show that the image is handed through without copying its pixels, so
        // both headers refer to the same memory.
        EXPECT_EQ(upright.data, device.data);
        EXPECT_EQ(back.data, device.data);
        cv::Rect r;
        orientRectangle(cv::Rect(1, 2, 3, 1), device.size(), o, r);
        EXPECT_EQ(r, cv::Rect(1, 2, 3, 1));
        deorientRectangle(cv::Rect(1, 2, 3, 1), device.size(), o, r);
        EXPECT_EQ(r, cv::Rect(1, 2, 3, 1));
        cv::Point2f p;
        deorientPoint(cv::Point2f(1.5f, 2.f), device.size(), o, p);
        // The second call checks that points do not warn each time.
        deorientPoint(cv::Point2f(1.5f, 2.f), device.size(), o, p);
        EXPECT_EQ(p, cv::Point2f(1.5f, 2.f));
        // Images and rectangles warn on every call, points at most once per process.
        const size_t warnings = log.count("Unknown device orientation");
        if (c.warns) {
            // Two image calls and two rectangle calls give 4 warnings. The points add a fifth only
            // if nothing earlier in the process has used up their single warning, so the exact
            // number depends on which cases ran before.
            EXPECT_GE(warnings, 4u);
            EXPECT_LE(warnings, 5u);
        } else {
            EXPECT_EQ(warnings, 0u);
        }
    }
}

TEST(ImageOrientation, IntegerPointsMapLikeFloatPoints) {
    // Landscape-right of a point is (W - x - 1, H - y - 1): integers stay integers.
    cv::Point out;
    deorientPoint(cv::Point(2, 1), cv::Size(10, 4), DEVICE_ORIENTATION_LANDSCAPE_RIGHT, out);
    // 10 - 2 - 1 = 7 and 4 - 1 - 1 = 2.
    EXPECT_EQ(out, cv::Point(7, 2));
    deorientPoint(cv::Point(2, 1), cv::Size(10, 4), DEVICE_ORIENTATION_PORTRAIT, out);
    // For portrait the device point is (y, H - x - 1): y is 1 and 4 - 2 - 1 = 1.
    EXPECT_EQ(out, cv::Point(1, 1));
}

}  // namespace
