/*
 * Recolours the template's eye texture and paints it into the avatar texture wherever the eye mask
 * is set. The stage first settles the iris and sclera colours in the run, then recolours, then
 * draws, so the drawn eyes and the later model description use the same colours. Drawing fills
 * masked pixels with one base colour and overwrites those near an eye centre with samples from the
 * eye texture. The avatar texture must already have its final layout, as the eye centres are fixed
 * pixel positions.
 */
#include "pipeline/head_pipeline/eye_texture_stage.h"

#include "core/params/recoloring_eyes_parameters.h"
#include "core/params/resource_names.h"
#include "foundation/check.h"
#include "foundation/file_system.h"
#include "texturing/recolouring/texture_recolouring.h"
#include "texturing/resources/resource_images.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace korvilan {

cv::Vec3d sampleBilinear(const cv::Mat& image, float x, float y) {
    CHECK(image.type() == CV_8UC3 && !image.empty());
    // Clamping comes before the conversion to int, so coordinates outside the image repeat its
    // border. In an image 512 wide, x = 600 becomes 511, where both columns are 511 and fx is 0.
    const float cx = std::min(std::max(x, 0.f), static_cast<float>(image.cols - 1));
    const float cy = std::min(std::max(y, 0.f), static_cast<float>(image.rows - 1));
    const int x0 = static_cast<int>(cx), y0 = static_cast<int>(cy);
    const int x1 = std::min(x0 + 1, image.cols - 1), y1 = std::min(y0 + 1, image.rows - 1);
    const double fx = cx - x0, fy = cy - y0;
    const cv::Vec3b &a = image.at<cv::Vec3b>(y0, x0), &b = image.at<cv::Vec3b>(y0, x1);
    const cv::Vec3b &c = image.at<cv::Vec3b>(y1, x0), &d = image.at<cv::Vec3b>(y1, x1);
    cv::Vec3d out;
    for (int k = 0; k < 3; ++k) {
        // Blends along x in both rows, then along y: neighbours 10 and 20 with fx = 0.25 give 12.5
        // for that row.
        out[k] = (a[k] * (1 - fx) + b[k] * fx) * (1 - fy) + (c[k] * (1 - fx) + d[k] * fx) * fy;
    }
    return out;
}

void drawParametricEyes(cv::Mat& texture, const cv::Mat& eyes, const cv::Mat& eyesMask) {
    CHECK_EQ(texture.type(), CV_8UC3);
    CHECK_EQ(eyes.type(), CV_8UC3);
    CHECK(eyes.rows > 131 && eyes.cols > 256) << "the eye texture holds no base pixel";
    CHECK_EQ(eyesMask.depth(), CV_8U);
    const cv::Vec3b base = eyes.at<cv::Vec3b>(131, 256);
    const int channels = eyesMask.channels();
    // The mask and the texture are made to the same size; only their overlap is drawn.
    const int rows = std::min(texture.rows, eyesMask.rows), cols = std::min(texture.cols, eyesMask.cols);
    for (int r = 0; r < rows; ++r) {
        const uchar* m = eyesMask.ptr<uchar>(r);
        cv::Vec3b* t = texture.ptr<cv::Vec3b>(r);
        for (int c = 0; c < cols; ++c) {
            // Only the first channel decides, so the column index is multiplied by the channel
            // count to reach it.
            if (m[c * channels] == 0) continue;
            // Painted before the distance test so that masked pixels beyond kEyeRadius keep the
            // base colour instead of the old texture.
            t[c] = base;
            const float dA = static_cast<float>(std::hypot(double(c - kEyeCentres[0][0]), double(r - kEyeCentres[0][1])));
            const float dB = static_cast<float>(std::hypot(double(c - kEyeCentres[1][0]), double(r - kEyeCentres[1][1])));
            const float d = std::min(dA, dB);
            if (d > kEyeRadius) continue;
            // The centres are about 453 pixels apart, so a pixel at equal distance from both is
            // over 226 pixels away and was already skipped by the radius test.
            const int* centre = dA <= dB ? kEyeCentres[0] : kEyeCentres[1];
            const int dx = c - centre[0], dy = r - centre[1];
            const float s = std::min(std::max((d - 70.f) / 80.f, 0.f), 1.f);
            // k turns an offset in the avatar into an offset in the eye texture. At d = 70 it is
            // 15/7, so dx = 70 reads 150 pixels from the middle of the eye texture; at d = 150 it
            // is 2/3.
            const float k = (1.f - s) * (15.f / 7.f) + s * (2.f / 3.f);
            // The rounded offset plus the integer half size is a whole number, so the sampler
            // returns a single pixel here, and its clamp covers offsets that leave the eye
            // texture.
            const float x = std::nearbyint(dx * k) + eyes.cols / 2;
            const float y = std::nearbyint(dy * k) + eyes.rows / 2;
            const cv::Vec3d v = sampleBilinear(eyes, x, y);
            for (int ch = 0; ch < 3; ++ch) t[c][ch] = cv::saturate_cast<uchar>(std::trunc(v[ch]));
        }
    }
}

namespace {

// One NaN in any of the four channels marks the whole colour as not requested, so it is never
// mixed with the estimate.
bool hasNaN(const cv::Scalar& colour) {
    return std::isnan(colour[0]) || std::isnan(colour[1]) || std::isnan(colour[2]) || std::isnan(colour[3]);
}

// The eye texture as 8-bit BGR whatever it was stored as.
cv::Mat asBgr8(const cv::Mat& image) {
    CHECK_EQ(image.depth(), CV_8U) << "the eye texture must be 8-bit";
    cv::Mat bgr;
    switch (image.channels()) {
        case 1: cv::cvtColor(image, bgr, cv::COLOR_GRAY2BGR); break;
        // Shares the pixels of the argument instead of copying them, unlike the converted cases.
        case 3: bgr = image; break;
        case 4: cv::cvtColor(image, bgr, cv::COLOR_BGRA2BGR); break;
        default: CHECK(false) << "the eye texture has " << image.channels() << " channels";
    }
    return bgr;
}

}  // namespace

void eyeTextureStage(HeadPipelineRun& run) {
    if (!run.parametricEyes) return;
    LOG(INFO) << "Recoloring eyes...";
    cv::Mat eyes = asBgr8(readResourceImage(pathJoin(run.templateFolder, resourceNames::templateEyes)));
    RecoloringEyesParameters parameters{std::string()};
    parameters.addGlare = run.parameters.addGlare;
    parameters.addEyelidShadow = run.parameters.addEyelidShadow;
    // Must precede recolorEyes, which reads both colours from the run; a colour that was not
    // requested leaves the run's value in place.
    if (!hasNaN(run.parameters.eyeScleraColor)) run.scleraColor = run.parameters.eyeScleraColor;
    if (!hasNaN(run.parameters.eyeIrisColor)) run.irisColor = run.parameters.eyeIrisColor;
    recolorEyes(eyes, run.irisColor, run.scleraColor, parameters);
    const cv::Mat eyesMask = readResourceImage(pathJoin(run.templateFolder, resourceNames::templateEyesMask));
    drawParametricEyes(run.mesh.parametrization.texture, eyes, eyesMask);
    LOG(INFO) << "done.";
}

}  // namespace korvilan
