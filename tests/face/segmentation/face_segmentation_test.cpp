// Face segmentation through a stand-in network manager, its GrabCut refinement, and point
// clouds of an analytic plane's depth.
#include "face/segmentation/face_segmentation.h"

#include "support/log_capture.h"
#include "support/matchers.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <functional>

namespace {

// Answers the model "segmentation" with `answer(input size)`; remembers what it was asked.
class SegmentationManager : public korvilan::DnnManager {
public:
    using korvilan::DnnManager::dnnPredict;
    // The fields are overwritten on each call, so they describe the last request, while the
    // counter also rises for a request whose answer is empty. The using-declaration keeps the
    // base's other overloads visible, which these overrides would otherwise hide.
    void dnnPredict(const cv::Mat& input, const korvilan::DnnConfig& config, cv::Mat& output) override {
        ++calls;
        model = config.modelName;
        server = config.serverAddress;
        inputType = input.type();
        inputSize = input.size();
        // The largest absolute value over all pixels and channels: a photo value of 200 passed on
        // unscaled would show up here as 200.
        inputMax = cv::norm(input, cv::NORM_INF);
        output = answer(input.size());
    }
    void dnnPredict(const std::vector<cv::Mat>&, const korvilan::DnnConfig&, std::map<std::string, cv::Mat>&) override {
        ADD_FAILURE() << "the list form is not used";
    }

