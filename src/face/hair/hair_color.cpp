#include "face/hair/hair_colors.h"

#include "foundation/check.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace korvilan {

namespace {

constexpr int kHairThreshold = 250;
constexpr int kMinHairPixels = 20;
constexpr int kBins = 255;  // over [0, 255): the value 255 falls in no bin

// The first bin from 1 on at which the running count reaches half the mask's pixels; -1 when
// none does.
int findHistogramMedian(const cv::Mat& plane, const cv::Mat& mask) {
    const int n = cv::countNonZero(mask);
    const int channels[] = {0};
    const int histSize = kBins;
    const size_t binNum = kBins;
    const float range[] = {0.f, 255.f};
    const float* ranges[] = {range};
    cv::Mat hist;
    cv::calcHist(&plane, 1, channels, mask, hist, 1, &histSize, ranges, true, false);
    CHECK(hist.total() == binNum);
    const float inverse = 1.f / static_cast<float>(n);
    float sum = hist.at<float>(0);
    for (int i = 1; i < kBins; ++i) {
        sum += hist.at<float>(i);
        if (sum * inverse >= 0.5f) return i;
    }
    return -1;
}

}  // namespace

float calcLuminanceCoeff(float value, float lowCoeff, float highCoeff, float lowValue, float highValue) {
    float t = (value - lowValue) / (highValue - lowValue);
    t = std::max(std::min(t, 1.f), 0.f);
    return lowCoeff + t * (highCoeff - lowCoeff);
}

cv::Scalar estimateHairColor(const cv::Mat& image, const cv::Mat& hairMask, bool adjustLuminance) {
    CHECK(!image.empty());
    CHECK(image.size() == hairMask.size());
    CHECK(hairMask.type() == CV_8UC1);
    CHECK(image.type() == CV_8UC3);
    const cv::Mat hair = hairMask > kHairThreshold;
    cv::Scalar color(-1, -1, -1, 0);
    if (cv::countNonZero(hair) < kMinHairPixels) return color;

    cv::Mat planes[3];
    cv::split(image, planes);
    for (int c = 0; c < 3; ++c) color[c] = findHistogramMedian(planes[c], hair);
    // An unmeasured channel has no value to scale: it would enter the HSV pixel as a
    // made-up 255 (or 0) and come back as a colour the photo does not show.
    if (!adjustLuminance || color[0] < 0 || color[1] < 0 || color[2] < 0) return color;

    cv::Mat pixel(1, 1, CV_8UC3, cv::Scalar(color[0], color[1], color[2]));
    cv::cvtColor(pixel, pixel, cv::COLOR_BGR2HSV);
    const double brightest = std::max({color[0], color[1], color[2]});
    const float k = calcLuminanceCoeff(static_cast<float>(brightest), 0.95f, 1.09f, 35.f, 150.f);
    cv::Vec3b& hsv = pixel.at<cv::Vec3b>(0, 0);
    hsv[2] = static_cast<uint8_t>(std::nearbyint(std::min(static_cast<double>(k) * hsv[2], 255.0)));
    cv::cvtColor(pixel, pixel, cv::COLOR_HSV2BGR);
    const cv::Vec3b bgr = pixel.at<cv::Vec3b>(0, 0);
    return cv::Scalar(bgr[0], bgr[1], bgr[2], 0);
}

}  // namespace korvilan
