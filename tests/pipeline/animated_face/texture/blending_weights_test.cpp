#include "pipeline/animated_face/texture/blending_weights.h"

#include "foundation/check.h"

#include <gtest/gtest.h>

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

TEST(BlendingWeights, AMaskOfAnotherTypeFails) {
    cv::Mat weights;
    EXPECT_THROW(korvilan::computeBlendingWeights(cv::Mat::zeros(4, 4, CV_32FC1), weights, 50.0f, false),
                 korvilan::CheckFailure);
}

}  // namespace
