// AVX2 + FMA float micro-kernel: three B panels at a time, four rows per pass, so each depth
// step issues 12 FMAs for 7 loads on 12 independent sums (more than the FMA latency times
// the two FMA ports); the last one, two or four panels go two or one at a time.
#include "nn/gemm_kernels.h"

#include "foundation/check.h"

#include <immintrin.h>

#include <algorithm>

// Multiplies one packed 8-row panel of A by successive 8-column panels of B and writes or adds the
// result to the output. Each tile keeps its sums in registers over the whole depth and touches the
// output only afterwards, through writeRow, which alone knows the two output layouts and the store
// mode. One column position runs through the three loops, each taking up where the one before
// stopped. The target attribute enables the instructions per function, so the CPU must support
// AVX2 and FMA before the kernel is called.
#define PLENMOR_AVX2 __attribute__((target("avx2,fma")))

namespace {

// Adds one accumulated row segment of up to 8 columns to the output.
PLENMOR_AVX2 inline void writeRow(__m256 acc, float* out, long ostride, int row, long col,
                                  long n, bool store, bool blocked) {
    // Only a full segment in the row-major layout is contiguous and can be written as one vector.
    // The rest goes through t, so that no column past n is touched; in the blocked layout
    // neighbouring columns lie 8 floats apart. With store set, the old output is never read.
    if (!blocked && n == 8) {
        float* o = out + row * ostride + col;
        const __m256 base = store ? _mm256_setzero_ps() : _mm256_loadu_ps(o);
        _mm256_storeu_ps(o, _mm256_add_ps(base, acc));
        return;
    }
    alignas(32) float t[8];
    _mm256_store_ps(t, acc);
    for (long j = 0; j < n; ++j) {
        float& o = blocked ? out[(col + j) * 8 + row] : out[row * ostride + col + j];
        o = (store ? 0.f : o) + t[j];
    }
}

// One row's depth step over three panels: its A value broadcast once for three FMAs.
PLENMOR_AVX2 inline void rowStep3(const float* a, __m256 v0, __m256 v1, __m256 v2, __m256& c0,
                                  __m256& c1, __m256& c2) {
    const __m256 s = _mm256_broadcast_ss(a);
    c0 = _mm256_fmadd_ps(s, v0, c0);
    c1 = _mm256_fmadd_ps(s, v1, c1);
    c2 = _mm256_fmadd_ps(s, v2, c2);
}

// The three-panel loop runs only while 24 columns remain, so full segments of 8 are right here.
PLENMOR_AVX2 inline void writeRow3(__m256 c0, __m256 c1, __m256 c2, float* out, long ostride,
                                   int row, long col, bool store, bool blocked) {
    writeRow(c0, out, ostride, row, col, 8, store, blocked);
    writeRow(c1, out, ostride, row, col + 8, 8, store, blocked);
    writeRow(c2, out, ostride, row, col + 16, 8, store, blocked);
}

}  // namespace

