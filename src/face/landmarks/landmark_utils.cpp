#include "face/landmarks/landmark_utils.h"

#include "core/geometry/pose_estimation.h"
#include "core/image/image_utils.h"
#include "core/image/pyramidal_resize.h"
#include "face/face_input_limits.h"
#include "face/landmarks/danv2_inference.h"
#include "foundation/check.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

namespace korvilan {

const cv::Size landmarksSize(2, 68);

namespace {

// Each landmark's mirror-image counterpart.
constexpr std::array<int, 68> kMirrorIndices = {
    16, 15, 14, 13, 12, 11, 10, 9,  8,  7,  6,  5,  4,  3,  2,  1,  0,  26, 25, 24, 23, 22, 21,
    20, 19, 18, 17, 27, 28, 29, 30, 35, 34, 33, 32, 31, 45, 44, 43, 42, 47, 46, 39, 38, 37, 36,
    41, 40, 54, 53, 52, 51, 50, 49, 48, 59, 58, 57, 56, 55, 64, 63, 62, 61, 60, 67, 66, 65};

// The crop is warped at the photo's resolution and then scaled: its side in photo pixels,
// size / scale, sets the memory. Below a pixel the warp would round to no size, which OpenCV
// reads as the photo's whole size, before an enlargement by the scale; far beyond the photo
// it is mostly border. Either comes only from landmarks no face in the photo has.
void checkCropFootprint(const cv::Mat& image, const cv::Mat& similarity, int size) {
    if (image.empty() || size <= 0 || similarity.size() != cv::Size(3, 2) || similarity.type() != CV_64FC1) return;
    const double scale = std::hypot(similarity.at<double>(0, 0), similarity.at<double>(0, 1));
    // No scale at all is the warp's own check to report.
    if (!(scale > 0) || !std::isfinite(scale)) return;
    const double footprint = size / scale, limit = double(kMaxCropInPhotoSides) * std::max(image.cols, image.rows);
    CHECK(footprint >= 1 && footprint <= limit)
        << "getLandmarksROI: the crop would cover " << footprint << " pixels of the " << image.cols << " x "
        << image.rows << " photo across (from 1 to " << limit << ")";
}

}  // namespace

cv::Mat DANV2Inference::normalizeImage(const cv::Mat& image) {
    cv::Mat out;
    image.convertTo(out, CV_32F, 1.0 / 127.5, -1.0);
    return out;
}

cv::Mat transformLandmarks(const cv::Mat& landmarks, const cv::Mat& transform) {
    CHECK(landmarks.size() == landmarksSize);
    cv::Mat points = landmarks.reshape(2), moved;
    cv::transform(points, moved, transform);
    return moved.reshape(1);
}

void getLandmarksROI(const cv::Mat& image, cv::InputArray landmarks, cv::InputArray canonicalLandmarks, int size,
                     cv::Mat& roi, cv::Mat& transform, int interpolation) {
    cv::Mat similarity = estimateAffineTransform(landmarks, canonicalLandmarks, false);
    checkCropFootprint(image, similarity, size);
    cv::Mat warped = applySimilarityToImage(image, similarity, cv::Size(size, size), cv::Scalar(127, 127, 127, 0),
                                            interpolation);
    roi = warped;
    transform = similarity;
}

void mirrorLandmarks(const cv::Mat& landmarks, int width, cv::Mat& out) {
    const std::array<int, 68>& indices = kMirrorIndices;
    for (int i = 0; i < 68; ++i) CHECK(indices[indices[i]] == i) << "i " << i << "; indices[i] " << indices[i] << std::endl;
    CHECK(landmarks.size() == landmarksSize);
    cv::Mat_<double> in;
    landmarks.convertTo(in, CV_64F);
    cv::Mat_<double> mirrored(68, 2);
    const double w = static_cast<float>(width);
    for (int j = 0; j < 68; ++j) {
        mirrored(indices[j], 0) = w - in(j, 0);
        mirrored(indices[j], 1) = in(j, 1);
    }
    mirrored.convertTo(out, landmarks.depth());
}

void drawLandmarks(cv::Mat& image, cv::InputArray landmarks, const cv::Scalar& color, bool drawIndices,
                   double fontScale) {
    const cv::Mat points = landmarks.getMat();
    // Exactly 68 points are read below; a shorter list would be read past its end.
    CHECK(points.depth() == CV_32F && points.isContinuous() && points.total() * points.channels() == 136)
        << "drawLandmarks needs 68 float points, got " << points.total() * points.channels() << " values";
    const cv::Point2f* p = points.ptr<cv::Point2f>();
    for (int i = 0; i < 68; ++i) {
        const cv::Point at = cvRound(p[i]);
        cv::circle(image, at, 1, color, 1, cv::LINE_8, 0);
        if (drawIndices) cv::putText(image, std::to_string(i), at, cv::FONT_HERSHEY_SIMPLEX, fontScale, color, 1, cv::LINE_8);
    }
}

}  // namespace korvilan
