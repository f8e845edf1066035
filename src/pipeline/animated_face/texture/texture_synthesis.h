// The animated-face texture synthesised from the photo in the template's texture layout and
// merged into the template texture: texels carried onto the face and projected into the photo,
// moved by the landmarks' displacements, sampled, inpainted, the template's skin recoloured
// and the two blended. Stages run in the order below on the caller's thread; their per-texel
// loops are OpenCV parallel loops. synthesizeAnimatedFaceTexture runs them all.
#pragma once

#include "core/geometry/pinhole_camera.h"
#include "core/geometry/pose_rt.h"
#include "core/mesh/mesh.h"
#include "core/params/animated_face_pipeline_parameters.h"
#include "core/params/texturing_params.h"

#include <opencv2/core.hpp>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace korvilan {

// The synthesis's working images; the last four are what the outputs read afterwards.
// Images are of the template texture's size unless stated.
struct TextureSynthesisState {
    std::vector<int> pixelIndex;                     // per texel, row-major: projected point or -1
    std::vector<cv::Point_<float>> projectedPixels;  // per indexed texel: photo position (centres +0.5)
    cv::Mat projectedMask;                           // CV_8UC1: 255 where the texel takes the photo
    cv::Mat photoTexture;                            // CV_8UC3: black where nothing was found
    cv::Mat blendingWeights;                         // CV_32FC1 of mainTextureRect's size
    cv::Mat blendBaseTexture;  // CV_8UC3 of mainTextureRect's size: the template's region after skin recolouring
    cv::Mat lipsMask;          // CV_8UC1, empty unless the lips were measured
    cv::Scalar_<double> estimatedLipsColor;
    cv::Mat eyesTextureMask;              // CV_8UC1: the dilated eye region in texture space
    std::vector<cv::Mat> sourceTextures;  // rgbaTexture: [template, RGBA photo]; useLodTemplate: [template]
};

// "Projecting pixels...": numbers the texels of `initialTextureMask` (levels 0 and 85 left
// out), with withVisibility narrows `photoMask` to the rendered face and keeps the visible
// faces (computeVisibility, one hidden and one visible region kept), carries the texels onto
// `faceRegionMesh` (ComputePixels3dBody) and projects them with camera and headPose into
// state.projectedPixels. Level-170 texels without a surface point drop to 0. `pixels2faces`
// (one list per texel, checked) is emptied.
void projectTexturePixels(const Mesh& faceRegionMesh, cv::Mat& initialTextureMask,
                          std::vector<std::vector<size_t>>& pixels2faces, const PinholeCamera& camera,
                          const PoseRT& headPose, cv::Mat& photoMask, const TexturingParams& texturingParams,
                          TextureSynthesisState& state);

// "Applying non-rigid transform...": moves every projected texel by the inverse-cube
// distance weighted mean of the landmark displacements photoLandmarks - projected
// meshLandmarks (distances floored at 0.2 image scales of `landmarks`, an anchor weight of
// 1 / scale^3 towards no move). Unequal landmark lists fail a check.
void applyNonRigidTransform(const PinholeCamera& camera, const PoseRT& headPose,
                            const std::vector<cv::Point3_<float>>& meshLandmarks,
                            const std::vector<cv::Point_<float>>& photoLandmarks,
                            const std::vector<cv::Point_<float>>& landmarks, TextureSynthesisState& state);

// "Filling texture...": erodes `photoMask` once (3 x 3), samples `photo` bilinearly at each
// projected texel inside the mask into state.photoTexture; a texel that finds no colour leaves
// projectedMask and drops from level 170 to 0. Then the lips mask and colour (withLipsMask,
// a set lipsColor, saveLipsColor or withStrongCartoonishTexture; "lips_mask.png" with
// saveResultFiles and withLipsMask; photoTexture recoloured to a set lipsColor) and with
// withSmoothEyelashesTexture state.eyesTextureMask. Empties state.projectedPixels.
void fillPhotoTexture(const cv::Mat& photo, cv::Mat& photoMask, const std::vector<cv::Point_<float>>& landmarks,
                      cv::Mat& initialTextureMask, const AnimatedFacePipelineParameters& parameters,
                      const std::string& outputFolder, TextureSynthesisState& state);

// "Inpainting...": fills the level-0 texels of state.photoTexture (inpainting2D) and adds
// them to projectedMask.
void inpaintPhotoTexture(const cv::Mat& initialTextureMask, TextureSynthesisState& state);

// "Recoloring skin..." (only with a set templateSkinColor): the mainTextureRect region of
// `texture` shifted towards estimatedSkinColor under a mask of the colours near the template
// skin colour, and the additional textures recoloured (written into outputFolder). An
// all-zero `skinMask` logs "Empty skin mask!" and recolours nothing.
void recolorTemplateSkin(cv::Mat& texture, const cv::Mat& skinMask, const cv::Scalar_<double>& estimatedSkinColor,
                         const cv::Scalar_<double>& estimatedIrisColor, const cv::Scalar_<double>& estimatedScleraColor,
                         const TexturingParams& texturingParams, const std::string& templatesFolder,
                         const std::string& outputFolder);

// "Blending...": the secondaryTextureRect region of photoTexture copied into `texture`, the
// blending weights of projectedMask's main region, blendTextures, the template skin blending
// mask ("template_skin_blending_mask.jpg", with a set templateSkinColor, of the main region's
// size and CV_8UC1: checked), then the main region composed from photoTexture and
// blendBaseTexture (when empty, the main region of `texture` itself, copied into it first only
// with a set templateSkinColor) or, with rgbaTexture,
// the RGBA photo texture in state.sourceTextures. `texture` is written in place.
void blendPhotoTexture(cv::Mat& texture, const TexturingParams& texturingParams, const std::string& templatesFolder,
                       TextureSynthesisState& state);

// All of the above in order, with progress 0.8, 0.85, 0.87 and 0.88; state.pixelIndex is
// released once the filling no longer needs it. `texture` is the
// template texture (CV_8UC3, shared with `faceRegionMesh`), written in place and never
// reallocated. Checked first: a CV_8UC3 photo, a CV_8UC1 photoMask of its size, 68 landmarks,
// an initialTextureMask (CV_8UC1) of the texture's size, mainTextureRect and a non-zero
// secondaryTextureRect inside the texture.
void synthesizeAnimatedFaceTexture(cv::Mat& texture, const Mesh& faceRegionMesh, cv::Mat& initialTextureMask,
                                   std::vector<std::vector<size_t>>& pixels2faces, const PoseRT& headPose,
                                   const std::vector<cv::Point_<float>>& photoLandmarks,
                                   const std::vector<cv::Point3_<float>>& meshLandmarks, const cv::Mat& skinMask,
                                   const cv::Scalar_<double>& estimatedSkinColor,
                                   const cv::Scalar_<double>& estimatedIrisColor,
                                   const cv::Scalar_<double>& estimatedScleraColor, const cv::Mat& photo,
                                   cv::Mat& photoMask, const std::vector<cv::Point_<float>>& landmarks,
                                   const PinholeCamera& camera, const AnimatedFacePipelineParameters& parameters,
                                   const TexturingParams& texturingParams, const std::string& templatesFolder,
                                   const std::string& outputFolder, const std::function<void(float)>& progress,
                                   TextureSynthesisState& state);

}  // namespace korvilan
