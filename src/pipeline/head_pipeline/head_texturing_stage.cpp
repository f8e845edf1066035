#include "pipeline/head_pipeline/head_texturing_stage.h"

#include "core/params/resource_names.h"
#include "fitting/alignment/similarity_alignment.h"
#include "fitting/deformation/mesh_regularization.h"
#include "foundation/check.h"
#include "foundation/file_system.h"
#include "texturing/blending/texture_blending.h"
#include "texturing/recolouring/texture_recolouring.h"
#include "texturing/resources/resource_images.h"
#include "texturing/transfer/texture_transfer.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace korvilan {

cv::Mat skinRecolouringWeights(const cv::Mat& texture, const cv::Mat& templateMask, const cv::Scalar& templateSkinColor,
                               const cv::Scalar& shift) {
    CHECK_EQ(texture.type(), CV_8UC3);
    CHECK(templateMask.depth() == CV_8U && templateMask.size() == texture.size())
        << "the template mask must be 8-bit and of the texture's size";
    const double norm = cv::norm(shift);
    const cv::Scalar u = shift / norm;
    const int maskChannels = templateMask.channels();
    cv::Mat weights(texture.size(), CV_8UC1, cv::Scalar(0));
    for (int r = 0; r < texture.rows; ++r) {
        const cv::Vec3b* t = texture.ptr<cv::Vec3b>(r);
        const uchar* m = templateMask.ptr<uchar>(r);
        uchar* w = weights.ptr<uchar>(r);
        for (int c = 0; c < texture.cols; ++c) {
            if (m[c * maskChannels] == 85) continue;
            const cv::Scalar d = templateSkinColor - cv::Scalar(t[c][0], t[c][1], t[c][2], 0);
            const double dist = cv::norm(d);
            double cosine = d.dot(u) / dist;
            cosine = std::isnan(cosine) ? 0.0 : std::max(cosine, 0.0);
            const float value =
                (static_cast<float>(cosine) + 1.f) * 255.f * (static_cast<float>(dist) / -200.f + 1.f);
            w[c] = cv::saturate_cast<uchar>(value);
        }
    }
    return weights;
}

std::vector<std::vector<cv::Point_<double>>> perVertexTextureCoordinates(const korvilan::Mesh& mesh,
                                                                         const std::vector<size_t>& reindexation) {
    const auto& uv = mesh.parametrization.uvMapping;
    CHECK_EQ(uv.size(), mesh.faces.size());
    std::vector<std::vector<cv::Point_<double>>> lists(mesh.vertices.size());
    for (size_t f = 0; f < mesh.faces.size(); ++f) {
        CHECK_EQ(uv[f].size(), mesh.faces[f].size());
        for (size_t k = 0; k < mesh.faces[f].size(); ++k) {
            size_t v = mesh.faces[f][k];
            if (!reindexation.empty()) {
                CHECK_LT(v, reindexation.size());
                v = reindexation[v];
            }
            CHECK_LT(v, lists.size());
            std::vector<cv::Point_<double>>& list = lists[v];
            if (std::find(list.begin(), list.end(), uv[f][k]) == list.end()) list.push_back(uv[f][k]);
        }
    }
    return lists;
}

namespace {

cv::Mat templateImage(const HeadPipelineRun& run, const char* name) {
    return readResourceImage(pathJoin(run.templateFolder, name));
}

// Blends the recoloured template's skin into the photo texture under the subtype's mask.
void blendSkin(HeadPipelineRun& run, HeadPipelineFinishState& state, cv::Mat& recoloredTemplateTexture) {
    const HeadPipelineInternalParameters& ip = run.internalParameters;
    cv::Mat& texture = state.alignedTemplateMesh.parametrization.texture;
    cv::Mat templateSkinBlendingMask = templateImage(run, resourceNames::templateSkinBlendingMask);
    CHECK(texture.size() == recoloredTemplateTexture.size());
    CHECK(templateSkinBlendingMask.size() == recoloredTemplateTexture.size());
    CHECK_EQ(templateSkinBlendingMask.type(), CV_8UC1);
    if (ip.invertSkinBlendingMask) {
        cv::bitwise_not(templateSkinBlendingMask, templateSkinBlendingMask);
        std::swap(recoloredTemplateTexture, texture);
    }
    cv::Mat weights;
    templateSkinBlendingMask.convertTo(weights, CV_32F, 1.0 / 255);
    std::vector<std::vector<cv::Point_<double>>> seamLinks;
    if (ip.blendPerVertexUv) seamLinks = perVertexTextureCoordinates(state.alignedTemplateMesh, state.reindexation);
    blendTextures(texture, recoloredTemplateTexture, weights, ip.skinBlendingSize, ip.skinBlendingFirstWeight,
                  ip.skinBlendingSecondWeight, ip.skinBlendingFirstSwitch, ip.skinBlendingSecondSwitch,
                  ip.blendPerVertexUv ? &seamLinks : nullptr);
}

}  // namespace

