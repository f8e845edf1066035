// The last stages of the animated-face pipeline after the texture synthesis: the move onto the
// multi-texture layout, the stylised texture, ambient occlusion with the layered file,
// watermarks, the texture files, the measured colours into the JSON object; then, after the
// driver has joined the final mesh thread, the landmarks and the level-of-detail exchange.
#pragma once

#include "core/mesh/mesh.h"
#include "core/params/animated_face_pipeline_parameters.h"
#include "core/params/texturing_params.h"

#include <json/value.h>
#include <opencv2/core.hpp>

#include <functional>
#include <string>
#include <vector>

namespace korvilan {

// Up to the colours (reports 0.97 and 0.98). Reads `mesh`'s faces, texture coordinates and
// vertex count (the transfer, with useLodTemplate) and writes only mesh.parametrization.texture,
// which must share sourceTextures[0]'s pixels. `sourceTextures`: [0] the template texture as
// synthesised, [1] the RGBA photo texture (rgbaTexture). `lipsMask` and `eyesTextureMask`
// (CV_8UC1) have the synthesised texture's size; the eye mask is resized with the texture when
// outputTextureSize resizes it. Files go to `outputFolder` (must exist) with saveResultFiles:
// textureFilename, "smooth_eyelashes_texture.jpg", "cartoonish_texture.jpg", and with
// applyAmbientOcclusion and rgbaTexture "texture_layers.psd" through texturingParams'
// layeredTextureTool. JSON keys: "eye_iris_color", "eye_sclera_color", "skin_color",
// "lips_color" by their switches. Failures throw (failed checks, OpenCV exceptions).
void runTextureVariantsAndOutputs(Mesh& mesh, std::vector<cv::Mat>& sourceTextures, const cv::Mat& lipsMask,
                                  const cv::Mat& eyesTextureMask, const cv::Scalar_<double>& estimatedSkinColor,
                                  const cv::Scalar_<double>& estimatedLipsColor,
                                  const cv::Scalar_<double>& estimatedIrisColor,
                                  const cv::Scalar_<double>& estimatedScleraColor, const cv::Mat& photo,
                                  const std::vector<cv::Point_<float>>& landmarks, const std::string& templatesFolder,
                                  const std::string& outputFolder, Json::Value& json,
                                  const AnimatedFacePipelineParameters& parameters,
                                  const TexturingParams& texturingParams, const std::function<void(float)>& progress);

// After the final mesh thread: "facial_landmarks_68" of the final mesh (saveFacialLandmarks68;
// a landmark count other than 68 fails "facialLandmarks.size() == 68"), then with
// useLodTemplate `lodMesh` gets the texture (shared) and exchanges contents with `mesh`.
// Reports 0.99.
void runLandmarksAndLevelOfDetail(Mesh& mesh, Mesh& lodMesh, Json::Value& json,
                                  const AnimatedFacePipelineParameters& parameters,
                                  const TexturingParams& texturingParams, const std::function<void(float)>& progress);

}  // namespace korvilan
