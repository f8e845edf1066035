// The lips of a photo carried into texture space as a mask soft towards the lips' border.
#pragma once

#include <opencv2/core.hpp>

#include <vector>

// Draws the lips of the 68 `landmarks` into a photo-sized mask (fillLipsMask); `lipsColor` is
// the photo's mean where that mask is 255. The mask is dilated twice (3 x 3), its distance
// transform normalised to 0..255 (n). Each numbered texel (pixelIndex >= 0, row-major over
// `textureSize`) whose projection projectedPixels[index] - (0.5, 0.5), rounded half to even,
// falls inside the photo gets n / 255 + 0.05 where n > 0. The weights are interpolated
// (interpolateWeights, data weight 1) inside their bounding box grown by 10 texels, the rest
// is 0, and `lipsMask` (CV_8UC1 of textureSize) is weight * 255. No weighted texel gives an
// all-zero mask. Checked first: a CV_8UC3 photo, 68 landmarks, one index per texel, indices
// inside `projectedPixels`.
void computeLipsMask(const cv::Mat& photo, const std::vector<cv::Point_<float>>& landmarks, const cv::Size& textureSize,
                     const std::vector<cv::Point_<float>>& projectedPixels, const std::vector<int>& pixelIndex,
                     cv::Mat& lipsMask, cv::Scalar_<double>& lipsColor);
