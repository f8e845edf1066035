// SSE4.2 float micro-kernel, the baseline every x86-64 Android device runs: each 8-column
// panel in two halves of 4 columns with 8 row accumulators.
#include "nn/gemm_kernels.h"

#include "foundation/check.h"

#include <nmmintrin.h>

#include <algorithm>

// Enables SSE4.2 code generation for the marked function alone. It must run only on a processor
// that has it, which detectVariants checks before listing the kernel.
#define PLENMOR_SSE42 __attribute__((target("sse4.2")))

PLENMOR_SSE42 void gemm_kernel_sse42_f(const float* a, const float* b, ptrdiff_t b_panel_bytes,
                                       long cols, int kflags, long depth, float* out,
                                       long out_stride_bytes) {
    const bool store = kflags & kGemmKernelStore;
    const bool blocked = kflags & kGemmKernelBlocked;
    const long ostride = out_stride_bytes / static_cast<long>(sizeof(float));
    const char* bbytes = reinterpret_cast<const char*>(b);
    for (long p = 0; p < cols; p += 8) {
        const float* bp = reinterpret_cast<const float*>(bbytes + (p / 8) * b_panel_bytes);
        // The second half is skipped when no column falls in it: for 12 columns, the panel at p =
        // 8 runs h = 0 only, because 8 + 4 is not below 12.
        for (long h = 0; h < 8 && p + h < cols; h += 4) {
            __m128 c[8];
            #pragma GCC unroll 16
            for (int i = 0; i < 8; ++i) c[i] = _mm_setzero_ps();
            for (long k = 0; k < depth; ++k) {
                // Four B values are loaded even when fewer columns remain, so a partial panel
                // needs its full 8 values per step in memory.
                const __m128 v = _mm_loadu_ps(bp + k * 8 + h);
                #pragma GCC unroll 16
                for (int i = 0; i < 8; ++i) c[i] = _mm_add_ps(c[i], _mm_mul_ps(_mm_set1_ps(a[k * 8 + i]), v));
            }
            const long col = p + h;
            const long n = std::min<long>(4, cols - col);
            #pragma GCC unroll 16
            for (int i = 0; i < 8; ++i) {
                // A full row of four goes out as one vector. Blocked output and a half with under
                // four columns take the element path below.
                if (!blocked && n == 4) {
                    float* o = out + i * ostride + col;
                    // With the store flag the old output is never read, so there is no clearing
                    // pass and out may be uninitialised.
                    const __m128 base = store ? _mm_setzero_ps() : _mm_loadu_ps(o);
                    _mm_storeu_ps(o, _mm_add_ps(base, c[i]));
                    continue;
                }
                // _mm_store_ps requires a 16-byte aligned target.
                alignas(16) float t[4];
                _mm_store_ps(t, c[i]);
                for (long j = 0; j < n; ++j) {
                    // In the blocked layout the 8 rows of a column are adjacent, so the values of
                    // one row land 8 apart: column 5, row 2 is out[42].
                    float& o = blocked ? out[(col + j) * 8 + i] : out[i * ostride + col + j];
                    o = (store ? 0.f : o) + t[j];
                }
            }
        }
    }
}
