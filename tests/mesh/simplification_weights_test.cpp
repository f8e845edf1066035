#include "mesh/simplification_weights.h"

#include "cancel_on_log.h"
#include "support/log_capture.h"
#include "support/matchers.h"

#include <gtest/gtest.h>

namespace {

using P3 = cv::Point3_<float>;

// A 640 x 480 camera (f = 400) looking along +z; scaled to 320 wide everything halves.
PinholeCamera captureCamera() {
    const cv::Mat K = (cv::Mat_<double>(3, 3) << 400, 0, 320, 0, 400, 240, 0, 0, 1);
    return PinholeCamera(K, cv::Mat(), PoseRT(), cv::Size(640, 480));
}

DetectedFace face(int x, int y, int w, int h, float confidence) {
    DetectedFace f;
    f.rect = cv::Rect(x, y, w, h);
    f.confidence = confidence;
    return f;
}

class SimplificationWeightsTest : public testing_support::CancelFlagTest {
protected:
    void SetUp() override {
        CancelFlagTest::SetUp();
        // A front plane at z = 1 (pixels 240..400 by 160..320), a point hidden behind it and
        // one far to the side.
        for (int i = -20; i <= 20; ++i)
            for (int j = -20; j <= 20; ++j) vertices.emplace_back(0.01f * i, 0.01f * j, 1.0f);
        center = 20 * 41 + 20;
        vertices.emplace_back(0.0025f, 0.0025f, 2.0f);
        hidden = vertices.size() - 1;
        vertices.emplace_back(0.7f, 0.0f, 1.0f);
        aside = vertices.size() - 1;
        weights.assign(vertices.size(), 1.0f);
    }

    std::vector<float> run(const std::vector<std::vector<DetectedFace>>& faces) {
        std::vector<float> w = weights;
        computeSimplificationWeights(vertices, captureCamera(), std::vector<Pose>(faces.size()), faces, w);
        return w;
    }

    std::vector<P3> vertices;
    std::vector<float> weights;
    size_t center = 0, hidden = 0, aside = 0;
};

TEST_F(SimplificationWeightsTest, SeenVerticesSumConfidencesScaledAndClamped) {
    testing_support::LogCapture log;
    const DetectedFace middle = face(260, 180, 120, 120, 0.8f);
    struct Case {
        size_t frames;
        float factor;
    };
    for (const Case c : {Case{1, 1.6f}, Case{2, 3.2f}, Case{7, 10.0f}}) {
        const std::vector<float> w = run(std::vector<std::vector<DetectedFace>>(c.frames, {middle}));
        EXPECT_FLOAT_EQ(w[center], c.factor) << c.frames;
        EXPECT_EQ(w[hidden], 1.0f);
        EXPECT_EQ(w[aside], 1.0f);
        EXPECT_EQ(w[0], 1.0f);  // plane corner at pixel (240, 160): outside the rectangle
    }
    EXPECT_TRUE(log.contains("Computing simplification weights..."));
    // No detections anywhere: every weight stays.
    EXPECT_EQ(run({{}, {}}), weights);
}

TEST_F(SimplificationWeightsTest, FirstOverlappingFaceWinsAndEmptyRectanglesAreSkipped) {
    const std::vector<float> w = run({{face(260, 180, 120, 120, 0.7f), face(200, 100, 300, 300, 3.0f)}});
    EXPECT_FLOAT_EQ(w[center], 1.4f);
    EXPECT_FLOAT_EQ(w[0], 6.0f);  // only inside the second rectangle
    // Rectangles that scale to no pixel, or lie past the image, neither fail nor count.
    const std::vector<float> none = run({{face(319, 239, 1, 1, 5.0f), face(700, 100, 50, 50, 5.0f)}});
    EXPECT_EQ(none, weights);
}

TEST_F(SimplificationWeightsTest, ContractChecksAndCancel) {
    std::vector<float> shortWeights(3, 1.0f);
    EXPECT_CHECK_FAILURE(computeSimplificationWeights(vertices, captureCamera(), {Pose()}, {{}}, shortWeights),
                         "vertices.size() == verticesWeights.size()");
    std::vector<float> w = weights;
    EXPECT_CHECK_FAILURE(computeSimplificationWeights(vertices, captureCamera(), {Pose(), Pose()}, {{}}, w),
                         "poses.size() == allDetectedFaces.size()");
    die_morvane_die = 1;
    EXPECT_THROW(computeSimplificationWeights(vertices, captureCamera(), {Pose()}, {{}}, w), CancelException);
    EXPECT_EQ(w, weights);

    // Raised during the run: reported at the end, the weights already raised.
    die_morvane_die = 0;
    mesh_fixtures::CancelOnLog cancel("Computing simplification weights...");
    EXPECT_THROW(computeSimplificationWeights(vertices, captureCamera(), {Pose()},
                                              {{face(260, 180, 120, 120, 0.8f)}}, w),
                 CancelException);
    EXPECT_FLOAT_EQ(w[center], 1.6f);
}

}  // namespace
