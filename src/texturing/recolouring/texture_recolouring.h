// Template textures moved towards the colours measured on the photo: a colour shift under a
// mask, the eye texture painted with the iris and sclera colours, and a subtype's additional
// textures recoloured with the skin. Colours are cv::Scalar in blue, green, red order.
#pragma once

#include "core/params/recoloring_eyes_parameters.h"

#include <opencv2/core.hpp>

#include <string>
#include <vector>

constexpr int eyeTextureSize = 512;

// Adds shift * mask / 255 to the first three channels of `texture` (CV_8UC3 or CV_8UC4; a
// fourth channel stays), rounded and saturated. `mask` is CV_8UC1 of the texture's size
// (checked first). An empty texture is logged ("Empty texture!") and left.
void recolorTexture(cv::Mat& texture, const cv::Mat& mask, const cv::Scalar& shift);

// Recolours the 512 x 512 CV_8UC3 eye texture (checked) from its reference colours in
// `parameters` to `iris` and `sclera` (a colour with a NaN component shifts nothing), the iris
// shift up to irisMinRadius from the eye centre, the sclera shift from irisMaxRadius, both
// scaled down in dark (pupil) pixels; optionally with an eyelid shadow and a glare spot.
void recolorEyes(cv::Mat& texture, const cv::Scalar& iris, const cv::Scalar& sclera,
                 const RecoloringEyesParameters& parameters);

// For each name: reads "additional_textures"/name/"texture.jpg" under `templateFolder` from the
// resource store and recolours it, as an eye texture with `iris` and `sclera` when the folder
// holds "params.json" (both must then be set), else by `shift` under its "mask.png", raised up
// to twofold where a pixel lies from `referenceColour` in the direction of the shift. Writes
// `outputFolder`/name".jpg"; with no output folder (memory mode) nothing is written. A missing
// or undecodable resource or a failed write fails a check; textures written before stay.
void recolorAdditionalTextures(const std::vector<std::string>& names, const std::string& templateFolder,
                               const std::string& outputFolder, const cv::Scalar& referenceColour,
                               const cv::Scalar& shift, const cv::Scalar* iris, const cv::Scalar* sclera);
