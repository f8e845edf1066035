/*
 * Converts angles and derives a focal length, mixing float and double steps.
 */
#include "foundation/angles.h"

#include "foundation/check.h"

#include <opencv2/core.hpp>

#include <cmath>

float rad2deg(float x) {
    const float scaled = x * 180.0f;
    return static_cast<float>(scaled / CV_PI);
}

float deg2rad(float x) { return static_cast<float>(static_cast<double>(x) * CV_PI / 180.0); }

float fov2focal(float fov, int size) {
    const float theta = static_cast<float>(fov * CV_PI / 180.0);
    // A 90 degree field over 101 pixels gives 100 / (2 * 1), about 50.
    return static_cast<float>((size - 1) / (2.0 * std::tan(theta / 2.0)));
}
