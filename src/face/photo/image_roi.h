// Square regions of interest cut from a photo around a face's landmarks.
#pragma once

#include <opencv2/core.hpp>

namespace korvilan {

// The image warped (bicubic, grey 127 outside) by the least-squares similarity from
// `landmarks` onto `canonicalLandmarks` (float point sets of equal count) into `size`. With
// both `mask` and `maskRoi`, the mask is warped the same way (nearest, 255 outside);
// `transform`, when given, receives the 2x3 CV_64F similarity.
cv::Mat image2roi(const cv::Mat& image, cv::InputArray landmarks, cv::InputArray canonicalLandmarks,
                  const cv::Mat* mask, cv::Mat* maskRoi, cv::Mat* transform, const cv::Size& size);

// A square from landmark statistics alone, resized (bilinear) to `size`: its side is
// det(covariance)^(1/4) * sizeFactor, centred on the landmarks' mean moved down by
// max(rows, cols) * verticalOffset / referenceSize; beyond the photo the content is mirrored,
// for at most kMaxBorderInPhotoSides photo sides (face_input_limits.h), else a check fails.
// The landmarks are exactly 68 float points (any continuous layout of 136 floats); the image
// must not be empty.
cv::Mat image2roi(const cv::Mat& image, cv::InputArray landmarks, float sizeFactor, float verticalOffset,
                  float referenceSize, const cv::Size& size);

}  // namespace korvilan
