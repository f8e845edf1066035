#include "foundation/task_manager.h"
#include "nn/fast_gemm.h"
#include "nn/gemm_kernels.h"
#include "nn_reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <map>
#include <mutex>

namespace {

class GemmEachKernel : public nn_test::EachKernel {};

using nn_test::floatTolerance;
using nn_test::randomFloats;



struct Shape {
    size_t m, n, k;
};

TEST_P(GemmEachKernel, MatchesReferenceOnOddShapes) {
    const Shape shapes[] = {{1, 1, 1},     {5, 13, 7},      {8, 8, 8},      {9, 17, 33},
                            {37, 29, 61},  {64, 300, 520},  {13, 50, 1000}, {120, 260, 70},
                            {16, 61, 40},
                            // Around the 96-column chunks: 96 + 1, 96 + 47, 96 + 96 + 16.
                            {9, 97, 600},  {17, 143, 70},   {24, 208, 50}};
    for (const Shape& s : shapes) {
        const auto a = randomFloats(s.m * s.k, 1), b = randomFloats(s.n * s.k, 2);
        std::vector<double> ref, mag;
        nn_test::referenceGemm(a.data(), b.data(), s.m, s.n, s.k, ref, mag);
        const size_t ldc = s.n + 3;
        std::vector<float> c(s.m * ldc, 7.f);
        fast_gemmf(c.data(), a.data(), b.data(), s.m, s.n, s.k, ldc, 0, 0, 0, 0.f);
        for (size_t i = 0; i < s.m; ++i) {
            for (size_t j = 0; j < s.n; ++j)
                ASSERT_NEAR(c[i * ldc + j], ref[i * s.n + j], floatTolerance(mag[i * s.n + j], s.k))
                    << s.m << "x" << s.n << "x" << s.k << " at " << i << "," << j;
            for (size_t j = s.n; j < ldc; ++j) ASSERT_EQ(c[i * ldc + j], 7.f) << "padding written";
        }
    }
}

TEST_P(GemmEachKernel, BlockedResultLayout) {
    // 61 columns: a six-panel pass, a panel and a partial one; 21: a two-panel pass and a partial one.
    for (const size_t n : {21, 61}) {
        const size_t m = 13, k = 40;
        const auto a = randomFloats(m * k, 3), b = randomFloats(n * k, 4);
        std::vector<double> ref, mag;
        nn_test::referenceGemm(a.data(), b.data(), m, n, k, ref, mag);
        std::vector<float> c(16 * n, 5.f);
        fast_gemmf(c.data(), a.data(), b.data(), m, n, k, n, 0, 0, kGemmBlockedC | kGemmStoreFirst,
                   0.f);
        for (size_t r = 0; r < 16; ++r)
            for (size_t j = 0; j < n; ++j) {
                const float v = c[(r / 8) * 8 * n + j * 8 + r % 8];
                if (r < m) ASSERT_NEAR(v, ref[r * n + j], floatTolerance(mag[r * n + j], k)) << n;
                else ASSERT_EQ(v, 0.f) << "padding row " << r << " of " << n;
            }
    }
}

INSTANTIATE_FOR_EACH_KERNEL(GemmEachKernel);

TEST(FastGemm, SseKernelIsExactAgainstPlain) {
    // Without fused multiply-adds the summation order is the same, so results are identical.
    if (!korvilan::selectGemmKernel("sse4.2")) GTEST_SKIP();
    const size_t m = 19, n = 37, k = 600;
    const auto a = randomFloats(m * k, 5), b = randomFloats(n * k, 6);
    std::vector<float> c1(m * n), c2(m * n);
    fast_gemmf(c1.data(), a.data(), b.data(), m, n, k, 0, 0, 0, 0, 0.f);
    korvilan::selectGemmKernel("plain");
    fast_gemmf(c2.data(), a.data(), b.data(), m, n, k, 0, 0, 0, 0, 0.f);
    korvilan::selectGemmKernel(korvilan::availableGemmKernels().back().name);
    EXPECT_EQ(c1, c2);
}

TEST(FastGemm, AlphaAndStoreSemantics) {
    const size_t m = 6, n = 11, k = 9;
    const auto a = randomFloats(m * k, 7), b = randomFloats(n * k, 8);
    std::vector<double> ref, mag;
    nn_test::referenceGemm(a.data(), b.data(), m, n, k, ref, mag);
    struct Case {
        const char* name;
        int flags;
        float alpha;
        float initial;
        double scale, add;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {{"alpha 0 overwrites", 0, 0.f, 3.f, 1, 0},
                          {"alpha 2 adds", 0, 2.f, 3.f, 2, 3},
                          {"store first over garbage", kGemmStoreFirst, 0.f, nan, 1, 0},
                          {"store first with alpha", kGemmStoreFirst, -0.5f, nan, -0.5, 0}};
    for (const Case& cs : cases) {
        std::vector<float> c(m * n, cs.initial);
        fast_gemmf(c.data(), a.data(), b.data(), m, n, k, 0, 0, 0, cs.flags, cs.alpha);
        for (size_t e = 0; e < m * n; ++e)
            ASSERT_NEAR(c[e], cs.scale * ref[e] + cs.add, 1e-5) << cs.name;
    }
}

// Alpha 0 overwrites a C full of NaN on every path: one task, a column split with and without
// prepacking, the shared row split, a lower-triangular A, and an upper one with more rows than
// depth, whose rows from K on are zero.
TEST(FastGemm, AlphaZeroOverwritesWhateverCHeld) {
    struct Case {
        const char* name;
        size_t m, n, k;
        int flags;
    };
    const Case cases[] = {{"one task", 6, 11, 9, 0},
                          {"column split", 20, 1500, 600, 0},
                          {"prepacked column split", 9, 2000, 300, 0},
                          {"shared row split", 300, 130, 1100, 0},
                          {"lower triangular", 300, 200, 300, kGemmALower},
                          {"upper triangular, rows past the depth", 340, 200, 300, kGemmAUpper}};
    const uint64_t saved = NUM_THREADS;
    NUM_THREADS = 15;
    for (const Case& cs : cases) {
        auto a = randomFloats(cs.m * cs.k, 51);
        const auto b = randomFloats(cs.n * cs.k, 52);
        for (size_t i = 0; i < cs.m; ++i)
            for (size_t l = 0; l < cs.k; ++l)
                if (((cs.flags & kGemmAUpper) && l < i) || ((cs.flags & kGemmALower) && l > i)) a[i * cs.k + l] = 0.f;
        std::vector<double> ref, mag;
        nn_test::referenceGemm(a.data(), b.data(), cs.m, cs.n, cs.k, ref, mag);
        std::vector<float> c(cs.m * cs.n, std::numeric_limits<float>::quiet_NaN());
        fast_gemmf(c.data(), a.data(), b.data(), cs.m, cs.n, cs.k, 0, 0, 0, cs.flags, 0.f);
        for (size_t e = 0; e < c.size(); ++e)
            ASSERT_NEAR(c[e], ref[e], floatTolerance(mag[e], cs.k) + 1e-5) << cs.name << " at " << e;
    }
    NUM_THREADS = saved;
}

// With alpha 0 the tasks clear their own columns or cells of C: together they must cover the
// whole product and nothing past its columns, in either layout and on any thread count.
TEST(FastGemm, AlphaZeroClearsExactlyTheProductInEachLayout) {
    struct Case {
        const char* name;
        size_t m, n, k;
        int flags;
    };
    const Case cases[] = {{"column split", 20, 1500, 600, 0},
                          {"shared row split", 300, 130, 1100, 0},
                          {"shared row split, ragged", 261, 203, 700, 0},
                          {"shared row split, blocked", 264, 203, 700, kGemmBlockedC},
                          {"column split, blocked", 16, 1501, 600, kGemmBlockedC}};
    const uint64_t saved = NUM_THREADS;
    for (const uint64_t threads : {1u, 3u, 15u}) {
        NUM_THREADS = threads;
        for (const Case& cs : cases) {
            const bool blocked = cs.flags & kGemmBlockedC;
            const size_t ldc = cs.n + 5, panels = (cs.m + 7) / 8;
            const auto a = randomFloats(cs.m * cs.k, 61), b = randomFloats(cs.n * cs.k, 62);
            std::vector<double> ref, mag;
            nn_test::referenceGemm(a.data(), b.data(), cs.m, cs.n, cs.k, ref, mag);
            auto at = [&](size_t r, size_t col) { return blocked ? (r / 8) * 8 * ldc + col * 8 + r % 8 : r * ldc + col; };
            std::vector<float> c(blocked ? panels * 8 * ldc : cs.m * ldc, std::numeric_limits<float>::quiet_NaN());
            for (size_t r = 0; r < cs.m; ++r)
                for (size_t col = cs.n; col < ldc; ++col) c[at(r, col)] = 7.f;
            fast_gemmf(c.data(), a.data(), b.data(), cs.m, cs.n, cs.k, ldc, 0, 0, cs.flags, 0.f);
            for (size_t r = 0; r < cs.m; ++r) {
                for (size_t col = 0; col < cs.n; ++col)
                    ASSERT_NEAR(c[at(r, col)], ref[r * cs.n + col], floatTolerance(mag[r * cs.n + col], cs.k) + 1e-5)
                        << cs.name << ", " << threads << " threads, at " << r << ", " << col;
                for (size_t col = cs.n; col < ldc; ++col)
                    ASSERT_EQ(c[at(r, col)], 7.f) << cs.name << ", " << threads << " threads, past the product at " << r;
            }
        }
    }
    NUM_THREADS = saved;
}

TEST(FastGemm, ZeroSizesLeaveResultUntouched) {
    std::vector<float> a(16, 1.f), b(16, 1.f), c(16, 4.f);
    fast_gemmf(c.data(), a.data(), b.data(), 0, 4, 4, 0, 0, 0, 0, 0.f);
    fast_gemmf(c.data(), a.data(), b.data(), 4, 0, 4, 0, 0, 0, 0, 0.f);
    fast_gemmf(c.data(), a.data(), b.data(), 4, 4, 0, 0, 0, 0, 0, 0.f);
    EXPECT_EQ(c, std::vector<float>(16, 4.f));
}

TEST(FastGemm, DepthMajorOperands) {
    const size_t m = 11, n = 19, k = 23;
    const auto a = randomFloats(m * k, 9), b = randomFloats(n * k, 10);
    std::vector<float> at(k * m), bt(k * n);
    for (size_t i = 0; i < m; ++i)
        for (size_t l = 0; l < k; ++l) at[l * m + i] = a[i * k + l];
    for (size_t j = 0; j < n; ++j)
        for (size_t l = 0; l < k; ++l) bt[l * n + j] = b[j * k + l];
    std::vector<double> ref, mag;
    nn_test::referenceGemm(a.data(), b.data(), m, n, k, ref, mag);
    std::vector<float> c(m * n);
    fast_gemmf(c.data(), at.data(), bt.data(), m, n, k, 0, m, n, kGemmADepthMajor | kGemmBDepthMajor, 0.f);
    for (size_t e = 0; e < m * n; ++e) ASSERT_NEAR(c[e], ref[e], floatTolerance(mag[e], k));
}

TEST(FastGemm, SymmetricResult) {
    const size_t n = 45, k = 30;
    const auto a = randomFloats(n * k, 11);
    std::vector<double> ref, mag;
    nn_test::referenceGemm(a.data(), a.data(), n, n, k, ref, mag);
    std::vector<float> c(n * n, 9.f);
    fast_gemmf(c.data(), a.data(), a.data(), n, n, k, 0, 0, 0, kGemmSymmetric, 0.f);
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j) {
            ASSERT_EQ(c[i * n + j], c[j * n + i]);
            ASSERT_NEAR(c[i * n + j], ref[i * n + j], floatTolerance(mag[i * n + j], k));
        }
    std::vector<float> upper(n * n, 9.f);
    fast_gemmf(upper.data(), a.data(), a.data(), n, n, k, 0, 0, 0, kGemmSymmetric | kGemmKeepLower, 0.f);
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < i / 8 * 8; ++j) ASSERT_EQ(upper[i * n + j], 9.f) << i << "," << j;
}

