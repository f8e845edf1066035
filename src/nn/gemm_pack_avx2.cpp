// AVX2 packing of 8 row-major float rows into one panel: 8 x 8 transposes, so the source is
// read along its rows and the panel written in whole vectors.
#include "nn/gemm_kernels.h"

#include <immintrin.h>

#define PLENMOR_AVX2 __attribute__((target("avx2")))

// Produces dst[k * 8 + i] = src[i * stride + k], with the stride counted in floats. The vector
// loop runs only while 8 whole steps remain, so no row is read past depth.
PLENMOR_AVX2 void gemm_pack_panel8_avx2(float* dst, const float* src, long stride, long depth) {
    long k = 0;
    for (; k + 8 <= depth; k += 8) {
        __m256 r[8];
#pragma GCC unroll 16
        for (int i = 0; i < 8; ++i) r[i] = _mm256_loadu_ps(src + i * stride + k);
        // Unpacking works within each 128-bit lane: t0 holds steps 0 and 1 of rows 0 and 1 in its
        // low lane, steps 4 and 5 in its high lane.
        const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
        const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
        const __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
        const __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
        // 0x44 joins the low pairs of both inputs and 0xEE the high pairs, so u0 has step 0 of
        // rows 0 to 3 in its low lane and step 4 in its high lane.
        const __m256 u0 = _mm256_shuffle_ps(t0, t2, 0x44), u1 = _mm256_shuffle_ps(t0, t2, 0xEE);
        const __m256 u2 = _mm256_shuffle_ps(t1, t3, 0x44), u3 = _mm256_shuffle_ps(t1, t3, 0xEE);
        const __m256 u4 = _mm256_shuffle_ps(t4, t6, 0x44), u5 = _mm256_shuffle_ps(t4, t6, 0xEE);
        const __m256 u6 = _mm256_shuffle_ps(t5, t7, 0x44), u7 = _mm256_shuffle_ps(t5, t7, 0xEE);
        float* o = dst + k * 8;
        // 0x20 joins the low lanes, giving steps 0 to 3 with all 8 rows; 0x31 below joins the high
        // lanes for steps 4 to 7.
        _mm256_storeu_ps(o + 0, _mm256_permute2f128_ps(u0, u4, 0x20));
        _mm256_storeu_ps(o + 8, _mm256_permute2f128_ps(u1, u5, 0x20));
        _mm256_storeu_ps(o + 16, _mm256_permute2f128_ps(u2, u6, 0x20));
        _mm256_storeu_ps(o + 24, _mm256_permute2f128_ps(u3, u7, 0x20));
        _mm256_storeu_ps(o + 32, _mm256_permute2f128_ps(u0, u4, 0x31));
        _mm256_storeu_ps(o + 40, _mm256_permute2f128_ps(u1, u5, 0x31));
        _mm256_storeu_ps(o + 48, _mm256_permute2f128_ps(u2, u6, 0x31));
        _mm256_storeu_ps(o + 56, _mm256_permute2f128_ps(u3, u7, 0x31));
    }
    // Steps that do not fill a block of 8 are copied singly: for depth 19, steps 16 to 18.
    for (; k < depth; ++k)
        for (int i = 0; i < 8; ++i) dst[k * 8 + i] = src[i * stride + k];
}
