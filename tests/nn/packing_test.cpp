/*
 * Pins down how matrix blocks are packed for multiplication and how result tiles are finished.
 * gemm_copy cuts a range of rows and depths into panels, stored depth by depth and padded with
 * zero rows; MatrixTyped reaches the same layout through a void pointer. ResultProcessorReluBias
 * applies scale, bias and activation to a tile in place. Vectorised variants must match the plain
 * code, and since the selected kernel outlives a test, the test that switches it puts the earlier
 * choice back.
 */
#include "nn/gemm_kernels.h"
#include "nn/matrix_base.h"
#include "nn/result_processor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

// src[r*stride + k] = r*100 + k.
std::vector<float> indexed(size_t rows, size_t depth) {
    std::vector<float> v(rows * depth);
    for (size_t r = 0; r < rows; ++r)
        for (size_t k = 0; k < depth; ++k) v[r * depth + k] = float(r * 100 + k);
    return v;
}

TEST(GemmCopy, PanelLayoutAndPadding) {
    const auto src = indexed(13, 10);
    std::vector<float> dst(2 * 8 * 4, -1.f);
    // Packs rows 3 to 12 and depths 2 to 5. Ten rows need two panels of 8 x 4 values, and the last
    // six rows of the second are padding. For p = 1, k = 2, i = 1 the source row is 12, so dst[49]
    // must hold 1204.
    gemm_copy<float, float>(dst.data(), src.data(), 3, 13, 2, 4, 10, 8, 0, 1.f, 0);
    for (int p = 0; p < 2; ++p)
        for (int k = 0; k < 4; ++k)
            for (int i = 0; i < 8; ++i) {
                const int row = 3 + p * 8 + i;
                const float want = row < 13 ? float(row * 100 + 2 + k) : 0.f;
                EXPECT_EQ(dst[p * 32 + k * 8 + i], want) << p << " " << k << " " << i;
            }
}

TEST(GemmCopy, EmptyBlockWritesNothing) {
    const auto src = indexed(4, 4);
    std::vector<float> dst(32, -1.f);
    gemm_copy<float, float>(dst.data(), src.data(), 2, 2, 0, 4, 4, 8, 0, 1.f, 0);
    EXPECT_EQ(dst, std::vector<float>(32, -1.f));
}

TEST(GemmCopy, DepthMajorWithZeroRows) {
    // Depth-major source: element (r, k) at src[k*stride + r]; stride 16.
    std::vector<double> src(5 * 16);
    for (int k = 0; k < 5; ++k)
        for (int r = 0; r < 16; ++r) src[k * 16 + r] = r * 10 + k;
    std::vector<double> dst(8 * 5, -1.0);
    // The final 3 has the first three rows written as zeros, although the source holds values for
    // them.
    gemm_copy<double, double>(dst.data(), src.data(), 0, 8, 0, 5, 16, 8, kCopyDepthMajor, 1.0, 3);
    for (int k = 0; k < 5; ++k)
        for (int i = 0; i < 8; ++i) EXPECT_EQ(dst[k * 8 + i], i < 3 ? 0.0 : i * 10 + k) << k << "," << i;
}

TEST(GemmCopy, UpperTriangularZeroesBelowDiagonal) {
    std::vector<float> src(64, 1.f);
    std::vector<float> dst(64, -1.f);
    gemm_copy<float, float>(dst.data(), src.data(), 0, 8, 0, 8, 8, 8, kCopyUpperTriangular, 1.f, 0);
    for (int k = 0; k < 8; ++k)
        for (int i = 0; i < 8; ++i) EXPECT_EQ(dst[k * 8 + i], k < i ? 0.f : 1.f);
}

