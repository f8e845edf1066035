// The earlier landmark network's point-set helpers: similarity fit, warp, point transform,
// heat map and similarity inverse, on plain float arrays.
#include "face/landmarks/dan_inference.h"

#include "foundation/check.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

namespace korvilan {

void get_affine_trans(float* transform, const float* source, const float* target, unsigned long n) {
    float sfx = 0, sfy = 0, stx = 0, sty = 0;
    for (unsigned long k = 0; k < n; ++k) {
        sfx += source[2 * k];
        sfy += source[2 * k + 1];
        stx += target[2 * k];
        sty += target[2 * k + 1];
    }
    const float inv = 1.0f / static_cast<float>(n);
    const float mfx = sfx * inv, mfy = sfy * inv, mtx = stx * inv, mty = sty * inv;
    double ss = 0, dot = 0, cross = 0;
    for (unsigned long k = 0; k < n; ++k) {
        const float fx = source[2 * k] - mfx, fy = source[2 * k + 1] - mfy;
        const float tx = target[2 * k] - mtx, ty = target[2 * k + 1] - mty;
        ss += fx * fx + fy * fy;
        dot += fx * tx + fy * ty;
        cross += fx * ty - fy * tx;
    }
    const double a = dot / ss, b = cross / ss;
    const double tx = mtx - (a * mfx - b * mfy);
    const double ty = mty - (a * mfy + b * mfx);
    transform[0] = static_cast<float>(a);
    transform[1] = static_cast<float>(-b);
    transform[2] = static_cast<float>(b);
    transform[3] = static_cast<float>(a);
    transform[4] = static_cast<float>(tx);
    transform[5] = static_cast<float>(ty);
}

namespace {

// Into [0, upper]; NaN goes to 0, so no position can leave the image.
float clampPosition(float v, float upper) {
    if (!(v > 0)) return 0;
    return v > upper ? upper : v;
}

}  // namespace

void warp_affine(const cv::Mat& image, float* output, int size, const float* t) {
    if (size <= 0) return;
    CHECK(!image.empty() && image.type() == CV_32FC1) << "the warp samples a single-channel float image";
    const float maxX = static_cast<float>(std::max(image.cols - 2, 0));
    const float maxY = static_cast<float>(std::max(image.rows - 2, 0));
    for (int i = 0; i < size; ++i) {
        for (int j = 0; j < size; ++j) {
            const float sx = clampPosition((t[4] + t[0] * j) + t[1] * i, maxX);
            const float sy = clampPosition((t[5] + t[2] * j) + t[3] * i, maxY);
            const int x0 = static_cast<int>(sx), y0 = static_cast<int>(sy);
            const int x1 = std::min(x0 + 1, image.cols - 1), y1 = std::min(y0 + 1, image.rows - 1);
            const double fx = sx - x0, fy = sy - y0;
            const float* r0 = image.ptr<float>(y0);
            const float* r1 = image.ptr<float>(y1);
            const double v = (r0[x0] * (1 - fx) + r0[x1] * fx) * (1 - fy) + (r1[x0] * (1 - fx) + r1[x1] * fx) * fy;
            output[static_cast<size_t>(i) * size + j] = static_cast<float>(v);
        }
    }
}

void transform_landmarks(const float* t, const float* input, float* output, unsigned long n) {
    for (unsigned long k = 0; k < n; ++k) {
        const float x = input[2 * k], y = input[2 * k + 1];
        output[2 * k] = t[0] * x + t[1] * y + t[4];
        output[2 * k + 1] = t[2] * x + t[3] * y + t[5];
    }
}

void get_heatmap(const cv::Mat& heatmap, float* landmarks, unsigned long n) {
    CHECK(heatmap.empty() || (heatmap.type() == CV_32FC1 && heatmap.isContinuous()))
        << "the heat map is a continuous single-channel float matrix";
    const int rows = heatmap.rows, cols = heatmap.cols;
    if (rows == 0 || cols == 0) return;
    const float lo = 8, hi = static_cast<float>((rows - 1) - 8);
    std::vector<float> points(landmarks, landmarks + 2 * n);
    for (float& v : points) v = std::min(std::max(v, lo), hi);
    float* out = const_cast<float*>(heatmap.ptr<float>());
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            float best = FLT_MAX;
            for (unsigned long k = 0; k < n; ++k) {
                const float dx = c - points[2 * k], dy = r - points[2 * k + 1];
                best = std::min(best, dx * dx + dy * dy);
            }
            *out++ = 1.0f / (std::sqrt(best) + 1.0f);
        }
    }
}

void trans_inv(float* t, float* inverse) {
    const float det = t[0] * t[0] + t[1] * t[1];
    if (det == 0) {
        std::fill(inverse, inverse + 6, 0.0f);
        return;
    }
    const float p = t[0] * (1 / det), q = t[1] * (1 / det);
    const float tx = t[4], ty = t[5];
    inverse[0] = p;
    inverse[1] = -q;
    inverse[2] = q;
    inverse[3] = p;
    inverse[4] = -(tx * p - ty * q);
    inverse[5] = -(tx * q + ty * p);
}

}  // namespace korvilan
