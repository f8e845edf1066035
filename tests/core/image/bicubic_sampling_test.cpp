/*
 * Checks bicubic lookups at fractional positions, for 8-bit images with one to four channels and
 * for float images with one. Random images are sampled at shared positions and compared with
 * cv::remap, which acts as the reference for the kernel and the replicated border. Further tests
 * cover what remap does not show: far and infinite coordinates, masks that drop taps, NaN results
 * and rejected input. Positions are x then y, while pixel access is row then column.
 */
#include "core/image/bicubic_sampling.h"

#include "support/cv_assert.h"
#include "support/matchers.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

cv::Mat randomImage(int rows, int cols, int type, unsigned seed) {
    cv::Mat image(rows, cols, type);
    cv::RNG rng(seed);
    if (CV_MAT_DEPTH(type) == CV_8U) {
        // The upper bound is exclusive, so 256 lets the value 255 occur.
        rng.fill(image, cv::RNG::UNIFORM, 0, 256);
    } else {
        rng.fill(image, cv::RNG::UNIFORM, 0.0, 1.0);
    }
    return image;
}

// Positions on remap's 1/32 sub-pixel grid, from well left of / above the image (below -1,
// where truncation and floor differ) to beyond its far border.
std::vector<cv::Point2f> gridPositions(const cv::Size& size) {
    std::vector<cv::Point2f> positions;
    std::mt19937 gen(7);
    // For a width of 13, x runs from -128 / 32 = -4 to 512 / 32 = 16. Multiples of 1/32 are exact
    // in float, so remap's own rounding of positions adds no difference.
    std::uniform_int_distribution<int> xs(-4 * 32, (size.width + 3) * 32), ys(-4 * 32, (size.height + 3) * 32);
    for (int i = 0; i < 2000; ++i) positions.emplace_back(xs(gen) / 32.f, ys(gen) / 32.f);
    // Floor and truncation disagree here: -1.5 has floor -2 but truncates to -1. The next
    // position, -1.03125 = -33/32, lies just below -1, with floor -2 and fraction 31/32.
    positions.emplace_back(-1.5f, -2.75f);
    positions.emplace_back(-1.03125f, 0.25f);
    return positions;
}

// cv::remap with INTER_CUBIC (the same kernel, a = -0.75) and a replicated border.
std::vector<cv::Vec3f> remapReference(const cv::Mat& image32f, const std::vector<cv::Point2f>& positions) {
    // Puts all positions in a one-row map, so output column i belongs to position i.
    cv::Mat map(1, static_cast<int>(positions.size()), CV_32FC2);
    for (size_t i = 0; i < positions.size(); ++i) map.at<cv::Point2f>(0, static_cast<int>(i)) = positions[i];
    cv::Mat out;
    cv::remap(image32f, out, map, cv::noArray(), cv::INTER_CUBIC, cv::BORDER_REPLICATE);
    std::vector<cv::Vec3f> values;
    for (int i = 0; i < out.cols; ++i) {
        // Unused channels stay zero. The image may have at most three channels, since the loop
        // below writes one element per channel.
        cv::Vec3f v;
        for (int c = 0; c < out.channels(); ++c) v[c] = out.ptr<float>(0)[i * out.channels() + c];
        values.push_back(v);
    }
    return values;
}

TEST(BicubicSampling, FloatMatchesRemapCubicReplicate) {
    // Unequal sides help reveal swapped x and y.
    const cv::Mat image = randomImage(9, 13, CV_32FC1, 1);
    const auto positions = gridPositions(image.size());
    const auto reference = remapReference(image, positions);
    for (size_t i = 0; i < positions.size(); ++i) {
        ASSERT_NEAR(getInterpolatedFloatValue(image, positions[i], nullptr), reference[i][0], 1e-3) << positions[i];
    }
}

TEST(BicubicSampling, EightBitMatchesRemapOnTheFloatImage) {
    const cv::Mat image = randomImage(7, 11, CV_8UC3, 2);
    cv::Mat image32f;
    // On 8-bit data remap would round and clamp to 0..255. The float copy keeps the fractions and
    // the cubic overshoot, which getInterpolatedValue must return as well.
    image.convertTo(image32f, CV_32F);
    const auto positions = gridPositions(image.size());
    const auto reference = remapReference(image32f, positions);
    for (size_t i = 0; i < positions.size(); ++i) {
        const cv::Scalar v = getInterpolatedValue(image, positions[i], nullptr);
        for (int c = 0; c < 3; ++c) ASSERT_NEAR(v[c], reference[i][c], 1e-3) << positions[i];
        ASSERT_EQ(v[3], 0.0);
    }
}

