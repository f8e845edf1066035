// Running the two-stage landmark network on the test stages: zero offsets give the mean shape
// in the face square, so every result has a closed form.
#include "../landmark_model_fixture.h"
#include "face/landmarks/landmark_utils.h"
#include "support/matchers.h"
#include "support/memory_limit.h"

#include <gtest/gtest.h>
#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

using korvilan::DANV2Inference;
using testing_support::LandmarkModelFiles;
using testing_support::stageMeanShape;
using testing_support::zeroOffsetLandmarkModel;

// The stages work at different resolutions, so a point left in the wrong stage's scale would be
// off by a factor of 64/48 and miss the distance limits below.
constexpr int kRes0 = 64, kRes1 = 48;

// Holds one model for all tests of this suite, since they only run it with unchanged stages. Tests
// that need a stage of their own build a separate model and sit in other suites, because
// GoogleTest does not let TEST and TEST_F share a suite name.
class LandmarkInference : public ::testing::Test {
protected:
    // release() hands the model to the raw static pointer, so from here TearDownTestSuite owns its
    // deletion.
    static void SetUpTestSuite() { net_ = face_test::modelOf(zeroOffsetLandmarkModel(kRes0, kRes1)).release(); }
    static void TearDownTestSuite() {
        delete net_;
        net_ = nullptr;
    }
    static DANV2Inference* net_;
};
DANV2Inference* LandmarkInference::net_ = nullptr;

// Stage 0's mean shape placed in a square, as 68 points.
std::vector<cv::Point2f> meanShapeIn(const cv::Rect& square, const cv::Mat& offsets = cv::Mat()) {
    cv::Mat shape = stageMeanShape(kRes0);
    // Offsets are in stage pixels, so they must be added before the scaling: an offset of 4 moves
    // a point by 4 photo pixels in a square of side 64, but by 5 in one of side 80.
    if (!offsets.empty()) shape += offsets;
    std::vector<cv::Point2f> points(68);
    // The width alone gives the scale, as the squares have equal sides. For the square (30, 20,
    // 80, 80) it is 80 / 64 = 1.25, so a stage point (32, 32) lands at (70, 60).
    const float scale = static_cast<float>(square.width) / kRes0;
    for (int i = 0; i < 68; ++i)
        points[i] = cv::Point2f(shape.at<float>(i, 0) * scale + square.x, shape.at<float>(i, 1) * scale + square.y);
    return points;
}

// Gives the largest Euclidean distance between points of the same index. The points are read in
// sequence from the first row's pointer, which fits the 1 x 68 result of infer. The checks are
// EXPECT and not ASSERT because ASSERT can't be used in a function that returns a value.
double maxDistance(const cv::Mat& points, const std::vector<cv::Point2f>& expected) {
    EXPECT_EQ(points.total(), expected.size());
    EXPECT_EQ(points.type(), CV_32FC2);
    double worst = 0;
    for (size_t i = 0; i < expected.size(); ++i)
        worst = std::max(worst, cv::norm(points.ptr<cv::Point2f>()[i] - expected[i]));
    return worst;
}

TEST_F(LandmarkInference, ZeroOffsetsGiveTheMeanShapeInTheSquare) {
    const cv::Mat photo(120, 150, CV_8UC3, cv::Scalar(30, 90, 200));
    const cv::Rect square(30, 20, 80, 80);
    // The two-stage run adds an estimated alignment and its inverse to the arithmetic, hence the
    // wider limit of 2e-3 pixels against 1e-4 for the first stage alone.
    for (bool firstStageOnly : {true, false}) {
        SCOPED_TRACE(firstStageOnly ? "first stage" : "both stages");
        cv::Mat points;
        // The four flags are, in order: first stage only, padding, averaging and pyramidal resize.
        net_->infer(photo, square, points, firstStageOnly, false, false, true);
        // cv::Size is width by height, so this is one row of 68 two-channel points.
        ASSERT_EQ(points.size(), cv::Size(68, 1));
        // Stage 1's mean shape is stage 0's at another scale, so aligning to it and back
        // lands on the same points.
        EXPECT_LT(maxDistance(points, meanShapeIn(square)), firstStageOnly ? 1e-4 : 2e-3);
    }
    // The overload for a vector of points, run with the default flags; only the number of points
    // is checked.
    std::vector<cv::Point2f> list;
    net_->infer(photo, square, list);
    EXPECT_EQ(list.size(), 68u);
}

