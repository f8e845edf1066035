// Colour temperature of colours and pixels: the black-body colour of a temperature, the
// correlated colour temperature of a CIE XYZ colour, and a white-balance correction of a photo
// driven by the temperature of each of its pixels. Images are BGR.
#pragma once

#include <opencv2/core.hpp>

// The colour of a black body at `kelvin` (clamped to 1000..40000) as (blue, green, red), each
// clamped to 0..1, from a fitted curve in single precision.
cv::Vec<float, 3> ColorTemperatureToRGB(float kelvin);

// The correlated colour temperature in kelvin of a CIE XYZ colour by Robertson's method over
// his 31 isotemperature lines; 6500 for black (every component below 1e-20) and for colours
// that no pair of lines brackets. Never fails.
float XYZtoCorColorTemp(const cv::Vec<float, 3>& xyz);

// Rewrites every pixel of an 8-bit BGR `image` in place: with T the pixel's temperature times
// `factor` and w = ColorTemperatureToRGB(T), each channel x in 0..1 becomes
// x * (k0 + k1 x + (k2 + k3 x) w[c]), rounded half to even and clamped to 0..255. A factor of
// at most 0, exactly 1 or NaN leaves the image alone; any other image type fails a check.
void applyColorTemperatureCorrection(cv::Mat& image, const cv::Vec<float, 4>& coeffs, float factor);
