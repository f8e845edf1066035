// Developer aids: segmentation outlines, scaled display and matrix shapes.
//
// The window functions need OpenCV's window support; without it (as on the device) OpenCV's
// own error reaches the caller unchanged. They are for one interactive thread.
#pragma once

#include "core/geometry/pinhole_camera.h"
#include "core/geometry/pose_rt.h"

#include <opencv2/core.hpp>

#include <string>
#include <vector>

// A 3-channel copy of `image` (grey images converted to BGR) with the outlines of `mask`'s
// regions drawn in `color`. Either input empty raises cv::Exception (-215); the inputs are
// not changed.
cv::Mat drawSegmentation(const cv::Mat& image, const cv::Mat& mask, const cv::Scalar_<double>& color, int thickness);

// Not available: each raises cv::Exception (-215, "false") before drawing or showing anything.
void drawEdgels(std::vector<cv::Mat>& images, const std::vector<cv::Point3_<float>>& points, const PoseRT& pose,
                const std::vector<PinholeCamera>& cameras, const cv::Scalar_<double>& color, float thickness);
void drawEdgels(cv::Mat& image, const std::vector<cv::Point3_<float>>& points, const PoseRT& pose,
                const PinholeCamera& camera, const cv::Scalar_<double>& color, float thickness);
void showEdgels(const std::vector<cv::Mat>& images, const std::vector<cv::Point3_<float>>& points, const PoseRT& pose,
                const std::vector<PinholeCamera>& cameras, const std::string& windowName,
                const cv::Scalar_<double>& color);
void showEdgels(const cv::Mat& image, const std::vector<cv::Point3_<float>>& points, const PoseRT& pose,
                const PinholeCamera& camera, const std::string& windowName, const cv::Scalar_<double>& color);

// Logs "dims: D\tsize: RxC;\tchannels: N;\tdepth: K" (K OpenCV's depth code) at information level.
void printMatInfo(const cv::Mat& m);

// Shows `image` in the window with its longer side limited to 800 pixels (imageForScaledShow).
void imshowScaled(const std::string& windowName, const cv::Mat& image);
// The image imshowScaled shows: shrunk bilinearly by 800 / max(rows, cols) when that is below
// 1, else `image` itself (small images are never enlarged).
cv::Mat imageForScaledShow(const cv::Mat& image);