// An offset of the stage is added to its mean shape; the stage sees the normalised image
// in the photo's channel order.
TEST(LandmarkInferenceInputs, OffsetsAndTheNormalisedImageReachTheStage) {
    // Outputs are interleaved as x, y per landmark, so output 2 * i + axis belongs to landmark i:
    // index 3 is the y of landmark 1. The weights have a row for each output and a column for each
    // colour channel.
    cv::Mat bias = cv::Mat::zeros(1, 136, CV_32F), weights = cv::Mat::zeros(136, 3, CV_32F);
    bias.at<float>(0, 0) = 4;       // landmark 0, x
    weights.at<float>(3, 2) = 8;    // landmark 1, y, from the third (red) channel
    LandmarkModelFiles files = zeroOffsetLandmarkModel(kRes0, kRes1);
    files.stage0 = testing_support::landmarkStage(false, bias, weights);
    const auto net = face_test::modelOf(files);
    // The square's side equals the first stage's resolution, so the scale is 1 and offsets in
    // stage pixels are also offsets in photo pixels.
    const cv::Rect square(10, 10, 64, 64);
    // Red 0, 255 and 51 normalise to -1, 1 and -0.6, which moves landmark 1 by -8, 8 and -4.8. The
    // other two channels stay at 255, so a stage fed with swapped channels would give 8 each time
    // and fail for 0 and 51.
    for (int red : {0, 255, 51}) {
        SCOPED_TRACE(red);
        const cv::Mat photo(90, 90, CV_8UC3, cv::Scalar(255, 255, red));
        cv::Mat offsets = cv::Mat::zeros(68, 2, CV_32F);
        offsets.at<float>(0, 0) = 4;
        offsets.at<float>(1, 1) = 8 * (red / 127.5f - 1);
        cv::Mat points;
        net->infer(photo, square, points, true, false, false, true);
        EXPECT_LT(maxDistance(points, meanShapeIn(square, offsets)), 1e-4);
    }
}

TEST_F(LandmarkInference, AveragingIsTheMeanOfSixGrownSquares) {
    const cv::Mat photo(300, 300, CV_8UC3, cv::Scalar::all(100));
    // (100, 120, 80, 80) grown by 8 on each side, then shifted and grown as the six runs do.
    const cv::Rect runs[6] = {{92, 112, 96, 96},   {84, 104, 104, 104}, {92, 104, 104, 104},
                              {92, 112, 104, 104}, {84, 112, 104, 104}, {84, 104, 112, 112}};
    std::vector<std::vector<cv::Point2f>> expectedRuns;
    std::vector<cv::Point2f> mean(68);
    for (const cv::Rect& r : runs) {
        expectedRuns.push_back(meanShapeIn(r));
        // The points start at (0, 0), so adding a sixth of each run leaves the plain mean.
        for (int i = 0; i < 68; ++i) mean[i] += expectedRuns.back()[i] * (1.0 / 6);
    }
    cv::Mat points;
    // A spread can't be negative, so if infer left this value unwritten, both checks at the end
    // would fail.
    float medianStdDev = -1;
    // Padding is off, which works because the largest run, (84, 104, 112, 112), ends at (196,
    // 216), well inside the 300 x 300 photo.
    net_->infer(photo, cv::Rect(100, 120, 80, 80), points, true, false, true, true, &medianStdDev);
    EXPECT_LT(maxDistance(points, mean), 1e-3);

    // The spread of the six runs relative to the grown square (centre (140, 160), side 96).
    std::vector<double> variances;
    for (int i = 0; i < 68; ++i)
        for (int axis = 0; axis < 2; ++axis) {
            // The centre cancels out in v - m; what matters is the division by 96, which turns
            // pixels into a fraction of the grown square's side. A deviation of 0.96 pixels counts
            // as 0.01.
            const double centre = axis == 0 ? 140 : 160;
            const double m = ((axis == 0 ? mean[i].x : mean[i].y) - centre) / 96;
            double sum = 0;
            for (const auto& run : expectedRuns) {
                const double v = ((axis == 0 ? run[i].x : run[i].y) - centre) / 96;
                sum += (v - m) * (v - m);
            }
            // The sum is divided by the number of runs, 6, and not by 5 as for a sample estimate.
            variances.push_back(sum / 6);
        }
    std::sort(variances.begin(), variances.end());
    // Of the 136 sorted variances, index 68 is the upper of the two middle ones; they are not
    // averaged. The root keeps the order, so it makes no difference that it is taken after the
    // sorting.
    EXPECT_NEAR(medianStdDev, std::sqrt(variances[68]), 1e-5);
    // Guards against a comparison of two values near zero: the six squares differ, so the spread
    // must be clearly above it.
    EXPECT_GT(medianStdDev, 0.01);
}

