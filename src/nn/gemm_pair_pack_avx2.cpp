// Copy of packed B (8-column panels) into the 16-column pair panels of the AVX-512 kernel: the
// two panels of a pair interleaved per depth step, so that its 16 values are one vector.
#include "nn/gemm_kernels.h"

#include <cstring>
#include <immintrin.h>

#define PLENMOR_AVX2 __attribute__((target("avx2")))

PLENMOR_AVX2 void gemm_pair_pack_avx2(float* dst, const float* b, ptrdiff_t b_panel_bytes,
                                      long cols, long depth) {
    auto panel = [&](long q) {
        return reinterpret_cast<const float*>(reinterpret_cast<const char*>(b) + q * b_panel_bytes);
    };
    const long pairs = cols / 16;
    for (long t = 0; t < pairs; ++t) {
        const float* lo = panel(2 * t);
        const float* hi = panel(2 * t + 1);
        float* o = dst + t * 16 * depth;
        for (long k = 0; k < depth; ++k) {
            _mm256_storeu_ps(o + k * 16, _mm256_loadu_ps(lo + k * 8));
            _mm256_storeu_ps(o + k * 16 + 8, _mm256_loadu_ps(hi + k * 8));
        }
    }
    // The last one or two panels keep their 8-column layout.
    float* rest = dst + pairs * 16 * depth;
    for (long q = 2 * pairs; q * 8 < cols; ++q, rest += 8 * depth)
        std::memcpy(rest, panel(q), sizeof(float) * 8 * static_cast<size_t>(depth));
}