TEST(FastGemm, TriangularOperands) {
    const size_t n = 29, k = 29, m = 29;
    auto up = randomFloats(m * k, 12), lo = randomFloats(m * k, 13);
    for (size_t i = 0; i < m; ++i)
        for (size_t l = 0; l < k; ++l) {
            if (l < i) up[i * k + l] = 0.f;
            if (l > i) lo[i * k + l] = 0.f;
        }
    const auto b = randomFloats(n * k, 14);
    // Stored over a result that held something else, rows whose first depth block is a later
    // one must not add onto it.
    for (const int flag : {int(kGemmAUpper), int(kGemmALower), kGemmAUpper | kGemmStoreFirst, kGemmALower | kGemmStoreFirst})
        for (gemm_params p : {gemm_params{0, 8}, gemm_params{0, 12}}) {  // several depth blocks
            const auto& a = (flag & kGemmAUpper) ? up : lo;
            std::vector<double> ref, mag;
            nn_test::referenceGemm(a.data(), b.data(), m, n, k, ref, mag);
            std::vector<float> c(m * n, (flag & kGemmStoreFirst) ? 7.f : 0.f);
            const MatrixTyped<float> A(a.data(), m, k), B(b.data(), n, k);
            _fast_gemm<float>(c.data(), A, B, 0, flag, 0.f, nullptr, &p);
            for (size_t e = 0; e < m * n; ++e)
                ASSERT_NEAR(c[e], ref[e], 1e-5) << flag << ", depth block " << p.k_block << " at " << e;
        }
}

