#include "texturing/masks/lips_mask.h"

#include "support/matchers.h"
#include "texturing/masks/face_region_masks.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <vector>

namespace {

// 68 landmarks of which only the lip lines matter: an outer ellipse of 40 x 20 and an inner
// one of 20 x 6 around (100, 150).
std::vector<cv::Point2f> lipLandmarks() {
    std::vector<cv::Point2f> landmarks(68, cv::Point2f(0, 0));
    for (int i = 0; i < 12; ++i) {
        const double t = 2.0 * CV_PI * i / 12;
        landmarks[size_t(48 + i)] = cv::Point2f(float(100 + 40 * std::cos(t)), float(150 + 20 * std::sin(t)));
    }
    for (int i = 0; i < 8; ++i) {
        const double t = 2.0 * CV_PI * i / 8;
        landmarks[size_t(60 + i)] = cv::Point2f(float(100 + 20 * std::cos(t)), float(150 + 6 * std::sin(t)));
    }
    return landmarks;
}

const cv::Vec3b kSkin(30, 40, 50), kLips(20, 20, 200);

// A 200 x 200 photo of skin with the lips (255 of fillLipsMask) painted.
cv::Mat lipsPhoto() {
    cv::Mat drawn = cv::Mat::zeros(200, 200, CV_8UC1);
    fillLipsMask(drawn, lipLandmarks());
    cv::Mat photo(200, 200, CV_8UC3, cv::Scalar(kSkin));
    photo.setTo(cv::Scalar(kLips), drawn == 255);
    return photo;
}

TEST(LipsMask, TexelsOnTheLipsGetTheirShareAndTheColourIsTheLipsMean) {
    const cv::Mat photo = lipsPhoto();
    // Each texel of a photo-sized texture looks at its own photo pixel.
    std::vector<int> index(200 * 200);
    std::vector<cv::Point2f> projected(200 * 200);
    for (int i = 0; i < 200 * 200; ++i) {
        index[size_t(i)] = i;
        projected[size_t(i)] = cv::Point2f(float(i % 200) + 0.5f, float(i / 200) + 0.5f);
    }
    cv::Mat mask;
    cv::Scalar colour;
    computeLipsMask(photo, lipLandmarks(), cv::Size(200, 200), projected, index, mask, colour);
    EXPECT_EQ(colour, cv::Scalar(20, 20, 200, 0));
    ASSERT_EQ(mask.type(), CV_8UC1);
    ASSERT_EQ(mask.size(), cv::Size(200, 200));
    EXPECT_GT(mask.at<uchar>(150, 100), mask.at<uchar>(150, 135)) << "the middle outweighs the lip's edge";
    EXPECT_GT(mask.at<uchar>(150, 135), 13) << "every weighted texel has at least 0.05";
    EXPECT_EQ(mask.at<uchar>(20, 20), 0) << "outside the lips' box";
    EXPECT_EQ(mask.at<uchar>(150, 40), 0) << "beside the lips, inside neither the box nor its margin";

    // No projected texel on the lips: an all-zero mask of the texture's size, the colour kept.
    std::vector<int> few(30 * 40, -1);
    few[0] = 0;
    const std::vector<cv::Point2f> corner = {{5.5f, 5.5f}};
    computeLipsMask(photo, lipLandmarks(), cv::Size(40, 30), corner, few, mask, colour);
    EXPECT_EQ(colour, cv::Scalar(20, 20, 200, 0));
    ASSERT_EQ(mask.size(), cv::Size(40, 30));
    EXPECT_EQ(cv::countNonZero(mask), 0);
}

// One texel on the border of the dilated lips: its weight 0.05 + n / 255 (n the normalised
// distance there) fills its box grown by 10 texels; NaN projections and ones outside the
// photo weigh nothing, and everything else is 0.
TEST(LipsMask, ABorderTexelFillsItsBoxWithItsWeight) {
    const cv::Mat photo = lipsPhoto();
    cv::Mat dilated = cv::Mat::zeros(200, 200, CV_8UC1);
    fillLipsMask(dilated, lipLandmarks());
    cv::dilate(dilated, dilated, cv::Mat(), cv::Point(-1, -1), 2);
    cv::Mat distances;
    cv::distanceTransform(dilated != 0, distances, cv::DIST_L2, 3, CV_32F);
    cv::normalize(distances, distances, 0, 255, cv::NORM_MINMAX);
    int borderX = 0;
    while (dilated.at<uchar>(150, borderX) == 0) ++borderX;  // the first lit pixel of row 150
    const int n = cvRound(distances.at<float>(150, borderX));
    ASSERT_GT(n, 0);

    const cv::Size size(40, 30);
    std::vector<int> index(size_t(size.area()), -1);
    index[size_t(12 * 40 + 15)] = 0;
    index[size_t(3 * 40 + 38)] = 1;
    index[size_t(29 * 40 + 0)] = 2;
    const std::vector<cv::Point2f> projected = {
        {float(borderX) + 0.5f, 150.5f}, {std::nanf(""), 4.0f}, {-3.0f, 150.0f}};
    cv::Mat mask;
    cv::Scalar colour;
    computeLipsMask(photo, lipLandmarks(), size, projected, index, mask, colour);
    const cv::Rect box(cv::Point(5, 2), cv::Point(26, 23));
    for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) {
            const int expected = box.contains(cv::Point(x, y)) ? n + 13 : 0;
            ASSERT_NEAR(mask.at<uchar>(y, x), expected, 1) << x << ", " << y;
        }
    }
}

TEST(LipsMask, BadInputFailsChecks) {
    const cv::Mat photo = lipsPhoto();
    cv::Mat mask;
    cv::Scalar colour;
    const std::vector<cv::Point2f> one = {{1, 1}};
    cv::Mat grey;
    cv::cvtColor(photo, grey, cv::COLOR_BGR2GRAY);
    const std::vector<int> good = {0, -1, -1, -1}, short_ = {0, -1}, past = {0, 1, -1, -1};
    EXPECT_CHECK_FAILURE(computeLipsMask(grey, lipLandmarks(), cv::Size(2, 2), one, good, mask, colour),
                         "8-bit three-channel");
    EXPECT_CHECK_FAILURE(computeLipsMask(photo, lipLandmarks(), cv::Size(2, 2), one, short_, mask, colour),
                         "one index per texel");
    EXPECT_CHECK_FAILURE(computeLipsMask(photo, lipLandmarks(), cv::Size(2, 2), one, past, mask, colour),
                         "past its projections");
}

}  // namespace
