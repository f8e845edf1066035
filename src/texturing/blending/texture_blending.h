// Two-scale blending of a photo texture into a template texture: the fine detail of the
// template, the coarse colour of the photo. The photo-minus-template difference is smoothed by
// a screened Poisson solve at a low working size and added to the template.
#pragma once

#include <opencv2/core.hpp>

#include <functional>
#include <vector>

// Rewrites every pixel of `texture` (CV_8UC3) whose weight in `blendingWeights` (CV_32FC1,
// same size) is below 1 as (template + shift) (1 - w) + texture w, rounded and saturated; the
// others stay. The shift is solved at `size` over the pixels of weight below 1 (after bilinear
// resampling, those that resample to exactly 255 in the mask): drawn to the difference with
// weight w `dataWeight`, to 0 with (1 - w) `screeningWeight`, and kept close to its
// 4-neighbours (and across the wraps). `seamLinks` (null: none) lists per mesh vertex its
// texture positions in `texture` pixels; pixels of one vertex are coupled like neighbours.
// Sizes and types are checked first ("texture.size() == templateTexture.size()", ...).
//
// `blendedRows` (when set) is handed every row of `texture` once, in runs [begin, end), as soon
// as the run holds its final values; no input row is read after it is handed, so the callee may
// change those rows of `texture`, `templateTexture` and `blendingWeights`. Calls run on
// OpenCV's threads, side by side (rows that keep their pixels may be handed while the shift is
// being solved).
using BlendedRows = std::function<void(int, int)>;
void blendTextures(cv::Mat& texture, const cv::Mat& templateTexture, const cv::Mat& blendingWeights, cv::Size size,
                   float dataWeight, float screeningWeight, bool horizontalWrap, bool verticalWrap,
                   const std::vector<std::vector<cv::Point_<double>>>* seamLinks,
                   const BlendedRows& blendedRows = BlendedRows());
