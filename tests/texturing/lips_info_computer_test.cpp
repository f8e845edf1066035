#include "texturing/masks/lips_info_computer.h"

#include "support/face_networks.h"
#include "support/matchers.h"
#include "texturing/masks/face_region_masks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// A square of side 0.4 at z = 0 of its frame, 64 x 64 texels of one colour; the computer's
// pose turns it by pi about x and puts it 1 in front of the camera.
korvilan::Mesh texturedSquare(const cv::Scalar& colour) {
    korvilan::Mesh mesh;
    const float a = 0.2f;
    mesh.vertices = {{-a, -a, 0}, {-a, a, 0}, {a, -a, 0}, {a, a, 0}};
    mesh.faces = {{0, 1, 2}, {2, 1, 3}};
    mesh.parametrization.uvMapping = {{{0, 0}, {0, 64}, {64, 0}}, {{64, 0}, {0, 64}, {64, 64}}};
    mesh.parametrization.texture = cv::Mat(64, 64, CV_8UC3, colour);
    return mesh;
}

// Where texel (x, y) of the square lands in the rendering (index coordinates).
cv::Point2d texelInRendering(const PinholeCamera& camera, int x, int y) {
    double fx, fy, cx, cy;
    camera.getIntrinsicParameters(&fx, &fy, &cx, &cy);
    const double X = -0.2 + (x + 0.5) * 0.4 / 64, Y = -0.2 + (y + 0.5) * 0.4 / 64;
    return {fx * X + cx - 0.5, -fy * Y + cy - 0.5};  // (X, -Y, 1) in the camera frame
}

// Lips drawn round `centre` of the rendering, 300 x 120 pixels.
std::vector<cv::Point2f> lipsAround(const cv::Point2d& centre) {
    std::vector<cv::Point2f> landmarks(68, cv::Point2f(centre));
    for (int i = 0; i < 12; ++i) {
        const double t = 2.0 * CV_PI * i / 12;
        landmarks[size_t(48 + i)] = cv::Point2f(float(centre.x + 150 * std::cos(t)), float(centre.y + 60 * std::sin(t)));
    }
    for (int i = 0; i < 8; ++i) {
        const double t = 2.0 * CV_PI * i / 8;
        landmarks[size_t(60 + i)] = cv::Point2f(float(centre.x + 60 * std::cos(t)), float(centre.y + 10 * std::sin(t)));
    }
    return landmarks;
}

TEST(LipsInfoComputer, ComputeCarriesTheRenderedLipsIntoTheRegionMap) {
    LipsInfoComputer computer;
    EXPECT_EQ(computer.camera.imageSize, cv::Size(2592, 1936));
    const korvilan::Mesh mesh = texturedSquare(cv::Scalar(90, 90, 90));
    // A rendering as precompute leaves it: skin, with the lips painted round texel (32, 20).
    const cv::Point2d centre = texelInRendering(computer.camera, 32, 20);
    computer.renderedLandmarks = lipsAround(centre);
    computer.renderedImage = cv::Mat(computer.camera.imageSize, CV_8UC3, cv::Scalar(90, 90, 90));
    cv::Mat lips = cv::Mat::zeros(computer.camera.imageSize, CV_8UC1);
    fillLipsMask(lips, computer.renderedLandmarks);
    computer.renderedImage.setTo(cv::Scalar(30, 30, 180), lips == 255);

    cv::Mat regionMap(64, 64, CV_8UC1, cv::Scalar(255));
    regionMap.colRange(0, 28).setTo(170);  // takes part, but the lips are kept only at 255
    regionMap.row(20).colRange(36, 40).setTo(85);
    computer.compute(mesh, regionMap);

    EXPECT_EQ(computer.lipsColor, cv::Scalar(30, 30, 180, 0));
    ASSERT_EQ(computer.lipsMask.size(), cv::Size(64, 64));
    ASSERT_EQ(computer.lipsMask.type(), CV_8UC1);
    EXPECT_GT(computer.lipsMask.at<uchar>(20, 32), 100) << "the middle of the mouth";
    EXPECT_EQ(computer.lipsMask.at<uchar>(20, 24), 0) << "level 170";
    EXPECT_EQ(computer.lipsMask.at<uchar>(20, 37), 0) << "level 85";
    EXPECT_EQ(computer.lipsMask.at<uchar>(50, 32), 0) << "far below the lips";
    EXPECT_TRUE(computer.renderedImage.empty());
    EXPECT_TRUE(computer.renderedLandmarks.empty());
    EXPECT_CHECK_FAILURE(computer.compute(mesh, regionMap), "needs a precompute");

    // An empty map is refused by the computer's own check, not by OpenCV's comparison.
    computer.renderedLandmarks = lipsAround(centre);
    computer.renderedImage = cv::Mat(computer.camera.imageSize, CV_8UC3, cv::Scalar(90, 90, 90));
    EXPECT_CHECK_FAILURE(computer.compute(mesh, cv::Mat()), "the region map must be");
}

TEST(LipsInfoComputer, PrecomputeRendersTheMeshAndFindsItsLandmarks) {
    testing_support::TempResourceFolder folder(false);
    testing_support::putLandmarkModel(folder, testing_support::zeroOffsetLandmarkModel(64, 64));
    // The box of the square's rendering, as fractions of the image.
    LipsInfoComputer computer;
    const cv::Point2d topLeft = texelInRendering(computer.camera, 0, 63), bottomRight = texelInRendering(computer.camera, 63, 0);
    const float w = 2592, h = 1936;
    testing_support::putDetector(folder, testing_support::fixedBoxDetector(
                                             {{0.9f, float(topLeft.x) / w, float(topLeft.y) / h,
                                               float(bottomRight.x) / w, float(bottomRight.y) / h}}));
    computer.precompute(texturedSquare(cv::Scalar(40, 120, 200)));
    ASSERT_EQ(computer.renderedImage.size(), cv::Size(2592, 1936));
    const cv::Point2d middle = texelInRendering(computer.camera, 32, 32);
    EXPECT_EQ(computer.renderedImage.at<cv::Vec3b>(cvRound(middle.y), cvRound(middle.x)), cv::Vec3b(40, 120, 200));
    EXPECT_EQ(computer.renderedImage.at<cv::Vec3b>(5, 5), cv::Vec3b(0, 0, 0));
    ASSERT_EQ(computer.renderedLandmarks.size(), 68u);
    const cv::Rect2d grown(topLeft - cv::Point2d(100, 100), bottomRight + cv::Point2d(100, 100));
    for (const cv::Point2f& p : computer.renderedLandmarks) EXPECT_TRUE(grown.contains(p)) << p;

    // A detector whose only box is below the confidence threshold finds no face.
    testing_support::putDetector(folder, testing_support::fixedBoxDetector({{0.1f, 0.3f, 0.3f, 0.6f, 0.6f}}));
    EXPECT_CHECK_FAILURE(computer.precompute(texturedSquare(cv::Scalar(40, 120, 200))), "Check failed: isFaceDetected");

    // Switched off, neither step does anything.
    LipsInfoComputer off;
    off.enabled = false;
    off.precompute(texturedSquare(cv::Scalar(1, 2, 3)));
    off.compute(texturedSquare(cv::Scalar(1, 2, 3)), cv::Mat());
    EXPECT_TRUE(off.renderedImage.empty());
    EXPECT_TRUE(off.lipsMask.empty());
}

}  // namespace
