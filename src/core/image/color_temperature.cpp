// Based on: A. R. Robertson. Computation of Correlated Color Temperature and Distribution
// Temperature. JOSA 58(11), 1968 (the isotemperature lines as tabulated in G. Wyszecki,
// W. S. Stiles, Color Science, 2nd ed., 1982, with its misprint u = 0.24702 at 325 mired read as
// the corrected 0.24792).
// The black-body colour curve: T. Helland's curve fit of tabulated black-body colours (2012).
#include "core/image/color_temperature.h"

#include "foundation/check_expanded.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace {

struct IsotemperatureLine {
    float reciprocal;  // 1 / K
    float u, v, slope;
};

// Reciprocal temperatures 0, 10, ..., 100, 125, ..., 600 per megakelvin; the first is the
// smallest normal float rather than 0, so that the interpolation never divides by zero.
const IsotemperatureLine kLines[31] = {
    {FLT_MIN, 0.18006f, 0.26352f, -0.24341f}, {10e-6f, 0.18066f, 0.26589f, -0.25479f},
    {20e-6f, 0.18133f, 0.26846f, -0.26876f},  {30e-6f, 0.18208f, 0.27119f, -0.28539f},
    {40e-6f, 0.18293f, 0.27407f, -0.30470f},  {50e-6f, 0.18388f, 0.27709f, -0.32675f},
    {60e-6f, 0.18494f, 0.28021f, -0.35156f},  {70e-6f, 0.18611f, 0.28342f, -0.37915f},
    {80e-6f, 0.18740f, 0.28668f, -0.40955f},  {90e-6f, 0.18880f, 0.28997f, -0.44278f},
    {100e-6f, 0.19032f, 0.29326f, -0.47888f}, {125e-6f, 0.19462f, 0.30141f, -0.58204f},
    {150e-6f, 0.19962f, 0.30921f, -0.70471f}, {175e-6f, 0.20525f, 0.31647f, -0.84901f},
    {200e-6f, 0.21142f, 0.32312f, -1.0182f},  {225e-6f, 0.21807f, 0.32909f, -1.2168f},
    {250e-6f, 0.22511f, 0.33439f, -1.4512f},  {275e-6f, 0.23247f, 0.33904f, -1.7298f},
    {300e-6f, 0.24010f, 0.34308f, -2.0637f},  {325e-6f, 0.24792f, 0.34655f, -2.4681f},
    {350e-6f, 0.25591f, 0.34951f, -2.9641f},  {375e-6f, 0.26400f, 0.35200f, -3.5814f},
    {400e-6f, 0.27218f, 0.35407f, -4.3633f},  {425e-6f, 0.28039f, 0.35577f, -5.3762f},
    {450e-6f, 0.28863f, 0.35714f, -6.7262f},  {475e-6f, 0.29685f, 0.35823f, -8.5955f},
    {500e-6f, 0.30505f, 0.35907f, -11.324f},  {525e-6f, 0.31320f, 0.35968f, -15.628f},
    {550e-6f, 0.32129f, 0.36011f, -23.325f},  {575e-6f, 0.32931f, 0.36038f, -40.770f},
    {600e-6f, 0.33724f, 0.36051f, -116.45f},
};

float unitClamp(float x) { return std::min(std::max(x, 0.f), 1.f); }

}  // namespace

cv::Vec<float, 3> ColorTemperatureToRGB(float kelvin) {
    const float t = std::min(std::max(kelvin, 1000.f), 40000.f) / 100.f;
    float red = 1.f, green = 0.f, blue = 1.f;
    if (t <= 66.f) {
        green = 0.39008158f * std::log(t) - 0.6318414f;
    } else {
        red = 1.2929362f * std::pow(t - 60.f, -0.13320476f);
        green = 1.1298909f * std::pow(t - 60.f, -0.075514846f);
    }
    if (t < 66.f) blue = t <= 19.f ? 0.f : 0.5432068f * std::log(t - 10.f) - 1.1962541f;
    return {unitClamp(blue), unitClamp(green), unitClamp(red)};
}

float XYZtoCorColorTemp(const cv::Vec<float, 3>& xyz) {
    const float x = xyz[0], y = xyz[1], z = xyz[2];
    if (x < 1e-20f && y < 1e-20f && z < 1e-20f) return 6500.f;
    const float d = x + 15.f * y + 3.f * z;
    const float u = 4.f * x / d, v = 6.f * y / d;
    // A NaN distance (d = 0) brackets nothing.
    float previous = 0.f, current = 0.f;
    int i = 0;
    for (; i < 31; ++i) {
        current = (v - kLines[i].v) - kLines[i].slope * (u - kLines[i].u);
        if (i > 0 && ((current < 0.f && previous >= 0.f) || (current >= 0.f && previous < 0.f))) break;
        previous = current;
    }
    if (i == 31) return 6500.f;
    const auto normalised = [](float distance, float slope) {
        return static_cast<float>(distance / std::sqrt(1.0 + static_cast<double>(slope) * slope));
    };
    current = normalised(current, kLines[i].slope);
    previous = normalised(previous, kLines[i - 1].slope);
    const float p = previous / (previous - current);
    return 1.f / (kLines[i - 1].reciprocal + p * (kLines[i].reciprocal - kLines[i - 1].reciprocal));
}

void applyColorTemperatureCorrection(cv::Mat& image, const cv::Vec<float, 4>& coeffs, float factor) {
    if (!(factor > 0.f) || factor == 1.f) return;
    CHECK_EQ_EXPANDED(image.type(), CV_8UC3);
    // No pixel to rewrite (OpenCV's colour conversion refuses an empty image).
    if (image.empty()) return;
    cv::Mat bgr, xyz;
    image.convertTo(bgr, CV_32FC3, 1.0 / 255.0);
    cv::cvtColor(bgr, xyz, cv::COLOR_BGR2XYZ);
    for (int r = 0; r < image.rows; ++r) {
        const cv::Vec3f* colour = bgr.ptr<cv::Vec3f>(r);
        const cv::Vec3f* tristimulus = xyz.ptr<cv::Vec3f>(r);
        cv::Vec3b* out = image.ptr<cv::Vec3b>(r);
        for (int c = 0; c < image.cols; ++c) {
            const cv::Vec<float, 3> w = ColorTemperatureToRGB(XYZtoCorColorTemp(tristimulus[c]) * factor);
            for (int ch = 0; ch < 3; ++ch) {
                const float x = colour[c][ch];
                const float value = x * (coeffs[0] + coeffs[1] * x + (coeffs[2] + coeffs[3] * x) * w[ch]);
                out[c][ch] = cv::saturate_cast<uchar>(value);
            }
        }
    }
}
