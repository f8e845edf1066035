// The self-check of the vectorised kernels: every available kernel passes it on this
// processor, and a kernel made to fail it is logged by name and replaced by the next one.
#include "nn/dconv_sampling.h"
#include "nn/fast_gemm.h"
#include "nn/gemm_kernels.h"
#include "nn/gemva.h"
#include "nn/kernel_self_check.h"
#include "nn/result_processor.h"
#include "nn_reference.h"
#include "support/forced_kernel_failure.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <string>
#include <vector>

namespace {

bool available(const std::string& gemm_name) {
    for (const korvilan::GemmKernelVariant& v : korvilan::availableGemmKernels())
        if (gemm_name == v.name) return true;
    return false;
}

TEST(KernelSelfCheck, EveryAvailableKernelPasses) {
    for (const korvilan::GemmKernelVariant& v : korvilan::availableGemmKernels())
        EXPECT_TRUE(korvilan::gemmKernelSelfCheck(v)) << v.name;
    // The widest kernel of each family is the one in use after a fresh choice.
    const std::string saved = korvilan::currentGemmKernelName();
    EXPECT_TRUE(korvilan::selectGemmKernel(korvilan::availableGemmKernels().back().name));
    korvilan::selectGemmKernel(saved);
    const std::string widest = available("avx2") ? "avx2" : "plain";
    EXPECT_EQ(std::string(chooseGemvaKernel()), widest);
    EXPECT_EQ(std::string(chooseReluBiasKernel()), widest);
    EXPECT_EQ(std::string(chooseDconvSampleKernel()), widest);
    EXPECT_EQ(std::string(chooseDconvTableKernel()), widest);
}

// Plain sampling with one wrong value: in the first whole block of pixels or in the padding of
// the ragged one.
void wrongFirstSample(float* out, long bs, long b, const float* plane0, long hw, long t0, long taps, long nk, long npix,
                      const long* index, const float* weights, long chunk, long sx, long sy) {
    dconv_sample_plain(out, bs, b, plane0, hw, t0, taps, nk, npix, index, weights, chunk, sx, sy);
    if (sx == 1) out[0] += 1.f;
}
void wrongPadding(float* out, long bs, long b, const float* plane0, long hw, long t0, long taps, long nk, long npix,
                  const long* index, const float* weights, long chunk, long sx, long sy) {
    dconv_sample_plain(out, bs, b, plane0, hw, t0, taps, nk, npix, index, weights, chunk, sx, sy);
    out[(npix / b) * bs + b - 1] = 1.f;
}

// Plain tables with one wrong entry: with pixel-blocked offsets only, or in the last pixel.
void wrongBlockedTable(const DconvGeometry& g, long n0, long npix, long chunk, long* index, float* weights) {
    dconv_table_plain(g, n0, npix, chunk, index, weights);
    if (g.blocked_ofs) index[0] += 1;
}
void wrongLastPixel(const DconvGeometry& g, long n0, long npix, long chunk, long* index, float* weights) {
    dconv_table_plain(g, n0, npix, chunk, index, weights);
    weights[npix - 1] = 0.5f;
}

TEST(KernelSelfCheck, DconvSamplingCheckCatchesWrongValuesAndPadding) {
    EXPECT_TRUE(dconvTableAgrees(dconv_table_plain));
    if (available("avx2")) {
        EXPECT_TRUE(dconvTableAgrees(dconv_table_avx2));
    }
    EXPECT_FALSE(dconvTableAgrees(wrongBlockedTable));
    EXPECT_FALSE(dconvTableAgrees(wrongLastPixel));
    EXPECT_TRUE(dconvSampleAgrees(dconv_sample_plain));
    if (available("avx2")) {
        EXPECT_TRUE(dconvSampleAgrees(dconv_sample_avx2));
    }
    EXPECT_FALSE(dconvSampleAgrees(wrongFirstSample));
    EXPECT_FALSE(dconvSampleAgrees(wrongPadding));
}

// Plain rows with one wrong value on tiles of one layout and row count.
template <bool Blocked, unsigned long Rows>
void wrongOn(float* tile, unsigned long ldc, unsigned long rows, unsigned long cols, bool blocked, const float* s,
             const float* b, const float* g) {
    relu_bias_rows_plain(tile, ldc, rows, cols, blocked, s, b, g);
    if (blocked == Blocked && rows == Rows) tile[0] += 1.f;
}

TEST(KernelSelfCheck, ReluBiasCheckCoversEveryPathOfTheRows) {
    EXPECT_TRUE(reluBiasRowsAgree(relu_bias_rows_plain));
    if (available("avx2")) {
        EXPECT_TRUE(reluBiasRowsAgree(relu_bias_rows_avx2));
    }
    // The vectorised rows take a whole channel group of the blocked layout as one vector.
    const std::pair<const char*, ReluBiasRowsFn> wrong[] = {{"blocked, 8 rows", wrongOn<true, 8>},
                                                            {"blocked, 5 rows", wrongOn<true, 5>},
                                                            {"row-major, 8 rows", wrongOn<false, 8>},
                                                            {"row-major, 5 rows", wrongOn<false, 5>}};
    for (const auto& w : wrong) EXPECT_FALSE(reluBiasRowsAgree(w.second)) << w.first;
}

// Pair forms of the AVX-512 kernel with one fault each: the two halves of a pair swapped, the
// 8-column panels after the pairs not copied, the columns after the pairs not computed.
void swappedHalves(float* dst, const float* b, ptrdiff_t panel_bytes, long cols, long depth) {
    gemm_pair_pack_avx2(dst, b, panel_bytes, cols, depth);
    for (long e = 0; e < cols / 16 * 16 * depth; e += 16)
        for (int j = 0; j < 8; ++j) std::swap(dst[e + j], dst[e + 8 + j]);
}
void restNotCopied(float* dst, const float* b, ptrdiff_t panel_bytes, long cols, long depth) {
    gemm_pair_pack_avx2(dst, b, panel_bytes, cols / 16 * 16, depth);
}
void pairsOnly(const float* a, const float* pairs, long cols, int kflags, long depth, float* out, long ostride) {
    gemm_kernel_avx512_pairs_f(a, pairs, cols / 16 * 16, kflags, depth, out, ostride);
}

TEST(KernelSelfCheck, PairFormIsCheckedWithItsKernel) {
    const korvilan::GemmKernelVariant* avx512 = nullptr;
    for (const korvilan::GemmKernelVariant& v : korvilan::availableGemmKernels())
        if (std::string(v.name) == "avx512") avx512 = &v;
    if (!avx512) GTEST_SKIP() << "no AVX-512";
    ASSERT_NE(avx512->paired, nullptr);
    struct Case {
        const char* fault;
        GemmPairKernelF kernel;
        GemmPairPackF pack;
    };
    const Case cases[] = {{"halves swapped", gemm_kernel_avx512_pairs_f, swappedHalves},
                          {"last panels not copied", gemm_kernel_avx512_pairs_f, restNotCopied},
                          {"last columns not computed", pairsOnly, gemm_pair_pack_avx2}};
    for (const Case& c : cases) {
        korvilan::GemmKernelVariant broken = *avx512;
        broken.paired = c.kernel;
        broken.pair_pack = c.pack;
        testing_support::LogCapture log;
        EXPECT_FALSE(korvilan::gemmKernelSelfCheck(broken)) << c.fault;
        EXPECT_TRUE(log.contains("gemm kernel avx512 disagrees", google::GLOG_ERROR)) << c.fault;
    }
}

using testing_support::ForcedKernelFailure;

TEST(KernelSelfCheck, AFailingKernelIsLoggedAndReplacedByTheNext) {
    const std::string saved = korvilan::currentGemmKernelName();
    const auto& gemm = korvilan::availableGemmKernels();
    int tried = 0;
    // Each vectorised gemm kernel in turn, then the gemva, relu-bias and dconv kernels.
    for (size_t i = 1; i < gemm.size(); ++i) {
        const ForcedKernelFailure fault("gemm", gemm[i].name);
        testing_support::LogCapture log;
        EXPECT_FALSE(korvilan::selectGemmKernel(gemm[i].name)) << gemm[i].name;
        EXPECT_EQ(std::string(korvilan::currentGemmKernelName()), gemm[i - 1].name);
        EXPECT_TRUE(log.contains(std::string("gemm kernel ") + gemm[i].name + " disagrees", google::GLOG_ERROR))
            << log.text();
        // The fallback multiplies correctly.
        const size_t m = 9, n = 21, k = 17;
        const auto a = nn_test::randomFloats(m * k, 1), b = nn_test::randomFloats(n * k, 2);
        std::vector<double> ref, mag;
        nn_test::referenceGemm(a.data(), b.data(), m, n, k, ref, mag);
        std::vector<float> c(m * n);
        fast_gemmf(c.data(), a.data(), b.data(), m, n, k, 0, 0, 0, 0, 0.f);
        for (size_t e = 0; e < c.size(); ++e) ASSERT_NEAR(c[e], ref[e], nn_test::floatTolerance(mag[e], k));
        ++tried;
    }
    korvilan::selectGemmKernel(saved);
    if (available("avx2")) {
        struct Case {
            const char* family;
            std::function<const char*()> choose;
        };
        const Case cases[] = {{"gemva", chooseGemvaKernel}, {"relu-bias", chooseReluBiasKernel},
                              {"dconv-sampling", chooseDconvSampleKernel},
                              {"dconv-table", chooseDconvTableKernel}};
        for (const Case& c : cases) {
            {
                const ForcedKernelFailure fault(c.family, "avx2");
                testing_support::LogCapture log;
                EXPECT_EQ(std::string(c.choose()), "plain") << c.family;
                EXPECT_TRUE(log.contains(std::string(c.family) + " kernel avx2 disagrees", google::GLOG_ERROR))
                    << log.text();
            }
            EXPECT_EQ(std::string(c.choose()), "avx2") << c.family;
            ++tried;
        }
    }
    if (tried == 0) GTEST_SKIP() << "no vectorised kernel on this processor";
}

}  // namespace
