/*
 * Builds the face texture from a photo by passing one TextureSynthesisState through a fixed chain
 * of stages, after checking the sizes, types and ranges they rely on. Projection gives texels
 * their photo positions, an optional warp moves those positions, and filling samples the photo
 * there. Inpainting then closes the holes, the template skin is recoloured, and the blend writes
 * the result into the template texture. The order is binding, because later stages read masks and
 * buffers that earlier ones wrote.
 */
#include "pipeline/animated_face/texture/texture_synthesis.h"

#include "core/image/parallel_copy.h"
#include "foundation/check.h"
#include "texturing/inpainting/poisson_inpainting.h"

#include <cmath>

namespace korvilan {

namespace {

// Intersecting with the image bounds must give the rectangle back unchanged: (-1, 0, 5, 5) in a 10
// x 10 image becomes (0, 0, 4, 5) and is refused. An all-zero rectangle passes, so a caller that
// needs an area tests for emptiness itself.
bool isInside(const cv::Rect& rect, const cv::Mat& image) {
    return rect.width >= 0 && rect.height >= 0 && (rect & cv::Rect(0, 0, image.cols, image.rows)) == rect;
}

// Everything a stage indexes by is checked here, before the first stage changes anything.
void checkSynthesisInputs(const cv::Mat& texture, const cv::Mat& initialTextureMask, const cv::Mat& photo,
                          const cv::Mat& photoMask, const std::vector<cv::Point_<float>>& landmarks,
                          const std::vector<std::vector<size_t>>& pixels2faces, const TexturingParams& texturingParams) {
    CHECK(texture.type() == CV_8UC3 && !texture.empty()) << "the template texture must be 8-bit three-channel";
    CHECK(initialTextureMask.type() == CV_8UC1 && initialTextureMask.size() == texture.size())
        << "the texture mask must be 8-bit single-channel of the texture's size";
    CHECK(photo.type() == CV_8UC3 && !photo.empty()) << "the photo must be 8-bit three-channel";
    CHECK(photoMask.type() == CV_8UC1 && photoMask.size() == photo.size())
        << "the photo mask must be 8-bit single-channel of the photo's size";
    CHECK_EQ(landmarks.size(), 68u) << "the photo needs 68 landmarks";
    // The image scale, the eye band and the lips all read every landmark: one NaN would
    // silently cost the whole photo texture.
    for (const cv::Point_<float>& landmark : landmarks) {
        CHECK(std::isfinite(landmark.x) && std::isfinite(landmark.y)) << "the photo landmarks must be finite";
    }
    CHECK_EQ(pixels2faces.size(), texture.total()) << "one face list per texel";
    CHECK(!texturingParams.mainTextureRect.empty() && isInside(texturingParams.mainTextureRect, texture))
        << "mainTextureRect lies outside the texture or is empty";
    CHECK(texturingParams.secondaryTextureRect == cv::Rect() || isInside(texturingParams.secondaryTextureRect, texture))
        << "secondaryTextureRect lies outside the texture";
}

}  // namespace

void inpaintPhotoTexture(const cv::Mat& initialTextureMask, TextureSynthesisState& state) {
    LOG(INFO) << "Inpainting...";
    // Filling has already dropped texels without a photo colour to level 0, so they count as holes
    // here. Adding the same holes to projectedMask afterwards lets the blend treat inpainted
    // texels as photo texels.
    const cv::Mat holes = initialTextureMask == 0;
    inpainting2D(state.photoTexture, holes, initialTextureMask.size(), nullptr, 0.0f, cv::Scalar(), false, false);
    state.projectedMask.setTo(255, holes);
    LOG(INFO) << "done.";
}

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
                                   TextureSynthesisState& state) {
    checkSynthesisInputs(texture, initialTextureMask, photo, photoMask, landmarks, pixels2faces, texturingParams);
    // Kept for the check at the end: a create() with a different size or type would move `texture`
    // to a new buffer and leave other holders of the old one without the result.
    const uchar* pixels = texture.data;

    projectTexturePixels(faceRegionMesh, initialTextureMask, pixels2faces, camera, headPose, photoMask, texturingParams,
                         state);
    progress(0.8f);
    // The warp has to run between projection, which produces the positions it moves, and filling,
    // which samples at them and then empties the list.
    if (texturingParams.applyNonRigidTransform) {
        applyNonRigidTransform(camera, headPose, meshLandmarks, photoLandmarks, landmarks, state);
    }
    progress(0.85f);
    fillPhotoTexture(photo, photoMask, landmarks, initialTextureMask, parameters, outputFolder, state);
    // Swapping with an empty temporary gives the memory back; clear() would keep the capacity
    // through the remaining stages.
    std::vector<int>().swap(state.pixelIndex);
    progress(0.87f);
    inpaintPhotoTexture(initialTextureMask, state);
    progress(0.88f);
    recolorTemplateSkin(texture, skinMask, estimatedSkinColor, estimatedIrisColor, estimatedScleraColor,
                        texturingParams, templatesFolder, outputFolder);
    // The copy is taken once the skin has its new colour and before the blend writes into
    // `texture`, so the blend has a base that its own writes do not alter.
    cloneInParallel(texture(texturingParams.mainTextureRect), state.blendBaseTexture);
    blendPhotoTexture(texture, texturingParams, templatesFolder, state);
    // The template texture is shared with the meshes: it is written through, never replaced.
    CHECK(texture.data == pixels);
}

}  // namespace korvilan
