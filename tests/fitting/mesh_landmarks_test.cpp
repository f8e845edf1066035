#include "fitting/landmarks/mesh_landmarks.h"

#include "core/geometry/pose_conversions.h"
#include "fitting_fixtures.h"
#include "foundation/angles.h"
#include "mesh/rendering/mesh_renderer.h"
#include "support/face_networks.h"
#include "support/log_capture.h"
#include "support/matchers.h"
#include "support/resource_folder.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using fitting_fixtures::P3;

// The head pipeline's view for the landmark search: 300 x 400 pixels, 45 degrees over the
// height, the head's origin 0.4 in front of the camera.
PinholeCamera landmarkCamera() {
    PinholeCamera camera(cv::Mat(), cv::Mat(), PoseRT(), cv::Size(-1, -1));
    camera.imageSize = cv::Size(300, 400);
    const float f = fov2focal(45, 400);
    camera.setIntrinsicParameters(f, f, 150, 200);
    return camera;
}

PoseRT landmarkPose() {
    PoseRT pose;
    pose.setTvec(0, 0, 0.4);
    return pose;
}

class MeshLandmarksTest : public ::testing::Test {
protected:
    void SetUp() override {
        head_ = fitting_fixtures::ellipsoidHead(128, 128, {0.08, 0.11, 0.09});
        // 68 vertices on the face side (towards the camera, z < 0), as the known landmarks.
        for (int k = 0; k < 68; ++k) {
            const int row = 40 + (k / 12) * 8, column = 84 + (k % 12) * 2;
            truth_.push_back(head_.vertices[size_t(row) * 128 + size_t(column)]);
        }
        cv::Mat depth;
        renderMesh(head_, camera_, pose_, rect_, nullptr, nullptr, &depth, nullptr);
        ASSERT_FALSE(rect_.empty());
    }

    // A landmark network that answers the projections of the known landmarks, in the
    // rendered image's coordinates, and records the face square it was given.
    FaceLandmarkSearch fakeSearch(bool faceFound, std::vector<cv::Point2f> extra = {}) {
        FaceLandmarkSearch search;
        search.detectFace = [faceFound](const cv::Mat& image, cv::Rect& face) {
            if (!faceFound) return false;
            face = cv::Rect(10, 20, 100, 100);
            return true;
        };
        search.findLandmarks = [this, extra](const cv::Mat& image, const cv::Rect& face,
                                             std::vector<cv::Point2f>& landmarks) {
            EXPECT_EQ(image.type(), CV_8UC3);
            givenFace_ = face;
            renderedSize_ = image.size();
            camera_.projectPoints(truth_, pose_, landmarks);
            for (cv::Point2f& p : landmarks) p -= cv::Point2f(float(rect_.x), float(rect_.y));
            landmarks.insert(landmarks.end(), extra.begin(), extra.end());
        };
        return search;
    }

    korvilan::Mesh head_;
    PinholeCamera camera_ = landmarkCamera();
    PoseRT pose_ = landmarkPose();
    cv::Rect rect_;
    std::vector<P3> truth_;
    cv::Rect givenFace_;
    cv::Size renderedSize_;
};

TEST_F(MeshLandmarksTest, LiftsLandmarksOntoTheRenderedSurface) {
    cv::Mat depth;
    cv::Rect rect;
    renderMesh(head_, camera_, pose_, rect, nullptr, nullptr, &depth, nullptr);
    std::vector<cv::Point2f> projected;
    camera_.projectPoints(truth_, pose_, projected);

    std::vector<P3> landmarks;
    getMeshLandmarks(head_, pose_, camera_, fakeSearch(true), landmarks, false);
    EXPECT_EQ(renderedSize_, rect.size());
    ASSERT_EQ(landmarks.size(), size_t(68));
    EXPECT_EQ(givenFace_, cv::Rect(10, 20, 100, 100));
    std::vector<P3> inCamera;
    project3dPoints(landmarks, pose_, inCamera);
    for (size_t k = 0; k < 68; ++k) {
        // The depth of the rounded pixel, along the ray through that pixel's integer position.
        const int x = int(std::nearbyint(projected[k].x)) - rect.x, y = int(std::nearbyint(projected[k].y)) - rect.y;
        EXPECT_FLOAT_EQ(inCamera[k].z, depth.at<float>(y, x)) << k;
        const cv::Point2f back = camera_.projectPoints(cv::Point3f(inCamera[k]), PoseRT());
        EXPECT_NEAR(back.x, float(x + rect.x), 1e-3) << k;
        EXPECT_NEAR(back.y, float(y + rect.y), 1e-3) << k;
        // Within about a pixel (at 0.4, one pixel is 0.0008) of the known landmark.
        EXPECT_LT(cv::norm(landmarks[k] - truth_[k]), 0.002) << k;
    }
}

