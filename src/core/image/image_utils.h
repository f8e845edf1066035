// Small helpers over OpenCV images, points and rectangles: contours of masks, grayscale
// conversion and rectangle arithmetic.
#pragma once

#include <opencv2/core.hpp>

#include <vector>

// Every contour point of an 8-bit mask (list mode, no chain approximation), contours in the
// finder's order, as one flat list; `points` is replaced. The mask is not changed.
void mask2contour(const cv::Mat& mask, std::vector<cv::Point_<float>>& points);
// The outer boundaries only (top level of a two-level search) with the given approximation
// `method` and `offset`; `contours` is replaced. OpenCV's contour finder may change `image`.
void findOuterContours(cv::Mat& image, std::vector<std::vector<cv::Point_<int>>>& contours, int method,
                       cv::Point_<int> offset);

// Each coordinate rounded to nearest, halves to even.
cv::Point_<int> cvRound(cv::Point_<float> p);

// 3 channels BGR or 4 channels BGRA to gray; 1 channel: a deep copy with `copy`, else `dst`
// shares `src`. Other channel counts: fatal "Unknown image format, number of channels: N".
void cvtColor2Grayscale(const cv::Mat& src, cv::Mat& dst, bool copy);

// The square of side max(width, height) with the same centre; the corner is truncated toward zero.
cv::Rect_<int> rect2square(cv::Rect_<int> r);
// The rectangle scaled by `k` about its centre; corner and sides truncated toward zero.
cv::Rect_<int> scaleRect(cv::Rect_<int> r, float k);
// True when the rectangles share an area; rectangles that only touch do not intersect.
bool areRectsIntersected(const cv::Rect_<int>& a, const cv::Rect_<int>& b);