TEST_F(LandmarkInference, PaddingLetsTheSquareLeaveThePhoto) {
    const cv::Mat photo(60, 60, CV_8UC3, cv::Scalar::all(10));
    // Only the part (0, 5, 20, 40) of this square lies on the photo. Without padding the square
    // must equal its own intersection with the photo, so the first call is refused.
    const cv::Rect square(-20, 5, 40, 40);
    cv::Mat points;
    EXPECT_CHECK_FAILURE(net_->infer(photo, square, points, true, false, false, true),
                         "Check failed: faceRect == (faceRect & cv::Rect(0,0,inputImage.cols,inputImage.rows)) "
                         "[40 x 40 from (-20, 5)]");
    // The border must not show in the result: points come back in photo coordinates, so those left
    // of the photo have a negative x.
    net_->infer(photo, square, points, false, true, false, true);
    EXPECT_LT(maxDistance(points, meanShapeIn(square)), 2e-3);
    EXPECT_LT(points.at<cv::Point2f>(0, 0).x, 0.0f);  // the jaw's end lies left of the photo

    // With averaging, squares 2, 5 and 6 start a fifth of the side left of the face.
    EXPECT_CHECK_FAILURE(net_->infer(photo, cv::Rect(5, 5, 40, 40), points, true, false, true, true),
                         "[52 x 52 from (-3, -3)]");
    // The face grown by 4 on each side is (1, 1, 48, 48) and still fits. The second square starts
    // another 4 to the left and above, at (-3, -3), and is the first to leave the photo; with
    // padding the same call goes through.
    EXPECT_NO_THROW(net_->infer(photo, cv::Rect(5, 5, 40, 40), points, true, true, true, true));
}

// The padding is grey: a square wholly outside a black photo sees 127 everywhere.
TEST(LandmarkInferenceInputs, PaddingIsGrey) {
    cv::Mat weights = cv::Mat::zeros(136, 3, CV_32F);
    weights.at<float>(0, 0) = 10;  // landmark 0, x, from the first channel
    LandmarkModelFiles files = zeroOffsetLandmarkModel(kRes0, kRes1);
    files.stage0 = testing_support::landmarkStage(false, cv::Mat(), weights);
    const auto net = face_test::modelOf(files);
    const cv::Mat photo(40, 40, CV_8UC3, cv::Scalar::all(0));
    // The square ends where the photo begins, at x = 0, so they share no pixel and the stage's
    // input comes from the border alone.
    const cv::Rect square(-40, 0, 40, 40);
    cv::Mat offsets = cv::Mat::zeros(68, 2, CV_32F);
    // Grey 127 gives about -0.039 stage pixels, or -0.025 in the photo at the scale 40 / 64. A
    // black border would give -10, and 128 would give +0.039, so the limit of 1e-4 tells even
    // neighbouring grey levels apart.
    offsets.at<float>(0, 0) = 10 * (127 / 127.5f - 1);
    cv::Mat points;
    net->infer(photo, square, points, true, true, false, true);
    EXPECT_LT(maxDistance(points, meanShapeIn(square, offsets)), 1e-4);
}