TEST(FastGemm, LowerTriangularDepthBlocksAndProcessor) {
    // Depth blocks that are not multiples of 8 start mid-panel; with a processor, the panels
    // above the last depth block must still be post-processed.
    struct Case {
        const char* name;
        size_t m, n;
        gemm_params params;
        bool processor;
    };
    const Case cases[] = {{"depth block 12", 40, 9, {0, 12}, false},
                          {"depth block 20, processor", 40, 9, {0, 20}, true},
                          {"600 rows, processor, default blocks", 600, 24, {0, 0}, true}};
    for (const Case& cs : cases) {
        const size_t m = cs.m, k = cs.m, n = cs.n;
        auto a = randomFloats(m * k, 22);
        for (size_t i = 0; i < m; ++i)
            for (size_t l = i + 1; l < k; ++l) a[i * k + l] = 0.f;
        const auto b = randomFloats(n * k, 23);
        std::vector<double> ref, mag;
        nn_test::referenceGemm(a.data(), b.data(), m, n, k, ref, mag);
        std::vector<float> bias(m);
        for (size_t i = 0; i < m; ++i) bias[i] = 100.f + float(i);
        const ResultProcessorReluBias proc(nullptr, bias.data(), nullptr, 1);
        std::vector<float> c(m * n, 7.f);
        const MatrixTyped<float> A(a.data(), m, k), B(b.data(), n, k);
        _fast_gemm<float>(c.data(), A, B, 0, kGemmALower, 0.f, cs.processor ? &proc : nullptr,
                          cs.params.k_block ? &cs.params : nullptr);
        size_t wrong = 0;
        for (size_t i = 0; i < m; ++i)
            for (size_t j = 0; j < n; ++j) {
                const double want = ref[i * n + j] + (cs.processor ? bias[i] : 0.0);
                wrong += std::fabs(c[i * n + j] - want) > 1e-3;
            }
        EXPECT_EQ(wrong, 0u) << cs.name;
    }
}

// Counts transform calls and rows seen.
class CountingProcessor : public ResultProcessorBase {
public:
    void transform(float*, unsigned long, unsigned long, unsigned long rows, unsigned long,
                   unsigned long cols, int) const override {
        ++calls;
        elements += rows * cols;
    }
    mutable int calls = 0;
    mutable unsigned long elements = 0;
};

TEST(FastGemm, ProcessorRunsOncePerTileAfterLastBlock) {
    const size_t m = 16, n = 56, k = 1000;  // 896,000 multiply-adds: one task
    const auto a = randomFloats(m * k, 15), b = randomFloats(n * k, 16);
    std::vector<float> c(m * n);
    CountingProcessor proc;
    const MatrixTyped<float> A(a.data(), m, k), B(b.data(), n, k);
    _fast_gemm<float>(c.data(), A, B, 0, 0, 0.f, &proc, nullptr);
    EXPECT_EQ(proc.calls, 2);  // two row panels, one column block
    EXPECT_EQ(proc.elements, m * n);
}

TEST(FastGemm, DoubleAndMixedEntryPoints) {
    const size_t m = 17, n = 23, k = 31;
    const auto a = nn_test::randomDoubles(m * k, 17), b = nn_test::randomDoubles(n * k, 18);
    std::vector<double> ref, mag;
    nn_test::referenceGemm(a.data(), b.data(), m, n, k, ref, mag);
    std::vector<double> c(m * n);
    fast_gemm(c.data(), a.data(), b.data(), m, n, k, 0, 0, 0, 0, 0.0);
    for (size_t e = 0; e < m * n; ++e) ASSERT_NEAR(c[e], ref[e], 1e-13);

    std::vector<float> af(a.begin(), a.end()), bf(b.begin(), b.end());
    nn_test::referenceGemm(af.data(), bf.data(), m, n, k, ref, mag);
    fast_gemmfd(c.data(), af.data(), bf.data(), m, n, k, 0, 0, 0, 0, 0.0);
    for (size_t e = 0; e < m * n; ++e) ASSERT_NEAR(c[e], ref[e], 1e-13);
}

