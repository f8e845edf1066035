// Small operations on the 68-point landmark set (iBUG 300-W order: 0-16 jaw, 17-26 brows,
// 27-35 nose, 36-47 eyes, 48-67 lips). A landmark matrix is 68 rows x 2 columns of CV_32F,
// row i holding x and y of landmark i in image pixels.
#pragma once

#include <opencv2/core.hpp>

namespace korvilan {

// 2 columns, 68 rows: the size every landmark matrix is checked against.
extern const cv::Size landmarksSize;

// Every point mapped by the 2x3 transform (CV_32F or CV_64F), in the input's 68 x 2 shape.
// Any other shape fails "landmarks.size() == landmarksSize".
cv::Mat transformLandmarks(const cv::Mat& landmarks, const cv::Mat& transform);

// The landmark-aligned crop: `transform` becomes the least-squares similarity (2x3 CV_64F)
// from `landmarks` onto `canonicalLandmarks` (float point sets of equal count), `roi` the
// image warped by it into size x size with `interpolation`, grey (127, 127, 127) outside the
// image. A point p of the image lands at transform * p in the crop. Landmarks for which the
// crop would cover less than a pixel of the image, or more than kMaxCropInPhotoSides of its
// larger sides (face_input_limits.h), fail a check before the warp.
void getLandmarksROI(const cv::Mat& image, cv::InputArray landmarks, cv::InputArray canonicalLandmarks, int size,
                     cv::Mat& roi, cv::Mat& transform, int interpolation);

// The landmarks of the image mirrored about its vertical centre: landmark j goes to its
// counterpart's index with (width - x, y); the centre-line points keep their indices. Same
// size check as transformLandmarks; `out` has the input's depth.
void mirrorLandmarks(const cv::Mat& landmarks, int width, cv::Mat& out);

// A radius-1 circle at each landmark (rounded to the nearest pixel), with its index beside
// it when `drawIndices`. The landmarks are 136 floats in any continuous layout (68 x 2,
// 1 x 68 two-channel, a point list); fewer or more fail a check.
void drawLandmarks(cv::Mat& image, cv::InputArray landmarks, const cv::Scalar& color, bool drawIndices,
                   double fontScale);

}  // namespace korvilan
