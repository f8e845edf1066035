// The photo-to-landmarks driver on the detector stand-ins and the zero-offset landmark stages.
#include "face/photo/photo_landmarks.h"

#include "core/geometry/pose_estimation.h"
#include "support/face_networks.h"
#include "support/resource_folder.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <memory>
#include <vector>

namespace {

using korvilan::DANV2Inference;
using korvilan::FaceDetectorCNN;
using testing_support::bandPhoto;

// The stand-in stages follow the face square, so their landmarks spread over the averaging
// squares far more than a trained network's: a lower threshold than the pipeline's keeps them.
constexpr float kThreshold = 0.05f;

// An upright face: the band detector's box of a 200 x 260 photo is the square (35, 78, 130, 130).
const cv::Size kUpright(200, 260);
const cv::Rect kFaceSquare(35, 78, 130, 130);

class PhotoLandmarks : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        testing_support::TempResourceFolder folder(false);
        testing_support::putDetector(folder, testing_support::bandDetector({0, 0.25f, 0.3f, 0.75f, 0.8f}, 2.0f));
        testing_support::putLandmarkModel(folder, testing_support::zeroOffsetLandmarkModel(64, 48));
        detector_ = new FaceDetectorCNN();
        net_ = new DANV2Inference();
    }
    static void TearDownTestSuite() {
        delete detector_;
        delete net_;
    }

    static std::vector<cv::Point2f> landmarksOf(const cv::Mat& photo, cv::Mat* roi = nullptr,
                                                cv::Mat* roiLandmarks = nullptr, float threshold = kThreshold) {
        std::vector<cv::Point2f> points{{1, 1}};
        korvilan::rawImage2landmarksForAvatar(photo, *detector_, *net_, points, roi, roiLandmarks, threshold);
        return points;
    }

    static FaceDetectorCNN* detector_;
    static DANV2Inference* net_;
};
FaceDetectorCNN* PhotoLandmarks::detector_ = nullptr;
DANV2Inference* PhotoLandmarks::net_ = nullptr;

cv::Point2f meanOf(const std::vector<cv::Point2f>& points) {
    cv::Point2f sum;
    for (const cv::Point2f& p : points) sum += p;
    return sum * (1.0f / points.size());
}

TEST_F(PhotoLandmarks, UprightFaceGivesItsLandmarksAndRegion) {
    cv::Mat roi, roiLandmarks;
    const std::vector<cv::Point2f> points = landmarksOf(bandPhoto(kUpright), &roi, &roiLandmarks);
    ASSERT_EQ(points.size(), 68u);
    for (const cv::Point2f& p : points) EXPECT_TRUE(kFaceSquare.contains(p)) << p;

    ASSERT_EQ(roi.size(), cv::Size(1024, 1024));
    EXPECT_EQ(roi.type(), CV_8UC3);
    ASSERT_EQ(roiLandmarks.size(), cv::Size(1, 68));
    ASSERT_EQ(roiLandmarks.type(), CV_32FC2);
    // The region's landmarks are the photo's moved by one similarity, near the middle.
    const cv::Mat inPhoto(points, true);
    const cv::Mat similarity = estimateAffineTransform(inPhoto, roiLandmarks, false);
    cv::Mat mapped;
    cv::transform(inPhoto, mapped, similarity);
    EXPECT_LT(cv::norm(mapped, roiLandmarks, cv::NORM_INF), 1e-2);
    for (int i = 0; i < 68; ++i) EXPECT_TRUE(cv::Rect(256, 256, 512, 512).contains(roiLandmarks.at<cv::Point2f>(i)));
}

