// The photo texture merged into the template texture: multi-scale blending inside the main
// region, the template's own skin kept under its skin blending mask, then the composition.
#include "pipeline/animated_face/texture/texture_synthesis.h"

#include "core/image/parallel_copy.h"
#include "core/params/parameter_json.h"
#include "foundation/check_expanded.h"
#include "foundation/file_system.h"
#include "pipeline/animated_face/texture/blending_weights.h"
#include "texturing/blending/texture_blending.h"
#include "texturing/resources/resource_images.h"

#include <algorithm>
#include <cmath>

namespace korvilan {

namespace {

bool isInside(const cv::Rect& rect, const cv::Mat& image) {
    return (rect & cv::Rect(0, 0, image.cols, image.rows)) == rect;
}

// Where the mask marks the template's own skin, the base leans towards the template and the
// photo's weight shrinks by the same share: rows [begin, end).
void keepTemplateSkin(const cv::Mat& templateRegion, const cv::Mat& templateSkinBlendingMask, cv::Mat& blendingWeights,
                      cv::Mat& blendBaseTexture, int begin, int end) {
    for (int y = begin; y < end; ++y) {
        const unsigned char* mask = templateSkinBlendingMask.ptr<unsigned char>(y);
        const cv::Vec3b* t = templateRegion.ptr<cv::Vec3b>(y);
        float* weights = blendingWeights.ptr<float>(y);
        cv::Vec3b* b = blendBaseTexture.ptr<cv::Vec3b>(y);
        for (int x = 0; x < templateRegion.cols; ++x) {
            const float s = mask[x] / 255.0f;
            if (!(s > 0.0f)) {
                continue;
            }
            const float w = weights[x];
            weights[x] = (1.0f - s) * w;
            const float k = (1.0f - w) * (1.0f - s);
            for (int c = 0; c < 3; ++c) {
                b[x][c] = cv::saturate_cast<unsigned char>((s * t[x][c] + k * b[x][c]) / (s + k));
            }
        }
    }
}

}  // namespace

void blendPhotoTexture(cv::Mat& texture, const TexturingParams& texturingParams, const std::string& templatesFolder,
                       TextureSynthesisState& state) {
    LOG(INFO) << "Blending...";
    CHECK(texture.type() == CV_8UC3) << "the template texture must be 8-bit three-channel";
    CHECK(state.photoTexture.type() == CV_8UC3 && state.photoTexture.size() == texture.size());
    CHECK(state.projectedMask.type() == CV_8UC1 && state.projectedMask.size() == texture.size());
    const cv::Rect rect = texturingParams.mainTextureRect;
    const cv::Rect secondary = texturingParams.secondaryTextureRect;
    CHECK(isInside(rect, texture)) << "mainTextureRect lies outside the texture";
    CHECK(secondary == cv::Rect() || isInside(secondary, texture)) << "secondaryTextureRect lies outside the texture";
    // Without a base of its own the composition reads the template's region in place, each pixel
    // before it is written; a copy is made only for the skin mask to change.
    const bool skinKept = isColorSet(texturingParams.templateSkinColor);
    if (state.blendBaseTexture.empty() && skinKept) {
        cloneInParallel(texture(rect), state.blendBaseTexture);
    }
    const bool ownBase = !state.blendBaseTexture.empty();
    CHECK(!ownBase || (state.blendBaseTexture.type() == CV_8UC3 && state.blendBaseTexture.size() == rect.size()));
    const cv::Mat base = ownBase ? state.blendBaseTexture : texture(rect);

    if (secondary != cv::Rect()) {
        cv::Mat strip = texture(secondary);
        copyInParallel(state.photoTexture(secondary), strip);
    }
    computeBlendingWeights(state.projectedMask(rect), state.blendingWeights, texturingParams.blendingWeightsRadius,
                           false);
    cv::Mat templateSkinBlendingMask;
    if (skinKept) {
        templateSkinBlendingMask = readResourceImage(pathJoin(templatesFolder, "template_skin_blending_mask.jpg"));
        CHECK_EXPANDED(templateSkinBlendingMask.size() == texturingParams.mainTextureRect.size());
        CHECK_EXPANDED(templateSkinBlendingMask.type() == CV_8UC1);
    }

    // The skin mask and the composition, row by row as the blending hands its rows over: each
    // row is still in the cache, and most rows (those the blending keeps) are composed while
    // its shift is being solved.
    cv::Mat photoRegion = state.photoTexture(rect);
    cv::Mat region = texture(rect);
    cv::Mat rgba = texturingParams.rgbaTexture ? cv::Mat::zeros(texture.size(), CV_8UC4) : cv::Mat();
    cv::Mat weights = state.blendingWeights;
    const auto composeRows = [&](int begin, int end) {
        if (skinKept) {
            cv::Mat ownBaseTexture = state.blendBaseTexture;
            keepTemplateSkin(region, templateSkinBlendingMask, weights, ownBaseTexture, begin, end);
        }
        for (int y = begin; y < end; ++y) {
            const cv::Vec3b* photo = photoRegion.ptr<cv::Vec3b>(y);
            const float* w = weights.ptr<float>(y);
            const cv::Vec3b* b = base.ptr<cv::Vec3b>(y);
            cv::Vec3b* out = region.ptr<cv::Vec3b>(y);
            if (texturingParams.rgbaTexture) {
                cv::Vec4b* layer = rgba.ptr<cv::Vec4b>(rect.y + y) + rect.x;
                for (int x = 0; x < rect.width; ++x) {
                    layer[x] = cv::Vec4b(photo[x][0], photo[x][1], photo[x][2],
                                         cv::saturate_cast<unsigned char>(w[x] * 255.0f));
                }
                if (ownBase) std::copy(b, b + rect.width, out);
                continue;
            }
            for (int x = 0; x < rect.width; ++x) {
                const float wx = w[x];
                for (int c = 0; c < 3; ++c) {
                    out[x][c] = cv::saturate_cast<unsigned char>(photo[x][c] * wx + b[x][c] * (1.0f - wx));
                }
            }
        }
    };
    blendTextures(photoRegion, region, weights,
                  cv::Size(texturingParams.blendingLevelSize, texturingParams.blendingLevelSize),
                  texturingParams.blendingWeight, texturingParams.blendingEpsilon, false, false, nullptr, composeRows);

    state.sourceTextures.clear();
    if (texturingParams.rgbaTexture) {
        state.sourceTextures = {texture, rgba};
    } else if (texturingParams.useLodTemplate) {
        state.sourceTextures = {texture};
    }
    LOG(INFO) << "done.";
}

}  // namespace korvilan
