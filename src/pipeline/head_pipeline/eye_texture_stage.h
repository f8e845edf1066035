// Parametric eyes: the template's eye texture, recoloured with the iris and sclera colours,
// drawn magnified into the two eye openings of the avatar texture.
#pragma once

#include "pipeline/head_pipeline/head_pipeline_run.h"

#include <opencv2/core.hpp>

namespace korvilan {

// The eye centres in the avatar texture (column, row), the radius resampled around them, and
// the magnification: 15/7 up to 70 pixels, falling off linearly over 80 pixels to 2/3.
constexpr int kEyeCentres[2][2] = {{1724, 1505}, {1375, 1794}};
constexpr float kEyeRadius = 150.f;

// Bilinear sample of an 8-bit 3-channel image at (x, y) (pixel centres at integers), the
// border replicated: only pixels of the image are read.
cv::Vec3d sampleBilinear(const cv::Mat& image, float x, float y);

// Every pixel under a non-zero first byte of `eyesMask` that lies inside `texture` (CV_8UC3)
// first takes the eye texture's colour at row 131, column 256; within kEyeRadius of the nearer
// centre (ties to the first) it then takes the magnified eye texture, sampled bilinearly and
// truncated. `eyes` is CV_8UC3 and holds that base pixel; `eyesMask` is 8-bit (both checked).
void drawParametricEyes(cv::Mat& texture, const cv::Mat& eyes, const cv::Mat& eyesMask);

// When run.parametricEyes is set: "template_eyes.png" (as 8-bit BGR) recoloured with the
// run's colours (requested ones without NaN replace the estimates in the run, so the model
// description reports them) and drawn through "template_eyes_mask.png".
void eyeTextureStage(HeadPipelineRun& run);

}  // namespace korvilan
