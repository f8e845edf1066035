// Blending weights that grow with the distance from a coverage mask's border.
#pragma once

#include <opencv2/core.hpp>

namespace korvilan {

// `weights` (CV_32FC1, the mask's size) = min(d / radius, 1), d the Euclidean distance of a
// covered (non-zero) pixel of `mask` (CV_8UC1, checked) to the nearest uncovered one, 0 for
// uncovered pixels; 1 - that with `invert`. 0 / 0 (radius 0) counts as 1.
void computeBlendingWeights(const cv::Mat& mask, cv::Mat& weights, float radius, bool invert);

}  // namespace korvilan