TEST_F(LandmarkInference, InputsAreChecked) {
    const cv::Mat photo(100, 100, CV_8UC3, cv::Scalar::all(0));
    float deviation = 0;
    // A row holds the arguments of one refused call and the text its error must contain. Some rows
    // break more than one rule and so fix the order of the checks: an empty cv::Mat also has the
    // wrong type, yet must be reported as empty.
    struct Case {
        const char* name;
        cv::Mat image;
        cv::Rect square;
        bool pad, averaging, pyramidal;
        float* deviation;
        const char* message;
    };
    const Case cases[] = {
        {"empty", cv::Mat(), {0, 0, 10, 10}, false, false, true, nullptr, "Check failed: !inputImage.empty()"},
        // Padding an empty photo would make a grey one that has landmarks.
        {"empty, padded", cv::Mat(0, 0, CV_8UC3), {0, 0, 10, 10}, true, false, true, nullptr,
         "Check failed: !inputImage.empty()"},
        {"grey", cv::Mat(100, 100, CV_8UC1), {0, 0, 10, 10}, false, false, true, nullptr,
         "Check failed: inputImage.type() == CV_8UC3"},
        {"16-bit", cv::Mat(100, 100, CV_16UC3), {0, 0, 10, 10}, false, false, true, nullptr,
         "Check failed: inputImage.type() == CV_8UC3"},
        {"wider than tall", photo, {10, 10, 81, 80}, false, false, true, nullptr,
         "Check failed: faceRect.width == faceRect.height 81 80"},
        {"wider than tall, averaged", photo, {10, 10, 81, 80}, true, true, true, nullptr,
         "Check failed: faceRect.width == faceRect.height"},
        {"no pyramidal resize", photo, {10, 10, 50, 50}, false, false, false, nullptr,
         "Check failed: usePyramidalResize == true"},
        // A border that wide could not be allocated, and its size would not fit an int.
        {"padded beyond any size", photo, {-1500000000, 0, 10, 10}, true, false, true, nullptr,
         "lies too far outside the 100 x 100 image"},
        // Refused before the photo is looked at.
        {"deviation without averaging", cv::Mat(), {0, 0, 10, 10}, false, false, true, &deviation,
         "Check failed: medianStdDev == 0 || medianStdDev != 0 && useAveraging"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat points;
        EXPECT_CHECK_FAILURE(net_->infer(c.image, c.square, points, true, c.pad, c.averaging, c.pyramidal, c.deviation),
                             c.message);
    }
}

// A square many photo sides away would need a border of gigabytes: refused before the border
// is made. One photo side of border is the most a square may need.
TEST_F(LandmarkInference, SquaresFarOutsideThePhotoAreRefusedBeforeAnyBorder) {
    // The threadsafe style starts the test binary afresh for the child process instead of only
    // forking, which matters once OpenCV may have started worker threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const cv::Mat photo(100, 80, CV_8UC3, cv::Scalar::all(0));
    cv::Mat points;
    // The limit is the photo's longer side, here its height of 100: a border of 100 on the left is
    // accepted though the photo is only 80 wide, and 101 is refused.
    EXPECT_NO_THROW(net_->infer(photo, cv::Rect(-100, 0, 40, 40), points, true, true, false, true));
    // This square ends at (140, 200), 60 past the right edge and 100 past the bottom, so it sits
    // exactly on the limit; starting at y = 161 it would need 101.
    EXPECT_NO_THROW(net_->infer(photo, cv::Rect(100, 160, 40, 40), points, true, true, false, true));
    EXPECT_CHECK_FAILURE(net_->infer(photo, cv::Rect(-101, 0, 40, 40), points, true, true, false, true),
                         "the face rectangle [40 x 40 from (-101, 0)] lies too far outside the 80 x 100 image");
    EXPECT_CHECK_FAILURE(net_->infer(photo, cv::Rect(0, 161, 40, 40), points, true, true, false, true),
                         "lies too far outside the 80 x 100 image");
    // Runs in a child process, so the limit of 256 MB does not bind the other tests. A border for
    // this square would take about 20080 x 20100 x 3 bytes, or 1.2 GB. The outcome becomes the
    // exit code, and 0 is the one expected.
    EXPECT_EXIT(std::_Exit(testing_support::outcomeUnderLimit(
                    size_t(256) << 20,
                    [&] { net_->infer(photo, cv::Rect(-20000, -20000, 40, 40), points, true, true, true, true); },
                    "lies too far outside the 80 x 100 image")),
                testing::ExitedWithCode(0), "");
}

TEST(LandmarkInferenceThreads, ThreadCountIsPutBackAfterAFailedCheck) {
    LandmarkModelFiles noSecondStage = zeroOffsetLandmarkModel(kRes0, kRes1);
    noSecondStage.stage1.clear();  // its check fails after the first stage ran
    LandmarkModelFiles shortOutput = zeroOffsetLandmarkModel(kRes0, kRes1);
    {
        korvilan::DnnNet stage;  // 10 outputs where 136 are read
        stage.setInputsNames({"Image"});
        cv::dnn::LayerParams pool, fc;
        pool.set("pool", "ave");
        pool.set("global_pooling", true);
        const int p = stage.addLayer("pool", "Pooling", pool);
        // Layer 0 is the network's input. Global pooling reduces the image to one mean per
        // channel, which the 10 x 3 weights turn into 10 outputs, so this stage loads and runs and
        // fails only when its output is read.
        stage.connect(0, 0, p, 0);
        fc.set("num_output", 10);
        fc.set("bias_term", false);
        fc.blobs.push_back(cv::Mat::zeros(10, 3, CV_32F));
        stage.connect(p, 0, stage.addLayer("offsets", "InnerProduct", fc), 0);
        shortOutput.stage0 = testing_support::networkFileBytes(stage);
    }
    const cv::Mat photo(80, 80, CV_8UC3, cv::Scalar::all(50));
    const int before = cv::getNumThreads();
    // The thread count is global to the process, so it is set to a known value that infer must
    // restore on failure as well as on success, and the earlier count is put back at the end.
    cv::setNumThreads(3);
    cv::Mat points;
    const auto net = face_test::modelOf(noSecondStage);
    EXPECT_CHECK_FAILURE(net->infer(photo, cv::Rect(10, 10, 50, 50), points, false, false, false, true),
                         "Check failed: !net1.empty()");
    EXPECT_EQ(cv::getNumThreads(), 3);
    EXPECT_CHECK_FAILURE(face_test::modelOf(shortOutput)->infer(photo, cv::Rect(10, 10, 50, 50), points, true, false,
                                                                false, true),
                         "a landmark stage must output 136 floats, got 10");
    EXPECT_EQ(cv::getNumThreads(), 3);
    // The model whose last call failed for want of a second stage still runs its first one.
    net->infer(photo, cv::Rect(10, 10, 50, 50), points, true, false, false, true);
    EXPECT_EQ(cv::getNumThreads(), 3);
    cv::setNumThreads(before);
}

// A stage whose offsets are not all numbers gives no landmarks: an error, not NaN points
// (both stages) and not a face kept or dropped on a spread sorted with NaN (the filter).
TEST(LandmarkInferenceOutputs, OffsetsThatAreNotNumbersAreRefused) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        bool secondStage;
        float value;
        int count;  // offsets set to `value`, every seventh
    };
    // With a step of 7, 136 / 7 + 1 = 20 values is the most that fits: the last index is 19 * 7 =
    // 133. As 7 is odd, the values fall on x and y in turn.
    const Case cases[] = {{"some NaN, first stage", false, nan, 10},
                          {"all infinite, first stage", false, inf, 136 / 7 + 1},
                          {"some NaN, second stage", true, nan, 10}};
    const cv::Mat photo(200, 200, CV_8UC3, cv::Scalar::all(80));
    const int before = cv::getNumThreads();
    cv::setNumThreads(3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat bias = cv::Mat::zeros(1, 136, CV_32F);
        for (int i = 0; i < c.count; ++i) bias.at<float>(0, 7 * i) = c.value;
        LandmarkModelFiles files = zeroOffsetLandmarkModel(kRes0, kRes1);
        (c.secondStage ? files.stage1 : files.stage0) = testing_support::landmarkStage(c.secondStage, bias);
        const auto net = face_test::modelOf(files);
        cv::Mat points;
        // The first-stage cases stop after that stage; the second-stage case must run both to
        // reach the bad values.
        EXPECT_CHECK_FAILURE(net->infer(photo, cv::Rect(50, 50, 100, 100), points, !c.secondStage),
                             "landmark stage output holds values that are not finite");
        EXPECT_EQ(cv::getNumThreads(), 3);
        // The consistency filter works with the first stage's points, so a bad second stage would
        // not reach it.
        if (c.secondStage) continue;
        std::vector<cv::Rect> faces{{50, 50, 100, 100}};
        std::vector<float> confidences{0.9f};
        EXPECT_CHECK_FAILURE(
            korvilan::filterFacesByLandmarkConsistency(*net, photo, faces, confidences, 0.0f, nullptr),
            "not finite");
    }
    cv::setNumThreads(before);
}

