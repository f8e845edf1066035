// Skin, iris and sclera colours measured on the photo (8-bit BGR), and their JSON form.
// Colours are cv::Scalar in blue, green, red order with a fourth component of 0.
#pragma once

#include <json/value.h>
#include <opencv2/core.hpp>

#include <vector>

// `mask` becomes the CV_8UC1 skin mask of `image` (CV_8UC3, checked): 255 where (Cr, Cb) of
// its YCrCb value lies in a fixed ellipse around Cb 113, Cr 155.
void computeSkinMask(const cv::Mat& image, cv::Mat& mask);

// A robust skin colour: the mean under the skin mask refined by up to 10 Weiszfeld passes
// towards the geometric median, pixels within 5 of the estimate left out. With `landmarks`
// (68-point layout; null: the whole photo) the mask is the skin inside the dilated inner face,
// or their union when that intersection holds 99 pixels or fewer. `mask` gets the mask used;
// an empty one gives (0, 0, 0, 0).
cv::Scalar computeSkinColor(const cv::Mat& image, const std::vector<cv::Point_<float>>* landmarks, cv::Mat& mask);

// From the two eyes of the 68 `landmarks` (36..41, 42..47): the sclera colour (null: not
// wanted) as the mean of the brightest 5 % of the eye corners by 3 blue + green + red, the
// iris colour (null: not wanted) as the mean of the middle band (40 % to 60 %) of the eye's
// middle by brightness. Too few pixels give NaN components. Fewer than 48 landmarks fail a check.
void computeEyeColors(const cv::Mat& image, const std::vector<cv::Point_<float>>& landmarks, cv::Scalar* iris,
                      cv::Scalar* sclera);

// `value` becomes {"blue", "green", "red"}: the first three components rounded and saturated to
// 0..255 (NaN as 0).
void saveColor8UC3(Json::Value& value, const cv::Scalar& color);