TEST(GemmCopy, ConversionsAndScale) {
    const char c[2] = {-128, 127};
    float f[2];
    gemm_copy<float, char>(f, c, 0, 1, 0, 2, 2, 1, 0, 0.5f, 0);
    EXPECT_EQ(f[0], -64.f);
    EXPECT_EQ(f[1], 63.5f);

    // Scale 1 copies bit for bit, even a NaN payload and negative zero.
    float in[3] = {-0.f, 1.1f, 0.f};
    const uint32_t payload = 0x7fc01234u;
    std::memcpy(&in[2], &payload, 4);
    float out[3];
    gemm_copy<float, float>(out, in, 0, 1, 0, 3, 3, 1, 0, 1.f, 0);
    // Compared as bytes, because a NaN is unequal to itself and -0 equals 0 under ==.
    EXPECT_EQ(std::memcmp(in, out, sizeof in), 0);

    // The product is formed in double and rounded once.
    const double d[1] = {1.0 + 1e-9};
    float r[1];
    gemm_copy<float, double>(r, d, 0, 1, 0, 1, 1, 1, 0, 3.f, 0);
    EXPECT_EQ(r[0], static_cast<float>(3.0 * (1.0 + 1e-9)));
}

TEST(GemmCopy, VectorisedPackingMatchesPlain) {
    // Whole 8-row panels of a plain float copy take the variant's packing; odd depths and a
    // short last panel exercise its tails.
    const std::string saved = korvilan::currentGemmKernelName();
    const auto src = indexed(29, 37);
    for (long depth : {1L, 7L, 8L, 20L, 35L}) {
        ASSERT_TRUE(korvilan::selectGemmKernel("plain"));
        std::vector<float> want(4 * 8 * depth, -1.f);
        gemm_copy<float, float>(want.data(), src.data(), 2, 29, 1, depth, 37, 8, 0, 1.f, 0);
        for (const korvilan::GemmKernelVariant& v : korvilan::availableGemmKernels()) {
            ASSERT_TRUE(korvilan::selectGemmKernel(v.name));
            // The 27 rows fill three panels and put 3 rows in the fourth. This buffer starts at -2
            // and the reference at -1, so an element a variant leaves unwritten cannot pass as
            // equal.
            std::vector<float> got(want.size(), -2.f);
            gemm_copy<float, float>(got.data(), src.data(), 2, 29, 1, depth, 37, 8, 0, 1.f, 0);
            EXPECT_EQ(got, want) << v.name << " depth " << depth;
        }
    }
    korvilan::selectGemmKernel(saved);
}

TEST(MatrixTyped, DispatchesOnDestinationType) {
    const std::vector<float> src = {1, 2, 3, 4, 5, 6};
    const MatrixTyped<float> view(src.data(), 2, 3);
    std::vector<double> dd(8 * 3);
    void* p = dd.data();
    // A value at row r, depth k lands at k * 8 + r, doubled by the scale: row 1 gives 4 * 2 = 8 at
    // index 1 and 5 * 2 = 10 at index 9. Index 2 belongs to a padding row, as the source has only
    // two.
    view.gemm_copy(false, p, 0, 2, 0, 3, 8, 0, 2.0, 0);
    EXPECT_EQ(p, dd.data());
    EXPECT_EQ(dd[0], 2.0);
    EXPECT_EQ(dd[1], 8.0);
    EXPECT_EQ(dd[8 + 1], 10.0);
    EXPECT_EQ(dd[2], 0.0);
}

// One value and its expected result. activation picks the function: 0 linear, 1 leaky, 2 ELU, 3
// tanh, while 7 leaves the value alone even when slopes are given. slopes tells whether the slope
// 0.2 or a null pointer is passed; with null, the linear and ELU cases expect slope 1.
struct ProcessorCase {
    const char* name;
    int activation;
    bool slopes;
    float in, out;
};

TEST(ResultProcessor, ActivationTable) {
    const float slope = 0.2f, bias = 0.f, scale = 1.f;
    const ProcessorCase cases[] = {
        {"leaky negative", 1, true, -5.f, -1.f},
        {"leaky positive", 1, true, 5.f, 5.f},
        {"leaky zero", 1, true, 0.f, 0.f},
        {"linear without slopes", 0, false, -5.f, -5.f},
        {"elu slope 1", 2, false, -1.f, std::exp(-1.f) - 1.f},
        {"elu zero", 2, false, 0.f, 0.f},
        {"tanh above 50", 3, false, 60.f, 1.f},
        {"tanh below -50", 3, false, -60.f, -1.f},
        {"tanh inside", 3, false, 0.5f, std::tanh(0.5f)},
        {"none", 7, true, -5.f, -5.f},
    };
    for (const ProcessorCase& c : cases) {
        const ResultProcessorReluBias p(c.slopes ? &slope : nullptr, &bias, &scale, c.activation);
        float v = c.in;
        p.transform(&v, 1, 0, 1, 0, 1, 0);
        EXPECT_EQ(v, c.out) << c.name;
    }
    const ResultProcessorReluBias p(&slope, nullptr, nullptr, 2);
    float v = std::numeric_limits<float>::quiet_NaN();
    p.transform(&v, 1, 0, 1, 0, 1, 0);
    EXPECT_TRUE(std::isnan(v));
}