TEST(FastGemm, Int8OperandWithDepthScales) {
    const size_t m = 5, n = 9, k = 12;
    auto a = randomFloats(m * k, 19);
    const auto original = a;
    std::vector<char> b(n * k);
    for (size_t e = 0; e < b.size(); ++e) b[e] = static_cast<char>(static_cast<int>(e * 37 % 256) - 128);
    std::vector<float> scales(k);
    for (size_t l = 0; l < k; ++l) scales[l] = 0.5f + 0.1f * l;
    std::vector<float> c(m * n);
    fast_gemmfc(c.data(), a.data(), b.data(), scales.data(), m, n, k, 0, 0, 0, 0, 0.f);
    for (size_t i = 0; i < m; ++i) {
        for (size_t l = 0; l < k; ++l) ASSERT_EQ(a[i * k + l], original[i * k + l] * scales[l]);
        for (size_t j = 0; j < n; ++j) {
            double s = 0;
            for (size_t l = 0; l < k; ++l) s += double(a[i * k + l]) * double(b[j * k + l]);
            ASSERT_NEAR(c[i * n + j], s, 1e-3);
        }
    }
}

TEST(GemmPlan, SplitThresholdAndTaskCounts) {
    struct Case {
        const char* name;
        uint64_t m, n, k;
        bool inside;
        uint64_t tasks;
        bool row_split;
    };
    const Case cases[] = {
        {"exactly 1e6 stays single", 100, 100, 100, false, 1, true},
        {"1e6 + 1 splits", 1000001, 1, 1, false, 8, true},
        {"column split capped at N/8", 8, 125000, 2, false, 8, false},
        {"row split capped at R/8", 40, 50, 1000, false, 5, true},
        {"inside a task stays single", 512, 512, 512, true, 1, true},
        {"large square uses every thread", 512, 512, 512, false, 8, true},
    };
    for (const Case& c : cases) {
        const gemm_plan p = make_gemm_plan(c.m, c.n, c.k, 0, false, nullptr, false, 8, c.inside);
        EXPECT_EQ(p.num_tasks, c.tasks) << c.name;
        EXPECT_EQ(p.row_split, c.row_split) << c.name;
        EXPECT_EQ(p.bounds[p.num_tasks - 1], c.row_split ? c.m : c.n) << c.name;
    }
    // 101 x 99 x 100 crosses the threshold: 999,900 vs 1,000,100 multiply-adds.
    EXPECT_EQ(make_gemm_plan(100, 99, 101, 0, false, nullptr, false, 8, false).num_tasks, 1u);
    EXPECT_EQ(make_gemm_plan(101, 99, 101, 0, false, nullptr, false, 8, false).num_tasks, 8u);
}

TEST(GemmPlan, BoundsExamples) {
    // Row split, R = 100, 4 tasks.
    const gemm_plan rows = make_gemm_plan(100, 100, 200, 0, false, nullptr, false, 4, false);
    ASSERT_EQ(rows.num_tasks, 4u);
    EXPECT_EQ(std::vector<uint64_t>(rows.bounds, rows.bounds + 4), (std::vector<uint64_t>{32, 56, 80, 100}));
    // Column split, N = 50, 3 tasks: M small, K large enough to split.
    const gemm_plan cols = make_gemm_plan(8, 50, 4000, 0, false, nullptr, false, 3, false);
    ASSERT_FALSE(cols.row_split);
    ASSERT_EQ(cols.num_tasks, 3u);
    EXPECT_EQ(std::vector<uint64_t>(cols.bounds, cols.bounds + 3), (std::vector<uint64_t>{16, 40, 50}));
    EXPECT_EQ(cols.n_block, 24u);  // smallest multiple of 8 above 50/3
}

TEST(GemmPlan, BlockSizes) {
    EXPECT_EQ(make_gemm_plan(8, 8, 1000, 0, false, nullptr, false, 1, false).k_block, 512u);
    EXPECT_EQ(make_gemm_plan(8, 8, 1000, 0, true, nullptr, false, 1, false).k_block, 256u);
    EXPECT_EQ(make_gemm_plan(8, 8, 1000, 0, false, nullptr, true, 1, false).k_block, 256u);
    const gemm_params g{72, 0};
    EXPECT_EQ(make_gemm_plan(8, 8, 1000, 0, true, &g, false, 1, false).k_block, 288u);
    EXPECT_EQ(make_gemm_plan(8, 8, 27, 0, true, &g, false, 1, false).k_block, 32u);
    const gemm_params kb{0, 100};
    EXPECT_EQ(make_gemm_plan(8, 8, 1000, 0, false, &kb, false, 1, false).k_block, 100u);
    EXPECT_EQ(make_gemm_plan(8, 300, 10, 0, false, nullptr, false, 1, false).n_block, 256u);
    EXPECT_EQ(make_gemm_plan(8, 300, 10, kGemmSmallBlocks, false, nullptr, false, 1, false).n_block, 128u);
}

// A row split over a shared B hands out cells, row blocks times ranges of B blocks: even small
// squares give every task a few, in row blocks of whole panels that stay within the cache's
// share of A, and every B block belongs to one range.
TEST(GemmPlan, SharedRowSplitGivesEveryTaskCells) {
    for (const uint64_t s : {256u, 512u, 1024u, 2048u, 8192u})
        for (const uint64_t threads : {2u, 8u, 15u}) {
            const gemm_plan p = make_gemm_plan(s, s, s, 0, false, nullptr, false, threads, false);
            ASSERT_TRUE(p.share_b) << s;
            const uint64_t row_blocks = (s + p.item_rows - 1) / p.item_rows;
            const uint64_t col_blocks = (s + p.n_block - 1) / p.n_block;
            const uint64_t ranges = (col_blocks + p.item_blocks - 1) / p.item_blocks;
            EXPECT_EQ(p.item_rows % 8, 0u) << s;
            EXPECT_GE(p.item_rows, 16u) << s;
            EXPECT_LE(p.item_rows, 128u) << s;
            EXPECT_GE(p.item_blocks, 1u) << s;
            EXPECT_GT(p.item_blocks * ranges, col_blocks - p.item_blocks) << s;  // no empty range
            EXPECT_EQ(p.cells, row_blocks * ranges) << s;
            EXPECT_GE(p.cells, std::min<uint64_t>(2 * p.num_tasks, s / 16)) << s << " on " << threads;
        }
    // 1024 on 8 threads: B blocks serve 128 rows, and three ranges keep every task busy.
    const gemm_plan p = make_gemm_plan(1024, 1024, 1024, 0, false, nullptr, false, 8, false);
    EXPECT_EQ(p.item_rows, 128u);
    EXPECT_EQ(p.cells, 24u);
}

