// The template's skin moved towards the photo's skin colour, strongest for template colours
// that lie from the template skin colour in the direction of the shift.
#include "pipeline/animated_face/texture/texture_synthesis.h"

#include "core/params/parameter_json.h"
#include "foundation/check.h"
#include "texturing/recolouring/texture_recolouring.h"

#include <algorithm>
#include <cmath>

namespace korvilan {

namespace {

double norm4(const cv::Scalar_<double>& v) { return std::sqrt(v.dot(v)); }

}  // namespace

void recolorTemplateSkin(cv::Mat& texture, const cv::Mat& skinMask, const cv::Scalar_<double>& estimatedSkinColor,
                         const cv::Scalar_<double>& estimatedIrisColor, const cv::Scalar_<double>& estimatedScleraColor,
                         const TexturingParams& texturingParams, const std::string& templatesFolder,
                         const std::string& outputFolder) {
    const cv::Scalar_<double>& templateSkinColor = texturingParams.templateSkinColor;
    if (!isColorSet(templateSkinColor)) {
        return;
    }
    LOG(INFO) << "Recoloring skin...";
    if (skinMask.empty() || cv::countNonZero(skinMask) == 0) {
        LOG(ERROR) << "Empty skin mask!";
        LOG(INFO) << "done.";
        return;
    }
    CHECK(texture.type() == CV_8UC3) << "the template texture must be 8-bit three-channel";
    const cv::Rect rect = texturingParams.mainTextureRect;
    CHECK((rect & cv::Rect(0, 0, texture.cols, texture.rows)) == rect) << "mainTextureRect lies outside the texture";

    const cv::Scalar_<double> shift = estimatedSkinColor - templateSkinColor;
    const cv::Scalar_<double> direction = shift * (1.0 / norm4(shift));
    cv::Mat region = texture(rect);
    cv::Mat recolorMask = cv::Mat::zeros(region.size(), CV_8UC1);
    const float maxDistance = texturingParams.recolorMaxDistance;
    cv::parallel_for_(cv::Range(0, region.rows), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const cv::Vec3b* colours = region.ptr<cv::Vec3b>(y);
            unsigned char* mask = recolorMask.ptr<unsigned char>(y);
            for (int x = 0; x < region.cols; ++x) {
                const cv::Scalar_<double> c(colours[x][0], colours[x][1], colours[x][2], 0.0);
                const cv::Scalar_<double> d = templateSkinColor - c;
                const double distance = norm4(d);
                double cosine = std::max(0.0, (d * (1.0 / distance)).dot(direction));
                if (std::isnan(cosine)) {
                    cosine = 0.0;
                }
                const float value = (1.0f - static_cast<float>(distance) / maxDistance) *
                                    (static_cast<float>(cosine) + 1.0f) * 255.0f;
                mask[x] = cv::saturate_cast<unsigned char>(value);
            }
        }
    });
    recolorTexture(region, recolorMask, shift);
    recolorAdditionalTextures(texturingParams.additionalTextureNames, templatesFolder, outputFolder, templateSkinColor,
                              shift, &estimatedIrisColor, &estimatedScleraColor);
    LOG(INFO) << "done.";
}

}  // namespace korvilan
