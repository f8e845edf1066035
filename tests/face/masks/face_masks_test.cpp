// The inner face mask from landmarks and its refinement by the skin-colour rules.
#include "face/masks/face_masks.h"
#include "support/log_capture.h"
#include "support/matchers.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <unistd.h>

#include <vector>

namespace {

using testing_support::LogCapture;

// 68 landmarks whose brows, nose and eyes (17-47) span exactly the rectangle `inner` (its
// corners among them, the rest inside) and whose jaw and lips lie well outside it.
std::vector<cv::Point> rectangleFace(const cv::Rect& inner) {
    std::vector<cv::Point> points(68, cv::Point(inner.x + inner.width / 2, inner.y + inner.height + 40));
    const cv::Point corners[4] = {inner.tl(),
                                  {inner.x + inner.width - 1, inner.y},
                                  inner.br() - cv::Point(1, 1),
                                  {inner.x, inner.y + inner.height - 1}};
    for (int i = 17; i < 48; ++i)
        points[i] = i < 21 ? corners[i - 17] : cv::Point(inner.x + 3 + i % 7, inner.y + 2 + i % 5);
    points[0] = {inner.x - 30, inner.y};
    points[16] = {inner.x + inner.width + 30, inner.y};
    return points;
}

cv::Mat rectangleMask(const cv::Size& size, const cv::Rect& r) {
    cv::Mat m = cv::Mat::zeros(size, CV_8UC1);
    m(r & cv::Rect(cv::Point(), size)).setTo(255);
    return m;
}

TEST(InternalFaceMask, FillsTheHullOfBrowsNoseAndEyesAndGrowsItSquare) {
    const cv::Size size(200, 160);
    const cv::Rect inner(60, 50, 70, 40);
    struct Case {
        const char* name;
        cv::Rect hull;
        int iterations;
    };
    const Case cases[] = {
        {"no growth", inner, 0},
        {"eight steps", inner, 8},
        // Beyond the mask's edge the fill and the growth are clipped.
        {"clipped", cv::Rect(150, 120, 80, 60), 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat mask = cv::Mat::zeros(size, CV_8UC1);
        fillInternalFaceMask(mask, rectangleFace(c.hull), c.iterations);
        const int g = c.iterations;
        const cv::Mat expected =
            rectangleMask(size, cv::Rect(c.hull.x - g, c.hull.y - g, c.hull.width + 2 * g, c.hull.height + 2 * g));
        EXPECT_EQ(cv::countNonZero(mask != expected), 0);
    }
}

// Hull vertices far outside the mask (landmarks of a broken network, rounded) fill what they
// fill inside it, without OpenCV walking the billions of pixels of their edges.
TEST(InternalFaceMask, FarOutsideHullVerticesAreCutToTheMask) {
    const cv::Size size(200, 160);
    const cv::Rect inner(60, 50, 70, 40);
    // The brows' outer points pulled straight up: the hull reaches the top of the mask.
    const auto filled = [&](int farY) {
        std::vector<cv::Point> face = rectangleFace(inner);
        face[17] = cv::Point(inner.x, farY);
        face[18] = cv::Point(inner.x + inner.width - 1, farY);
        cv::Mat mask = cv::Mat::zeros(size, CV_8UC1);
        fillInternalFaceMask(mask, face, 2);
        return mask;
    };
    const cv::Mat expected = rectangleMask(size, cv::Rect(inner.x - 2, 0, inner.width + 4, inner.y + inner.height + 2));
    EXPECT_EQ(cv::countNonZero(filled(-1000) != expected), 0);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            alarm(5);
            std::_Exit(cv::countNonZero(filled(-2000000000) != expected) == 0 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(InternalFaceMask, PixelsSetBeforeStayAndGrowToo) {
    cv::Mat mask = cv::Mat::zeros(100, 100, CV_8UC1);
    mask.at<uint8_t>(5, 90) = 1;
    fillInternalFaceMask(mask, rectangleFace(cv::Rect(20, 30, 30, 20)), 2);
    EXPECT_EQ(cv::countNonZero(mask(cv::Rect(88, 3, 5, 5)) != 1), 0);
    EXPECT_EQ(cv::countNonZero(mask), 5 * 5 + 34 * 24);
}

TEST(InternalFaceMask, TooFewLandmarksLeaveTheMaskAsItWas) {
    cv::Mat mask = cv::Mat::zeros(100, 100, CV_8UC1);
    mask.at<uint8_t>(50, 50) = 7;
    const std::vector<cv::Point> face = rectangleFace(cv::Rect(20, 30, 30, 20));
    const LogCapture log;
    fillInternalFaceMask(mask, std::vector<cv::Point>(face.begin(), face.begin() + 47), 8);
    EXPECT_TRUE(log.contains("too few features landmarks: 47", google::GLOG_ERROR)) << log.text();
    EXPECT_EQ(cv::countNonZero(mask), 1);
    // 48 reach the last eye point: enough.
    fillInternalFaceMask(mask, std::vector<cv::Point>(face.begin(), face.begin() + 48), 0);
    EXPECT_EQ(cv::countNonZero(mask), 1 + 30 * 20);
}

TEST(SkinRules, RgbYCrCbAndHue) {
    const struct {
        int r, g, b;
        bool skin;
    } rgb[] = {
        {200, 120, 90, true},    // uniform light
        {96, 41, 21, true},      // its lower bounds, each just passed
        {95, 41, 21, false},     // R not above 95
        {200, 185, 150, false},  // R and G 15 apart
        {230, 220, 200, true},   // bright light
        {221, 211, 170, false},  // B not above 170
        {222, 210, 180, false},  // G not above 210
        {100, 100, 100, false},
    };
    for (const auto& c : rgb) EXPECT_EQ(skinCheckRGB(c.r, c.g, c.b), c.skin) << c.r << " " << c.g << " " << c.b;

    // Cr 150, Cb 110 lies inside the five bounds; Cr 100 below the fourth; Cr 200 above the first.
    EXPECT_TRUE(skinCheckYCrCb(0, 150, 110));
    EXPECT_TRUE(skinCheckYCrCb(255, 150, 110));
    EXPECT_FALSE(skinCheckYCrCb(128, 100, 110));
    EXPECT_FALSE(skinCheckYCrCb(128, 200, 110));

    const struct {
        float h;
        bool skin;
    } hue[] = {{0.f, true},    {24.99f, true},  {25.f, false}, {128.f, false},
               {230.f, false}, {230.01f, true}, {255.f, true}};
    for (const auto& c : hue) EXPECT_EQ(skinCheckHSV(c.h, 0.f, 0.f), c.skin) << c.h;
    EXPECT_EQ(skinCheckHSV(10.f, 1.f, 255.f), skinCheckHSV(10.f, 0.f, 0.f));
}

TEST(SkinMask, KeepsTheSkinColouredPixelsInsideTheMask) {
    // Skin (R, G, B) = (200, 120, 90) on the left, grey on the right; the mask leaves out
    // the top rows, which stay out.
    cv::Mat photo(40, 60, CV_8UC3, cv::Scalar(100, 100, 100));
    photo.colRange(0, 30).setTo(cv::Scalar(90, 120, 200));
    cv::Mat mask = cv::Mat::zeros(photo.size(), CV_8UC1);
    mask.rowRange(10, 40).setTo(1);
    updateSkinMask(photo, mask);
    EXPECT_EQ(cv::countNonZero(mask != rectangleMask(photo.size(), cv::Rect(0, 10, 30, 30))), 0);
}

// The hue is normalised with the range of every value of the photo: a darker skin pixel
// passes beside a magenta patch (hue 300 widens the range) and fails without it.
TEST(SkinMask, TheHueTestDependsOnTheWholePhoto) {
    const cv::Scalar skin(50, 80, 120);  // hue 25.7 degrees, value 120
    cv::Mat photo(20, 20, CV_8UC3, skin);
    cv::Mat mask = cv::Mat::zeros(photo.size(), CV_8UC1);
    mask.colRange(0, 10).setTo(255);

    cv::Mat withMagenta = photo.clone();
    withMagenta.colRange(15, 20).setTo(cv::Scalar(100, 0, 100));
    cv::Mat kept = mask.clone();
    updateSkinMask(withMagenta, kept);
    EXPECT_EQ(cv::countNonZero(kept != mask), 0);

    const LogCapture log;
    cv::Mat refined = mask.clone();
    const uint8_t* before = refined.data;
    updateSkinMask(photo, refined);
    EXPECT_TRUE(log.contains("Empty skin mask!", google::GLOG_WARNING)) << log.text();
    EXPECT_EQ(refined.data, before);
    EXPECT_EQ(cv::countNonZero(refined != mask), 0);
}

TEST(SkinMask, EmptyMasksAndMismatchedInputs) {
    const cv::Mat photo(20, 20, CV_8UC3, cv::Scalar(90, 120, 200));
    cv::Mat empty = cv::Mat::zeros(photo.size(), CV_8UC1);
    const uint8_t* before = empty.data;
    updateSkinMask(photo, empty);
    EXPECT_EQ(empty.data, before);
    EXPECT_EQ(cv::countNonZero(empty), 0);

    const struct {
        const char* name;
        cv::Mat image, mask;
        const char* message;
    } cases[] = {
        {"smaller mask", photo, cv::Mat(10, 20, CV_8UC1, cv::Scalar(255)), "Check failed: mask.size() == image.size()"},
        {"four channels", cv::Mat(20, 20, CV_8UC4, cv::Scalar::all(200)), cv::Mat(20, 20, CV_8UC1, cv::Scalar(255)),
         "Check failed: image.type() == (((0) & ((1 << 3) - 1)) + (((3)-1) << 3))"},
        {"three-channel mask", photo, cv::Mat(20, 20, CV_8UC3, cv::Scalar::all(255)),
         "Check failed: mask.type() == (((0) & ((1 << 3) - 1)) + (((1)-1) << 3))"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat mask = c.mask.clone();
        EXPECT_CHECK_FAILURE(updateSkinMask(c.image, mask), c.message);
        EXPECT_EQ(cv::norm(mask, c.mask, cv::NORM_INF), 0.0);
    }
}

}  // namespace
