// The texture thread of the animated-face pipeline: photo colours, the template's eyes, the
// rigid pose of the fitted template and the texel-to-face map, ready for the synthesis.
#pragma once

#include "core/geometry/pinhole_camera.h"
#include "core/geometry/pose_rt.h"
#include "core/mesh/mesh.h"
#include "core/params/animated_face_pipeline_parameters.h"

#include <opencv2/core.hpp>

#include <cstddef>
#include <exception>
#include <vector>

namespace korvilan {

// The eye area of the template texture: 512 x 512 at column 0, row 1536.
cv::Rect templateEyeArea();

// In order: the iris and sclera colours of the photo (subtypes 1, 2 and 10, or saveScleraColor
// or saveIrisColor; else they keep the caller's values); for subtypes 1 and 2 the eye area of
// `faceRegionMesh`'s texture recoloured with them (set eyeScleraColor / eyeIrisColor replace
// the measured ones); with `skinMask` (null: not wanted) the skin colour and its mask; the
// pose of `transformedNicpVertices` in `camera` from the template landmarks and `landmarks`
// (pairs with a NaN dropped; kept in photoLandmarks / meshLandmarks); `pixels2faces`, the
// faces covering each texel of initialTextureMask's size. Reads the mesh's faces, texture
// coordinates and texture only, never its vertices. A thread body: what it threw is its
// result (null: success), e.g. "Check failed: findPoseStatus " for a pose that fails.
[[nodiscard]] std::exception_ptr runInitialTransformTexture(
    Mesh& faceRegionMesh, const cv::Mat& initialTextureMask,
    const std::vector<cv::Point3_<float>>& transformedNicpVertices,
    const std::vector<std::vector<size_t>>& templateNicpFaces, const cv::Mat& photo,
    const std::vector<cv::Point_<float>>& landmarks, const PinholeCamera& camera, cv::Scalar_<double>& estimatedSkinColor,
    cv::Mat* skinMask, cv::Scalar_<double>& estimatedIrisColor, cv::Scalar_<double>& estimatedScleraColor,
    std::vector<cv::Point_<float>>& photoLandmarks, std::vector<cv::Point3_<float>>& meshLandmarks, PoseRT& headPose,
    std::vector<std::vector<size_t>>& pixels2faces, const AnimatedFacePipelineParameters& parameters);

}  // namespace korvilan
