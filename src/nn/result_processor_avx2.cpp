// AVX2 scale, bias and leaky ReLU of result rows: multiply, then add, then a select, so every
// value has the bits of the plain version (NaN and -0 included).
#include "nn/result_processor.h"

#include <immintrin.h>

#define PLENMOR_AVX2 __attribute__((target("avx2")))

namespace {

PLENMOR_AVX2 inline __m256 reluBias(__m256 x, __m256 g, __m256 b, __m256 s) {
    const __m256 v = _mm256_add_ps(_mm256_mul_ps(x, g), b);
    const __m256 positive = _mm256_cmp_ps(v, _mm256_setzero_ps(), _CMP_GT_OQ);
    return _mm256_blendv_ps(_mm256_mul_ps(s, v), v, positive);
}

}  // namespace

PLENMOR_AVX2 void relu_bias_rows_avx2(float* tile, unsigned long ldc, unsigned long rows,
                                      unsigned long cols, bool blocked, const float* s,
                                      const float* b, const float* g) {
    if (blocked && rows == 8) {
        // A whole channel group: the 8 rows of one column are one vector.
        const __m256 gv = _mm256_loadu_ps(g), bv = _mm256_loadu_ps(b), sv = _mm256_loadu_ps(s);
        for (unsigned long j = 0; j < cols; ++j)
            _mm256_storeu_ps(tile + j * 8, reluBias(_mm256_loadu_ps(tile + j * 8), gv, bv, sv));
        return;
    }
    if (blocked) {
        relu_bias_rows_plain(tile, ldc, rows, cols, blocked, s, b, g);
        return;
    }
    for (unsigned long r = 0; r < rows; ++r) {
        float* x = tile + r * ldc;
        const __m256 gv = _mm256_set1_ps(g[r]), bv = _mm256_set1_ps(b[r]), sv = _mm256_set1_ps(s[r]);
        unsigned long j = 0;
        for (; j + 8 <= cols; j += 8) _mm256_storeu_ps(x + j, reluBias(_mm256_loadu_ps(x + j), gv, bv, sv));
        if (j < cols) relu_bias_rows_plain(x + j, ldc, 1, cols - j, false, s + r, b + r, g + r);
    }
}
