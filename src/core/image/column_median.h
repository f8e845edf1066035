// Per-column median of a sample matrix.
#pragma once

#include <opencv2/core.hpp>

// One row of `samples`' type with, per column, the sample that sorts to position rows / 2:
// the middle one for an odd count, the upper middle one for an even count (no averaging).
// Empty samples give an empty `medians`. Samples other than CV_32FC1 or CV_8UC1 raise
// cv::Exception (-215).
void computeMedianPerColumn(const cv::Mat& samples, cv::Mat& medians);
