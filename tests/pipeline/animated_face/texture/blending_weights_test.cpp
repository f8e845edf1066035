#include "pipeline/animated_face/texture/blending_weights.h"

#include "foundation/check.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace {

// A covered band of columns 0..199 beside an uncovered column 200. Under the 3 x 3 Euclidean
// mask a step along a row measures 0.955 (OpenCV's mask constant), so 25 steps are 23.875.
cv::Mat bandMask() {
    cv::Mat mask(3, 201, CV_8UC1, cv::Scalar(255));
    mask.col(200).setTo(0);
    return mask;
}

TEST(BlendingWeights, WeightsGrowWithTheDistanceFromTheBorder) {
    struct Case {
        const char* name;
        float radius;
        bool invert;
        int column;
        float weight;
    };
    const Case cases[] = {
        {"25 from the border", 50.0f, false, 175, 0.4775f}, {"80 from the border", 50.0f, false, 120, 1.0f},
        {"uncovered", 50.0f, false, 200, 0.0f},             {"25 inverted", 50.0f, true, 175, 0.5225f},
        {"uncovered inverted", 50.0f, true, 200, 1.0f},  {"radius 0, covered", 0.0f, false, 175, 1.0f},
        {"radius 0, uncovered (0 / 0)", 0.0f, false, 200, 1.0f}, {"radius 0 inverted", 0.0f, true, 200, 0.0f},
    };
    const cv::Mat mask = bandMask();
    for (const Case& c : cases) {
        cv::Mat weights;
        korvilan::computeBlendingWeights(mask, weights, c.radius, c.invert);
        ASSERT_EQ(weights.type(), CV_32FC1) << c.name;
        ASSERT_EQ(weights.size(), mask.size()) << c.name;
        EXPECT_NEAR(weights.at<float>(1, c.column), c.weight, 1e-4) << c.name;
    }
}

// The weights are computed in rectangles with margins, rows far from every uncovered pixel
// without a transform: against the whole mask's distance transform they must be the same to
// the bit, on any thread count, near uncovered pixels, far from all of them (the distances of
// a rectangle then differ but stay beyond the radius), at the margin's edge and with a radius
// that weighs every distance.
TEST(BlendingWeights, PiecesGiveTheWholeMasksWeights) {
    cv::Mat speckles(230, 170, CV_8UC1);
    cv::randu(speckles, cv::Scalar(0), cv::Scalar(256));
    speckles = speckles > 20;
    speckles.rowRange(0, 90).setTo(255);  // a covered block: distances from below only
    cv::Mat lone(400, 90, CV_8UC1, cv::Scalar(255));
    lone.at<uchar>(390, 45) = 0;  // one uncovered pixel: the top rows lie far beyond any band
    // A wide mask with a few uncovered spots far apart: runs of weighed rows cut into columns,
    // rows of weight 1 between them. Seen through a region of a larger image, as the caller does.
    cv::Mat wideImage(540, 1030, CV_8UC1, cv::Scalar(255));
    cv::Mat wide = wideImage(cv::Rect(3, 5, 1021, 517));
    wide.row(0).colRange(0, 700).setTo(0);
    wide.at<uchar>(140, 3) = 0;
    wide.at<uchar>(141, 1020) = 0;
    wide(cv::Rect(400, 300, 9, 4)).setTo(0);
    wide.at<uchar>(516, 600) = 0;
    // One uncovered row: rows 20 away sit exactly at 20 steps of 0.955, a radius of 19.1.
    cv::Mat row(301, 257, CV_8UC1, cv::Scalar(255));
    row.row(150).setTo(0);
    const cv::Mat covered(97, 313, CV_8UC1, cv::Scalar(255));
    struct Case {
        const char* name;
        const cv::Mat& mask;
        float radius;
        bool invert;
    };
    const Case cases[] = {{"speckles, radius 5", speckles, 5.0f, false},
                          {"speckles, radius 3, inverted", speckles, 3.0f, true},
                          {"speckles, negative radius", speckles, -2.0f, false},
                          {"speckles, radius beyond the mask", speckles, 400.0f, false},
                          {"one uncovered pixel, radius 50", lone, 50.0f, false},
                          {"one uncovered pixel, radius 20", lone, 20.0f, false},
                          {"spots far apart, radius 50", wide, 50.0f, false},
                          {"spots far apart, radius 7.5, inverted", wide, 7.5f, true},
                          {"one uncovered row, radius 19.1", row, 19.1f, false},
                          {"one uncovered row, radius 19.09", row, 19.09f, true},
                          {"all covered, radius 10", covered, 10.0f, false}};
    for (const int threads : {1, 2, 3, 8, 15}) {
        cv::setNumThreads(threads);
        for (const Case& c : cases) {
            cv::Mat distances;
            cv::distanceTransform(c.mask, distances, cv::DIST_L2, 3, CV_32F);
            cv::Mat expected(c.mask.size(), CV_32FC1);
            for (int y = 0; y < c.mask.rows; ++y) {
                for (int x = 0; x < c.mask.cols; ++x) {
                    const float ratio = distances.at<float>(y, x) / c.radius;
                    const float w = std::isnan(ratio) ? 1.0f : std::min(ratio, 1.0f);
                    expected.at<float>(y, x) = c.invert ? 1.0f - w : w;
                }
            }
            cv::Mat weights;
            korvilan::computeBlendingWeights(c.mask, weights, c.radius, c.invert);
            EXPECT_EQ(cv::norm(weights, expected, cv::NORM_INF), 0.0) << c.name << ", " << threads << " threads";
        }
    }
    cv::setNumThreads(-1);
}

TEST(BlendingWeights, AMaskOfAnotherTypeFails) {
    cv::Mat weights;
    EXPECT_THROW(korvilan::computeBlendingWeights(cv::Mat::zeros(4, 4, CV_32FC1), weights, 50.0f, false),
                 korvilan::CheckFailure);
}

}  // namespace