// The same face stored turned: found only by turning the photo back, and its landmarks come
// back in the pixels of the photo as stored.
TEST_F(PhotoLandmarks, TurnedPhotosGiveLandmarksInTheirOwnFrame) {
    const cv::Mat upright = bandPhoto(kUpright);
    const std::vector<cv::Point2f> reference = landmarksOf(upright);
    ASSERT_EQ(reference.size(), 68u);
    const float W = static_cast<float>(kUpright.width), H = static_cast<float>(kUpright.height);
    struct Case {
        const char* name;
        int rotation;
        cv::Point2f (*map)(cv::Point2f, float, float);
    };
    const Case cases[] = {
        {"90 clockwise", cv::ROTATE_90_CLOCKWISE, [](cv::Point2f p, float, float h) { return cv::Point2f(h - 1 - p.y, p.x); }},
        {"180", cv::ROTATE_180, [](cv::Point2f p, float w, float h) { return cv::Point2f(w - 1 - p.x, h - 1 - p.y); }},
        {"90 counter-clockwise", cv::ROTATE_90_COUNTERCLOCKWISE,
         [](cv::Point2f p, float w, float) { return cv::Point2f(p.y, w - 1 - p.x); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat turned;
        cv::rotate(upright, turned, c.rotation);
        const std::vector<cv::Point2f> points = landmarksOf(turned);
        ASSERT_EQ(points.size(), 68u);
        for (int i = 0; i < 68; ++i) {
            const cv::Point2f expected = c.map(reference[i], W, H);
            EXPECT_NEAR(points[i].x, expected.x, 1e-3) << i;
            EXPECT_NEAR(points[i].y, expected.y, 1e-3) << i;
            EXPECT_TRUE(points[i].x >= 0 && points[i].x < turned.cols && points[i].y >= 0 && points[i].y < turned.rows);
        }
    }
}

TEST_F(PhotoLandmarks, NoFaceLeavesEverythingEmptyOrUntouched) {
    const cv::Mat sentinel(2, 2, CV_8UC1, cv::Scalar(9));
    struct Case {
        const char* name;
        cv::Mat photo;
        float threshold;
    };
    const Case cases[] = {{"blank photo", cv::Mat(kUpright, CV_8UC3, cv::Scalar::all(128)), kThreshold},
                          {"no stable face", bandPhoto(kUpright), 1e9f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat roi = sentinel, roiLandmarks = sentinel;
        EXPECT_TRUE(landmarksOf(c.photo, &roi, &roiLandmarks, c.threshold).empty());
        EXPECT_EQ(roi.data, sentinel.data);
        EXPECT_EQ(roiLandmarks.data, sentinel.data);
        cv::Mat asMatrix(3, 3, CV_32F);
        korvilan::rawImage2landmarksForAvatar(c.photo, *detector_, *net_, asMatrix, nullptr, nullptr, c.threshold);
        EXPECT_TRUE(asMatrix.empty());
    }
}

// Two faces: the duels weigh a clearly larger spread (1), being clearly nearer the centre
// across and down (0.5 each) and the score (0.1).
TEST(PhotoLandmarksChoice, FaceWinningMostDuelsIsTaken) {
    // On a 600 x 400 photo: A is 150 wide, far left; B is 100 wide, near the centre.
    const cv::Rect a(45, 125, 150, 150), aLow(45, 245, 150, 150), b(280, 150, 100, 100);
    const auto row = [](const cv::Rect& r, float confidence) {
        return testing_support::DetectionRow{confidence, r.x / 600.0f, r.y / 400.0f, (r.x + r.width) / 600.0f,
                                             (r.y + r.height) / 400.0f};
    };
    struct Case {
        const char* name;
        cv::Rect first;
        float firstConfidence;
        cv::Rect chosen;
    };
    const Case cases[] = {
        {"larger, farther across, more confident: 1 - 0.5 + 0.1", a, 0.9f, a},
        {"larger, farther both ways, less confident: 1 - 0.5 - 0.5 - 0.1", aLow, 0.7f, b},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::TempResourceFolder folder(false);
        testing_support::putDetector(folder, testing_support::fixedBoxDetector({row(c.first, c.firstConfidence), row(b, 0.8f)}));
        testing_support::putLandmarkModel(folder, testing_support::zeroOffsetLandmarkModel(64, 48));
        FaceDetectorCNN detector;
        DANV2Inference net;
        std::vector<cv::Point2f> points;
        korvilan::rawImage2landmarksForAvatar(cv::Mat(400, 600, CV_8UC3, cv::Scalar::all(90)), detector, net, points,
                                              nullptr, nullptr, kThreshold);
        ASSERT_EQ(points.size(), 68u);
        EXPECT_TRUE(c.chosen.contains(meanOf(points))) << meanOf(points);
    }
}

}  // namespace
