// Default colour cameras of the known capture devices at the known image sizes.
#pragma once

#include "core/enumerations.h"
#include "core/geometry/pinhole_camera.h"

#include <opencv2/core.hpp>

extern const cv::Size imageSize320x240;
extern const cv::Size imageSize640x480;
extern const cv::Size imageSize2048x1536;
extern const cv::Size imageSize2560x1920;
extern const cv::Size imageSize2592x1936;
extern const cv::Size imageSize3264x2448;
extern const cv::Size imageSize4032x3024;
extern const cv::Size imageSize1920x1440;
extern const cv::Size imageSize1920x1080;

// The BGR camera of `deviceType` at one of the nine sizes above: fx = fy from the device's
// calibration (the mean of the scaled fx and fy for sizes derived from 640x480), principal
// point ((w - 1) / 2, (h - 1) / 2), five zero distortion coefficients, no extrinsics.
// Unlisted device types take the generic calibration. Any other size fails with
// "Unknown image size: [w x h]" (korvilan::CheckFailure).
PinholeCamera getDefaultBGRCamera(DeviceType deviceType, cv::Size imageSize);