TEST(GemmPlan, SymmetricBalancesTheTriangle) {
    const gemm_plan p = make_gemm_plan(256, 256, 5000, kGemmSymmetric, false, nullptr, false, 4, false);
    ASSERT_TRUE(p.row_split);
    ASSERT_EQ(p.num_tasks, 4u);
    // The first quarter of the work ends near row 34, the second near 75, the third near 128.
    EXPECT_EQ(std::vector<uint64_t>(p.bounds, p.bounds + 4), (std::vector<uint64_t>{40, 80, 128, 256}));
}

}  // namespace

#include "foundation/task_manager.h"

namespace {

// A B operand whose packing fails for the columns from `fail_from` on.
class FailingB : public MatrixTyped<float> {
public:
    FailingB(const float* data, uint64_t rows, uint64_t cols, long fail_from)
        : MatrixTyped<float>(data, rows, cols), fail_from_(fail_from) {}
    void gemm_copy(bool to_float, void*& dst, long row_begin, long row_end, long depth_begin,
                   long depth_count, long panel, int copy_flags, double scale,
                   unsigned long zero_rows) const override {
        if (row_end > fail_from_) throw std::runtime_error("packing failed");
        MatrixTyped<float>::gemm_copy(to_float, dst, row_begin, row_end, depth_begin, depth_count,
                                      panel, copy_flags, scale, zero_rows);
    }

private:
    long fail_from_;
};

// The split over tasks changes who computes a row, not how: one task and fifteen give the same
// bits, for one row, fewer rows than a row block, ragged row blocks, ragged ranges of B blocks
// and a column split.
TEST(FastGemm, OneAndFifteenThreadsGiveTheSameBits) {
    const Shape shapes[] = {{1, 3000, 700}, {9, 2000, 300}, {20, 1500, 400}, {300, 130, 1100}, {1000, 9, 300},
                            {130, 300, 1100}, {1000, 300, 700}, {300, 500, 1100}};
    const uint64_t saved = NUM_THREADS;
    for (const Shape& s : shapes) {
        const auto a = randomFloats(s.m * s.k, 41), b = randomFloats(s.n * s.k, 42);
        std::vector<float> c[2];
        for (int i = 0; i < 2; ++i) {
            NUM_THREADS = i ? 15 : 1;
            c[i].assign(s.m * s.n, 3.f);
            fast_gemmf(c[i].data(), a.data(), b.data(), s.m, s.n, s.k, 0, 0, 0, 0, 0.5f);
        }
        NUM_THREADS = saved;
        EXPECT_EQ(std::memcmp(c[0].data(), c[1].data(), c[0].size() * sizeof(float)), 0)
            << s.m << "x" << s.n << "x" << s.k;
    }
}

// The last depth block of a shared row split goes in halves of its cells, after all the first
// halves: every thread count gives the bits of one thread, also when a cell's range holds a
// single B block, so that its first half is empty.
TEST(FastGemm, LastDepthBlockInHalvesGivesTheOneThreadBits) {
    const Shape shapes[] = {{1000, 600, 700}, {640, 970, 1030}, {300, 500, 1100}};
    const uint64_t saved = NUM_THREADS;
    for (const Shape& s : shapes) {
        const auto a = randomFloats(s.m * s.k, 51), b = randomFloats(s.n * s.k, 52);
        std::vector<float> one(s.m * s.n, 3.f);
        NUM_THREADS = 1;
        fast_gemmf(one.data(), a.data(), b.data(), s.m, s.n, s.k, 0, 0, 0, 0, 0.5f);
        bool single_block_range = false;
        for (const uint64_t threads : {3, 8, 15}) {
            const gemm_plan plan = make_gemm_plan(s.m, s.n, s.k, 0, false, nullptr, false, threads, false);
            ASSERT_TRUE(plan.share_b && plan.k_block < s.k && plan.item_blocks >= 2) << s.m << "x" << s.n << "x" << s.k;
            const uint64_t blocks = (s.n + plan.n_block - 1) / plan.n_block;
            single_block_range |= blocks % plan.item_blocks == 1;
            NUM_THREADS = threads;
            std::vector<float> c(s.m * s.n, 3.f);
            fast_gemmf(c.data(), a.data(), b.data(), s.m, s.n, s.k, 0, 0, 0, 0, 0.5f);
            EXPECT_EQ(std::memcmp(one.data(), c.data(), c.size() * sizeof(float)), 0)
                << s.m << "x" << s.n << "x" << s.k << " on " << threads << " threads";
        }
        NUM_THREADS = saved;
        if (s.m == 1000) {
            EXPECT_TRUE(single_block_range) << "the first shape must have a range of one B block";
        }
    }
}

// A row split over many threads packs B once, shared by the tasks, which take row blocks in
// turn: several depth and column blocks, ragged edges, a processor and the blocked layout.
TEST(FastGemm, RowSplitSharesOnePackedB) {
    if (!make_gemm_plan(300, 130, 1100, 0, false, nullptr, false, NUM_THREADS, false).share_b)
        GTEST_SKIP() << "one thread: no split";
    struct Case {
        const char* name;
        size_t m, n, k;
        int flags;
        float alpha;
        bool processor;
    };
    const Case cases[] = {{"three depth blocks", 300, 130, 1100, 0, 0.f, false},
                          {"alpha 2 adds", 300, 130, 1100, 0, 2.f, false},
                          {"processor, blocked result", 203, 77, 600, kGemmBlockedC | kGemmStoreFirst, 0.f, true},
                          {"narrow", 1000, 9, 300, 0, 0.f, false},
                          {"ragged row blocks and B ranges", 1000, 300, 700, 0, 0.5f, false}};
    for (const Case& cs : cases) {
        const auto a = randomFloats(cs.m * cs.k, 31), b = randomFloats(cs.n * cs.k, 32);
        ASSERT_TRUE(make_gemm_plan(cs.m, cs.n, cs.k, cs.flags, cs.processor, nullptr, false, NUM_THREADS, false).share_b)
            << cs.name;
        std::vector<double> ref, mag;
        nn_test::referenceGemm(a.data(), b.data(), cs.m, cs.n, cs.k, ref, mag);
        std::vector<float> bias(cs.m);
        for (size_t i = 0; i < cs.m; ++i) bias[i] = float(i % 5);
        const ResultProcessorReluBias linear(nullptr, bias.data(), nullptr, 0);  // bias only
        const bool blocked = cs.flags & kGemmBlockedC;
        const size_t rows = blocked ? (cs.m + 7) / 8 * 8 : cs.m;
        std::vector<float> c(rows * cs.n, 1.f);
        const MatrixTyped<float> A(a.data(), cs.m, cs.k), B(b.data(), cs.n, cs.k);
        _fast_gemm<float>(c.data(), A, B, 0, cs.flags, cs.alpha, cs.processor ? &linear : nullptr, nullptr);
        for (size_t i = 0; i < cs.m; ++i)
            for (size_t j = 0; j < cs.n; ++j) {
                const size_t e = i * cs.n + j;
                const float got = blocked ? c[(i / 8) * 8 * cs.n + j * 8 + i % 8] : c[e];
                const double want = (cs.alpha == 0.f ? ref[e] : 1.0 + cs.alpha * ref[e]) + (cs.processor ? bias[i] : 0.0);
                ASSERT_NEAR(got, want, floatTolerance(mag[e] * 2, cs.k) + 1e-5) << cs.name << " at " << i << "," << j;
            }
    }
    // A packing failure in one task reaches the caller; the tasks waiting for that block stop.
    const size_t m = 300, n = 200, k = 700;
    const auto a = randomFloats(m * k, 33), b = randomFloats(n * k, 34);
    std::vector<float> c(m * n);
    const MatrixTyped<float> A(a.data(), m, k);
    const FailingB B(b.data(), n, k, 100);
    EXPECT_THROW(_fast_gemm<float>(c.data(), A, B, 0, 0, 0.f, nullptr, nullptr), std::runtime_error);
    // So does one packing the shared A: the tasks waiting for that row block stop too.
    const FailingB failing_a(a.data(), m, k, 200);
    const MatrixTyped<float> plain_b(b.data(), n, k);
    EXPECT_THROW(_fast_gemm<float>(c.data(), failing_a, plain_b, 0, 0, 0.f, nullptr, nullptr), std::runtime_error);
}

// With alpha 0 a failure leaves every element of the product cleared or computed, never what C
// held: a failing B packed whole before the tasks, and one that stops the tasks of a row split
// before they have reached every cell.
TEST(FastGemm, AFailureWithAlphaZeroLeavesNoStaleElement) {
    struct Case {
        const char* name;
        Shape size;
        long fail_from;
    };
    const Case cases[] = {{"packed before the tasks", {9, 2000, 300}, 1000},
                          {"row split over a shared B", {1000, 300, 700}, 150},
                          {"row split, one depth block", {700, 1200, 40}, 600},
                          {"row split, only the last B block", {1000, 700, 900}, 699}};
    const uint64_t saved = NUM_THREADS;
    for (const uint64_t threads : {3u, 15u}) {
        NUM_THREADS = threads;
        for (const Case& cs : cases) {
            const Shape& s = cs.size;
            const auto a = randomFloats(s.m * s.k, 71), b = randomFloats(s.n * s.k, 72);
            const float stale = 1e30f;
            std::vector<float> c(s.m * s.n, stale);
            const MatrixTyped<float> A(a.data(), s.m, s.k);
            const FailingB B(b.data(), s.n, s.k, cs.fail_from);
            EXPECT_THROW(_fast_gemm<float>(c.data(), A, B, 0, 0, 0.f, nullptr, nullptr), std::runtime_error);
            EXPECT_EQ(std::count(c.begin(), c.end(), stale), 0) << cs.name << ", " << threads << " threads";
        }
    }
    // Operands of a depth no scratch memory can hold: the error comes before any task runs.
    class HugeDepth : public MatrixBase {
    public:
        HugeDepth() : MatrixBase(16, uint64_t(1) << 57) {}
        void gemm_copy(bool, void*&, long, long, long, long, long, int, double, unsigned long) const override {
            throw std::logic_error("packed an operand that cannot exist");
        }
    };
    NUM_THREADS = 3;
    std::vector<float> c(16 * 16, 1e30f);
    EXPECT_ANY_THROW(_fast_gemm<float>(c.data(), HugeDepth(), HugeDepth(), 0, 0, 0.f, nullptr, nullptr));
    EXPECT_EQ(std::count(c.begin(), c.end(), 0.f), static_cast<long>(c.size())) << "without scratch memory";
    NUM_THREADS = saved;
}

}  // namespace

