// Photo preparation: the straightening angle of turned landmarks, the best orientation of a
// real photo held four ways, and the whole preparation.
#include "face/photo/face_image_preparation.h"

#include "face/alignment/embedded_landmark_model.h"
#include "support/matchers.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <vector>

namespace {

// 68 landmarks mirrored about the vertical line x = 50: every central pair's midpoint lies on it.
std::vector<cv::Point2f> symmetricLandmarks() {
    std::vector<std::pair<int, int>> pairs;
    getCentralIndices(pairs);
    std::vector<cv::Point2f> points(68);
    for (size_t k = 0; k < pairs.size(); ++k) {
        const float d = 3.0f + 1.7f * static_cast<float>(k % 7), y = 20.0f + 1.3f * static_cast<float>(k);
        points[pairs[k].first] = cv::Point2f(50 - d, y);
        points[pairs[k].second] = cv::Point2f(pairs[k].first == pairs[k].second ? 50 : 50 + d, y);
    }
    return points;
}

std::vector<cv::Point2f> turned(const std::vector<cv::Point2f>& points, double alpha) {
    std::vector<cv::Point2f> out;
    for (const cv::Point2f& p : points) {
        const double x = p.x - 50, y = p.y - 60;
        out.emplace_back(static_cast<float>(50 + std::cos(alpha) * x - std::sin(alpha) * y),
                         static_cast<float>(60 + std::sin(alpha) * x + std::cos(alpha) * y));
    }
    return out;
}

TEST(FaceImagePreparation, LandmarksTurnedByAKnownAngleGiveItBack) {
    std::vector<std::pair<int, int>> pairs;
    getCentralIndices(pairs);
    ASSERT_EQ(pairs.size(), 41u);
    const std::vector<cv::Point2f> upright = symmetricLandmarks();
    cv::Mat photo(120, 100, CV_8UC3);
    cv::randu(photo, 0, 255);

    cv::Mat aligned;
    double angle = 99;
    alignFaceImageVertically(upright, photo, aligned, &angle, cv::Scalar::all(127));
    EXPECT_NEAR(angle, 0, 1e-6);
    EXPECT_EQ(cv::norm(aligned, photo, cv::NORM_INF), 0.0) << "a vertical line leaves the photo as it is";

    for (double alpha : {0.3, -0.2, 1.2, -1.4}) {
        angle = 99;
        alignFaceImageVertically(turned(upright, alpha), photo, aligned, &angle, cv::Scalar::all(127));
        EXPECT_NEAR(angle, alpha, 1e-4) << alpha;
    }
    // The stored angle is minus the tilt: a line running down and to the right turns back.
    alignFaceImageVertically(turned(upright, -0.25), photo, aligned, &angle, cv::Scalar::all(127));
    EXPECT_LT(angle, 0);
}

TEST(FaceImagePreparation, ShortLandmarkListsAndEmptyPhotosFail) {
    std::vector<cv::Point2f> points = symmetricLandmarks();
    points.resize(67);
    std::vector<cv::Point2f> line;
    EXPECT_CHECK_FAILURE(getCentralLine(points, line), "the centre line needs 68 landmarks, got 67");
    cv::Mat aligned;
    const cv::Mat photo(50, 50, CV_8UC3, cv::Scalar::all(9));
    EXPECT_CHECK_FAILURE(alignFaceImageVertically(points, photo, aligned, nullptr, cv::Scalar()), "got 67");
    EXPECT_CHECK_FAILURE(alignFaceImageVertically(symmetricLandmarks(), cv::Mat(), aligned, nullptr, cv::Scalar()),
                         "an empty photo");
    EXPECT_CHECK_FAILURE(findFacePhotoOrientation(cv::Mat(), nullptr, nullptr, nullptr), "an empty photo");
}

TEST(FaceImagePreparation, WithoutAFaceNothingIsFoundOrTurned) {
    const cv::Mat grey(640, 480, CV_8UC3, cv::Scalar::all(127));
    DeviceOrientation orientation = DEVICE_ORIENTATION_FACE_DOWN;
    cv::Rect face(1, 2, 3, 4);
    EXPECT_FALSE(findFacePhotoOrientation(grey, &orientation, nullptr, &face));
    EXPECT_EQ(orientation, DEVICE_ORIENTATION_FACE_DOWN);
    EXPECT_EQ(face, cv::Rect(1, 2, 3, 4));
    EXPECT_EQ(getModelRoi(), cv::Rect(114, 31, 64, 64));
    EXPECT_EQ(getModelSize(), cv::Size(284, 212));

    unsigned int size = 0;
    get_file_shape_predictor_68_face_landmarks_dat(size);
    if (size == 0) return;  // no built-in landmark model: the aligner cannot be built
    const FaceAligner aligner;
    cv::Mat photo = grey.clone();
    EXPECT_CHECK_FAILURE(preprocessImage(photo, aligner, ImagePreprocessingParams()),
                         "Check failed: isImageOrientationFound");
    photo = grey.clone();
    preprocessImage(photo, aligner, 960, false, cv::Scalar::all(127), false);
    EXPECT_EQ(photo.size(), cv::Size(960, 1280)) << "scaled by 2, not straightened";
    EXPECT_CHECK_FAILURE(preprocessImage(photo, aligner, 960, false, cv::Scalar::all(127), true),
                         "Check failed: isFaceDetected");
}

#ifdef PLENMOR_HOG_ASTRONAUT_PHOTO

// The photo is upright as stored: orientation 3 leaves it so. Turned, the orientation that
// turns it back wins.
TEST(FaceImagePreparation, FindsTheOrientationOfARealPhotoHeldFourWays) {
    const cv::Mat upright = cv::imread(PLENMOR_HOG_ASTRONAUT_PHOTO, cv::IMREAD_COLOR);
    ASSERT_FALSE(upright.empty());
    struct Case {
        int rotation;  // cv::rotate code, -1 for none
        DeviceOrientation expected;
    };
    const Case cases[] = {{-1, DEVICE_ORIENTATION_LANDSCAPE_LEFT},
                          {cv::ROTATE_90_CLOCKWISE, DEVICE_ORIENTATION_PORTRAIT_UPSIDE_DOWN},
                          {cv::ROTATE_90_COUNTERCLOCKWISE, DEVICE_ORIENTATION_PORTRAIT},
                          {cv::ROTATE_180, DEVICE_ORIENTATION_LANDSCAPE_RIGHT}};
    for (const Case& c : cases) {
        cv::Mat photo = upright.clone();
        if (c.rotation >= 0) cv::rotate(upright, photo, c.rotation);
        DeviceOrientation orientation = DEVICE_ORIENTATION_UNKNOWN;
        cv::Mat oriented;
        cv::Rect face;
        ASSERT_TRUE(findFacePhotoOrientation(photo, &orientation, &oriented, &face)) << c.rotation;
        EXPECT_EQ(orientation, c.expected) << c.rotation;
        EXPECT_EQ(cv::norm(oriented, upright, cv::NORM_INF), 0.0) << c.rotation;
        EXPECT_EQ(face & cv::Rect(0, 0, photo.cols, photo.rows), face) << "in the frame of the photo as passed";
    }
}

TEST(FaceImagePreparation, PreparesARealPhoto) {
    unsigned int size = 0;
    get_file_shape_predictor_68_face_landmarks_dat(size);
    if (size == 0) GTEST_SKIP() << "no built-in landmark model";
    const cv::Mat upright = cv::imread(PLENMOR_HOG_ASTRONAUT_PHOTO, cv::IMREAD_COLOR);
    cv::Mat photo;
    cv::rotate(upright, photo, cv::ROTATE_180);
    ImagePreprocessingParams params;
    params.correctColorTemperature = true;
    const FaceAligner aligner;
    preprocessImage(photo, aligner, params);
    EXPECT_EQ(photo.size(), cv::Size(960, 960));
    // Turned upright and straightened: the face is found again, and the warp applied is small.
    cv::Mat straightened;
    double angle = 99;
    alignFaceImageVertically(aligner, photo, nullptr, straightened, &angle, cv::Scalar::all(127));
    EXPECT_LT(std::abs(angle), 0.05);
}

#endif

}  // namespace