    // By default the whole region is face, in a mask of exactly the size asked for; tests replace
    // this to vary the size or to give nothing back.
    std::function<cv::Mat(cv::Size)> answer = [](cv::Size s) { return cv::Mat(s, CV_32F, cv::Scalar(1)); };
    int calls = 0;
    std::string model, server;
    // No cv::Mat has a negative type, so a request that was never made cannot match an expected
    // type.
    int inputType = -1;
    cv::Size inputSize;
    double inputMax = 0;
};

// Four landmarks at (cx +- 40, cy +- 40): spread 40.
std::vector<cv::Point2f> square(float cx, float cy) {
    // The mean is (cx, cy) and every coordinate lies 40 from it, so the spread is the same along
    // both axes.
    return {{cx - 40, cy - 40}, {cx + 40, cy - 40}, {cx - 40, cy + 40}, {cx + 40, cy + 40}};
}

SegmentationParams params() {
    SegmentationParams p;
    // With the squares of spread 40 this gives a region of 2.5 * 40 = 100 pixels a side, twice the
    // network's input of 50, so the mask has to be enlarged on its way back to the photo.
    p.roiScale = 2.5f;
    p.networkInputSize = 50;
    p.serverAddress = "http://segmenter";
    // Half the height of the 240-row photo in the first test, hence its output of 160 x 120.
    p.outputHeight = 120;
    // Three different values, so that swapped channels would be noticed.
    p.backgroundColor = cv::Scalar(1, 2, 3);
    return p;
}

TEST(FaceSegmentation, MarksTheLandmarkSquareAtThePhotosResolution) {
    SegmentationManager manager;
    const cv::Mat photo(240, 320, CV_8UC3, cv::Scalar(200, 150, 100));
    cv::Mat segmented, mask;
    testing_support::LogCapture log;
    // Side 100 about (20, 120): the region reaches 30 pixels past the left edge.
    segmentFace(manager, photo, square(20, 120), segmented, mask, params());
    // The centre less half the side: 20 - 50 = -30 and 120 - 50 = 70. The logged region is the one
    // before it is cut to the photo.
    EXPECT_TRUE(log.contains("learning roi: [100 x 100 from (-30, 70)]")) << log.text();
    EXPECT_EQ(manager.calls, 1);
    EXPECT_EQ(manager.model, "segmentation");
    EXPECT_EQ(manager.server, "http://segmenter");
    EXPECT_EQ(manager.inputType, CV_32FC3);
    EXPECT_EQ(manager.inputSize, cv::Size(50, 50));
    EXPECT_LE(manager.inputMax, 1.0);

    // Size and type are asserted first, because cv::norm throws on matrices that differ in them.
    ASSERT_EQ(mask.size(), photo.size());
    ASSERT_EQ(mask.type(), CV_8UC1);
    cv::Mat expected = cv::Mat::zeros(photo.size(), CV_8U);
    // Columns -30 to 69 lose their 30 outside the photo and leave 0 to 69; rows 70 to 169 all fit.
    // A mask pasted without regard to the cut would sit 30 columns off.
    expected(cv::Rect(0, 70, 70, 100)).setTo(255);
    EXPECT_EQ(cv::norm(mask, expected, cv::NORM_INF), 0.0);

    // Scaled by 0.5: the face square (0, 35, 35, 50) keeps its colour, the rest is background.
    ASSERT_EQ(segmented.size(), cv::Size(160, 120));
    // at() takes the row first. These are x 10, y 60 (photo 20, 120, inside the square), then
    // photo x 200, right of it, and photo y 20, above it.
    EXPECT_EQ(segmented.at<cv::Vec3b>(60, 10), cv::Vec3b(200, 150, 100));
    EXPECT_EQ(segmented.at<cv::Vec3b>(60, 100), cv::Vec3b(1, 2, 3));
    EXPECT_EQ(segmented.at<cv::Vec3b>(10, 10), cv::Vec3b(1, 2, 3));
}

TEST(FaceSegmentation, ScalesANetworkMaskOfAnotherSize) {
    SegmentationManager manager;
    // Ignores the 50 x 50 asked for, which is tolerated with a warning and not rejected.
    manager.answer = [](cv::Size) { return cv::Mat(20, 20, CV_32F, cv::Scalar(1)); };
    const cv::Mat photo(200, 200, CV_8UC3, cv::Scalar::all(80));
    cv::Mat segmented, mask;
    testing_support::LogCapture log;
    segmentFace(manager, photo, square(100, 100), segmented, mask, params());
    EXPECT_TRUE(log.contains("segmentation mask has different size: [50 x 50] vs [20 x 20]", google::GLOG_WARNING))
        << log.text();
    // The region spans 50 to 150 on both axes, wholly inside the photo, and a mask of ones stays
    // full when enlarged, so every pixel of it counts.
    EXPECT_EQ(cv::countNonZero(mask), 100 * 100);
}

TEST(FaceSegmentation, RejectsRegionsOffThePhotoAndEmptyAnswers) {
    SegmentationManager manager;
    const cv::Mat photo(100, 100, CV_8UC3, cv::Scalar::all(80));
    cv::Mat segmented, mask;
    struct Case {
        const char* name;
        std::vector<cv::Point2f> landmarks;
        const char* message;
    };
    // Each case must fail with its own message, so the order of the checks matters: a single
    // landmark also has zero spread, yet it has to be reported for the count. At 1e7 a float still
    // holds whole numbers exactly, so that square keeps its side of 100 and fails only for its
    // position.
    const Case cases[] = {
        {"misses the photo", square(400, 50), "misses the 100 x 100 photo"},
        {"far away", square(1e7f, 50), "misses the 100 x 100 photo"},
        {"one landmark", {{50, 50}}, "at least two landmarks"},
        {"all in one point", {{50, 50}, {50, 50}, {50, 50}}, "does not fit"},
        {"not finite", {{50, 50}, {NAN, 50}}, "not finite"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_CHECK_FAILURE(segmentFace(manager, photo, c.landmarks, segmented, mask, params()), c.message);
    }
    // Has to come before the next case, which does reach the network and raises the count.
    EXPECT_EQ(manager.calls, 0) << "rejected before the network runs";
    manager.answer = [](cv::Size) { return cv::Mat(); };
    // The region is exactly the photo, 0 to 100 on both axes, so only the empty answer can be the
    // cause.
    EXPECT_CHECK_FAILURE(segmentFace(manager, photo, square(50, 50), segmented, mask, params()), "gave no output");
}

// A bright disc on a dark ground: a mask a little off the disc snaps to it.
TEST(FaceSegmentation, GrabCutRefinesAMaskToTheFace) {
    cv::Mat photo(120, 120, CV_8UC3);
    // The upper bound of randu is exclusive: ground values end at 39 and disc values start at 200,
    // so colour alone separates the two.
    cv::randu(photo, 10, 40);
    cv::Mat truth = cv::Mat::zeros(120, 120, CV_8U);
    cv::circle(truth, cv::Point(60, 60), 30, cv::Scalar(255), cv::FILLED);
    cv::Mat disc(120, 120, CV_8UC3);
    cv::randu(disc, 200, 240);
    disc.copyTo(photo, truth);
    cv::Mat mask = cv::Mat::zeros(120, 120, CV_8U);
    // Shifted by (3, -2) and 3 pixels wider than the true disc: it covers nearly all of the disc
    // plus a crescent of ground.
    cv::circle(mask, cv::Point(63, 58), 33, cv::Scalar(255), cv::FILLED);
    postProcessSegmentation(photo, mask);
    ASSERT_EQ(mask.type(), CV_8UC1);
    const double wrong = cv::countNonZero(mask != truth);
    // The disc has about 2830 pixels, so about 85 may be wrong. The starting mask is too large by
    // about pi * (33 * 33 - 30 * 30) = 594, so it could not pass unrefined.
    EXPECT_LT(wrong, 0.03 * cv::countNonZero(truth));
    // GrabCut's own labels, 0 to 3, must not remain in the result.
    EXPECT_EQ(cv::countNonZero((mask != 0) & (mask != 255)), 0);

    // With no pixel marked as face, GrabCut has no samples for its foreground model and OpenCV
    // throws.
    cv::Mat empty = cv::Mat::zeros(120, 120, CV_8U);
    EXPECT_THROW(postProcessSegmentation(photo, empty), cv::Exception);
    cv::Mat small = cv::Mat::zeros(10, 10, CV_8U);
    EXPECT_CHECK_FAILURE(postProcessSegmentation(photo, small), "of the photo's size");
}

// The plane z = 2 + 0.3 x - 0.2 y seen by a camera: its depth gives points on it and normals
// along (0.3, -0.2, -1).
TEST(GeneratedPointCloud, AnalyticPlaneGivesItsPointsAndNormal) {
    const cv::Size size(64, 48);
    PinholeCamera camera(cv::Mat(), cv::Mat(), PoseRT(), size);
    // The principal point is the middle of the pixel grid, (64 - 1) / 2 and (48 - 1) / 2.
    camera.setIntrinsicParameters(60, 60, 31.5, 23.5);
    const double a = 0.3, b = -0.2, c = 2;
    cv::Mat depth(size, CV_32F);
    // A pixel's ray gives x = z (u - 31.5) / 60 and y = z (v - 23.5) / 60; put into the plane's
    // equation and solved for z, that is the depth below. At pixel (0, 0) it is 2 / (1 + 0.1575 -
    // 0.0783), about 1.853. The divisor stays above 0.76 over the image, so every depth is finite
    // and positive.
    for (int v = 0; v < size.height; ++v)
        for (int u = 0; u < size.width; ++u)
            depth.at<float>(v, u) = static_cast<float>(c / (1 - a * (u - 31.5) / 60 - b * (v - 23.5) / 60));
    cv::Mat points, normals;
    reconstructGeneratedPointCloud(camera, depth, &points, &normals);
    ASSERT_EQ(points.size(), size);
    ASSERT_EQ(points.type(), CV_32FC3);
    ASSERT_EQ(normals.size(), size);
    // The gradient of a x + b y + c - z, brought to unit length.
    cv::Vec3d n(a, b, -1);
    n /= cv::norm(n);
    int checked = 0;
    for (int v = 0; v < size.height; ++v) {
        for (int u = 0; u < size.width; ++u) {
            const cv::Vec3f p = points.at<cv::Vec3f>(v, u);
            ASSERT_NEAR(p[2], a * p[0] + b * p[1] + c, 1e-4) << u << " " << v;
            // The method's derivatives, taken on its spherical remap of the image, reach past the
            // window near the border: a band of three pixels is left out.
            if (u < 3 || v < 3 || u >= size.width - 3 || v >= size.height - 3) continue;
            const cv::Vec3f m = normals.at<cv::Vec3f>(v, u);
            // The absolute value accepts a normal pointing to either side of the plane, and the
            // division accepts one of any length. A NaN normal still fails, since the comparison
            // with it is false.
            const double cosine = std::abs(m.dot(cv::Vec3f(n)) / cv::norm(m));
            EXPECT_GT(cosine, std::cos(CV_PI / 180)) << u << " " << v;
            ++checked;
        }
    }
    // Without the band 58 * 42 = 2436 normals are compared; this guards against a loop that skips
    // them all.
    EXPECT_GT(checked, 0);
    // Either output may be null, here both at once.
    reconstructGeneratedPointCloud(camera, depth, nullptr, nullptr);
    EXPECT_CHECK_FAILURE(reconstructGeneratedPointCloud(camera, cv::Mat(10, 10, CV_32F), &points, nullptr),
                         "the camera's image 64 x 48");
}

}  // namespace
