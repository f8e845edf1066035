// Based on: R. Keys. Cubic convolution interpolation for digital image processing. IEEE Trans.
// Acoustics, Speech and Signal Processing 29(6), 1981 (kernel parameter a = -0.75).
#include "core/image/bicubic_sampling.h"

#include "foundation/check.h"
#include "foundation/cv_assert.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// The four taps along one axis: clamped indices and their kernel weights.
struct CubicTaps {
    int index[4];
    float weight[4];
};

CubicTaps cubicTaps(float coordinate, int count) {
    // Far outside the image every tap lands on the border pixel, so clamping the coordinate
    // first changes nothing and keeps the integer conversion defined (infinities included).
    const float c = std::min(std::max(coordinate, -4.0f), static_cast<float>(count) + 4.0f);
    // floor, not truncation: below -1 truncation would give a negative fraction and wrong weights.
    const float base = std::floor(c);
    const int i = static_cast<int>(base) + 1;
    const float t = c - base;
    CubicTaps taps;
    for (int k = 0; k < 4; ++k) taps.index[k] = std::min(std::max(i - 2 + k, 0), count - 1);
    const float t1 = t + 1, u = 1 - t;
    taps.weight[0] = ((3.75f - 0.75f * t1) * t1 - 6) * t1 + 3;
    taps.weight[1] = (1.25f * t - 2.25f) * t * t + 1;
    taps.weight[2] = (1.25f * u - 2.25f) * u * u + 1;
    taps.weight[3] = 1 - taps.weight[0] - taps.weight[1] - taps.weight[2];
    return taps;
}

void checkMask(const cv::Mat& image, const cv::Mat* mask) {
    if (mask == nullptr) return;
    CV_Assert(mask->type() == CV_8UC1 && mask->size() == image.size());
}

// Sums weight x value over the 16 taps into `sums` (Sum) and returns the weight sum.
template <typename Pixel, typename Sum, int Channels>
float accumulate(const cv::Mat& image, cv::Point_<float> p, const cv::Mat* mask, Sum* sums) {
    const CubicTaps columns = cubicTaps(p.x, image.cols);
    const CubicTaps rows = cubicTaps(p.y, image.rows);
    float weightSum = 0;
    for (int r = 0; r < 4; ++r) {
        const Pixel* row = image.ptr<Pixel>(rows.index[r]);
        const uchar* maskRow = mask != nullptr ? mask->ptr<uchar>(rows.index[r]) : nullptr;
        for (int c = 0; c < 4; ++c) {
            const int x = columns.index[c];
            if (maskRow != nullptr && maskRow[x] == 0) continue;
            const float w = rows.weight[r] * columns.weight[c];
            weightSum += w;
            for (int ch = 0; ch < Channels; ++ch) sums[ch] += static_cast<Sum>(w) * row[x * Channels + ch];
        }
    }
    return weightSum;
}

template <int Channels>
cv::Scalar_<double> sample8u(const cv::Mat& image, cv::Point_<float> p, const cv::Mat* mask) {
    double sums[Channels] = {};
    const float weightSum = accumulate<uchar, double, Channels>(image, p, mask, sums);
    cv::Scalar_<double> result(0, 0, 0, 0);
    for (int ch = 0; ch < Channels; ++ch) result[ch] = sums[ch] / weightSum;
    return result;
}

}  // namespace

cv::Scalar_<double> getInterpolatedValue(const cv::Mat& image, cv::Point_<float> p, const cv::Mat* mask) {
    const int channelsCount = image.channels();
    CV_Assert(image.type() == CV_MAKETYPE(CV_8U, channelsCount));
    CV_Assert(!image.empty() && channelsCount <= 4);
    checkMask(image, mask);
    if (std::isnan(p.x) || std::isnan(p.y)) {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        return cv::Scalar_<double>(nan, nan, nan, 0);
    }
    switch (channelsCount) {
        case 1: return sample8u<1>(image, p, mask);
        case 2: return sample8u<2>(image, p, mask);
        case 3: return sample8u<3>(image, p, mask);
        default: return sample8u<4>(image, p, mask);
    }
}

float getInterpolatedFloatValue(const cv::Mat& image, cv::Point_<float> p, const cv::Mat* mask) {
    CV_Assert(image.type() == CV_32FC1);
    CV_Assert(!image.empty());
    checkMask(image, mask);
    if (std::isnan(p.x) || std::isnan(p.y)) return std::numeric_limits<float>::quiet_NaN();
    float sum = 0;
    const float weightSum = accumulate<float, float, 1>(image, p, mask, &sum);
    return sum / weightSum;
}
