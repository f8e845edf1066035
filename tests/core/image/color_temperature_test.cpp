// Colour temperatures against published values: Robertson's own isotemperature lines, the CIE
// illuminants, and hand-evaluated points of the black-body curve.
#include "core/image/color_temperature.h"

#include "support/matchers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// CIE 1960 (u, v) with Y = 1 as XYZ.
cv::Vec<float, 3> xyzOfUv(double u, double v) {
    const double d = 2 * u - 8 * v + 4, x = 3 * u / d, y = 2 * v / d;
    return {static_cast<float>(x / y), 1.f, static_cast<float>((1 - x - y) / y)};
}

// The 500 K row repeats the 1000 K colour and the 1e9 K row repeats the 40000 K one, so inputs
// beyond the ends must give the colour of the end. At 1000 K, t is 10 and green is 0.39008158 ln
// 10 - 0.6318414 = 0.2664.
TEST(ColorTemperature, BlackBodyColourIsClampedAtBothEnds) {
    const struct {
        float kelvin;
        // The order is blue, green, red, as in OpenCV images, with 1 as full intensity.
        cv::Vec<float, 3> bgr;
    } cases[] = {
        {6600.f, {1.f, 1.f, 1.f}},  // green's formula gives 1.0025
        {1000.f, {0.f, 0.2664f, 1.f}},
        {500.f, {0.f, 0.2664f, 1.f}},
        // t = 32.52: blue 0.5432068 ln 22.52 - 1.1962541, green 0.39008158 ln 32.52 - 0.6318414.
        {3252.f, {0.4955f, 0.7264f, 1.f}},
        // t = 400: red 1.2929362 * 340^-0.13320476, green 1.1298909 * 340^-0.075514846.
        {40000.f, {1.f, 0.7276f, 0.5948f}},
        {1e9f, {1.f, 0.7276f, 0.5948f}},
    };
    for (const auto& c : cases) {
        const cv::Vec<float, 3> bgr = ColorTemperatureToRGB(c.kelvin);
        // The expected values are rounded to four decimals, which alone can cost 5e-5, so the
        // tolerance cannot be much tighter than 1e-4.
        for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(bgr[ch], c.bgr[ch], 1e-4) << c.kelvin << " channel " << ch;
    }
}

TEST(ColorTemperature, RobertsonsLinesGiveTheirOwnTemperatures) {
    // Robertson's table: mired, u, v. Line 0 (0 mired, an infinite temperature) has nothing to
    // compare with.
    const double lines[][3] = {
        {10, 0.18066, 0.26589},  {20, 0.18133, 0.26846},  {30, 0.18208, 0.27119},  {40, 0.18293, 0.27407},
        {50, 0.18388, 0.27709},  {60, 0.18494, 0.28021},  {70, 0.18611, 0.28342},  {80, 0.18740, 0.28668},
        {90, 0.18880, 0.28997},  {100, 0.19032, 0.29326}, {125, 0.19462, 0.30141}, {150, 0.19962, 0.30921},
        {175, 0.20525, 0.31647}, {200, 0.21142, 0.32312}, {225, 0.21807, 0.32909}, {250, 0.22511, 0.33439},
        {275, 0.23247, 0.33904}, {300, 0.24010, 0.34308}, {325, 0.24792, 0.34655}, {350, 0.25591, 0.34951},
        {375, 0.26400, 0.35200}, {400, 0.27218, 0.35407}, {425, 0.28039, 0.35577}, {450, 0.28863, 0.35714},
        {475, 0.29685, 0.35823}, {500, 0.30505, 0.35907}, {525, 0.31320, 0.35968}, {550, 0.32129, 0.36011},
        {575, 0.32931, 0.36038}, {600, 0.33724, 0.36051},
    };
    for (const auto& line : lines) {
        // A mired is a millionth of a reciprocal kelvin: 10 mired is 100000 K and 600 mired is
        // 1667 K.
        const double kelvin = 1e6 / line[0];
        // Robertson's method interpolates between neighbouring lines, so a point on a line must
        // get that line's temperature. The tolerance is relative because the range is wide: 100 K
        // at 100000 K but 1.7 K at 1667 K.
        EXPECT_NEAR(XYZtoCorColorTemp(xyzOfUv(line[1], line[2])), kelvin, kelvin * 1e-3) << line[0] << " mired";
    }
}

// 6500 K is the answer expected whenever no temperature can be found. Those rows have a tolerance
// of 0, which turns EXPECT_NEAR into an exact comparison. The zero denominator is X + 15Y + 3Z, by
// which u and v are divided: 3 + 0 - 3 = 0.
TEST(ColorTemperature, CorrelatedTemperatureOfIlluminantsAndOutliers) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        const char* name;
        cv::Vec<float, 3> xyz;
        float kelvin, tolerance;
    } cases[] = {
        {"D65", {0.9505f, 1.f, 1.089f}, 6504.f, 5.f},
        {"illuminant A", {1.0985f, 1.f, 0.3558f}, 2856.f, 3.f},
        {"black", {0.f, 0.f, 0.f}, 6500.f, 0.f},
        {"nearly black", {1e-21f, 0.f, 5e-21f}, 6500.f, 0.f},
        {"pure X, beyond every line", {1.f, 0.f, 0.f}, 6500.f, 0.f},
        {"beyond the hottest line", xyzOfUv(0.17, 0.25), 6500.f, 0.f},
        {"a zero denominator", {3.f, 0.f, -1.f}, 6500.f, 0.f},
        {"NaN", {nan, 1.f, 1.f}, 6500.f, 0.f},
    };
    for (const auto& c : cases) EXPECT_NEAR(XYZtoCorColorTemp(c.xyz), c.kelvin, c.tolerance) << c.name;
}

