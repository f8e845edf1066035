// The colour temperature of a face on its skin: which pixels count, with given landmarks and
// with those the built-in model finds on a real photo held any way up.
#include "core/image/color_temperature.h"
#include "core/image/image_orientation.h"
#include "face/alignment/embedded_landmark_model.h"
#include "face/alignment/face_aligner.h"
#include "face/color/face_color_temperature.h"
#include "support/log_capture.h"
#include "support/matchers.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <vector>

namespace {

// The temperature of one BGR colour.
float temperatureOf(const cv::Scalar& bgr) {
    cv::Mat pixel(1, 1, CV_8UC3, bgr), scaled, xyz;
    pixel.convertTo(scaled, CV_32F, 1.0 / 255.0);
    cv::cvtColor(scaled, xyz, cv::COLOR_BGR2XYZ);
    return XYZtoCorColorTemp(xyz.at<cv::Vec3f>(0, 0));
}

// 68 landmarks at the corners of `inner`, whose hull is then exactly that rectangle.
std::vector<cv::Point> cornerLandmarks(const cv::Rect& inner) {
    const cv::Point corners[4] = {inner.tl(), {inner.x + inner.width - 1, inner.y}, inner.br() - cv::Point(1, 1),
                                  {inner.x, inner.y + inner.height - 1}};
    std::vector<cv::Point> points;
    for (int i = 0; i < 68; ++i) points.push_back(corners[i % 4]);
    return points;
}

// Two skin tones: the inner face grown by its 8 dilation steps lies in `faceSkin`, the rest
// of the photo is `otherSkin`, and a blue stripe that is no skin crosses the face.
TEST(FaceColorTemperature, AveragesTheSkinOfTheInnerFaceOnly) {
    const cv::Scalar faceSkin(90, 120, 200), otherSkin(80, 100, 190);
    ASSERT_GT(std::abs(temperatureOf(faceSkin) - temperatureOf(otherSkin)), 50.f);
    cv::Mat photo(120, 140, CV_8UC3, otherSkin);
    const cv::Rect inner(40, 30, 50, 40);
    photo(cv::Rect(inner.x - 8, inner.y - 8, inner.width + 16, inner.height + 16)).setTo(faceSkin);
    photo(cv::Rect(0, 50, 140, 6)).setTo(cv::Scalar(255, 0, 0));
    const std::vector<cv::Point> landmarks = cornerLandmarks(inner);

    // The face rectangle is not read when landmarks are given.
    const float kelvin = computeFaceColorTemperature(photo, cv::Rect(-500, -500, 1, 1), DEVICE_ORIENTATION_PORTRAIT,
                                                     &landmarks);
    EXPECT_NEAR(kelvin, temperatureOf(faceSkin), 1e-3 * kelvin);
}

// Without a skin-coloured pixel the skin mask keeps the whole inner face; without an inner
// face (too few landmarks) nothing is measured.
TEST(FaceColorTemperature, NoSkinMeasuresTheInnerFaceAndNoFaceGivesNaN) {
    const cv::Scalar grey = cv::Scalar::all(128);
    cv::Mat photo(60, 60, CV_8UC3, grey);
    photo.colRange(50, 60).setTo(cv::Scalar(0, 0, 255));
    const std::vector<cv::Point> landmarks = cornerLandmarks(cv::Rect(10, 10, 30, 30));
    const float kelvin = computeFaceColorTemperature(photo, cv::Rect(), DEVICE_ORIENTATION_UNKNOWN, &landmarks);
    EXPECT_NEAR(kelvin, temperatureOf(grey), 1e-3 * kelvin);

    const cv::Mat skin(60, 60, CV_8UC3, cv::Scalar(90, 120, 200));
    const testing_support::LogCapture log;
    const std::vector<cv::Point> few(landmarks.begin(), landmarks.begin() + 47);
    EXPECT_TRUE(std::isnan(computeFaceColorTemperature(skin, cv::Rect(), DEVICE_ORIENTATION_UNKNOWN, &few)));
    EXPECT_TRUE(log.contains("too few features landmarks: 47", google::GLOG_ERROR)) << log.text();

    const cv::Mat bgra(60, 60, CV_8UC4, cv::Scalar::all(128));
    EXPECT_CHECK_FAILURE(computeFaceColorTemperature(bgra, cv::Rect(), DEVICE_ORIENTATION_UNKNOWN, &landmarks),
                         "(24 vs. 16)");
}

#ifdef PLENMOR_ASTRONAUT_PHOTO

// Without landmarks the built-in model finds them, in the upright frame of the orientation:
// the photo turned any way measures the same skin.
TEST(FaceColorTemperature, FindsTheLandmarksOnARealPhotoHeldAnyWayUp) {
    unsigned int size = 0;
    get_file_shape_predictor_68_face_landmarks_dat(size);
    if (size == 0) GTEST_SKIP() << "no built-in landmark model";
    const cv::Mat upright = cv::imread(PLENMOR_ASTRONAUT_PHOTO, cv::IMREAD_COLOR);
    ASSERT_FALSE(upright.empty());
    const cv::Rect face(179, 83, 87, 87);  // dlib's face box

    std::vector<cv::Point> landmarks;
    FaceAligner().detectLandmarks(upright, face, DEVICE_ORIENTATION_UNKNOWN, landmarks);
    const float given = computeFaceColorTemperature(upright, face, DEVICE_ORIENTATION_UNKNOWN, &landmarks);
    EXPECT_EQ(computeFaceColorTemperature(upright, face, DEVICE_ORIENTATION_UNKNOWN, nullptr), given);
    // Daylight on skin.
    EXPECT_GT(given, 3000.f);
    EXPECT_LT(given, 8000.f);
    for (DeviceOrientation o : {DEVICE_ORIENTATION_PORTRAIT, DEVICE_ORIENTATION_PORTRAIT_UPSIDE_DOWN,
                                DEVICE_ORIENTATION_LANDSCAPE_RIGHT}) {
        cv::Mat photo;
        deorientImage(upright, o, photo);
        cv::Rect photoFace;
        deorientRectangle(face, photo.size(), o, photoFace);
        EXPECT_NEAR(computeFaceColorTemperature(photo, photoFace, o, nullptr), given, 1e-3 * given) << o;
    }
}

#endif

}  // namespace