TEST(LandmarkHeatmap, OneOverOnePlusTheNearestDistance) {
    // The other 66 landmarks lie at (1000, 1000), too far away to be the nearest to any pixel of
    // the map.
    cv::Mat landmarks(68, 2, CV_32F, cv::Scalar(1000));
    landmarks.at<float>(0, 0) = 3;
    landmarks.at<float>(0, 1) = 4;
    landmarks.at<float>(1, 0) = 10.5f;
    landmarks.at<float>(1, 1) = 0;
    const cv::Mat heat = DANV2Inference::calcHeatmap(landmarks, cv::Size(12, 9));
    ASSERT_EQ(heat.size(), cv::Size(12, 9));
    ASSERT_EQ(heat.type(), CV_32FC1);
    // Elements are addressed as row, column, so (4, 3) is the pixel at x = 3, y = 4, right on
    // landmark 0: 1 / (1 + 0) = 1.
    EXPECT_FLOAT_EQ(heat.at<float>(4, 3), 1.0f);
    EXPECT_FLOAT_EQ(heat.at<float>(8, 6), 1.0f / 6);  // 5 from (3, 4)
    // The pixel (10, 0) is half a pixel from the landmark at x = 10.5, so positions must not be
    // rounded before the distance is taken.
    EXPECT_FLOAT_EQ(heat.at<float>(0, 10), 1.0f / 1.5f);
    EXPECT_FLOAT_EQ(heat.at<float>(0, 0), 1.0f / 6);

    // The distance is about 14140 pixels and the value about 7e-5: small, but not cut off to zero.
    const cv::Mat far = DANV2Inference::calcHeatmap(cv::Mat(68, 2, CV_32F, cv::Scalar(1e4)), cv::Size(5, 5));
    double lo, hi;
    cv::minMaxLoc(far, &lo, &hi);
    EXPECT_GT(lo, 0.0);
    EXPECT_LT(hi, 1e-4);
}