TEST_F(MeshLandmarksTest, SnapsOntoTheMeshAndFallsBackToTheCentredSquare) {
    // Off the rendered rectangle, and on a background corner of it.
    std::vector<P3> landmarks;
    getMeshLandmarks(head_, pose_, camera_, fakeSearch(false, {{-3.0f, 10.0f}, {1.0f, 1.0f}}), landmarks, true);
    ASSERT_EQ(landmarks.size(), size_t(70));
    const int side = std::min(rect_.width, rect_.height);
    EXPECT_EQ(givenFace_, cv::Rect((rect_.width - side) / 2, (rect_.height - side) / 2, side, side));
    for (size_t k = 0; k < 68; ++k) {
        EXPECT_LT(fitting_fixtures::bruteForceDistance(head_.vertices, head_.faces, landmarks[k]), 1e-6) << k;
        EXPECT_LT(cv::norm(landmarks[k] - truth_[k]), 0.002) << k;
    }
    for (size_t k = 68; k < 70; ++k) {
        EXPECT_TRUE(std::isnan(landmarks[k].x) && std::isnan(landmarks[k].y) && std::isnan(landmarks[k].z)) << k;
    }
}

TEST_F(MeshLandmarksTest, FailsWithoutARenderOrAFace) {
    FaceLandmarkSearch emptyFace = fakeSearch(true);
    emptyFace.detectFace = [](const cv::Mat&, cv::Rect& face) {
        face = cv::Rect(5, 5, 0, 7);
        return true;
    };
    std::vector<P3> landmarks;
    EXPECT_CHECK_FAILURE(getMeshLandmarks(head_, pose_, camera_, emptyFace, landmarks, true),
                         "detectedFace.area() > 0");
    PoseRT aside;  // projects right of the camera image
    aside.setTvec(10, 0, 0.4);
    testing_support::LogCapture log;
    EXPECT_CHECK_FAILURE(getMeshLandmarks(head_, aside, camera_, fakeSearch(true), landmarks, true), "!image.empty()");
    EXPECT_TRUE(log.contains("Empty rendered rect!", google::GLOG_WARNING));
    EXPECT_CHECK_FAILURE(getMeshLandmarks(head_, pose_, camera_, FaceLandmarkSearch(), landmarks, true),
                         "detector and a landmark network");
}

// The face networks' stand-ins on the render: a detector of one fixed box, a first landmark
// stage of zero offsets and a second that shifts every landmark along x by a tenth of its
// input. The 2-D landmarks are then the mean shape in the six grown squares of the averaging,
// each moved by a tenth of its side, averaged.
class MeshLandmarksNetworksTest : public MeshLandmarksTest {
protected:
    static constexpr int kResolution = 64;

    void putNetworks(const testing_support::DetectionRow& box) {
        testing_support::LandmarkModelFiles files = testing_support::zeroOffsetLandmarkModel(kResolution, kResolution);
        cv::Mat shift = cv::Mat::zeros(1, 136, CV_32F);
        for (int i = 0; i < 68; ++i) shift.at<float>(0, 2 * i) = 0.1f * kResolution;
        files.stage1 = testing_support::landmarkStage(true, shift);
        testing_support::putLandmarkModel(folder_, files);
        testing_support::putDetector(folder_, testing_support::fixedBoxDetector({box}));
    }

    // The detector's box for the pixel square `square` of the render (edges a quarter pixel
    // in, so that truncating them gives the square).
    testing_support::DetectionRow boxOf(const cv::Rect& square, float confidence) const {
        const float w = float(rect_.width), h = float(rect_.height);
        return {confidence, (float(square.x) + 0.25f) / w, (float(square.y) + 0.25f) / h,
                (float(square.br().x) + 0.25f) / w, (float(square.br().y) + 0.25f) / h};
    }

