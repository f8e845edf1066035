/*
 * Moves a texture's average colour to a given target and bends the result back towards the byte
 * range, so that fewer highlights and shadows clip. The coefficients are worked out once per
 * channel, then applied to the pixels in place.
 */
#include "avatar/haircuts/haircut_resources.h"

#include "foundation/check_expanded.h"

#include <algorithm>

void recolorHaircut(cv::Mat& texture, const cv::Scalar& color) {
    if (texture.empty()) {
        LOG(WARNING) << "Empty texture!";
        return;
    }
    const int dim = texture.channels();
    CHECK_EQ_EXPANDED(texture.type(), CV_MAKETYPE(CV_8U, dim));
    const int colourChannels = std::min(dim, 3);
    // The squeeze divides by w - 265 and w + 10: a target outside 0..255 has no meaning.
    for (int c = 0; c < colourChannels; ++c) {
        CHECK(color[c] >= 0.0 && color[c] <= 255.0) << "target colour channel " << c << " is " << color[c]
                                                    << ", outside 0..255";
    }

    const cv::Scalar mean = cv::mean(texture);
    double shift[3] = {0, 0, 0};
    float s[3][2], t[3][2];  // per channel, for values above (0) and below (1) the target
    for (int c = 0; c < colourChannels; ++c) {
        shift[c] = color[c] - mean[c];
        const double w = color[c];
        const float bounds[2][2] = {{265.0f, 255.0f}, {-10.0f, 0.0f}};
        for (int side = 0; side < 2; ++side) {
            const float b = bounds[side][0], cc = bounds[side][1];
            // For w = 100 the upper line has slope 155/165 and offset 1000/165, taking 265 to 255;
            // the lower has 100/110 and 1000/110, taking -10 to 0. Both give 100 at 100, so they
            // meet without a step.
            s[c][side] = float((w - cc) / (w - b));
            t[c][side] = float(double(cc - b) * w / (w - b));
        }
    }

    for (int y = 0; y < texture.rows; ++y) {
        uchar* row = texture.ptr<uchar>(y);
        for (int x = 0; x < texture.cols; ++x) {
            uchar* pixel = row + size_t(x) * size_t(dim);
            for (int c = 0; c < colourChannels; ++c) {
                const float a = float(double(float(pixel[c])) + shift[c]);
                const int side = color[c] < double(a) ? 0 : 1;
                const float value = a * s[c][side] + t[c][side];
                // Large shifts still clip: mean 50 and target 100 turn 255 into 305, which the
                // line maps to about 293 and the cast to 255.
                pixel[c] = cv::saturate_cast<uchar>(value);
            }
        }
    }
}
