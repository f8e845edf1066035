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
    cv::Mat recolorMask(region.size(), CV_8UC1);
    const float maxDistance = texturingParams.recolorMaxDistance;
    const double t[4] = {templateSkinColor[0], templateSkinColor[1], templateSkinColor[2], templateSkinColor[3]};
    const double u[4] = {direction[0], direction[1], direction[2], direction[3]};
    // The mask and the recolouring of a band of rows in one pass while the band is in cache; each
    // pixel's arithmetic is that of the four-component colour formula, term by term.
    cv::parallel_for_(cv::Range(0, region.rows), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const cv::Vec3b* colours = region.ptr<cv::Vec3b>(y);
            unsigned char* mask = recolorMask.ptr<unsigned char>(y);
            for (int x = 0; x < region.cols; ++x) {
                const double d[4] = {t[0] - colours[x][0], t[1] - colours[x][1], t[2] - colours[x][2], t[3] - 0.0};
                const double distance = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2] + d[3] * d[3]);
                const double inverse = 1.0 / distance;
                const double along =
                    d[0] * inverse * u[0] + d[1] * inverse * u[1] + d[2] * inverse * u[2] + d[3] * inverse * u[3];
                // Not a number (the colour is the template's) counts as 0.
                const double cosine = std::max(0.0, along);
                const float value = (1.0f - static_cast<float>(distance) / maxDistance) *
                                    (static_cast<float>(cosine) + 1.0f) * 255.0f;
                mask[x] = cv::saturate_cast<unsigned char>(value);
            }
        }
        cv::Mat band = region.rowRange(rows.start, rows.end);
        recolorTexture(band, recolorMask.rowRange(rows.start, rows.end), shift);
    }, std::max(1, region.rows / 16));
    recolorAdditionalTextures(texturingParams.additionalTextureNames, templatesFolder, outputFolder, templateSkinColor,
                              shift, &estimatedIrisColor, &estimatedScleraColor);
    LOG(INFO) << "done.";
}

}  // namespace korvilan
