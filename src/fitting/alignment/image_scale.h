// The spread of a 2D point set, as the pipelines scale landmark distances in pixels.
#pragma once

#include <opencv2/core.hpp>

#include <vector>

// The fourth root of the determinant of the points' scaled covariance: the geometric mean of
// the standard deviations along the principal axes (0 for collinear points, s times the value
// for points scaled by s). No points raise a cv::Exception.
double computeImageScale(const std::vector<cv::Point_<float>>& points);
