// Plain references and fixtures shared by the kernel tests.
#pragma once

#include "nn/gemm_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace nn_test {

inline std::vector<float> randomFloats(size_t n, uint32_t seed, float lo = -1.f, float hi = 1.f) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(lo, hi);
    std::vector<float> v(n);
    for (float& x : v) x = dist(rng);
    return v;
}

inline std::vector<double> randomDoubles(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::vector<double> v(n);
    for (double& x : v) x = dist(rng);
    return v;
}

// C = A*B^T in double, with the sum of |products| per element for tolerances.
template <typename T>
void referenceGemm(const T* a, const T* b, size_t m, size_t n, size_t k, std::vector<double>& c,
                   std::vector<double>& mag) {
    c.assign(m * n, 0.0);
    mag.assign(m * n, 0.0);
    for (size_t i = 0; i < m; ++i)
        for (size_t j = 0; j < n; ++j) {
            double s = 0, g = 0;
            for (size_t l = 0; l < k; ++l) {
                const double p = static_cast<double>(a[i * k + l]) * static_cast<double>(b[j * k + l]);
                s += p;
                g += std::fabs(p);
            }
            c[i * n + j] = s;
            mag[i * n + j] = g;
        }
}

// Error bound of a float sum of k products accumulated in any blocked order.
inline double floatTolerance(double magnitude, size_t k) {
    return 2.0 * (static_cast<double>(k) + 2.0) * 5.96e-8 * magnitude + 1e-30;
}


// Runs a test once per micro-kernel variant, restoring the default choice afterwards.
class EachKernel : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        saved_ = korvilan::currentGemmKernelName();
        if (!korvilan::selectGemmKernel(GetParam())) GTEST_SKIP() << GetParam() << " not available";
    }
    void TearDown() override { korvilan::selectGemmKernel(saved_); }
    std::string saved_;
};

inline std::string kernelTestName(const ::testing::TestParamInfo<std::string>& info) {
    std::string s = info.param;
    for (char& ch : s)
        if (ch == '.') ch = '_';
    return s;
}

#define INSTANTIATE_FOR_EACH_KERNEL(fixture)                                                   \
    INSTANTIATE_TEST_SUITE_P(Kernels, fixture,                                                 \
                             ::testing::Values("plain", "sse4.2", "avx2", "avx512"),           \
                             nn_test::kernelTestName)

}  // namespace nn_test
