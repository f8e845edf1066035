// Copies of large images with their rows spread over OpenCV's threads: a serial copy of a
// 2048-wide texture region (and its first-touch page faults) weighs on stages that are
// otherwise parallel.
#pragma once

#include <opencv2/core.hpp>

// `dst` becomes a copy of `src` in memory of its own, as `src.clone()` gives.
void cloneInParallel(const cv::Mat& src, cv::Mat& dst);

// `src` copied into `dst`, which must have its size and type already (a region of a larger
// image, say), as `src.copyTo(dst)` does for such a `dst`. The two must not overlap.
void copyInParallel(const cv::Mat& src, cv::Mat& dst);