namespace {

struct NestedRun {
    const float* a;
    const float* b;
    std::vector<float>* results;  // one m*n result per task
    size_t m, n, k;
};

TEST(FastGemm, InsideATaskRunsAsOneTask) {
    // Each task issues a multiplication large enough to split; it must run inline and be right.
    const size_t m = 64, n = 96, k = 300;
    const auto a = randomFloats(m * k, 20), b = randomFloats(n * k, 21);
    std::vector<double> ref, mag;
    nn_test::referenceGemm(a.data(), b.data(), m, n, k, ref, mag);
    std::vector<float> results[4];
    NestedRun run{a.data(), b.data(), results, m, n, k};
    do_parallel(
        [](void* p) {
            auto& r = *static_cast<NestedRun*>(p);
            std::vector<float>& out = r.results[get_task_id()];
            out.assign(r.m * r.n, 0.f);
            fast_gemmf(out.data(), r.a, r.b, r.m, r.n, r.k, 0, 0, 0, 0, 0.f);
        },
        &run, 4, 0);
    for (const auto& out : results)
        for (size_t e = 0; e < m * n; ++e) ASSERT_NEAR(out[e], ref[e], floatTolerance(mag[e], k));
}

}  // namespace
namespace {

// The row split packs A and B from strided and depth-major operands at unaligned addresses: the
// result is that of one thread bit for bit, alpha 0 overwrites a C full of NaN, and the columns
// past N in each row of C stay untouched.
TEST(FastGemm, RowSplitOverStridedOperands) {
    const Shape shapes[] = {{1000, 301, 701}, {129, 97, 1543}, {1031, 97, 257}, {300, 130, 1100}};
    const uint64_t saved = NUM_THREADS;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const Shape& s : shapes)
        for (const bool depth_major : {false, true}) {
            const size_t lda = (depth_major ? s.m : s.k) + 3, ldb = (depth_major ? s.n : s.k) + 5, ldc = s.n + 7;
            const auto a = randomFloats(s.m * s.k, 41), b = randomFloats(s.n * s.k, 42);
            // One element in front of each operand, so that none starts on a vector boundary.
            std::vector<float> sa((depth_major ? s.k : s.m) * lda + 1, nan), sb((depth_major ? s.k : s.n) * ldb + 1, nan);
            for (size_t i = 0; i < s.m; ++i)
                for (size_t l = 0; l < s.k; ++l) sa[1 + (depth_major ? l * lda + i : i * lda + l)] = a[i * s.k + l];
            for (size_t j = 0; j < s.n; ++j)
                for (size_t l = 0; l < s.k; ++l) sb[1 + (depth_major ? l * ldb + j : j * ldb + l)] = b[j * s.k + l];
            std::vector<double> ref, mag;
            nn_test::referenceGemm(a.data(), b.data(), s.m, s.n, s.k, ref, mag);
            const int flags = depth_major ? kGemmADepthMajor | kGemmBDepthMajor : 0;
            ASSERT_TRUE(make_gemm_plan(s.m, s.n, s.k, flags, false, nullptr, false, 15, false).share_b);
            std::vector<float> c[2];
            for (int t = 0; t < 2; ++t) {
                NUM_THREADS = t ? 15 : 1;
                c[t].assign(s.m * ldc + 1, nan);
                fast_gemmf(c[t].data() + 1, sa.data() + 1, sb.data() + 1, s.m, s.n, s.k, ldc, lda, ldb, flags, 0.f);
            }
            NUM_THREADS = saved;
            const std::string name = std::to_string(s.m) + "x" + std::to_string(s.n) + "x" + std::to_string(s.k) +
                                     (depth_major ? " depth-major" : "");
            EXPECT_EQ(std::memcmp(c[0].data(), c[1].data(), c[0].size() * sizeof(float)), 0) << name;
            for (size_t i = 0; i < s.m; ++i)
                for (size_t j = 0; j < ldc; ++j) {
                    const float got = c[1][1 + i * ldc + j];
                    if (j >= s.n) {
                        ASSERT_TRUE(std::isnan(got)) << name << " wrote past N at " << i << "," << j;
                        continue;
                    }
                    const size_t e = i * s.n + j;
                    ASSERT_NEAR(got, ref[e], floatTolerance(mag[e], s.k) + 1e-5) << name << " at " << i << "," << j;
                }
        }
}

}  // namespace

