// Hair colour medians with the luminance ramp, and the brow colour of the darkest brow pixels.
#include "face/hair/hair_colors.h"
#include "support/matchers.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

using korvilan::calcLuminanceCoeff;
using korvilan::estimateBrowsColor;
using korvilan::estimateHairColor;

// A 16 x 16 image of `color` whose first `hairPixels` pixels (row by row) are marked 255.
struct HairPatch {
    cv::Mat image, mask;
};
HairPatch hairPatch(const cv::Scalar& color, int hairPixels) {
    HairPatch p{cv::Mat(16, 16, CV_8UC3, color), cv::Mat::zeros(16, 16, CV_8UC1)};
    p.mask.reshape(1, 1).colRange(0, hairPixels).setTo(255);
    return p;
}

TEST(LuminanceCoefficient, RampHeldAtBothEnds) {
    const struct {
        float value, coeff;
    } cases[] = {{-10.f, 0.95f}, {35.f, 0.95f}, {92.5f, 1.02f}, {150.f, 1.09f}, {400.f, 1.09f}};
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(calcLuminanceCoeff(c.value, 0.95f, 1.09f, 35.f, 150.f), c.coeff) << c.value;
}

TEST(HairColor, MediansOfTheHairPixels) {
    const cv::Scalar none(-1, -1, -1, 0);
    const struct {
        const char* name;
        cv::Scalar color;
        int hairPixels;
        bool adjust;
        cv::Scalar expected;
    } cases[] = {
        {"19 hair pixels", {100, 50, 20}, 19, false, none},
        {"20 hair pixels", {100, 50, 20}, 20, false, {100, 50, 20, 0}},
        {"too few, adjusted", {100, 50, 20}, 19, true, none},
        // The smallest median is 1; 255 has no bin, so a plane of 255 has none.
        {"a plane of 0", {0, 50, 20}, 256, false, {1, 50, 20, 0}},
        {"a plane of 255", {255, 50, 20}, 256, false, {-1, 50, 20, 0}},
        {"grey 30, adjusted", {30, 30, 30}, 256, true, {28, 28, 28, 0}},
        {"grey 200, adjusted", {200, 200, 200}, 256, true, {218, 218, 218, 0}},
        {"grey 234, adjusted to the cap", {234, 234, 234}, 256, true, {255, 255, 255, 0}},
        // An unmeasured channel enters no HSV step: the colour comes back as measured.
        {"a plane of 255, adjusted", {255, 50, 20}, 256, true, {-1, 50, 20, 0}},
        {"all planes 255, adjusted", {255, 255, 255}, 256, true, none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const HairPatch p = hairPatch(c.color, c.hairPixels);
        EXPECT_EQ(estimateHairColor(p.image, p.mask, c.adjust), c.expected);
    }
}

TEST(HairColor, OnlyMaskValuesAbove250AreHair) {
    HairPatch p = hairPatch({100, 50, 20}, 0);
    p.mask.setTo(250);
    EXPECT_EQ(estimateHairColor(p.image, p.mask, false), cv::Scalar(-1, -1, -1, 0));
    p.mask.reshape(1, 1).colRange(0, 20).setTo(251);
    EXPECT_EQ(estimateHairColor(p.image, p.mask, false), cv::Scalar(100, 50, 20, 0));
}

// The histogram median against a sort: the lower median of the hair values, at least 1.
TEST(HairColor, MedianMatchesSortedHairValues) {
    cv::RNG rng(7);
    for (int trial = 0; trial < 4; ++trial) {
        cv::Mat image(40, 30, CV_8UC3), mask(40, 30, CV_8UC1);
        rng.fill(image, cv::RNG::UNIFORM, 0, 255);   // 0 .. 254: every value has a bin
        rng.fill(mask, cv::RNG::UNIFORM, 240, 256);  // about a third above 250
        std::vector<uint8_t> planes[3];
        for (int i = 0; i < static_cast<int>(image.total()); ++i) {
            if (mask.data[i] <= 250) continue;
            for (int c = 0; c < 3; ++c) planes[c].push_back(image.data[3 * i + c]);
        }
        ASSERT_GE(planes[0].size(), 20u);
        const cv::Scalar color = estimateHairColor(image, mask, false);
        for (int c = 0; c < 3; ++c) {
            std::sort(planes[c].begin(), planes[c].end());
            const int lowerMedian = planes[c][(planes[c].size() + 1) / 2 - 1];
            EXPECT_EQ(color[c], std::max(lowerMedian, 1)) << "trial " << trial << " plane " << c;
        }
    }
}

TEST(HairColor, RefusesWhatIsNotAnImageAndItsMask) {
    const cv::Mat image(16, 16, CV_8UC3, cv::Scalar::all(90)), mask(16, 16, CV_8UC1, cv::Scalar(255));
    EXPECT_CHECK_FAILURE(estimateHairColor(cv::Mat(), mask, true), "Check failed: !image.empty()");
    EXPECT_CHECK_FAILURE(estimateHairColor(image, cv::Mat(16, 15, CV_8UC1), true),
                         "Check failed: image.size() == hairMask.size()");
    EXPECT_CHECK_FAILURE(estimateHairColor(image, cv::Mat(16, 16, CV_8UC3), true),
                         "Check failed: hairMask.type() == CV_8UC1");
    // One plane of grey or a float image would be read as bytes of three planes.
    EXPECT_CHECK_FAILURE(estimateHairColor(cv::Mat(16, 16, CV_8UC1, cv::Scalar(90)), mask, true),
                         "Check failed: image.type() == CV_8UC3");
    EXPECT_CHECK_FAILURE(estimateHairColor(cv::Mat(16, 16, CV_32FC3, cv::Scalar::all(90)), mask, true),
                         "Check failed: image.type() == CV_8UC3");
}

// 68 landmarks whose brows are the rectangles x 10..29 and x 40..59 of rows 10..14, each a
// polygon of its four corners and a fifth point on its top edge. Left edges at 9.6 round to 10.
std::vector<cv::Point2f> rectangleBrows() {
    std::vector<cv::Point2f> points(68, cv::Point2f(200.f, 200.f));
    for (int b = 0; b < 2; ++b) {
        const float x0 = 9.6f + 30.f * b, x1 = 29.f + 30.f * b;
        const cv::Point2f brow[5] = {{x0, 14.f}, {x0, 10.f}, {(x0 + x1) / 2, 10.f}, {x1, 10.f}, {x1, 14.f}};
        std::copy(brow, brow + 5, points.begin() + 17 + 5 * b);
    }
    return points;
}

TEST(BrowsColor, MeanOfTheDarkestThirdOfTheBrowPixels) {
    // Rows 10 to 14 darken upwards. 200 brow pixels: the value at index 66 is row 11's, so
    // rows 10 and 11 are kept, 40 pixels each. Column 9, which a truncated corner would add,
    // is black.
    cv::Mat photo(40, 80, CV_8UC3, cv::Scalar::all(0));
    const cv::Scalar rows[5] = {{10, 20, 30}, {20, 40, 60}, {100, 100, 100}, {120, 120, 120}, {140, 140, 140}};
    for (int r = 0; r < 5; ++r) photo.row(10 + r).colRange(10, 60).setTo(rows[r]);
    const cv::Scalar color = estimateBrowsColor(photo, rectangleBrows());
    EXPECT_NEAR(color[0], 15, 1e-9);
    EXPECT_NEAR(color[1], 30, 1e-9);
    EXPECT_NEAR(color[2], 45, 1e-9);
    EXPECT_EQ(color[3], 0);

    // One grey value everywhere keeps every pixel: the plain mean.
    const cv::Mat flat(40, 80, CV_8UC3, cv::Scalar(33, 66, 99));
    EXPECT_EQ(estimateBrowsColor(flat, rectangleBrows()), cv::Scalar(33, 66, 99, 0));

    std::vector<cv::Point2f> outside = rectangleBrows();
    for (cv::Point2f& p : outside) p += cv::Point2f(500.f, 0.f);
    EXPECT_EQ(estimateBrowsColor(flat, outside), cv::Scalar(0, 0, 0, 0));
}

// A brow vertex far outside the photo fills what it fills inside it, without OpenCV walking the
// billions of pixels of its edges (seconds for each such vertex); one that is not a number has
// no place and fails a check (it was rounded to a far corner and gave a colour).
TEST(BrowsColor, FarOutsideVerticesAreCutToThePhoto) {
    // 81 pixels wide: the frame the fill is cut to reaches 81 pixels beyond the photo.
    cv::Mat photo(40, 81, CV_8UC3, cv::Scalar::all(0));
    for (int r = 0; r < 15; ++r) photo.row(r).setTo(cv::Scalar(10 * r, 5 * r, 100 - 5 * r));
    // The left brow goes out and back along the line y = 3x, to the far point given; (-27, -81),
    // where that line leaves the frame, fills the same pixels.
    const auto brows = [](float farX, float farY) {
        std::vector<cv::Point2f> points = rectangleBrows();
        const cv::Point2f left[5] = {{10.f, 14.f}, {4.f, 12.f}, {farX, farY}, {5.f, 15.f}, {29.f, 14.f}};
        std::copy(left, left + 5, points.begin() + 17);
        return points;
    };
    const cv::Scalar cut = estimateBrowsColor(photo, brows(-27.f, -81.f));
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            alarm(5);
            const float far = -536870912.f;  // -2^29: the line reaches it exactly
            std::_Exit(estimateBrowsColor(photo, brows(far, 3 * far)) == cut ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    std::vector<cv::Point2f> notANumber = rectangleBrows();
    notANumber[20].y = std::nanf("");
    EXPECT_CHECK_FAILURE(estimateBrowsColor(photo, notANumber), "brow landmark 20 is not a point");
}

TEST(BrowsColor, RefusesOtherLandmarkCountsAndImageTypes) {
    std::vector<cv::Point2f> points = rectangleBrows();
    points.pop_back();
    EXPECT_CHECK_FAILURE(estimateBrowsColor(cv::Mat(40, 80, CV_8UC3), points),
                         "Check failed: landmarks.size() == 68 (67 vs. 68) Expected to work with dlib landmarks.");
    EXPECT_CHECK_FAILURE(estimateBrowsColor(cv::Mat(40, 80, CV_8UC1), rectangleBrows()),
                         "Check failed: faceImg.type() == (((0) & ((1 << 3) - 1)) + (((3)-1) << 3))");
}

}  // namespace
