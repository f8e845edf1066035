/*
 * Finishes the synthesised texture and writes the results. The first entry point can move the
 * textures to another layout, then makes the cartoonish variant, applies ambient occlusion, stamps
 * watermarks, resizes and saves, in that order, because each step works on the pixels the previous
 * one left. The mesh texture and sourceTextures[0] share their pixels until a resize gives the
 * mesh texture a new buffer. The second entry point takes landmarks from the final mesh and only
 * then swaps in the level-of-detail mesh.
 */
#include "pipeline/animated_face/outputs/texture_outputs.h"

#include "core/params/resource_names.h"
#include "fitting/landmarks/template_landmarks.h"
#include "foundation/check_expanded.h"
#include "foundation/file_system.h"
#include "pipeline/animated_face/outputs/ambient_occlusion_stage.h"
#include "pipeline/animated_face/outputs/cartoonish_texture.h"
#include "pipeline/animated_face/outputs/multi_texture_transfer.h"
#include "pipeline/animated_face/outputs/watermark_stamping.h"
#include "texturing/colours/colour_estimation.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace korvilan {
namespace {

// The median filter needs an odd aperture, and one above 5 works on 8-bit images only.
constexpr int kEyelashMedianAperture = 11;

// The textures move onto the transfer template's layout, over a skin-coloured background.
void transferToLodLayout(Mesh& mesh, std::vector<cv::Mat>& sourceTextures, const cv::Scalar_<double>& skinColor,
                         const std::string& templatesFolder) {
    if (sourceTextures.empty()) return;
    // Every transferred texture gets the size of the mesh texture, as the transfer demands one
    // common size for its outputs.
    const cv::Size size = mesh.parametrization.texture.size();
    std::vector<cv::Mat> transferredTextures;
    // Each background is an own buffer of its source's type, as the transfer checks. A
    // four-channel texture takes its fourth value from the colour's fourth component.
    for (const cv::Mat& source : sourceTextures)
        transferredTextures.emplace_back(size, source.type(), cv::Scalar(skinColor));
    transferTextureForTavrel(mesh, sourceTextures, transferredTextures, templatesFolder);
    for (size_t k = 0; k < sourceTextures.size(); ++k) sourceTextures[k] = transferredTextures[k];
    // Assigning a cv::Mat shares its pixels, so the mesh texture and sourceTextures[0] are one
    // image again, as the later steps expect.
    mesh.parametrization.texture = sourceTextures[0];
}

// The texture is a reference to the mesh's own header, so a resize here also changes what the mesh
// carries on, even when no files are saved.
void saveTextures(cv::Mat& texture, const cv::Mat& eyesTextureMask, const std::string& outputFolder,
                  const AnimatedFacePipelineParameters& parameters, const TexturingParams& texturingParams) {
    LOG(INFO) << "Saving texture...";
    const cv::Size bodyTextureSize = texturingParams.outputTextureSize;
    // A second header: resizing it leaves the caller's mask untouched.
    cv::Mat eyesMask = eyesTextureMask;
    if (bodyTextureSize.width > 0 && bodyTextureSize.height > 0) {
        // The eye mask follows the texture, so the smoothed eyelashes land where the eyes are.
        if (!eyesMask.empty() && eyesMask.size() == texture.size())
            cv::resize(eyesMask, eyesMask, bodyTextureSize, 0, 0, cv::INTER_NEAREST);
        // The texture is resized after the mask, since the mask is compared with the texture's old
        // size.
        cv::resize(texture, texture, bodyTextureSize, 0, 0, cv::INTER_CUBIC);
    }
    if (parameters.saveResultFiles) {
        cv::imwrite(pathJoin(outputFolder, texturingParams.textureFilename), texture);
        if (parameters.withSmoothEyelashesTexture) {
            CHECK_EXPANDED(eyesMask.type() == CV_8UC1);
            // Catches a mask that did not match the texture before the resize and was therefore
            // left at its own size.
            CHECK(eyesMask.size() == texture.size());
            cv::Mat smooth;
            cv::medianBlur(texture, smooth, kEyelashMedianAperture);
            // The whole texture was smoothed; copying the original back where the mask is 0 leaves
            // the smoothing only where it is nonzero.
            texture.copyTo(smooth, eyesMask == 0);
            cv::imwrite(pathJoin(outputFolder, resourceNames::smoothEyelashesTexture), smooth);
        }
    }
    LOG(INFO) << "done.";
}

}  // namespace

