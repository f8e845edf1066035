// The template's ambient occlusion on the final texture and, for RGBA templates, the layered
// texture file with the photo texture composited over the template texture.
#pragma once

#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace korvilan {

// Reads templatesFolder/"AO.jpg". With `rgbaTexture`: layers "AO" (0 colour, alpha 255 - AO
// channel 0), "face_skin" (sourceTextures[1], 8-bit BGRA) and "base_skin" (sourceTextures[0])
// go to writeLayeredTexture(outputFolder, tool), then sourceTextures[0] becomes face_skin
// over itself by face_skin's alpha. Then `texture` (which shares sourceTextures[0]'s pixels
// when the driver passes it so) is multiplied by AO / 255. Fails a check on a missing AO
// resource or, with `rgbaTexture`, fewer than two source textures or a face_skin that is not
// 8-bit BGRA of sourceTextures[0]'s size; a size or type mismatch with AO raises OpenCV's
// exception.
void applyTemplateAmbientOcclusion(cv::Mat& texture, std::vector<cv::Mat>& sourceTextures,
                                   const std::string& templatesFolder, const std::string& outputFolder,
                                   bool rgbaTexture, const std::string& tool);

}  // namespace korvilan
