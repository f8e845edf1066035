// The CNN face detector on detector stand-ins whose output rows are chosen by the test.
#include "face/detection/face_detector_cnn.h"

#include "support/face_networks.h"
#include "support/log_capture.h"
#include "support/matchers.h"
#include "support/resource_folder.h"

#include <gtest/gtest.h>
#include <opencv2/core/utility.hpp>

#include <limits>

namespace {

using korvilan::FaceDetectorCNN;
using korvilan::FaceDetectorCNNParams;
using testing_support::DetectionRow;
using testing_support::fixedBoxDetector;

class FaceDetector : public ::testing::Test {
protected:
    // A detector stored under the default name that outputs `rows`.
    FaceDetectorCNN detectorOf(const std::vector<DetectionRow>& rows) {
        testing_support::putDetector(folder_, fixedBoxDetector(rows));
        return FaceDetectorCNN();
    }
    static FaceDetectorCNNParams unsquared() {
        FaceDetectorCNNParams p;
        p.makeSquare = false;
        return p;
    }

    testing_support::TempResourceFolder folder_{false};
};

TEST_F(FaceDetector, DefaultParameters) {
    const FaceDetectorCNNParams p;
    EXPECT_FLOAT_EQ(p.minConfidence, 0.5f);
    EXPECT_FLOAT_EQ(p.minRelativeSize, 0.05f);
    EXPECT_FLOAT_EQ(p.minInsideFraction, 0.75f);
    EXPECT_FLOAT_EQ(p.trackingOverlap, 0.2f);
    EXPECT_TRUE(p.makeSquare);
}

// On a 200 x 100 image: the thresholds pass what equals them and drop what lies below.
TEST_F(FaceDetector, RowsAreFilteredByConfidenceSizeAndPlace) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    FaceDetectorCNN detector = detectorOf({
        {0.5f, 0.25f, 0.25f, 0.5f, 0.75f},     // kept: confidence at the threshold
        {0.49f, 0.25f, 0.25f, 0.5f, 0.75f},    // low confidence
        {0.9f, 0.25f, 0.5f, 0.5f, 0.55f},      // kept: height 5 of 100 rows, at the threshold
        {0.9f, 0.25f, 0.5f, 0.5f, 0.54f},      // height 4
        {0.9f, 1.0f, 0.25f, 1.25f, 0.75f},     // left edge on the right border
        {0.9f, 0.25f, 1.0f, 0.5f, 1.25f},      // top edge on the bottom border
        {0.9f, -0.2f, 0.25f, 0.3f, 0.75f},     // kept: 40 % left of the image counts as inside
        {0.9f, 0.625f, 0.25f, 1.125f, 0.75f},  // kept: 75 % inside, at the threshold
        {0.9f, 0.65f, 0.25f, 1.15f, 0.75f},    // 70 % inside
        {nan, 0.25f, 0.25f, 0.5f, 0.75f},      // not a number
        {0.9f, nan, 0.25f, 0.5f, 0.75f},
        {0.9f, -1e30f, 0.25f, 0.5f, 0.75f},    // beyond any image
    });
    const cv::Mat image(100, 200, CV_8UC3, cv::Scalar::all(0));
    std::vector<cv::Rect> faces{{1, 1, 1, 1}};
    std::vector<float> confidences{7};
    detector.detect(image, faces, &confidences, unsquared());
    EXPECT_EQ(faces, (std::vector<cv::Rect>{{50, 25, 50, 50}, {50, 50, 50, 5}, {-40, 25, 100, 50}, {125, 25, 100, 50}}));
    EXPECT_EQ(confidences, (std::vector<float>{0.5f, 0.9f, 0.9f, 0.9f}));

    detector.detect(image, faces, nullptr, unsquared());
    EXPECT_EQ(faces.size(), 4u);

    // Without a least size, a row of no width has nothing inside and is dropped all the same.
    FaceDetectorCNN flat = detectorOf({{0.9f, 0.25f, 0.25f, 0.25f, 0.75f}, {0.9f, 0.25f, 0.25f, 0.5f, 0.75f}});
    FaceDetectorCNNParams anySize = unsquared();
    anySize.minRelativeSize = 0;
    flat.detect(image, faces, nullptr, anySize);
    EXPECT_EQ(faces, std::vector<cv::Rect>{cv::Rect(50, 25, 50, 50)});
}

