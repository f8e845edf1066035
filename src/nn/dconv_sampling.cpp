// The deformable convolution's sampling step: the plain loop, its self-check and the run-time
// choice of the kernel.
#include "nn/dconv_sampling.h"

#include "nn/kernel_self_check.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using SampleChoice = korvilan::NamedKernel<DconvSampleFn>;

const SampleChoice* chooseSample() {
    static const SampleChoice avx2{"avx2", dconv_sample_avx2}, plain{"plain", dconv_sample_plain};
    return korvilan::chooseAvx2OrPlain("dconv-sampling", &avx2, &plain, dconvSampleAgrees);
}

korvilan::KernelSlot<DconvSampleFn>& sampleChoice() {
    static korvilan::KernelSlot<DconvSampleFn> slot(chooseSample);
    return slot;
}

}  // namespace

void dconv_sample_plain(float* out, long block_stride, long b, const float* plane0, long hw, long t0, long taps,
                        long nk, long npix, const long* index, const float* weights, long chunk, long step_x,
                        long step_y) {
    long c = 0, t = t0;
    for (long k = 0; k < nk; ++k) {
        const float* plane = plane0 + c * hw;
        const long* idx = index + t * chunk;
        const float* w0 = weights + 4 * t * chunk;
        const float *w1 = w0 + chunk, *w2 = w1 + chunk, *w3 = w2 + chunk;
        for (long first = 0; first < npix; first += b) {
            const long cnt = std::min(b, npix - first);
            float* o = out + (first / b) * block_stride + k * b;
            for (long j = 0; j < cnt; ++j) {
                const long e = first + j;
                const float* s = plane + idx[e];
                o[j] = ((s[step_x] * w1[e] + s[0] * w0[e]) + s[step_y] * w2[e]) + s[step_y + step_x] * w3[e];
            }
            std::fill(o + cnt, o + b, 0.f);
        }
        if (++t == taps) {
            t = 0;
            ++c;
        }
    }
}

DconvSampleFn dconvSampleKernel() { return sampleChoice().fn(); }

const char* dconvSampleKernelName() { return sampleChoice().name(); }

const char* chooseDconvSampleKernel() { return sampleChoice().rechoose(); }

// Two planes of 5 x 4 with corners on every edge, 3 taps, 21 pixels (two whole blocks of 8 and
// a ragged one), columns from the second tap of the first plane: the kernel must give the
// plain loop's bits and leave the padding zero.
bool dconvSampleAgrees(DconvSampleFn sample) {
    constexpr long W = 5, H = 4, hw = W * H, taps = 3, npix = 21, chunk = 24, b = 8, nk = 5;
    constexpr long blocks = (npix + b - 1) / b, block_stride = nk * b + 3;
    uint32_t seed = 17;
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    std::vector<float> planes(2 * hw + W + 1);
    for (float& v : planes) v = static_cast<float>(static_cast<int>(next() % 2001) - 1000) / 128.f;
    for (const long step_x : {1L, 0L}) {
        std::vector<long> index(taps * chunk, 0);
        std::vector<float> weights(4 * taps * chunk, 0.f);
        for (long t = 0; t < taps; ++t)
            for (long j = 0; j < npix; ++j) {
                // The first two pixels sit at the first and the last corner a pair can start at.
                const long last = step_x ? hw - W - 2 : hw - 2 * W;
                const long corner = j == 0 ? 0 : j == 1 ? last : static_cast<long>(next() % (last + 1));
                index[t * chunk + j] = step_x ? corner : corner / W * W;
                for (long q = 0; q < 4; ++q) weights[(4 * t + q) * chunk + j] = static_cast<float>(next() % 997) / 997.f;
            }
        std::vector<float> want(blocks * block_stride, -7.f), got = want;
        dconv_sample_plain(want.data(), block_stride, b, planes.data(), hw, 1, taps, nk, npix, index.data(),
                           weights.data(), chunk, step_x, W);
        sample(got.data(), block_stride, b, planes.data(), hw, 1, taps, nk, npix, index.data(), weights.data(), chunk,
               step_x, W);
        if (std::memcmp(want.data(), got.data(), want.size() * sizeof(float)) != 0) return false;
    }
    return true;
}