TEST(LandmarkStageInputs, SecondStageInputsAreAlignedToTheMeanShape) {
    const cv::Mat mean = stageMeanShape(kRes1);
    const cv::Mat landmarks = mean * 0.5 + 3;  // a face at half size, moved by (3, 3)
    cv::Mat image(20, 20, CV_8UC3, cv::Scalar(200, 150, 100)), aligned, heat, transform;
    // The landmarks are x' = 0.5 x + 3, and the transform leads from the photo to the stage, so it
    // is the inverse, x = 2 x' - 6. The last argument is the border value.
    DANV2Inference::prepareInputsForStage1(image, landmarks, mean, kRes1, aligned, heat, transform, 7);
    const cv::Mat_<double> expected = (cv::Mat_<double>(2, 3) << 2, 0, -6, 0, 2, -6);
    EXPECT_LT(cv::norm(transform, expected, cv::NORM_INF), 1e-4);
    ASSERT_EQ(aligned.size(), cv::Size(kRes1, kRes1));
    // Stage pixel (16, 16) comes from photo pixel (11, 11), inside the 20 x 20 image, while (47,
    // 47) would come from (26.5, 26.5). There the border shows, and a single number fills only the
    // first channel.
    EXPECT_EQ(aligned.at<cv::Vec3b>(16, 16), cv::Vec3b(200, 150, 100));
    EXPECT_EQ(aligned.at<cv::Vec3b>(kRes1 - 1, kRes1 - 1), cv::Vec3b(7, 0, 0));  // beyond the image
    EXPECT_LT(cv::norm(heat, DANV2Inference::calcHeatmap(mean, cv::Size(kRes1, kRes1)), cv::NORM_INF), 1e-4);
}