TEST_F(FaceDetector, SquaresKeepTheCentre) {
    // 40 x 60 at (100, 100) of a 320 x 320 image.
    FaceDetectorCNN detector = detectorOf({{0.8f, 0.3125f, 0.3125f, 0.4375f, 0.5f}});
    std::vector<cv::Rect> faces;
    detector.detect(cv::Mat(320, 320, CV_8UC3, cv::Scalar::all(0)), faces, nullptr);
    EXPECT_EQ(faces, std::vector<cv::Rect>{cv::Rect(90, 100, 60, 60)});
}

TEST_F(FaceDetector, MostConfidentFaceIsTheFirstOfEqualMaxima) {
    const cv::Mat image(100, 100, CV_8UC3, cv::Scalar::all(0));
    FaceDetectorCNN detector = detectorOf({{0.6f, 0.1f, 0.1f, 0.3f, 0.3f},
                                           {0.9f, 0.2f, 0.2f, 0.4f, 0.4f},
                                           {0.9f, 0.5f, 0.5f, 0.7f, 0.7f}});
    cv::Rect face;
    float confidence = 0;
    EXPECT_TRUE(detector.detectConfidentFace(image, face, &confidence, unsquared()));
    EXPECT_EQ(face, cv::Rect(20, 20, 20, 20));
    EXPECT_FLOAT_EQ(confidence, 0.9f);

    FaceDetectorCNN none = detectorOf({{0.1f, 0.1f, 0.1f, 0.3f, 0.3f}});
    face = cv::Rect(1, 2, 3, 4);
    confidence = 0.25f;
    EXPECT_FALSE(none.detectConfidentFace(image, face, &confidence));
    EXPECT_EQ(face, cv::Rect(0, 0, 0, 0));
    EXPECT_FLOAT_EQ(confidence, 0.25f);
    std::vector<cv::Rect> faces{{1, 1, 1, 1}};
    std::vector<float> confidences{1};
    none.detect(image, faces, &confidences);
    EXPECT_TRUE(faces.empty());
    EXPECT_TRUE(confidences.empty());
}

TEST_F(FaceDetector, TrackingPicksTheDetectionThatContinuesThePrevious) {
    const cv::Mat image(100, 100, CV_8UC3, cv::Scalar::all(0));
    FaceDetectorCNN detector = detectorOf({{0.7f, 0.1f, 0.1f, 0.3f, 0.3f}, {0.8f, 0.5f, 0.5f, 0.8f, 0.8f}});
    cv::Rect tracked;
    float confidence = 0;
    EXPECT_TRUE(detector.trackFace(image, cv::Rect(52, 52, 30, 30), tracked, &confidence));
    EXPECT_EQ(tracked, cv::Rect(50, 50, 30, 30));
    EXPECT_FLOAT_EQ(confidence, 0.8f);
    EXPECT_FALSE(detector.trackFace(image, cv::Rect(0, 60, 10, 10), tracked, &confidence));
    EXPECT_EQ(tracked, cv::Rect(0, 0, 0, 0));
    EXPECT_EQ(confidence, 0.0f);
}