TEST(ResultProcessor, ScaleBiasPerRowAndBlockedLayout) {
    const float bias[10] = {0, 0, 0, 1, 2, 3, 4, 5, 6, 7};
    const float scales[10] = {1, 1, 1, 2, 3, 4, 5, 6, 7, 8};
    // Plain layout, rows 3..5 of a 4-column tile with ldc 6; activation 7 elsewhere untouched.
    std::vector<float> tile(8 * 6, 1.f);
    const ResultProcessorReluBias p(nullptr, bias, scales, 1);
    // The data pointer addresses the tile's own first row, while bias and scales are indexed by
    // matrix row. Tile row 0 is therefore matrix row 3 and gives 1 * 2 + 1 = 3. Columns 4 and 5,
    // and tile rows from 3 on, must keep their 1.
    p.transform(tile.data(), 6, 3, 3, 0, 4, 0);
    for (int r = 0; r < 8; ++r)
        for (int j = 0; j < 6; ++j) {
            const float want = (r < 3 && j < 4) ? 1.f * scales[3 + r] + bias[3 + r] : 1.f;
            EXPECT_EQ(tile[r * 6 + j], want) << r << "," << j;
        }
    // Blocked: element (r, j) at j*8 + r.
    std::vector<float> blocked(8 * 2, 1.f);
    // The last argument, 4, selects the blocked layout. Matrix row 4 in column 1 gives 1 * 3 + 2 =
    // 5 at index 9; index 10 lies past the two rows asked for and keeps its 1.
    p.transform(blocked.data(), 2, 3, 2, 0, 2, 4);
    EXPECT_EQ(blocked[0 * 8 + 0], 3.f);
    EXPECT_EQ(blocked[1 * 8 + 1], 5.f);
    EXPECT_EQ(blocked[1 * 8 + 2], 1.f);
}

TEST(ResultProcessor, VectorisedLeakyReluHasThePlainBits) {
    if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2";
    const float s[8] = {0.2f, 1.f, 0.f, -0.5f, 0.2f, 3.f, 0.1f, 0.2f};
    const float b[8] = {0.f, -1.f, 0.5f, 0.f, 2.f, -0.f, 1e-3f, -7.f};
    const float g[8] = {1.f, 2.f, 0.5f, -1.f, 1.f, 1.f, 3.f, 0.25f};
    std::vector<float> src(8 * 21);
    for (size_t e = 0; e < src.size(); ++e) src[e] = std::sin(float(e) * 0.7f) * 10.f;
    // In the blocked layout these two are rows 3 and 4 of column 0, in the plain one columns 3 and
    // 4 of row 0, so both layouts meet a NaN and a negative zero.
    src[3] = std::numeric_limits<float>::quiet_NaN();
    src[4] = -0.f;
    for (bool blocked : {false, true})
        for (unsigned long rows : {8ul, 5ul})
            for (unsigned long cols : {21ul, 16ul, 3ul}) {
                // 21 columns are two vectors of 8 floats and 5 over, 16 leave no remainder and 3
                // do not fill one vector. The whole buffer is compared, so a write outside the
                // given rows or columns shows as well.
                std::vector<float> want = src, got = src;
                relu_bias_rows_plain(want.data(), 21, rows, cols, blocked, s, b, g);
                relu_bias_rows_avx2(got.data(), 21, rows, cols, blocked, s, b, g);
                EXPECT_EQ(std::memcmp(want.data(), got.data(), 4 * want.size()), 0)
                    << "blocked " << blocked << " rows " << rows << " cols " << cols;
            }
}

}  // namespace