void textureHeadTemplateStage(HeadPipelineRun& run, HeadPipelineFinishState& state) {
    const HeadPipelineInternalParameters& ip = run.internalParameters;
    Mesh& fitted = state.alignedTemplateMesh;
    if (run.generatedHaircutRequested) state.fittedVertices = fitted.vertices;
    run.report(0.66f);
    LOG(INFO) << "Transfer texture...";
    const cv::Mat templateMask = templateImage(run, resourceNames::templateMask);
    const cv::Mat ambientOcclusion = templateImage(run, resourceNames::templateAmbientOcclusion);
    run.report(0.67f);

    cv::Mat recoloredTemplateTexture;
    if (ip.recolorTemplateSkin) {
        const cv::Scalar shift = run.skinColor - ip.templateSkinColor;
        cv::Mat& texture = fitted.parametrization.texture;  // recoloured in place
        recolorTexture(texture, skinRecolouringWeights(texture, templateMask, ip.templateSkinColor, shift), shift);
        recoloredTemplateTexture = texture.clone();
        // A run without files hands the empty folder on, whatever the caller's string holds.
        recolorAdditionalTextures(ip.additionalTextureNames, run.templateFolder,
                                  run.writeFiles ? run.outputFolder : std::string(), ip.templateSkinColor, shift,
                                  &run.irisColor, &run.scleraColor);
    }
    run.report(0.68f);

    cv::Mat sampled;
    transferTexture(run.mesh, templateMask, fitted, sampled, &run.textureRectangle);
    run.report(0.7f);

    if (ip.recolorTemplateSkin) blendSkin(run, state, recoloredTemplateTexture);
    run.report(0.71f);

    cv::Mat& texture = fitted.parametrization.texture;
    CHECK(ambientOcclusion.size() == texture.size() && ambientOcclusion.type() == texture.type())
        << "AO.jpg must match the template texture";
    texture = texture.mul(ambientOcclusion, 1.0 / 255);

    fitted.swap(run.mesh);
    fitted.clear();
    LOG(INFO) << "done.";
}

void regularizeHeadStage(HeadPipelineRun& run, HeadPipelineFinishState& state) {
    const HeadPipelineInternalParameters& ip = run.internalParameters;
    Mesh& mesh = run.mesh;
    LOG(INFO) << "Regularizing mesh...";
    double scale = 1.0;
    PoseRT pose;
    computePoseAndScale(mesh.vertices, state.initialTemplateVertices, scale, pose);
    applyTransform(mesh.vertices, static_cast<float>(scale), ip.templatePose * pose);
    if (ip.templateScale != 1.f) {
        for (cv::Point3_<float>& v : mesh.vertices) v *= ip.templateScale;
    }
    if (run.parameters.allowModifyNeck) {
        for (float& w : mesh.verticesWeights) w = w < 0.f ? 0.f : w;
    }
    regularizeMesh(state.initialTemplateVertices, mesh.vertices, mesh.verticesWeights, mesh.faces, ALIGN_NONE, 1e-6f,
                   ip.regularizationWeldDistance, ip.regularizationWeight);
    LOG(INFO) << "done.";
    if (ip.weldDuplicateVertices) {
        CHECK(mesh.vertices.size() == state.reindexation.size());
        for (size_t i = 0; i < mesh.vertices.size(); ++i) mesh.vertices[i] = mesh.vertices[state.reindexation[i]];
    }
}

}  // namespace korvilan
