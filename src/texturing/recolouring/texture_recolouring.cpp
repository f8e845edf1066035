/*
 * Recolours 8-bit textures in place by colour shifts. recolorAdditionalTextures drives the work
 * for a list of named textures: one with a params.json goes through recolorEyes, which blends an
 * iris and a sclera shift by the distance from the eye's centre. The others come with a mask,
 * which raiseMask strengthens before recolorTexture adds the shift weighted by it. Results are
 * clamped to 0..255, and a size or type that does not match ends in a failed check.
 */
#include "texturing/recolouring/texture_recolouring.h"

#include "foundation/check.h"
#include "foundation/check_expanded.h"
#include "foundation/file_system.h"
#include "foundation/resources/resource_manager.h"
#include "texturing/resources/resource_images.h"

#include <glog/logging.h>
#include <opencv2/imgcodecs.hpp>

#include <cmath>

namespace {

// NaN gives 0 (the eyelid shadow's 0 / 0 at the eye centre casts no shadow).
float clamp01(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

// One NaN among the four components marks the whole colour as unset; colourShift then returns no
// shift.
bool hasNan(const cv::Scalar& c) {
    return std::isnan(c[0]) || std::isnan(c[1]) || std::isnan(c[2]) || std::isnan(c[3]);
}

// Reference minus measured, for the first three components; 0 for an unset colour.
cv::Vec3d colourShift(const cv::Scalar& reference, const cv::Scalar& measured) {
    if (hasNan(measured)) return {0, 0, 0};
    return {reference[0] - measured[0], reference[1] - measured[1], reference[2] - measured[2]};
}

// The saturation term of the iris: it deepens the weaker channels of a saturated iris and
// lifts those of a grey one; null when it cannot be computed.
bool irisSaturationTerm(const cv::Scalar& iris, cv::Vec3d& term) {
    // Both tests below are written as !(x > 0) so that they also reject a NaN, which reaches `a`
    // through the sum.
    const float m = std::max(std::max(float(iris[0]), float(iris[1])), float(iris[2]));
    if (!(m > 0.0f)) return false;
    const float a = float((iris[0] + iris[1] + iris[2]) / 3.0);
    if (!(a > 0.0f)) return false;
    const float q = m / a - 1.0f;
    // q is 0 for equal channels and 2 when only one is lit; p is -1 at q = 0 and crosses 0 at q =
    // 0.1. Below that the term is negative or zero, which brightens once recolorEyes subtracts it;
    // above it the term darkens. The strongest channel has the ratio 1 and gets no term.
    const float p = float((std::pow(10.0, double(q)) - 1.2589254161136902) / 0.25892541611369024);
    const float d = float(1.0 - 0.7 * iris[2] / double(m));
    for (int k = 0; k < 3; ++k) term[k] = (1.0 - std::pow(iris[k] / double(m), double(p))) * double(d) * iris[k];
    if (std::isnan(term[0]) || std::isnan(term[1]) || std::isnan(term[2])) {
        LOG(ERROR) << "Wrong color shift: " << cv::Scalar(term[0], term[1], term[2], 0)
                   << " computed from color: " << iris;
        return false;
    }
    return true;
}

// Raises the mask up to twofold where the pixel's offset from the reference colour points the
// way of the shift (`direction`, unit length).
void raiseMask(const cv::Mat& texture, cv::Mat& mask, const cv::Scalar& referenceColour, const cv::Scalar& direction) {
    for (int y = 0; y < texture.rows; ++y) {
        const cv::Vec3b* p = texture.ptr<cv::Vec3b>(y);
        uchar* m = mask.ptr<uchar>(y);
        for (int x = 0; x < texture.cols; ++x) {
            const cv::Scalar v(referenceColour[0] - p[x][0], referenceColour[1] - p[x][1], referenceColour[2] - p[x][2],
                               referenceColour[3]);
            // The cosine between the pixel's offset and the shift. A cosine of 0.5 turns a mask
            // value of 100 into 150 and 200 into 255. A pixel with a zero offset gives NaN, fails
            // the comparison and keeps its value.
            const float c = float((v / cv::norm(v)).dot(direction));
            if (c > 0.0f) m[x] = cv::saturate_cast<uchar>((c + 1.0f) * float(m[x]));
        }
    }
}

}  // namespace

void recolorTexture(cv::Mat& texture, const cv::Mat& mask, const cv::Scalar& shift) {
    CHECK(mask.size() == texture.size());
    CHECK_EXPANDED(mask.type() == CV_8UC1);
    CHECK((texture.type() == CV_8UC3) || (texture.type() == CV_8UC4));
    if (texture.empty()) {
        LOG(WARNING) << "Empty texture!";
        return;
    }
    const int channels = texture.channels();
    for (int y = 0; y < texture.rows; ++y) {
        uchar* p = texture.ptr<uchar>(y);
        const uchar* m = mask.ptr<uchar>(y);
        for (int x = 0; x < texture.cols; ++x, p += channels) {
            if (m[x] == 0) continue;
            const float w = float(m[x]) / 255.0f;
            // Texel 100 with a shift of 20 and a mask of 128 becomes 110. Only three channels are
            // touched, so a fourth one is kept.
            for (int c = 0; c < 3; ++c) p[c] = cv::saturate_cast<uchar>(double(p[c]) + shift[c] * double(w));
        }
    }
}

void recolorEyes(cv::Mat& texture, const cv::Scalar& iris, const cv::Scalar& sclera,
                 const RecoloringEyesParameters& parameters) {
    CHECK(texture.cols == eyeTextureSize);
    CHECK(texture.rows == eyeTextureSize);
    CHECK_EXPANDED(texture.type() == CV_8UC3);
    // Shifts are default minus measured and are subtracted below, which carries a texel towards
    // the measured colour: default 100 and measured 130 give -30, and a texel of 90 becomes 120.
    const cv::Vec3d scleraShift = colourShift(parameters.scleraDefaultColor, sclera);
    cv::Vec3d irisShift = colourShift(parameters.irisDefaultColor, iris);
    cv::Vec3d term;
    if (irisSaturationTerm(iris, term)) irisShift += term;

    const cv::Point2f centre = parameters.eyeCenter;
    const float band = parameters.irisMaxRadius - parameters.irisMinRadius;
    for (int y = 0; y < texture.rows; ++y) {
        cv::Vec3b* row = texture.ptr<cv::Vec3b>(y);
        for (int x = 0; x < texture.cols; ++x) {
            cv::Vec3d c(row[x][0], row[x][1], row[x][2]);
            const float dx = float(x) - centre.x, dy = float(y) - centre.y;
            const float r = float(std::sqrt(double(dx) * dx + double(dy) * dy));
            if (!(parameters.ignoreBlackPixels && c[0] == 0 && c[1] == 0 && c[2] == 0)) {
                // 0 up to the inner radius, 1 from the outer one, linear between: with radii of 40
                // and 60, r = 45 takes a quarter of the sclera's shift.
                const float t = clamp01((r - parameters.irisMinRadius) / band);
                const cv::Vec3d shift = irisShift * double(1.0f - t) + scleraShift * double(t);
                // Dark texels get only part of the shift, so a black pupil stays black.
                const double b = std::min(cv::norm(c) / double(parameters.pupilMaxColorValue), 1.0);
                c -= shift * b;
            }
            if (parameters.addEyelidShadow) {
                // Depends on the direction from the centre, not the distance. Straight above it s
                // is 1 and the colour falls to 0.2; level with it s is 1/3 and the factor about
                // 0.73; from a ratio of 0.4 downwards there is no shadow.
                const float s = clamp01((0.4f - (float(y) - centre.y) / r) / 1.2f);
                c *= double(1.0f - 0.8f * s);
            }
            if (parameters.addGlare) {
                const double g = std::hypot(double(x) - 230.0, double(y) - 230.0);
                // White within 5 texels of (230, 230), unchanged from 15 on, half white at 10. It
                // comes after the shadow, so the highlight is not darkened.
                const double l = double(clamp01(float((g - 5.0) / 10.0)));
                c = c * l + cv::Vec3d::all(255.0 * (1.0 - l));
            }
            for (int k = 0; k < 3; ++k) row[x][k] = cv::saturate_cast<uchar>(c[k]);
        }
    }
}

void recolorAdditionalTextures(const std::vector<std::string>& names, const std::string& templateFolder,
                               const std::string& outputFolder, const cv::Scalar& referenceColour,
                               const cv::Scalar& shift, const cv::Scalar* iris, const cv::Scalar* sclera) {
    if (names.empty()) return;
    // A zero shift gives a NaN direction; raiseMask then changes nothing.
    const cv::Scalar direction = shift / cv::norm(shift);
    korvilan::ResourceManager* store = korvilan::ResourceManager::getInstance();
    for (const std::string& name : names) {
        const std::string folder = pathJoin(pathJoin(templateFolder, "additional_textures"), name);
        cv::Mat additionalTexture = readResourceImage(pathJoin(folder, "texture.jpg"));
        std::unique_ptr<korvilan::Resource> params = store->getResource(pathJoin(folder, "params.json"));
        if (params->good()) {
            // The two colours may be null as long as no listed texture has eye parameters.
            CHECK(iris != nullptr && sclera != nullptr) << "an eye texture needs the iris and sclera colours";
            const RecoloringEyesParameters parameters(&params->getStream());
            recolorEyes(additionalTexture, *iris, *sclera, parameters);
        } else {
            cv::Mat additionalTextureMask = readResourceImage(pathJoin(folder, "mask.png"));
            CHECK(additionalTexture.size() == additionalTextureMask.size());
            CHECK_EXPANDED(additionalTexture.type() == CV_8UC3);
            CHECK_EXPANDED(additionalTextureMask.type() == CV_8UC1);
            raiseMask(additionalTexture, additionalTextureMask, referenceColour, direction);
            recolorTexture(additionalTexture, additionalTextureMask, shift);
        }
        // No output folder: the textures stay in memory (pathJoin would give a path at the root).
        if (outputFolder.empty()) continue;
        const std::string path = pathJoin(outputFolder, name + ".jpg");
        CHECK(cv::imwrite(path, additionalTexture)) << "cannot write " << path;
    }
}