// Blue takes each value from 0 to 255 exactly once and green takes them in reverse, so a per-pixel
// check over this image covers the whole 8-bit input range.
cv::Mat gradient() {
    cv::Mat image(16, 16, CV_8UC3);
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c) image.at<cv::Vec3b>(r, c) = cv::Vec3b(r * 16 + c, 255 - r * 16 - c, (r * 7 + c * 3) % 256);
    return image;
}

TEST(ColorTemperature, CorrectionLeavesTheImageAloneForNeutralFactors) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A factor of 1 changes nothing by definition; zero, negative and NaN factors are expected to
    // be ignored.
    for (float factor : {1.f, 0.f, -2.f, nan}) {
        cv::Mat image = gradient();
        // These coefficients would square the normalised values, so a correction that ran in spite
        // of the factor would show up in the comparison.
        applyColorTemperatureCorrection(image, {0, 255, 0, 0}, factor);
        EXPECT_EQ(cv::norm(image, gradient(), cv::NORM_INF), 0) << factor;
        // Before the type is looked at.
        cv::Mat grey(4, 4, CV_8UC1, cv::Scalar(7));
        // The same single-channel image fails the type check below with factor 2, so a neutral
        // factor has to return before that check.
        applyColorTemperatureCorrection(grey, {0, 255, 0, 0}, factor);
    }
    cv::Mat grey(4, 4, CV_8UC1, cv::Scalar(7));
    // The expected text is CV_8UC3 after macro expansion, (0 & 7) + ((3 - 1) << 3) = 16, so it
    // depends on how OpenCV spells the macro.
    EXPECT_CHECK_FAILURE(applyColorTemperatureCorrection(grey, {0, 255, 0, 0}, 2.f),
                         "image.type() == (((0) & ((1 << 3) - 1)) + (((3)-1) << 3))");
    // A colour image without pixels has nothing to rewrite.
    cv::Mat empty(0, 0, CV_8UC3);
    // If the empty matrix lost its type, the next call would stop at the type check and never
    // reach the case meant here.
    ASSERT_EQ(empty.type(), CV_8UC3);
    applyColorTemperatureCorrection(empty, {0, 255, 0, 0}, 2.f);
    EXPECT_TRUE(empty.empty());
}

TEST(ColorTemperature, CorrectionAppliesTheCoefficientsPerChannel) {
    // (0, 255, 0, 0): v becomes 255 (v / 255)^2; (255, 0, 0, 0): the identity.
    cv::Mat squared = gradient(), same = gradient();
    // Neither factor is neutral, so the correction really runs, yet the expected results do not
    // depend on the factor with these coefficients.
    applyColorTemperatureCorrection(squared, {0, 255, 0, 0}, 1.7f);
    applyColorTemperatureCorrection(same, {255, 0, 0, 0}, 0.3f);
    EXPECT_EQ(cv::norm(same, gradient(), cv::NORM_INF), 0);
    // The correction works in place, so the input values have to come from a fresh gradient.
    const cv::Mat original = gradient();
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c)
            for (int ch = 0; ch < 3; ++ch) {
                const double v = original.at<cv::Vec3b>(r, c)[ch];
                // The exact value is v * v / 255, which never ends in one half because 2 * v * v
                // is even and 255 times an odd number is odd. The result therefore does not depend
                // on how ties are rounded.
                EXPECT_EQ(squared.at<cv::Vec3b>(r, c)[ch], std::lround(255 * (v / 255) * (v / 255))) << v;
            }
    cv::Mat half(1, 1, CV_8UC3, cv::Scalar::all(128));
    applyColorTemperatureCorrection(half, {0, 255, 0, 0}, 2.f);
    // 128 * 128 / 255 = 64.25, which rounds to 64.
    EXPECT_EQ(half.at<cv::Vec3b>(0, 0), cv::Vec3b(64, 64, 64));

    // (0, 0, 255, 0) scales each channel by its black-body weight: white is D65 (6504 K), and
    // at half of it the weights are blue 0.4955, green 0.7264, red 1.
    cv::Mat white(2, 3, CV_8UC3, cv::Scalar::all(255));
    // Half of 6504 K is 3252 K, the temperature worked out by hand in the first test. Blue becomes
    // 255 * 0.4955 = 126.4 and green 255 * 0.7264 = 185.2.
    applyColorTemperatureCorrection(white, {0, 0, 255, 0}, 0.5f);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c) {
            const cv::Vec3b px = white.at<cv::Vec3b>(r, c);
            // Blue and green get a tolerance of one level because their weights follow the
            // temperature estimated from the white pixels. Red is exact, since its weight is
            // clamped to 1 at this temperature.
            EXPECT_NEAR(px[0], 126, 1);
            EXPECT_NEAR(px[1], 185, 1);
            EXPECT_EQ(px[2], 255);
        }
}

}  // namespace