namespace {

// The AVX-512 kernel over the pair copy of B computes each element as the 8-column form does,
// so its bits are those of the unpaired path: odd shapes, one thread and fifteen, row-major and
// channel-blocked C, stored and added, with and without a processor.
TEST(FastGemm, PairPathGivesTheUnpairedBits) {
    const std::string saved = korvilan::currentGemmKernelName();
    if (!korvilan::selectGemmKernel("avx512")) GTEST_SKIP() << "no AVX-512";
    ASSERT_NE(korvilan::currentGemmPairKernelF(), nullptr);
    // Fewer rows than pay for a chunk's copy, a last chunk of 103 columns over three depth
    // blocks, a row split, a column split over a prepacked B, too few rows again, one block of
    // 55 columns.
    const Shape shapes[] = {{13, 37, 29},    {137, 199, 1100}, {300, 130, 700},
                            {133, 1500, 300}, {8, 3000, 40},    {250, 55, 600}};
    const uint64_t saved_threads = NUM_THREADS;
    uint32_t seed = 51;
    for (const Shape& s : shapes)
        for (const uint64_t threads : {1u, 15u})
            for (const int flags : {0, kGemmBlockedC | kGemmStoreFirst})
                for (const float alpha : {0.f, 0.5f})
                    for (const bool processor : {false, true}) {
                    // New operands each time: the scratch left by the previous product must not
                    // stand in for B columns the pair path failed to copy.
                    const auto a = randomFloats(s.m * s.k, seed++), b = randomFloats(s.n * s.k, seed++);
                    const size_t rows = (flags & kGemmBlockedC) ? (s.m + 7) / 8 * 8 : s.m;
                    const MatrixTyped<float> A(a.data(), s.m, s.k), B(b.data(), s.n, s.k);
                    const std::vector<float> bias(s.m, 0.125f), slopes(s.m, 0.1f);
                    const ResultProcessorReluBias relu(slopes.data(), bias.data(), nullptr, 1);
                    std::vector<float> c[2];
                    NUM_THREADS = threads;
                    for (const int paired : {1, 0}) {
                        korvilan::setGemmPairPathEnabled(paired == 1);
                        c[paired].assign(rows * s.n, 0.25f);
                        _fast_gemm<float>(c[paired].data(), A, B, 0, flags, alpha, processor ? &relu : nullptr,
                                          nullptr);
                    }
                    korvilan::setGemmPairPathEnabled(true);
                    NUM_THREADS = saved_threads;
                    EXPECT_EQ(std::memcmp(c[0].data(), c[1].data(), c[0].size() * sizeof(float)), 0)
                        << s.m << "x" << s.n << "x" << s.k << " on " << threads << " flags " << flags << " alpha "
                        << alpha << (processor ? " with processor" : "");
                    }
    korvilan::selectGemmKernel(saved);
}

}  // namespace

