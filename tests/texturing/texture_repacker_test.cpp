/*
 * Checks that TextureRepacker copies source rectangles of a texture into a smaller atlas and moves
 * texture coordinates by the same rectangle pairs. Both calls work in place and pair srcRects with
 * dstRects by index, so the lists must have equal length.
 */
#include "texturing/atlas/texture_repacker.h"

#include "support/matchers.h"

#include <gtest/gtest.h>

namespace {

// The head pipeline's atlas: the left half, the eye block and a 32 x 32 square around p.
TextureRepacker headRepacker(cv::Point2d p) {
    TextureRepacker repacker;
    // The square's corner is truncated to whole pixels: for p = (300.7, 700.2) it is int(2332.7) =
    // 2332 and int(684.2) = 684.
    repacker.srcRects = {{0, 0, 2048, 2048},
                         {2128, 48, 624, 528},
                         {int(p.x + 2048 + -16), int(p.y + -16), 32, 32}};
    // The eye block and the square land on top of the left half, so they must come after it in the
    // list; copied earlier, they would be overwritten.
    repacker.dstRects = {{0, 0, 2048, 2048}, {1024, 0, 624, 528}, {0, 0, 32, 32}};
    repacker.dstSize = {2048, 2048};
    repacker.fallbackUv = {16, 48};
    return repacker;
}

TEST(TextureRepacker, BuildsTheHeadAtlas) {
    cv::Mat texture(2048, 4096, CV_8UC3);
    cv::RNG rng(9);
    // Random pixels make a copy from a wrong offset show up as a difference.
    rng.fill(texture, cv::RNG::UNIFORM, 0, 256);
    const cv::Mat input = texture.clone();
    const TextureRepacker repacker = headRepacker({300.7, 700.2});
    repacker.repackTexture(texture);
    ASSERT_EQ(texture.size(), cv::Size(2048, 2048));
    const auto same = [](const cv::Mat& a, const cv::Mat& b) { return cv::countNonZero(cv::Mat(a != b).reshape(1)) == 0; };
    EXPECT_TRUE(same(texture(cv::Rect(1024, 0, 624, 528)), input(cv::Rect(2128, 48, 624, 528))));
    EXPECT_TRUE(same(texture(cv::Rect(0, 0, 32, 32)), input(cv::Rect(2332, 684, 32, 32))));
    // Row 600 is below the 528 rows of the eye block, so the left half is still intact here.
    EXPECT_TRUE(same(texture(cv::Rect(0, 600, 2048, 1448)), input(cv::Rect(0, 600, 2048, 1448))));

    // Unequal sizes resize; no pairs leave zeros.
    TextureRepacker scale;
    scale.srcRects = {{0, 0, 4, 4}};
    scale.dstRects = {{1, 1, 2, 2}};
    scale.dstSize = {3, 3};
    cv::Mat flat(4, 4, CV_8UC1, cv::Scalar(9));
    scale.repackTexture(flat);
    EXPECT_EQ(flat.at<uchar>(1, 1), 9);
    EXPECT_EQ(flat.at<uchar>(0, 0), 0);
    TextureRepacker none;
    none.dstSize = {2, 2};
    cv::Mat any(4, 4, CV_8UC3, cv::Scalar(1, 1, 1));
    none.repackTexture(any);
    EXPECT_EQ(cv::countNonZero(any.reshape(1)), 0);
}

TEST(TextureRepacker, MovesTextureCoordinates) {
    const TextureRepacker repacker = headRepacker({300, 700});
    // A face moves as a whole. If its corners do not share a source rectangle, all three go to
    // fallbackUv. A rectangle reaches to its last pixel: 2128 + 624 - 1 = 2751 is still inside.
    std::vector<std::vector<cv::Point2d>> uv = {
        {{10, 20}, {2047, 2047}, {100.5, 3}},      // left half: unchanged
        {{2128, 48}, {2751, 575}, {2200.5, 100}},  // the eye block: by (-1104, -48)
        {{10, 20}, {3000, 20}, {30, 40}},          // one corner in no rectangle
        {{2047.5, 10}, {10, 10}, {20, 20}},        // strictly between 2047 and 2048: outside
        {},
    };
    repacker.repackUvMapping(uv);
    EXPECT_EQ(uv[0], (std::vector<cv::Point2d>{{10, 20}, {2047, 2047}, {100.5, 3}}));
    EXPECT_EQ(uv[1], (std::vector<cv::Point2d>{{1024, 0}, {1647, 527}, {1096.5, 52}}));
    EXPECT_EQ(uv[2], (std::vector<cv::Point2d>(3, {16, 48})));
    EXPECT_EQ(uv[3], (std::vector<cv::Point2d>(3, {16, 48})));
    EXPECT_TRUE(uv[4].empty());
    TextureRepacker uneven = repacker;
    uneven.srcRects.pop_back();
    EXPECT_CHECK_FAILURE(uneven.repackUvMapping(uv), "srcRects.size() == dstRects.size()");
}

}  // namespace
