// Bicubic sampling of an image at a sub-pixel position, optionally under a mask.
//
// The position is in pixels, (0, 0) the centre of the top-left pixel; the border is
// replicated. With `mask` (8-bit, one channel, the image's size), pixels where it is 0 take no
// part and the remaining weights are renormalised; when none remains the result is NaN.
// A NaN coordinate gives NaN. A wrong image or mask type or size raises cv::Exception (-215).
#pragma once

#include <opencv2/core.hpp>

// An 8-bit image of 1 to 4 channels; components beyond the channel count are 0 (a NaN
// coordinate gives NaN in the first three and 0 in the fourth).
cv::Scalar_<double> getInterpolatedValue(const cv::Mat& image, cv::Point_<float> p, const cv::Mat* mask = nullptr);
// A single-channel 32-bit float image.
float getInterpolatedFloatValue(const cv::Mat& image, cv::Point_<float> p, const cv::Mat* mask = nullptr);
