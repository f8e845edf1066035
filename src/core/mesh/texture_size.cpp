/*
 * Rounds texture sizes to powers of two and fits a mesh's texture to them. The target is the
 * smaller of the texture and requested sizes per dimension, rounded. Pixels and coordinates then
 * shrink by one common factor, before any padding.
 */
#include "core/mesh/texture_size.h"

#include "foundation/check.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

int roundTextureSize(int size) {
    if (size < 3) return size;
    // Above 2^30 the power would overflow an int.
    CHECK(size <= (1 << 30)) << "roundTextureSize: the size " << size << " is above 2^30.";
    // Truncating log2(2 size - 1) rounds up: 5 gives log2(9) = 3.17 and 8, while 4 gives log2(7) =
    // 2.81 and stays 4.
    const auto exponent = static_cast<int>(std::log(2.0 * size - 1) / std::log(2.0));
    return 1 << exponent;
}

cv::Size_<int> getTextureSize(const cv::Size_<int>& a, const cv::Size_<int>& b) {
    return cv::Size_<int>(roundTextureSize(std::min(a.width, b.width)), roundTextureSize(std::min(a.height, b.height)));
}

void resizeTexture(korvilan::Mesh& mesh, const cv::Size_<int>& size, bool pad) {
    const cv::Mat texture = mesh.parametrization.texture;
    // Nothing to fit (whatever the size asked for).
    if (texture.empty()) return;
    const int W = roundTextureSize(std::min(texture.cols, size.width));
    const int H = roundTextureSize(std::min(texture.rows, size.height));
    if (texture.cols == W && texture.rows == H) return;

    // One factor for both dimensions keeps the proportions: 3000 x 1500 fitted to 1024 x 1024
    // takes 0.341 and becomes 1024 x 512.
    const double s = std::min(static_cast<double>(H) / texture.rows, static_cast<double>(W) / texture.cols);
    cv::Mat fitted = texture;
    if (s < 1) {
        cv::resize(texture, fitted, cv::Size(), s, s, cv::INTER_LINEAR);
        for (std::vector<cv::Point_<double>>& corners : mesh.parametrization.uvMapping) {
            for (cv::Point_<double>& uv : corners) uv *= s;
        }
    }
    if (pad && fitted.size() != cv::Size(W, H)) {
        cv::Mat padded = cv::Mat::zeros(H, W, texture.type());
        fitted.copyTo(padded(cv::Rect(0, 0, fitted.cols, fitted.rows)));
        fitted = padded;
    }
    mesh.parametrization.texture = fitted;
}