TEST_F(LandmarkInference, ConsistencyFilterKeepsStableFacesWithTheirScores) {
    const cv::Mat photo(200, 300, CV_8UC3, cv::Scalar::all(60));
    std::vector<cv::Rect> faces{{20, 30, 80, 80}, {150, 40, 90, 90}, {60, 100, 50, 50}};
    std::vector<float> confidences{0.9f, 0.6f, 0.95f};
    std::vector<float> scores;
    std::vector<cv::Mat> expectedPoints;
    for (size_t i = 0; i < faces.size(); ++i) {
        cv::Mat points;
        float m = 0;
        net_->infer(photo, faces[i], points, true, true, true, true, &m);
        // A spread of 0.015 leaves the confidence about as it is, a smaller one raises it and a
        // larger one lowers it; the tiny addend avoids a division by zero. The arithmetic stays in
        // float because the scores are later compared for exact equality.
        scores.push_back(confidences[i] * 0.015f / (m + 0.000001f));
        expectedPoints.push_back(points);
    }
    // The second face's score exactly is not enough.
    const float threshold = scores[1];
    // Starts with one element, so the later size of 2 also shows that old contents are dropped.
    std::vector<cv::Mat> landmarks(1);
    // The lists are edited in place: the rejected face goes, the others keep their order, and the
    // confidences are replaced by the scores.
    korvilan::filterFacesByLandmarkConsistency(*net_, photo, faces, confidences, threshold, &landmarks);
    ASSERT_EQ(faces.size(), 2u);
    EXPECT_EQ(faces[0], cv::Rect(20, 30, 80, 80));
    EXPECT_EQ(faces[1], cv::Rect(60, 100, 50, 50));
    EXPECT_EQ(confidences, (std::vector<float>{scores[0], scores[2]}));
    ASSERT_EQ(landmarks.size(), 2u);
    // The filter gives 68 rows of one point, where infer gives a single row, hence the reshape
    // before the comparison.
    EXPECT_EQ(landmarks[1].size(), cv::Size(1, 68));
    EXPECT_EQ(landmarks[1].type(), CV_32FC2);
    EXPECT_EQ(cv::norm(landmarks[1].reshape(2, 1), expectedPoints[2], cv::NORM_INF), 0.0);

    std::vector<cv::Rect> none;
    std::vector<float> noScores;
    // No faces is valid input and still clears the landmarks left from the call above.
    korvilan::filterFacesByLandmarkConsistency(*net_, photo, none, noScores, 0, &landmarks);
    EXPECT_TRUE(none.empty());
    EXPECT_TRUE(landmarks.empty());
    noScores.push_back(1);
    EXPECT_CHECK_FAILURE(korvilan::filterFacesByLandmarkConsistency(*net_, photo, none, noScores, 0, nullptr),
                         "Check failed: faces.size() == confidences.size() (0 vs. 1)");
}

}  // namespace
