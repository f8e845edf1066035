// The hair colour under a hair mask and the brow colour that stands in for it, as BGR
// colours (blue, green, red, 0) on the 8-bit scale.
#pragma once

#include <opencv2/core.hpp>

#include <vector>

namespace korvilan {

// lowCoeff + t * (highCoeff - lowCoeff), t = (value - lowValue) / (highValue - lowValue) held
// to 0..1, in single precision.
float calcLuminanceCoeff(float value, float lowCoeff, float highCoeff, float lowValue, float highValue);

// The per-channel median of the hair pixels (hairMask above 250) of the CV_8UC3 BGR image, from
// 255-bin histograms: a channel whose value is 255 in more than half of them has no median and
// holds -1, and the smallest median is 1. Fewer than 20 hair pixels give (-1, -1, -1, 0).
// `adjustLuminance` scales the colour's HSV value by calcLuminanceCoeff(brightest median,
// 0.95, 1.09, 35, 150), capped at 255; a colour with an unmeasured (-1) channel is returned
// as measured. An empty image, another size or type of image or mask fail checks.
cv::Scalar estimateHairColor(const cv::Mat& image, const cv::Mat& hairMask, bool adjustLuminance);

// The mean colour of the darkest third of the pixels (by grey value) inside the two brow
// polygons (landmarks 17-21 and 22-26, rounded) of the CV_8UC3 BGR photo; (0, 0, 0, 0) when
// the polygons cover no pixel. Other than 68 landmarks or another image type fail checks.
cv::Scalar estimateBrowsColor(const cv::Mat& faceImg, const std::vector<cv::Point2f>& landmarks);

}  // namespace korvilan
