/*
 * Checks the rounding of texture sizes to powers of two and the resizing of a mesh's texture
 * together with its uv coordinates. The size tests compare roundTextureSize with a table and with
 * the independent nextPowerOfTwo, then getTextureSize, which takes the smaller of two sizes per
 * dimension. The resize tests take a mesh from texturedMesh, call resizeTexture with a maximum
 * size and a padding switch, and compare pixels and coordinates with copies taken before the call.
 */
#include "core/mesh/texture_size.h"

#include "support/matchers.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <climits>
#include <vector>

namespace {

// The next power of two by smearing the highest set bit of size - 1 downwards.
int nextPowerOfTwo(int size) {
    // Subtracting one first keeps a power of two as it is: 4 gives 3, binary 11, and then 4, while
    // 5 gives 4, binary 100, smeared to 111, and then 8. A size of 1 gives 0 and then 1.
    unsigned v = static_cast<unsigned>(size) - 1;
    // Shifts of 1, 2, 4, 8 and 16 double the run of set bits until it fills all 32.
    for (unsigned shift = 1; shift < 32; shift <<= 1) v |= v >> shift;
    return static_cast<int>(v + 1);
}

TEST(TextureSize, RoundsUpToAPowerOfTwo) {
    struct Case {
        int in, out;
    };
    const Case cases[] = {{1, 1}, {2, 2}, {3, 4}, {4, 4}, {5, 8}, {512, 512}, {513, 1024}, {1000, 1024},
                          {1024, 1024}, {1025, 2048}, {1 << 30, 1 << 30}};
    for (const Case& c : cases) EXPECT_EQ(roundTextureSize(c.in), c.out) << c.in;

    // Every size up to 2^22, and the neighbours of every power of two up to 2^30.
    for (int size = 1; size <= (1 << 22); ++size) ASSERT_EQ(roundTextureSize(size), nextPowerOfTwo(size)) << size;
    for (int k = 22; k <= 30; ++k) {
        // The last size lies halfway to the next power.
        for (int size : {(1 << k) - 1, 1 << k, (1 << k) + 1, (1 << k) + (1 << (k - 1))}) {
            // For k = 30 two of the four sizes exceed the limit, which the next test covers as a
            // failure.
            if (size <= (1 << 30)) {
                ASSERT_EQ(roundTextureSize(size), nextPowerOfTwo(size)) << size;
            }
        }
    }
}

TEST(TextureSize, SmallSizesStayAndOnlyOverflowFails) {
    for (int size : {0, 1, 2, -1, -1024, INT_MIN}) EXPECT_EQ(roundTextureSize(size), size);
    // The next power would be 2^31, which does not fit in an int.
    for (int size : {(1 << 30) + 1, INT_MAX}) EXPECT_CHECK_FAILURE(roundTextureSize(size), "is above 2^30");
    // The width is min(0, 8) = 0 and stays; the height is min(5, 8) = 5 and becomes 8.
    EXPECT_EQ(getTextureSize(cv::Size(0, 5), cv::Size(8, 8)), cv::Size(0, 8));
    EXPECT_EQ(getTextureSize(cv::Size(-3, 2), cv::Size(8, 1)), cv::Size(-3, 1));
}

TEST(TextureSize, OfTwoSizesRoundsTheSmallerPerDimension) {
    // The smaller values are 1000 and 600, and both round up to 1024.
    EXPECT_EQ(getTextureSize(cv::Size(1000, 3000), cv::Size(2000, 600)), cv::Size(1024, 1024));
    EXPECT_EQ(getTextureSize(cv::Size(2048, 5), cv::Size(4096, 2)), cv::Size(2048, 2));
}

// A mesh of one triangle with a texture of random pixels, the same for the same size.
korvilan::Mesh texturedMesh(int cols, int rows, int type = CV_8UC1) {
    korvilan::Mesh mesh;
    mesh.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    mesh.faces = {{0, 1, 2}};
    // One corner has a fractional x, so scaling that rounds to whole pixels would be noticed.
    mesh.parametrization.uvMapping = {{{0, 0}, {cols - 1.0, 0}, {100.5, rows - 1.0}}};
    cv::Mat texture(rows, cols, type);
    cv::RNG(static_cast<uint64_t>(cols) * 7919 + rows).fill(texture, cv::RNG::UNIFORM, 0, 256);
    mesh.parametrization.texture = texture;
    return mesh;
}

TEST(ResizeTexture, SmallTexturesArePaddedOnlyOnRequest) {
    korvilan::Mesh mesh = texturedMesh(1000, 1000, CV_8UC3);
    // The copy shares its pixels with the mesh's texture and keeps them alive, so an equal data
    // pointer later proves that nothing was reallocated.
    const cv::Mat original = mesh.parametrization.texture;
    const auto uv = mesh.parametrization.uvMapping;
    resizeTexture(mesh, cv::Size(2048, 2048), false);
    EXPECT_EQ(mesh.parametrization.texture.data, original.data);
    EXPECT_EQ(mesh.parametrization.uvMapping, uv);

    resizeTexture(mesh, cv::Size(2048, 2048), true);
    const cv::Mat& padded = mesh.parametrization.texture;
    ASSERT_EQ(padded.size(), cv::Size(1024, 1024));
    ASSERT_EQ(padded.type(), original.type());
    EXPECT_EQ(cv::norm(padded(cv::Rect(0, 0, 1000, 1000)), original, cv::NORM_INF), 0);
    // countNonZero takes a single channel, so the image is viewed as one channel with three
    // columns per pixel. The 24 added columns on the right must be black, and so must the 24 added
    // rows below.
    EXPECT_EQ(cv::countNonZero(padded.reshape(1)(cv::Rect(1000 * 3, 0, 24 * 3, 1024))), 0);
    EXPECT_EQ(cv::countNonZero(padded.reshape(1).rowRange(1000, 1024)), 0);
    // Coordinates are in pixels and the padding goes right and below, so they stay valid
    // unchanged.
    EXPECT_EQ(mesh.parametrization.uvMapping, uv);

    // Already a power-of-two size: nothing changes, with or without padding.
    const cv::Mat before = mesh.parametrization.texture;
    resizeTexture(mesh, cv::Size(4096, 4096), true);
    EXPECT_EQ(mesh.parametrization.texture.data, before.data);
}

TEST(ResizeTexture, LargeTexturesShrinkWithTheirCoordinates) {
    korvilan::Mesh mesh = texturedMesh(4096, 4096);
    const cv::Mat original = mesh.parametrization.texture;
    // The limit of 1000 is itself rounded up to 1024, which gives a scale of 1024 / 4096 = 0.25.
    resizeTexture(mesh, cv::Size(1000, 1000), false);
    ASSERT_EQ(mesh.parametrization.texture.size(), cv::Size(1024, 1024));
    cv::Mat expected;
    cv::resize(original, expected, cv::Size(), 0.25, 0.25, cv::INTER_LINEAR);
    EXPECT_EQ(cv::norm(mesh.parametrization.texture, expected, cv::NORM_INF), 0);
    const std::vector<cv::Point2d> corners{{0, 0}, {4095 * 0.25, 0}, {100.5 * 0.25, 4095 * 0.25}};
    // Exact comparison works because multiplying by 0.25 loses no bits here.
    EXPECT_EQ(mesh.parametrization.uvMapping.front(), corners);

    // 3000 x 2000 into 2048 x 2048: shrunk by 2048 / 3000, then padded to the square.
    korvilan::Mesh wide = texturedMesh(3000, 2000);
    resizeTexture(wide, cv::Size(2048, 2048), false);
    // One scale serves both dimensions: 2000 x 2048 / 3000 is 1365.3, so 1365 rows remain.
    EXPECT_EQ(wide.parametrization.texture.size(), cv::Size(2048, 1365));
    EXPECT_DOUBLE_EQ(wide.parametrization.uvMapping[0][1].x, 2999 * (2048.0 / 3000));
    korvilan::Mesh widePadded = texturedMesh(3000, 2000);
    resizeTexture(widePadded, cv::Size(2048, 2048), true);
    EXPECT_EQ(widePadded.parametrization.texture.size(), cv::Size(2048, 2048));
    // Equal sizes give equal random pixels, so the two meshes can be compared: padding must not
    // alter the shrunk image.
    EXPECT_EQ(cv::norm(widePadded.parametrization.texture.rowRange(0, 1365), wide.parametrization.texture,
                       cv::NORM_INF),
              0);
}

TEST(ResizeTexture, EmptyTextureIsLeftAloneAndEmptySizesRaiseOpenCvErrors) {
    korvilan::Mesh untextured;
    untextured.parametrization.uvMapping = {{{1, 2}, {3, 4}, {5, 6}}};
    const auto uv = untextured.parametrization.uvMapping;
    for (const cv::Size& size : {cv::Size(512, 512), cv::Size(0, 0), cv::Size(-4, 7)}) {
        // Without a texture the requested size does not matter, even when it is zero or negative.
        resizeTexture(untextured, size, true);
        EXPECT_TRUE(untextured.parametrization.texture.empty()) << size;
        EXPECT_EQ(untextured.parametrization.uvMapping, uv) << size;
    }
    korvilan::Mesh mesh = texturedMesh(40, 30);
    const auto meshUv = mesh.parametrization.uvMapping;
    for (const cv::Size& size : {cv::Size(0, 0), cv::Size(64, 0), cv::Size(-2, 64)}) {
        SCOPED_TRACE(size);
        EXPECT_THROW(resizeTexture(mesh, size, true), cv::Exception);
    }
    // The mesh went through all three failed calls, so this shows that none of them left it half
    // changed.
    EXPECT_EQ(mesh.parametrization.texture.size(), cv::Size(40, 30));
    EXPECT_EQ(mesh.parametrization.uvMapping, meshUv);
}

}  // namespace