// All 8 rows are written, even if some are padding in the A panel, so out needs room for 8 rows.
// cols may be any count, but each B panel must hold 8 floats per depth step. With depth 0 the sums
// stay zero: store mode clears the tile, otherwise zero is added.
PLENMOR_AVX2 void gemm_kernel_avx2_f(const float* a, const float* b, ptrdiff_t b_panel_bytes,
                                     long cols, int kflags, long depth, float* out,
                                     long out_stride_bytes) {
    const bool store = kflags & kGemmKernelStore;
    const bool blocked = kflags & kGemmKernelBlocked;
    // In elements from here on; the blocked layout does not use it.
    const long ostride = out_stride_bytes / static_cast<long>(sizeof(float));
    const char* bbytes = reinterpret_cast<const char*>(b);
    // Always a multiple of 8, so p / 8 is the panel index. For 60 columns the first loop takes 24
    // and stops with 36 left (36 / 8 = 4), the pair loop takes 32, and the last loop handles the
    // remaining 4.
    long p = 0;
    // Three panels per pass while what is left is not 4 panels (two pairs do those better).
    for (; p + 24 <= cols && (cols - p) / 8 != 4; p += 24) {
        const float* b0 = reinterpret_cast<const float*>(bbytes + (p / 8) * b_panel_bytes);
        const float* b1 = reinterpret_cast<const float*>(bbytes + (p / 8 + 1) * b_panel_bytes);
        const float* b2 = reinterpret_cast<const float*>(bbytes + (p / 8 + 2) * b_panel_bytes);
        for (int i = 0; i < 8; ++i) {  // see the pair loop below
            // A tile row is 24 floats, 96 bytes, and can straddle three cache lines; offsets 0, 16
            // and 23 reach each of them. In the blocked layout the tile is 192 contiguous floats,
            // and each step covers three columns of 8.
            const float* o = blocked ? out + (p + 3 * i) * 8 : out + i * ostride + p;
            _mm_prefetch(reinterpret_cast<const char*>(o), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(o + 16), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(o + 23), _MM_HINT_T0);
        }
        // Four rows times three panels make 12 sums; with three B vectors and one broadcast value
        // that fills the 16 vector registers. Eight rows at once would spill, so the B panels are
        // read twice, once per half.
        for (int h = 0; h < 8; h += 4) {
            __m256 c00 = _mm256_setzero_ps(), c01 = _mm256_setzero_ps(), c02 = _mm256_setzero_ps();
            __m256 c10 = _mm256_setzero_ps(), c11 = _mm256_setzero_ps(), c12 = _mm256_setzero_ps();
            __m256 c20 = _mm256_setzero_ps(), c21 = _mm256_setzero_ps(), c22 = _mm256_setzero_ps();
            __m256 c30 = _mm256_setzero_ps(), c31 = _mm256_setzero_ps(), c32 = _mm256_setzero_ps();
            // Starts at row h of the panel but still advances by 8 per depth step, because all 8
            // rows are interleaved.
            const float* ak = a + h;
#pragma GCC unroll 2
            for (long k = 0; k < depth; ++k, ak += 8) {
                const __m256 v0 = _mm256_loadu_ps(b0 + k * 8);
                const __m256 v1 = _mm256_loadu_ps(b1 + k * 8);
                const __m256 v2 = _mm256_loadu_ps(b2 + k * 8);
                rowStep3(ak + 0, v0, v1, v2, c00, c01, c02);
                rowStep3(ak + 1, v0, v1, v2, c10, c11, c12);
                rowStep3(ak + 2, v0, v1, v2, c20, c21, c22);
                rowStep3(ak + 3, v0, v1, v2, c30, c31, c32);
            }
            writeRow3(c00, c01, c02, out, ostride, h + 0, p, store, blocked);
            writeRow3(c10, c11, c12, out, ostride, h + 1, p, store, blocked);
            writeRow3(c20, c21, c22, out, ostride, h + 2, p, store, blocked);
            writeRow3(c30, c31, c32, out, ostride, h + 3, p, store, blocked);
        }
    }
    for (; p + 16 <= cols; p += 16) {
        const float* b0 = reinterpret_cast<const float*>(bbytes + (p / 8) * b_panel_bytes);
        const float* b1 = reinterpret_cast<const float*>(bbytes + (p / 8 + 1) * b_panel_bytes);
        // The tile's output lines are far apart and rarely cached: fetch them while the depth
        // loop runs.
        for (int i = 0; i < 8; ++i) {
            // 16 floats span at most two cache lines, so the first and last element suffice.
            const float* o = blocked ? out + (p + 2 * i) * 8 : out + i * ostride + p;
            _mm_prefetch(reinterpret_cast<const char*>(o), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(o + 15), _MM_HINT_T0);
        }
        for (int h = 0; h < 8; h += 4) {
            __m256 c00 = _mm256_setzero_ps(), c01 = _mm256_setzero_ps();
            __m256 c10 = _mm256_setzero_ps(), c11 = _mm256_setzero_ps();
            __m256 c20 = _mm256_setzero_ps(), c21 = _mm256_setzero_ps();
            __m256 c30 = _mm256_setzero_ps(), c31 = _mm256_setzero_ps();
            const float* ak = a + h;
#pragma GCC unroll 4
            for (long k = 0; k < depth; ++k, ak += 8) {
                const __m256 v0 = _mm256_loadu_ps(b0 + k * 8);
                const __m256 v1 = _mm256_loadu_ps(b1 + k * 8);
                __m256 s = _mm256_broadcast_ss(ak + 0);
                c00 = _mm256_fmadd_ps(s, v0, c00);
                c01 = _mm256_fmadd_ps(s, v1, c01);
                s = _mm256_broadcast_ss(ak + 1);
                c10 = _mm256_fmadd_ps(s, v0, c10);
                c11 = _mm256_fmadd_ps(s, v1, c11);
                s = _mm256_broadcast_ss(ak + 2);
                c20 = _mm256_fmadd_ps(s, v0, c20);
                c21 = _mm256_fmadd_ps(s, v1, c21);
                s = _mm256_broadcast_ss(ak + 3);
                c30 = _mm256_fmadd_ps(s, v0, c30);
                c31 = _mm256_fmadd_ps(s, v1, c31);
            }
            writeRow(c00, out, ostride, h + 0, p, 8, store, blocked);
            writeRow(c01, out, ostride, h + 0, p + 8, 8, store, blocked);
            writeRow(c10, out, ostride, h + 1, p, 8, store, blocked);
            writeRow(c11, out, ostride, h + 1, p + 8, 8, store, blocked);
            writeRow(c20, out, ostride, h + 2, p, 8, store, blocked);
            writeRow(c21, out, ostride, h + 2, p + 8, 8, store, blocked);
            writeRow(c30, out, ostride, h + 3, p, 8, store, blocked);
            writeRow(c31, out, ostride, h + 3, p + 8, 8, store, blocked);
        }
    }
    for (; p < cols; p += 8) {
        // Fewer than 16 columns are left, so this runs at most twice: 12 columns give a full panel
        // and then one of 4. With a single B vector, the sums of all 8 rows fit in registers
        // together.
        const float* bp = reinterpret_cast<const float*>(bbytes + (p / 8) * b_panel_bytes);
        __m256 c[8];
        #pragma GCC unroll 16
        for (int i = 0; i < 8; ++i) c[i] = _mm256_setzero_ps();
        for (long k = 0; k < depth; ++k) {
            const __m256 v = _mm256_loadu_ps(bp + k * 8);
            #pragma GCC unroll 16
            for (int i = 0; i < 8; ++i) c[i] = _mm256_fmadd_ps(_mm256_broadcast_ss(a + k * 8 + i), v, c[i]);
        }
        // The loads above still take 8 lanes of B; the sums of lanes past n are computed but not
        // written.
        const long n = std::min<long>(8, cols - p);
        #pragma GCC unroll 16
        for (int i = 0; i < 8; ++i) writeRow(c[i], out, ostride, i, p, n, store, blocked);
    }
}