TEST(BicubicSampling, PixelsBorderAndChannelCounts) {
    for (int channels = 1; channels <= 4; ++channels) {
        const cv::Mat image = randomImage(5, 6, CV_8UC(channels), 3);
        // At a whole-pixel position the centre tap has weight 1 and the others 0, so the pixel
        // itself comes back.
        const cv::Scalar atPixel = getInterpolatedValue(image, cv::Point2f(4.f, 2.f), nullptr);
        // 1e30 does not fit in an int, so the coordinate has to be limited before conversion. The
        // expected pixel is the first column of the last row; the infinite position lands on the
        // last column of the first row.
        const cv::Scalar outside = getInterpolatedValue(image, cv::Point2f(-30.f, 1e30f), nullptr);
        const cv::Scalar infinite = getInterpolatedValue(image, cv::Point2f(INFINITY, -INFINITY), nullptr);
        for (int c = 0; c < 4; ++c) {
            const double pixel = c < channels ? image.ptr<uchar>(2)[4 * channels + c] : 0.0;
            const double corner = c < channels ? image.ptr<uchar>(4)[c] : 0.0;
            const double otherCorner = c < channels ? image.ptr<uchar>(0)[5 * channels + c] : 0.0;
            EXPECT_NEAR(atPixel[c], pixel, 1e-4) << channels;
            EXPECT_NEAR(outside[c], corner, 1e-4) << channels;
            EXPECT_NEAR(infinite[c], otherCorner, 1e-4) << channels;
        }
    }
}

TEST(BicubicSampling, MaskRenormalisesAndAllZeroGivesNaN) {
    const cv::Mat image = randomImage(6, 6, CV_8UC1, 4);
    cv::Mat imageF;
    image.convertTo(imageF, CV_32F);
    cv::Mat mask = cv::Mat::zeros(6, 6, CV_8UC1);
    // With every tap masked out the weights sum to zero, so there is no value to return and NaN
    // marks that.
    EXPECT_TRUE(std::isnan(getInterpolatedValue(image, cv::Point2f(2.3f, 2.6f), &mask)[0]));
    EXPECT_TRUE(std::isnan(getInterpolatedFloatValue(imageF, cv::Point2f(2.3f, 2.6f), &mask)));

    // One unmasked pixel among the 16 taps: the result is that pixel.
    mask.at<uchar>(3, 2) = 255;
    EXPECT_NEAR(getInterpolatedValue(image, cv::Point2f(2.3f, 2.6f), &mask)[0], image.at<uchar>(3, 2), 1e-3);
    EXPECT_NEAR(getInterpolatedFloatValue(imageF, cv::Point2f(2.3f, 2.6f), &mask), image.at<uchar>(3, 2), 1e-3);

    // A full mask is the same as none.
    mask.setTo(255);
    // The full set of weights already sums to 1, so dividing by the sum changes nothing beyond
    // rounding.
    EXPECT_NEAR(getInterpolatedValue(image, cv::Point2f(2.3f, 2.6f), &mask)[0],
                getInterpolatedValue(image, cv::Point2f(2.3f, 2.6f), nullptr)[0], 1e-9);
}

TEST(BicubicSampling, NaNCoordinatesAndBadInput) {
    // One NaN coordinate is enough to make the result NaN. The fourth element stays 0 even though
    // this image has four channels.
    const cv::Scalar nanValue = getInterpolatedValue(cv::Mat(3, 3, CV_8UC4, cv::Scalar::all(9)),
                                                     cv::Point2f(std::numeric_limits<float>::quiet_NaN(), 1.f));
    for (int c = 0; c < 3; ++c) EXPECT_TRUE(std::isnan(nanValue[c]));
    EXPECT_EQ(nanValue[3], 0.0);
    EXPECT_TRUE(std::isnan(getInterpolatedFloatValue(cv::Mat(3, 3, CV_32FC1, cv::Scalar(1)),
                                                     cv::Point2f(0.f, std::numeric_limits<float>::quiet_NaN()))));

    // The expected text contains the variable name channelsCount because the message shows the
    // expression, not its value.
    EXPECT_CV_ASSERT(getInterpolatedValue(cv::Mat(3, 3, CV_16UC1), cv::Point2f()),
                     "image.type() == (((0) & ((1 << 3) - 1)) + (((channelsCount)-1) << 3))");
    EXPECT_CV_ASSERT(getInterpolatedFloatValue(cv::Mat(3, 3, CV_8UC1), cv::Point2f()),
                     "image.type() == (((5) & ((1 << 3) - 1)) + (((1)-1) << 3))");
    EXPECT_CV_ERROR(getInterpolatedValue(cv::Mat(), cv::Point2f()), cv::Error::StsAssert);
    // A mask must match the image size; 2x2 against 3x3 is rejected, not read out of range.
    const cv::Mat small = cv::Mat::ones(2, 2, CV_8UC1);
    EXPECT_CV_ERROR(getInterpolatedValue(cv::Mat(3, 3, CV_8UC1), cv::Point2f(), &small), cv::Error::StsAssert);
}

}  // namespace
