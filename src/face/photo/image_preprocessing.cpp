// The whole preparation of a face photo, and an older model's input frame.
#include "face/photo/face_image_preparation.h"

#include "core/geometry/default_cameras.h"
#include "core/image/color_temperature.h"
#include "core/params/reconstruction_parameter_sets.h"
#include "face/color/face_color_temperature.h"
#include "face/detection/face_detector.h"
#include "foundation/check.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace {

// The white balance of the colour-temperature correction of the unknown pipeline type.
cv::Vec<float, 4> colorCorrectionCoefficients() {
    // The coefficients are the defaults of a freshly constructed parameter object, so changing
    // those defaults changes the correction here.
    const ColorTemperatureCorrectionParams p;
    return {p.coefficientA, p.coefficientB, p.coefficientC, p.coefficientD};
}

}  // namespace

// Out of the box the shorter side becomes 960 pixels, the orientation search runs and the colour
// correction is skipped; the border value is the same grey, 127, in four channels.
ImagePreprocessingParams::ImagePreprocessingParams()
    : minImageSide(960), findOrientation(true), correctColorTemperature(false), borderValue(127, 127, 127, 127) {}

void preprocessImage(cv::Mat& image, const FaceAligner& aligner, const ImagePreprocessingParams& params) {
    preprocessImage(image, aligner, params.minImageSide, params.findOrientation, params.borderValue,
                    params.correctColorTemperature);
}

// Each step works on the result of the one before and rebinds `image` to a new matrix, so the
// later steps see a photo already scaled, turned and aligned. A failed check in a late step leaves
// `image` at the stage it had reached.
void preprocessImage(cv::Mat& image, const FaceAligner& aligner, int minImageSide, bool findOrientation,
                     cv::Scalar borderValue, bool correctColorTemperature) {
    CHECK(!image.empty()) << "an empty photo cannot be prepared";
    CHECK(minImageSide > 0) << "the shorter side must become positive, got " << minImageSide;
    // Scaling goes both ways: a 1600 x 1200 photo with minImageSide 960 gets f = 0.8 and becomes
    // 1280 x 960, while a smaller photo is enlarged. The checks above keep this division away from
    // a zero side.
    const int shorter = std::min(image.rows, image.cols);
    if (shorter != minImageSide) {
        const float f = static_cast<float>(minImageSide) / static_cast<float>(shorter);
        cv::Mat scaled;
        cv::resize(image, scaled, cv::Size(), f, f, cv::INTER_LINEAR);
        image = scaled;
    }
    if (findOrientation) {
        cv::Mat oriented;
        const bool isImageOrientationFound = findFacePhotoOrientation(image, nullptr, &oriented, nullptr);
        CHECK(isImageOrientationFound);
        image = oriented;
    }
    cv::Mat aligned;
    alignFaceImageVertically(aligner, image, nullptr, aligned, nullptr, borderValue);
    image = aligned;
    // The face is detected afresh because scaling, turning and aligning have moved it; `rect` and
    // `points` are thus in the pixels of the aligned image whose temperature is measured.
    if (correctColorTemperature) {
        FaceDetector detector{FaceDetectorParams()};
        cv::Rect rect;
        const bool isFaceDetected = detector.detectCentralFace(image, rect, nullptr, DEVICE_ORIENTATION_UNKNOWN);
        CHECK(isFaceDetected);
        std::vector<cv::Point> points;
        aligner.detectLandmarks(image, rect, DEVICE_ORIENTATION_UNKNOWN, points);
        const float t = computeFaceColorTemperature(image, rect, DEVICE_ORIENTATION_UNKNOWN, &points);
        // The photo may share the caller's pixels until here: correct a copy of its own.
        image = image.clone();
        applyColorTemperatureCorrection(image, colorCorrectionCoefficients(), t);
    }
}

float getModelScale() { return 0.437607f; }

// The offsets are given at full scale and multiplied by the model scale, but the side stays 64:
// 260.25 * 0.437607 = 113.89 and 70.25 * 0.437607 = 30.74 give the corner (114, 31).
cv::Rect_<int> getModelRoi() {
    const float scale = getModelScale();
    return cv::Rect(static_cast<int>(std::lround(260.25f * scale)), static_cast<int>(std::lround(70.25f * scale)), 64,
                    64);
}

// A quarter of the model scale is about 0.1094, so a width of 2592 becomes 284 and a height of
// 1936 becomes 212. The rectangle of getModelRoi, which ends at (178, 95), lies inside a frame of
// that size.
cv::Size_<int> getModelSize() {
    const float f = getModelScale() * 0.25f;
    return cv::Size(static_cast<int>(std::lround(imageSize2592x1936.width * f)),
                    static_cast<int>(std::lround(imageSize2592x1936.height * f)));
}
