// Masks over depth images: missing measurements and depth discontinuities.
//
// Depths are single-channel, 16-bit unsigned with 0 for a missing measurement or 32-bit float
// with NaN for one. Masks are CV_8UC1 with 255 where set. Wrong inputs raise cv::Exception.
#pragma once

#include <opencv2/core.hpp>

// The missing depths (NaN for a float or double depth, 0 for every other type), cleared where
// `registrationMask` (CV_8UC1, the depth's size) is non-zero.
cv::Mat getInvalidDepthMask(const cv::Mat& depthMat, const cv::Mat& registrationMask);

// Pixels where |depth(y+1, x) - depth(y-1, x)| or |depth(y, x+1) - depth(y, x-1)| exceeds
// `threshold` (reflect-101 border, so the difference across the outer rows and columns is 0).
// A step marks the pixels on both sides of it; NaN differences never count.
void findDepthEdges(const cv::Mat& depth, float threshold, cv::Mat& edges);

// The confidence of a depth measurement: always 1.
float depth2Confidence(float depth);
