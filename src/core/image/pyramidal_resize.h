// Resizing that shrinks in halving steps first, so large reductions average every source
// pixel instead of skipping rows and columns, and warping by a similarity built on it.
// Violated preconditions fail checks ("Check failed: ...").
#pragma once

#include <opencv2/core.hpp>

namespace korvilan {

// `src` resized to `dsize`, or by (fx, fy) when `dsize` is (0, 0) (each size rounded to
// nearest, halves to even). While the target is below half the current size in both
// directions the image is halved with `interpolation`; one last cv::resize reaches the target.
// Scaling up logs a warning and resizes once. `src` is never written.
cv::Mat resizeImagePyramidal(const cv::Mat& src, const cv::Size_<int>& dsize, double fx = 0, double fy = 0,
                             int interpolation = 1);

// `dst` shares `src` when it already has `size`, else the bicubic pyramidal resize of it.
void resizeImagePyramidalIfNecessary(const cv::Mat& src, cv::Mat& dst, const cv::Size_<int>& size);

// `src` warped by the 2x3 CV_64FC1 similarity `sRT` (rotation times scale s, translation):
// the rotation and translation (sRT / s) by cv::warpAffine with `interpolation` flags and a
// constant border `borderValue`, the scale by the pyramidal resize. A positive `dstSize`
// crops or pads (with `borderValue`) the result to that size, top-left aligned; a zero one
// keeps the source size scaled by s. A matrix that is no similarity, or of scale 0, fails.
cv::Mat applySimilarityToImage(const cv::Mat& src, const cv::Mat& sRT, const cv::Size_<int>& dstSize,
                               const cv::Scalar_<double>& borderValue = cv::Scalar_<double>(),
                               int interpolation = 1);

}  // namespace korvilan
