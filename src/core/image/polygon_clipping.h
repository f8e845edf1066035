// Polygons cut to a frame around an image before OpenCV fills them: its fills walk every pixel
// of an edge that reaches far outside the image (seconds for a vertex a billion pixels away).
#pragma once

#include <opencv2/core.hpp>

#include <vector>

namespace korvilan {

// The part of `polygon` inside `bounds` (edges included), by Sutherland-Hodgman clipping
// against its four sides: vertices inside are kept as they are and in order, edges that leave
// end on the side they cross. Empty when nothing of it is inside. Any polygon, also a concave
// one, fills the same pixels inside `bounds` as before; its coordinates must be finite.
std::vector<cv::Point2d> clipPolygonToRect(const std::vector<cv::Point2d>& polygon, const cv::Rect2d& bounds);

// The integer polygon to fill into an image of `imageSize`: `polygon` clipped to the image
// grown by its larger side on every side, each vertex rounded to nearest, ties to even. A
// polygon within that frame comes back as its rounded self.
std::vector<cv::Point> polygonForFill(const std::vector<cv::Point2d>& polygon, const cv::Size& imageSize);

}  // namespace korvilan
