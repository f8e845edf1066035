// Turning images, rectangles and points between the device's orientation and upright.
//
// `size` is always the size of the image as the device took it. "portrait" is a quarter turn
// clockwise, "portrait_upside_down" a quarter turn counter-clockwise, "landscape_right" a half
// turn; "landscape_left", "face_up" and "face_down" are upright already. Any other value logs
// the warning "Unknown device orientation" and passes the input through.
#pragma once

#include "core/enumerations.h"

#include <opencv2/core.hpp>

// Upright image; `dst` shares `src` when no turn is needed.
void orientImage(const cv::Mat& src, DeviceOrientation o, cv::Mat& dst);
// The inverse of orientImage.
void deorientImage(const cv::Mat& src, DeviceOrientation o, cv::Mat& dst);

// A rectangle of the device image in the upright image.
void orientRectangle(const cv::Rect_<int>& r, const cv::Size_<int>& size, DeviceOrientation o,
                     cv::Rect_<int>& out);
// A rectangle of the upright image back in the device image.
void deorientRectangle(const cv::Rect_<int>& r, const cv::Size_<int>& size, DeviceOrientation o,
                       cv::Rect_<int>& out);

// A pixel position of the upright image back in the device image. The unknown-orientation
// warning is written only once per process here.
void deorientPoint(cv::Point_<float> p, const cv::Size_<int>& size, DeviceOrientation o,
                   cv::Point_<float>& out);
// The float form, each coordinate rounded to nearest, halves to even.
void deorientPoint(cv::Point_<int> p, const cv::Size_<int>& size, DeviceOrientation o,
                   cv::Point_<int>& out);