// The pair path against the unpaired one and the plain kernel (integer values: exact sums) over
// every layout and flag it meets: ldc past N, adding into channel-blocked C, depth-major operands,
// small blocks, and column counts ending in partial, single and exact pair panels.
namespace {
TEST(FastGemm, PairPathMatchesThePlainKernelInEveryLayout) {
    const std::string saved = korvilan::currentGemmKernelName();
    if (!korvilan::selectGemmKernel("avx512")) GTEST_SKIP() << "no AVX-512";
    const Shape shapes[] = {{128, 8, 300}, {129, 16, 37}, {200, 48, 600}, {136, 64, 520}, {130, 96, 1100},
                            {140, 97, 700}, {300, 1000, 90}, {160, 300, 1030}, {1000, 97, 40}, {256, 255, 513}};
    const int flag_sets[] = {0, kGemmStoreFirst, kGemmBlockedC | kGemmStoreFirst, kGemmBlockedC,
                             kGemmADepthMajor | kGemmBDepthMajor, kGemmSmallBlocks, kGemmSmallBlocks | kGemmBlockedC};
    const uint64_t saved_threads = NUM_THREADS;
    uint32_t seed = 900;
    for (const Shape& s : shapes)
        for (const int flags : flag_sets)
            for (const uint64_t threads : {1u, 3u, 15u})
                for (const float alpha : {0.f, 0.5f}) {
                    auto a = randomFloats(s.m * s.k, seed++), b = randomFloats(s.n * s.k, seed++);
                    for (float& x : a) x = std::round(x * 4);
                    for (float& x : b) x = std::round(x * 4);
                    const size_t ldc = s.n + 5;
                    const size_t rows = (flags & kGemmBlockedC) ? (s.m + 7) / 8 * 8 : s.m;
                    std::vector<float> c[3];
                    NUM_THREADS = threads;
                    for (int v = 0; v < 3; ++v) {
                        korvilan::selectGemmKernel(v == 2 ? "plain" : "avx512");
                        korvilan::setGemmPairPathEnabled(v == 0);
                        c[v].assign(rows * ldc + 64, 0.25f);
                        const bool dm = flags & kGemmADepthMajor;
                        fast_gemmf(c[v].data(), a.data(), b.data(), s.m, s.n, s.k, ldc, dm ? s.m : 0, dm ? s.n : 0,
                                   flags, alpha);
                    }
                    NUM_THREADS = saved_threads;
                    korvilan::setGemmPairPathEnabled(true);
                    EXPECT_EQ(std::memcmp(c[0].data(), c[1].data(), c[0].size() * sizeof(float)), 0)
                        << s.m << "x" << s.n << "x" << s.k << " on " << threads << " flags " << flags << " alpha "
                        << alpha;
                    EXPECT_EQ(std::memcmp(c[0].data(), c[2].data(), c[0].size() * sizeof(float)), 0)
                        << "plain " << s.m << "x" << s.n << "x" << s.k << " on " << threads << " flags " << flags << " alpha "
                        << alpha;
                }
    korvilan::selectGemmKernel(saved);
}
}  // namespace

namespace {

// Records how often each block (first row, first depth) of B is packed.
class CountingB : public MatrixTyped<float> {
public:
    CountingB(const float* data, uint64_t rows, uint64_t cols) : MatrixTyped<float>(data, rows, cols) {}
    void gemm_copy(bool to_float, void*& dst, long row_begin, long row_end, long depth_begin,
                   long depth_count, long panel, int copy_flags, double scale,
                   unsigned long zero_rows) const override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++packs_[{row_begin, depth_begin}];
        }
        MatrixTyped<float>::gemm_copy(to_float, dst, row_begin, row_end, depth_begin, depth_count,
                                      panel, copy_flags, scale, zero_rows);
    }
    int repacked() const {
        int blocks = 0;
        for (const auto& block : packs_) blocks += block.second != 1;
        return blocks;
    }

private:
    mutable std::mutex mutex_;
    mutable std::map<std::pair<long, long>, int> packs_;
};

// Tasks that wait for a shared B block pack blocks nobody has claimed yet: every block is
// still packed exactly once, and 3, 8 and 15 threads give the bits of one.
TEST(FastGemm, SharedBBlocksArePackedOnceWhoeverPacksThem) {
    const Shape shapes[] = {{300, 500, 1100}, {512, 2048, 700}};
    const uint64_t saved = NUM_THREADS;
    for (const Shape& s : shapes) {
        const auto a = randomFloats(s.m * s.k, 51), b = randomFloats(s.n * s.k, 52);
        const MatrixTyped<float> A(a.data(), s.m, s.k);
        std::vector<float> one;
        for (const uint64_t threads : {1u, 3u, 8u, 15u}) {
            NUM_THREADS = threads;
            std::vector<float> c(s.m * s.n, 3.f);
            const CountingB B(b.data(), s.n, s.k);
            _fast_gemm<float>(c.data(), A, B, 0, 0, 0.5f, nullptr, nullptr);
            if (one.empty()) one = c;
            EXPECT_EQ(std::memcmp(one.data(), c.data(), c.size() * sizeof(float)), 0)
                << s.m << "x" << s.n << "x" << s.k << ", " << threads << " threads";
            if (make_gemm_plan(s.m, s.n, s.k, 0, false, nullptr, false, threads, false).share_b) {
                EXPECT_EQ(B.repacked(), 0) << s.m << "x" << s.n << "x" << s.k << ", " << threads << " threads";
            }
        }
    }
    NUM_THREADS = saved;
}

}  // namespace
