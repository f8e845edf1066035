#include "texturing/colours/colour_estimation.h"

#include "support/matchers.h"

#include <gtest/gtest.h>
#include <json/json.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <vector>

namespace {

cv::Vec3b fromYCrCb(int y, int cr, int cb) {
    cv::Mat one(1, 1, CV_8UC3, cv::Scalar(y, cr, cb)), bgr;
    cv::cvtColor(one, bgr, cv::COLOR_YCrCb2BGR);
    return bgr.at<cv::Vec3b>(0, 0);
}

const cv::Vec3b kSkin = fromYCrCb(150, 155, 113);

TEST(ComputeSkinMask, MarksTheSkinEllipseOfCrCb) {
    cv::Mat image(2, 2, CV_8UC3, cv::Scalar(128, 128, 128));
    image.at<cv::Vec3b>(0, 1) = kSkin;
    image.at<cv::Vec3b>(1, 0) = fromYCrCb(90, 160, 108);
    cv::Mat mask;
    computeSkinMask(image, mask);
    EXPECT_EQ(mask.at<uchar>(0, 0), 0);
    EXPECT_EQ(mask.at<uchar>(0, 1), 255);
    EXPECT_EQ(mask.at<uchar>(1, 0), 255);
    EXPECT_CHECK_FAILURE(computeSkinMask(cv::Mat(2, 2, CV_8UC4), mask), "image.type() == ");
}

TEST(ComputeSkinColor, IsTheRobustCentreOfTheSkinPixels) {
    // One colour only: the mean, unchanged.
    cv::Mat mask;
    const cv::Mat flat(10, 10, CV_8UC3, cv::Scalar(kSkin));
    const cv::Scalar one = computeSkinColor(flat, nullptr, mask);
    for (int c = 0; c < 3; ++c) EXPECT_DOUBLE_EQ(one[c], kSkin[c]);
    EXPECT_EQ(one[3], 0.0);
    // 90 pixels of one skin tone, 10 of a far one: the estimate stays near the majority,
    // where the mean would move a tenth of the way.
    cv::Mat mixed = flat.clone();
    const cv::Vec3b other = fromYCrCb(60, 150, 118);
    mixed.rowRange(0, 1).setTo(cv::Scalar(other));
    const cv::Scalar robust = computeSkinColor(mixed, nullptr, mask);
    EXPECT_EQ(cv::countNonZero(mask), 100);
    EXPECT_LT(cv::norm(robust - cv::Scalar(kSkin)), 0.3 * cv::norm(cv::Scalar(other) - cv::Scalar(kSkin)));
    // No skin at all: (0, 0, 0, 0).
    EXPECT_EQ(computeSkinColor(cv::Mat(10, 10, CV_8UC3, cv::Scalar(128, 128, 128)), nullptr, mask), cv::Scalar());
}

// 68 landmarks whose points 17..47 span the square [20, 40] x [20, 40].
std::vector<cv::Point_<float>> squareFace() {
    std::vector<cv::Point_<float>> landmarks(68, cv::Point_<float>(30, 30));
    landmarks[17] = {20, 20};
    landmarks[26] = {40, 20};
    landmarks[36] = {20, 40};
    landmarks[45] = {40, 40};
    return landmarks;
}

TEST(ComputeSkinColor, RestrictsToTheFaceWhenEnoughSkinLiesInIt) {
    const auto landmarks = squareFace();
    const cv::Vec3b other = fromYCrCb(100, 150, 118);
    cv::Mat image(80, 80, CV_8UC3, cv::Scalar(128, 128, 128));
    image(cv::Rect(60, 60, 20, 20)).setTo(cv::Scalar(other));  // skin outside the face
    cv::Mat mask;
    image(cv::Rect(25, 25, 10, 10)).setTo(cv::Scalar(kSkin));  // 100 skin pixels inside: intersection
    const cv::Scalar inside = computeSkinColor(image, &landmarks, mask);
    EXPECT_EQ(cv::countNonZero(mask), 100);
    EXPECT_LT(cv::norm(inside - cv::Scalar(kSkin)), 1.0);
    image(cv::Rect(25, 25, 10, 10)).setTo(cv::Scalar(128, 128, 128));
    image(cv::Rect(25, 25, 9, 11)).setTo(cv::Scalar(kSkin));  // 99 inside: union with the face region
    computeSkinColor(image, &landmarks, mask);
    EXPECT_GT(cv::countNonZero(mask), 400 + 441);
    EXPECT_EQ(mask.at<uchar>(70, 70), 255);
    EXPECT_EQ(mask.at<uchar>(30, 30), 255);
}

TEST(ComputeEyeColors, ScleraIsTheBrightestTwentiethAndIrisTheMiddleBand) {
    // Eye corners (triangles) and middles (quadrilaterals) on separate rows of pixels.
    std::vector<cv::Point_<float>> landmarks(68, cv::Point_<float>(0, 0));
    const auto eye = [&](size_t first, float x0) {
        const cv::Point_<float> e[6] = {{x0, 10}, {x0 + 10, 5}, {x0 + 20, 5}, {x0 + 30, 10}, {x0 + 20, 15}, {x0 + 10, 15}};
        for (size_t i = 0; i < 6; ++i) landmarks[first + i] = e[i];
    };
    eye(36, 5);
    eye(42, 45);
    cv::Mat image(30, 90, CV_8UC3);
    cv::RNG rng(4);
    rng.fill(image, cv::RNG::UNIFORM, 0, 200);
    image.at<cv::Vec3b>(10, 8) = cv::Vec3b(250, 10, 20);  // the largest 3 b + g + r in a corner
    cv::Scalar iris(-1, -1, -1, -1), sclera(-1, -1, -1, -1);
    computeEyeColors(image, landmarks, nullptr, &sclera);
    EXPECT_EQ(iris, cv::Scalar(-1, -1, -1, -1));  // not wanted, not touched
    EXPECT_GT(3 * sclera[0] + sclera[1] + sclera[2], 5 * 160.0);  // 5 * the mean of 0..199 is 500
    EXPECT_EQ(sclera[3], 0.0);
    computeEyeColors(image, landmarks, &iris, nullptr);
    const double brightness = iris[0] + iris[1] + iris[2];
    EXPECT_NEAR(brightness, 300.0, 40.0);  // the median brightness of uniform 0..199 channels
    // Degenerate eyes: a single pixel is too few for the sclera; missing landmarks leave no iris.
    const std::vector<cv::Point_<float>> flat(68, cv::Point_<float>(3, 3));
    computeEyeColors(image, flat, nullptr, &sclera);
    EXPECT_TRUE(std::isnan(sclera[0]));
    const std::vector<cv::Point_<float>> missing(68, cv::Point_<float>(std::nanf(""), 3));
    computeEyeColors(image, missing, &iris, nullptr);
    EXPECT_TRUE(std::isnan(iris[0]));
}

TEST(ComputeEyeColors, TwentyScleraPixelsGiveTheBrightestOne) {
    std::vector<cv::Point_<float>> landmarks(68, cv::Point_<float>(-10, -10));
    // First eye: one corner triangle (e0, e1, e5) covering a 1 x 20 column run; the rest degenerate
    // off the image.
    const cv::Point_<float> e[6] = {{2, 0}, {2, 19}, {-10, -10}, {-10, -10}, {-10, -10}, {2, 19}};
    for (size_t i = 0; i < 6; ++i) landmarks[36 + i] = e[i];
    cv::Mat image(24, 6, CV_8UC3, cv::Scalar(10, 10, 10));
    image.at<cv::Vec3b>(7, 2) = cv::Vec3b(90, 0, 0);  // 3 b + g + r = 270
    image.at<cv::Vec3b>(3, 2) = cv::Vec3b(0, 135, 135);  // also 270, and first in row-major order
    cv::Scalar sclera;
    computeEyeColors(image, landmarks, nullptr, &sclera);
    EXPECT_EQ(sclera, cv::Scalar(0, 135, 135, 0));
}

TEST(SaveColor8UC3, RoundsAndSaturates) {
    Json::Value value(42);
    saveColor8UC3(value, cv::Scalar(300.2, -4, 127.5, 9));
    EXPECT_EQ(value["blue"].asInt(), 255);
    EXPECT_EQ(value["green"].asInt(), 0);
    EXPECT_EQ(value["red"].asInt(), 128);
    EXPECT_EQ(value.size(), 3u);
    saveColor8UC3(value, cv::Scalar(std::nan(""), 1, 2));
    EXPECT_EQ(value["blue"].asInt(), 0);
}

// Refused before either colour is written.
TEST(ComputeEyeColors, RefusesTooFewLandmarksAndOtherImageLayouts) {
    struct Case {
        const char* name;
        cv::Mat image;
        size_t landmarks;
        const char* message;
    };
    const Case cases[] = {
        {"47 landmarks", cv::Mat(30, 90, CV_8UC3, cv::Scalar::all(100)), 47, "the eyes need the 68-point layout"},
        {"no landmarks", cv::Mat(30, 90, CV_8UC3, cv::Scalar::all(100)), 0, "the eyes need the 68-point layout"},
        {"BGRA image", cv::Mat(30, 90, CV_8UC4, cv::Scalar::all(100)), 68, "image.type() == "},
        {"gray image", cv::Mat(30, 90, CV_8UC1, cv::Scalar::all(100)), 68, "image.type() == "},
        {"empty image", cv::Mat(), 68, "image.type() == "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<cv::Point_<float>> landmarks(c.landmarks, cv::Point_<float>(10, 10));
        const cv::Scalar unset(-1, -1, -1, -1);
        cv::Scalar iris = unset, sclera = unset;
        EXPECT_CHECK_FAILURE(computeEyeColors(c.image, landmarks, &iris, &sclera), c.message);
        EXPECT_EQ(iris, unset);
        EXPECT_EQ(sclera, unset);
    }
}

}  // namespace
