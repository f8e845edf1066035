// The colour temperature of a face in a photo, measured on its skin: the inner face of its 68
// landmarks, grown and kept to skin-coloured pixels (masks/face_masks.h).
#pragma once

#include "core/enumerations.h"

#include <opencv2/core.hpp>

#include <vector>

// The mean correlated colour temperature (XYZtoCorColorTemp) of the skin pixels of the face in
// the 8-bit BGR `image`. With `landmarks` null, the 68 landmarks of `face` are found with a
// FaceAligner on the built-in model in the upright frame of `orientation`; otherwise the given
// ones are used and `face` is not read. NaN when no pixel is skin (fewer than 48 landmarks
// give none). Failures of the aligner (no built-in model) and of the masks' checks pass on.
float computeFaceColorTemperature(const cv::Mat& image, const cv::Rect_<int>& face,
                                  const DeviceOrientation& orientation,
                                  const std::vector<cv::Point_<int>>* landmarks);
