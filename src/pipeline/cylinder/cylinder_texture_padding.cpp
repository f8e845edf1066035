/*
 * Surrounds a cylindrical texture with padding so that lookups near its edges find matching
 * colours. The sides are wrapped, the top and bottom rows repeated, and a one-colour band is put
 * underneath; the result can then be extended towards a 1024-wide atlas. It is assembled in a
 * separate image and handed over at the end.
 */
#include "pipeline/cylinder/cylinder_texture_padding.h"

#include "core/geometry/geometric_median.h"
#include "foundation/check.h"

#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr int kAtlasWidth = 1024;

// The geometric median of the first three channels of the given rows' pixels.
cv::Scalar medianColour(const cv::Mat& rows) {
    CHECK(rows.depth() == CV_8U && (rows.channels() == 3 || rows.channels() == 4))
        << "the median pad colour needs an 8-bit texture of 3 or 4 channels, not type " << rows.type();
    const int channels = rows.channels();
    std::vector<cv::Point3f> points;
    points.reserve(size_t(rows.rows) * size_t(rows.cols));
    for (int y = 0; y < rows.rows; ++y) {
        const uint8_t* p = rows.ptr<uint8_t>(y);
        // The pointer steps by the channel count, so a fourth channel is skipped. The returned
        // colour has 0 there, which the band of a four-channel texture then takes.
        for (int x = 0; x < rows.cols; ++x, p += channels) points.emplace_back(p[0], p[1], p[2]);
    }
    const int64_t start = cv::getTickCount();
    const cv::Point3f median = computeGeometricMedian(points, 1000, 1e-6f);
    LOG(INFO) << "geometric median time: " << double(cv::getTickCount() - start) / cv::getTickFrequency() << "s";
    return cv::Scalar(median.x, median.y, median.z, 0.0);
}

}  // namespace

void fillTexture(cv::Mat& padded, const cv::Mat& texture, bool fillPadWithMedian, float padFraction, int padRows,
                 bool padToAtlas) {
    const int W = texture.cols, H = texture.rows;
    const int P = cvRound(float(W) * padFraction);
    const int start = cvRound(double(W) * (1.0 - double(padFraction)));
    // The sub-image rules of OpenCV: the strips must lie inside the texture.
    const cv::Mat rightStrip = texture.colRange(start, W), leftStrip = texture.colRange(0, P);
    CV_Assert(padRows >= 0 && !texture.empty());
    const int B = padRows, wrappedWidth = rightStrip.cols + W + P;
    // Three blocks of B rows are added: for H = 4 and B = 1, row 0 repeats the first texture row,
    // rows 1 to 4 are the texture, row 5 repeats the last and row 6 is the band.
    cv::Mat out(H + 3 * B, wrappedWidth, texture.type());
    const size_t pixel = texture.elemSize();
    for (int y = 0; y < H; ++y) {
        uint8_t* o = out.ptr<uint8_t>(B + y);
        // The right edge goes to the left side and the left edge to the right, because the columns
        // run around the cylinder.
        std::memcpy(o, rightStrip.ptr(y), rightStrip.cols * pixel);
        std::memcpy(o + rightStrip.cols * pixel, texture.ptr(y), W * pixel);
        std::memcpy(o + (rightStrip.cols + W) * pixel, leftStrip.ptr(y), P * pixel);
    }
    const size_t rowBytes = size_t(wrappedWidth) * pixel;
    // Must follow the wrapping: the copied rows already contain the side strips, which fills the
    // corners too.
    for (int y = 0; y < B; ++y) {
        std::memcpy(out.ptr(y), out.ptr(B), rowBytes);
        std::memcpy(out.ptr(B + H + y), out.ptr(B + H - 1), rowBytes);
    }
    // The median is taken from the last two texture rows, or the single one when H is 1, with
    // their wrapped sides.
    const cv::Scalar band = fillPadWithMedian ? medianColour(out.rowRange(B + H - std::min(H, 2), B + H)) : cv::Scalar::all(0);
    out.rowRange(H + 2 * B, H + 3 * B).setTo(band);
    if (padToAtlas) {
        if (out.rows != out.cols) LOG(ERROR) << "not-square texture";
        // The same amount is added to both dimensions, so 1000 x 1000 becomes 1024 x 1024, while a
        // non-square image is logged and stays non-square. Placing it at the top left keeps pixel
        // coordinates unchanged.
        const int g = kAtlasWidth - out.cols;
        if (g > 0) {
            cv::Mat atlas(out.rows + g, out.cols + g, out.type(), cv::Scalar::all(0));
            out.copyTo(atlas(cv::Rect(0, 0, out.cols, out.rows)));
            out = atlas;
        } else {
            LOG(ERROR) << "invalid pad: " << g;
        }
    }
    padded = out;
}
