/*
 * Runs the photo colours, eye recolouring, head pose and texel map in sequence inside one try
 * block, so the first throw skips the later steps and becomes the return value. Outputs written
 * before a throw keep their new values. The eye colours pass through the caller's references into
 * the recolouring, which paints the mesh's own texture.
 */
#include "pipeline/animated_face/texture/initial_transform_texture.h"

#include "core/geometry/find_pose.h"
#include "core/params/recoloring_eyes_parameters.h"
#include "fitting/landmarks/template_landmarks.h"
#include "core/params/parameter_json.h"
#include "foundation/check.h"
#include "texturing/colours/colour_estimation.h"
#include "texturing/recolouring/texture_recolouring.h"
#include "texturing/transfer/texture_transfer.h"

#include <cmath>

namespace korvilan {

namespace {

// Gates both the measuring and the recolouring, so a subtype added here has its colours measured
// before they are used.
bool isStyledSubtype(AnimatedFacePipelineSubtype subtype) {
    return subtype == ANIMATED_FACE_PIPELINE_SUBTYPE_KORVILAN_LEGACY_STYLED ||
           subtype == ANIMATED_FACE_PIPELINE_SUBTYPE_MORRA_LEGACY_STYLED;
}

void recolorTemplateEyes(cv::Mat& texture, cv::Scalar_<double>& iris, cv::Scalar_<double>& sclera,
                         const AnimatedFacePipelineParameters& parameters) {
    LOG(INFO) << "Recoloring eyes...";
    const cv::Rect eyeArea = templateEyeArea();
    // The intersection equals the area only when the texture holds all of it: a 1024 x 1024
    // texture ends above row 1536, the intersection is empty and the check fails.
    CHECK((eyeArea & cv::Rect(0, 0, texture.cols, texture.rows)) == eyeArea)
        << "the eye area lies outside the " << texture.cols << " x " << texture.rows << " template texture";
    // A view sharing the texture's pixels, not a copy, so painting in place changes the texture
    // itself.
    cv::Mat eyes = texture(eyeArea);
    RecoloringEyesParameters recoloring{std::string()};
    recoloring.addGlare = parameters.addGlare;
    recoloring.addEyelidShadow = parameters.addEyelidShadow;
    // Both colours are references to the caller's estimates, so an override also replaces the
    // measured value the caller sees.
    if (isColorSet(parameters.eyeScleraColor)) {
        sclera = parameters.eyeScleraColor;
    }
    if (isColorSet(parameters.eyeIrisColor)) {
        iris = parameters.eyeIrisColor;
    }
    recolorEyes(eyes, iris, sclera, recoloring);
    LOG(INFO) << "done.";
}

}  // namespace

cv::Rect templateEyeArea() { return cv::Rect(0, 1536, eyeTextureSize, eyeTextureSize); }

std::exception_ptr runInitialTransformTexture(
    Mesh& faceRegionMesh, const cv::Mat& initialTextureMask,
    const std::vector<cv::Point3_<float>>& transformedNicpVertices,
    const std::vector<std::vector<size_t>>& templateNicpFaces, const cv::Mat& photo,
    const std::vector<cv::Point_<float>>& landmarks, const PinholeCamera& camera, cv::Scalar_<double>& estimatedSkinColor,
    cv::Mat* skinMask, cv::Scalar_<double>& estimatedIrisColor, cv::Scalar_<double>& estimatedScleraColor,
    std::vector<cv::Point_<float>>& photoLandmarks, std::vector<cv::Point3_<float>>& meshLandmarks, PoseRT& headPose,
    std::vector<std::vector<size_t>>& pixels2faces, const AnimatedFacePipelineParameters& parameters) {
    try {
        const AnimatedFacePipelineSubtype subtype = parameters.pipelineSubtype;
        if (isStyledSubtype(subtype) || subtype == ANIMATED_FACE_PIPELINE_SUBTYPE_ORUK_MALE_V1 ||
            parameters.saveScleraColor || parameters.saveIrisColor) {
            computeEyeColors(photo, landmarks, &estimatedIrisColor, &estimatedScleraColor);
        }
        if (isStyledSubtype(subtype)) {
            recolorTemplateEyes(faceRegionMesh.parametrization.texture, estimatedIrisColor, estimatedScleraColor,
                                parameters);
        }
        if (skinMask != nullptr) {
            estimatedSkinColor = computeSkinColor(photo, &landmarks, *skinMask);
        }

        LOG(INFO) << "Computing rigid pose...";
        // A copy, because the cleaning below shortens the list; afterwards an index into
        // photoLandmarks need not match one into landmarks.
        photoLandmarks = landmarks;
        mesh2landmarks_new(transformedNicpVertices, templateNicpFaces, meshLandmarks, false, false);
        cleanLandmarks(photoLandmarks, meshLandmarks);
        const bool findPoseStatus = findPose(meshLandmarks, photoLandmarks, camera, headPose, 10.0f);
        // The variable's name is part of the failure text.
        CHECK(findPoseStatus);
        LOG(INFO) << "done.";

        // Only the mask's size matters here, not its pixels.
        computePixels2faces(faceRegionMesh, initialTextureMask.size(), pixels2faces, 0);
    } catch (...) {
        // The pointer keeps the exception alive beyond this handler, so another thread can rethrow
        // it.
        return std::current_exception();
    }
    return nullptr;
}

}  // namespace korvilan
