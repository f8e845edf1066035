// Hole filling by a screened Poisson solve: every masked pixel becomes the mean of its usable
// 4-neighbours, held by the known pixels around the hole and pulled towards a default colour
// with weight k. The system is solved at a working size and scaled back; only the masked
// pixels of the caller's image change.
#pragma once

#include "plenmor_2/export.h"

#include <opencv2/core.hpp>

// Fills the non-zero pixels of `mask` (CV_8UC1, the image's size) in `image` (8-bit, 1 to 4
// channels; a copy sharing the caller's pixels, which receive the result). `weights` (null:
// every known pixel) is CV_8UC1 of the image's size: a known pixel serves as a boundary value
// only where it is non-zero. `k` (>= 0) is the screening weight towards `colour`; the wraps
// make the image's opposite edges neighbours. A hole that touches no usable known pixel takes
// `colour`. Results are rounded and saturated. Nothing changes when the working-size mask is
// empty or when a check fails ("image.type() == ...", sizes, types, k >= 0).
void inpainting2D(cv::Mat image, const cv::Mat& mask, cv::Size size, cv::Mat* weights, float k,
                  cv::Scalar colour, bool horizontalWrap, bool verticalWrap);

// The same for a CV_32FC1 image ("Check failed: image.type() == CV_32FC1 "), written without
// rounding or clamping; `value` is the default.
PLENMOR_EXPORT void inpainting2DFloat(cv::Mat image, const cv::Mat& mask, cv::Size size, cv::Mat* weights, float k,
                                      float value, bool horizontalWrap, bool verticalWrap);