    // The landmarks of an 80-pixel face square at (x, y): the runs' squares are the square
    // grown by 8 on each side, then shifted and grown by 8 as the averaging does.
    static std::vector<cv::Point2f> expectedLandmarks(int x, int y) {
        const int runs[6][3] = {{-8, -8, 96}, {-16, -16, 104}, {-8, -16, 104},
                                {-8, -8, 104}, {-16, -8, 104}, {-16, -16, 112}};
        const cv::Mat mean = testing_support::stageMeanShape(kResolution);
        std::vector<cv::Point2f> points(68);
        for (const auto& run : runs) {
            const float scale = float(run[2]) / kResolution;
            for (int i = 0; i < 68; ++i) {
                points[size_t(i)] += cv::Point2f((mean.at<float>(i, 0) + 0.1f * kResolution) * scale + float(x + run[0]),
                                                 mean.at<float>(i, 1) * scale + float(y + run[1])) / 6.0f;
            }
        }
        return points;
    }

    testing_support::TempResourceFolder folder_{false};
};

TEST_F(MeshLandmarksNetworksTest, LiftsTheNetworksLandmarksFromTheDetectedFace) {
    // Off centre, so that the centred square would give other landmarks.
    const int x = rect_.width / 2 - 40 + 6, y = rect_.height / 2 - 60;
    putNetworks(boxOf(cv::Rect(x, y, 80, 80), 0.9f));
    korvilan::FaceDetectorCNN detector;
    korvilan::DANV2Inference net;
    const std::vector<cv::Point2f> expected = expectedLandmarks(x, y);

    cv::Mat depth;
    cv::Rect rect;
    renderMesh(head_, camera_, pose_, rect, nullptr, nullptr, &depth, nullptr);
    std::vector<P3> landmarks(3, P3(1, 2, 3));
    getMeshLandmarks(head_, pose_, camera_, detector, net, landmarks, false);
    ASSERT_EQ(landmarks.size(), size_t(68));
    std::vector<P3> inCamera;
    project3dPoints(landmarks, pose_, inCamera);
    for (size_t k = 0; k < 68; ++k) {
        // The ray through the rounded pixel of the expected landmark, cut at its depth.
        const cv::Point2f pixel =
            camera_.projectPoints(cv::Point3f(inCamera[k]), PoseRT()) - cv::Point2f(float(rect.x), float(rect.y));
        EXPECT_LE(std::abs(pixel.x - expected[k].x), 0.51f) << k;
        EXPECT_LE(std::abs(pixel.y - expected[k].y), 0.51f) << k;
        EXPECT_FLOAT_EQ(inCamera[k].z, depth.at<float>(int(std::lround(pixel.y)), int(std::lround(pixel.x)))) << k;
    }

    std::vector<P3> snapped;
    getMeshLandmarks(head_, pose_, camera_, detector, net, snapped, true);
    ASSERT_EQ(snapped.size(), size_t(68));
    for (size_t k = 0; k < 68; ++k) {
        EXPECT_LT(fitting_fixtures::bruteForceDistance(head_.vertices, head_.faces, snapped[k]), 1e-6) << k;
        EXPECT_LT(cv::norm(snapped[k] - landmarks[k]), 1e-3) << k;
    }
}

// No confident face: the landmark network runs on the centred square of the render, whose
// grown squares leave the render (padding).
TEST_F(MeshLandmarksNetworksTest, FallsBackToTheCentredSquareWithoutAConfidentFace) {
    putNetworks(boxOf(cv::Rect(10, 10, 80, 80), 0.2f));
    korvilan::FaceDetectorCNN detector;
    korvilan::DANV2Inference net;
    std::vector<P3> landmarks;
    getMeshLandmarks(head_, pose_, camera_, detector, net, landmarks, true);
    ASSERT_EQ(landmarks.size(), size_t(68));
    // The nose tip lies on the head's front, below the middle of the render.
    EXPECT_LT(fitting_fixtures::bruteForceDistance(head_.vertices, head_.faces, landmarks[30]), 1e-6);
    EXPECT_LT(landmarks[30].z, -0.05f);
}

}  // namespace