void runTextureVariantsAndOutputs(Mesh& mesh, std::vector<cv::Mat>& sourceTextures, const cv::Mat& lipsMask,
                                  const cv::Mat& eyesTextureMask, const cv::Scalar_<double>& estimatedSkinColor,
                                  const cv::Scalar_<double>& estimatedLipsColor,
                                  const cv::Scalar_<double>& estimatedIrisColor,
                                  const cv::Scalar_<double>& estimatedScleraColor, const cv::Mat& photo,
                                  const std::vector<cv::Point_<float>>& landmarks, const std::string& templatesFolder,
                                  const std::string& outputFolder, Json::Value& json,
                                  const AnimatedFacePipelineParameters& parameters,
                                  const TexturingParams& texturingParams, const std::function<void(float)>& progress) {
    if (texturingParams.useLodTemplate) transferToLodLayout(mesh, sourceTextures, estimatedSkinColor, templatesFolder);
    cv::Mat& texture = mesh.parametrization.texture;

    // Made before ambient occlusion and watermarks, so the image it starts from has neither of
    // these.
    if (parameters.withStrongCartoonishTexture && parameters.saveResultFiles) {
        const cv::Mat cartoonish =
            makeStrongCartoonishTexture(texture, lipsMask, texturingParams.mainTextureRect, estimatedSkinColor,
                                        estimatedLipsColor, photo, landmarks, templatesFolder);
        cv::imwrite(pathJoin(outputFolder, resourceNames::cartoonishTexture), cartoonish);
    }
    if (texturingParams.applyAmbientOcclusion)
        applyTemplateAmbientOcclusion(texture, sourceTextures, templatesFolder, outputFolder,
                                      texturingParams.rgbaTexture, texturingParams.layeredTextureTool);
    progress(0.97f);

    // Stamped before saveTextures, so a resize scales the watermarks together with the texture,
    // and the smoothed variant contains them too.
    if (parameters.withWatermarks) stampWatermarks(texture, templatesFolder, parameters.watermarks);
    saveTextures(texture, eyesTextureMask, outputFolder, parameters, texturingParams);
    progress(0.98f);

    // The colours go into the JSON object whether or not result files are saved.
    if (parameters.saveIrisColor) saveColor8UC3(json["eye_iris_color"], estimatedIrisColor);
    if (parameters.saveScleraColor) saveColor8UC3(json["eye_sclera_color"], estimatedScleraColor);
    if (parameters.saveSkinColor) saveColor8UC3(json["skin_color"], estimatedSkinColor);
    if (parameters.withLipsMask || parameters.saveLipsColor) saveColor8UC3(json["lips_color"], estimatedLipsColor);
}

void runLandmarksAndLevelOfDetail(Mesh& mesh, Mesh& lodMesh, Json::Value& json,
                                  const AnimatedFacePipelineParameters& parameters,
                                  const TexturingParams& texturingParams, const std::function<void(float)>& progress) {
    // Landmarks come first because after the swap below `mesh` holds the level-of-detail geometry.
    if (parameters.saveFacialLandmarks68) {
        std::vector<cv::Point3_<float>> landmarks;
        mesh2landmarks_new(mesh.vertices, mesh.faces, landmarks, true, true);
        saveFacialLandmarks(json, landmarks);
    }
    if (texturingParams.useLodTemplate) {
        lodMesh.parametrization.texture = mesh.parametrization.texture;
        // Afterwards `mesh` is the level-of-detail mesh with the finished texture, and `lodMesh`
        // keeps the full one.
        mesh.swap(lodMesh);
    }
    progress(0.99f);
}

}  // namespace korvilan