TEST_F(FaceDetector, NetworksThatCannotServeAreRefused) {
    // Only the input layer: read, but empty.
    korvilan::DnnNet inputOnly;
    inputOnly.setInputsNames({"data"});
    testing_support::putDetector(folder_, testing_support::networkFileBytes(inputOnly));
    EXPECT_CHECK_FAILURE(FaceDetectorCNN(), "Check failed: !net.empty() face_analysis/facenet.bin");
    EXPECT_CHECK_FAILURE(FaceDetectorCNN("face_analysis/missing.bin"), "Could not open file for reading");

    // Outputs that are not 1 x 1 x N x 7.
    struct Case {
        const char* layer;
        const char* message;
    };
    for (const Case& c : {Case{"InnerProduct", "Check failed: detectionMat.dims == 4 (2 vs. 4)"},
                          Case{"Pooling", "detection rows of 1 values"}}) {
        SCOPED_TRACE(c.layer);
        korvilan::DnnNet net;
        net.setInputsNames({"data"});
        cv::dnn::LayerParams p;
        p.set("pool", "ave");
        p.set("global_pooling", true);
        int from = 0;
        if (std::string(c.layer) == "InnerProduct") {
            from = net.addLayer("pool", "Pooling", p);
            net.connect(0, 0, from, 0);
            p = cv::dnn::LayerParams();
            p.set("num_output", 7);
            p.set("bias_term", false);
            p.blobs.push_back(cv::Mat::ones(7, 3, CV_32F));
        }
        const int id = net.addLayer("detection_out", c.layer, p);
        net.connect(from, 0, id, 0);
        testing_support::putDetector(folder_, testing_support::networkFileBytes(net));
        FaceDetectorCNN detector;
        std::vector<cv::Rect> faces;
        EXPECT_CHECK_FAILURE(detector.detect(cv::Mat(50, 50, CV_8UC3, cv::Scalar::all(0)), faces, nullptr), c.message);
    }
}

// The run holds OpenCV at one thread and puts the count back, also when the network fails.
TEST_F(FaceDetector, ThreadCountIsPutBack) {
    FaceDetectorCNN detector = detectorOf({{0.9f, 0.2f, 0.2f, 0.6f, 0.6f}});
    const int before = cv::getNumThreads();
    cv::setNumThreads(3);
    std::vector<cv::Rect> faces;
    detector.detect(cv::Mat(50, 50, CV_8UC3, cv::Scalar::all(0)), faces, nullptr);
    EXPECT_EQ(faces.size(), 1u);
    EXPECT_EQ(cv::getNumThreads(), 3);
    // One channel where the network takes three: the dnn module fails in the run.
    EXPECT_THROW(detector.detect(cv::Mat(50, 50, CV_8UC1, cv::Scalar::all(0)), faces, nullptr), cv::Exception);
    EXPECT_EQ(cv::getNumThreads(), 3);
    cv::setNumThreads(before);
}

TEST(FaceTracking, BestOverlapAboveTheLeastWins) {
    using korvilan::trackFace;
    const cv::Rect previous(0, 0, 10, 10);
    const std::vector<float> scores{0.3f, 0.4f, 0.5f};
    cv::Rect tracked;
    float confidence = -1;

    // Two candidates of equal overlap (1/3): the first is kept.
    const std::vector<cv::Rect> equal{{5, 0, 10, 10}, {0, 5, 10, 10}, {50, 50, 5, 5}};
    EXPECT_TRUE(trackFace(previous, equal, tracked, &scores, &confidence, 0.2f));
    EXPECT_EQ(tracked, equal[0]);
    EXPECT_FLOAT_EQ(confidence, 0.3f);
    // An overlap equal to the least is accepted.
    const std::vector<cv::Rect> half{{0, 0, 5, 10}};
    EXPECT_TRUE(trackFace(previous, half, tracked, nullptr, &confidence, 0.5f));
    EXPECT_FLOAT_EQ(confidence, 0.3f);  // no confidences: left as it was
    EXPECT_FALSE(trackFace(previous, half, tracked, nullptr, &confidence, 0.51f));
    EXPECT_EQ(tracked, cv::Rect(0, 0, 0, 0));
    EXPECT_EQ(confidence, 0.0f);
    EXPECT_FALSE(trackFace(previous, {}, tracked, nullptr, nullptr, 0.0f));

    // Areas beyond the int range: the same square still continues itself.
    const cv::Rect large(-50000, -50000, 100000, 100000);
    EXPECT_TRUE(trackFace(large, {large}, tracked, nullptr, nullptr, 0.99f));
    EXPECT_EQ(tracked, large);

    // Nothing of zero area can be compared.
    testing_support::LogCapture log;
    EXPECT_FALSE(trackFace(cv::Rect(3, 3, 0, 0), {cv::Rect(3, 3, 0, 0)}, tracked, nullptr, nullptr, 0.1f));
    EXPECT_TRUE(log.contains("union area is too small: 0", google::GLOG_ERROR)) << log.text();
}

}  // namespace
