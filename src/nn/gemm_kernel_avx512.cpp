// AVX-512 float micro-kernel: six B panels (48 columns) per tile, 24 accumulators, each A value
// broadcast once for three FMAs; then four panels, two, and the last one by the AVX2 kernel.
// A second form takes B as 16-column pair panels, the same tiles with one load per B vector.
#include "nn/gemm_kernels.h"

#include "foundation/check.h"

#include <immintrin.h>

// The upper half of a widened 256-bit value is overwritten at once.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <algorithm>

#define PLENMOR_AVX512 __attribute__((target("avx512f,avx2,fma")))

namespace {

// Two 8-column panels at one depth step as one 16-lane vector.
PLENMOR_AVX512 inline __m512 pairAt(const float* lo, const float* hi) {
    const __m512d l = _mm512_castps_pd(_mm512_castps256_ps512(_mm256_loadu_ps(lo)));
    return _mm512_castpd_ps(_mm512_insertf64x4(l, _mm256_castps_pd(_mm256_loadu_ps(hi)), 1));
}

// Eight depth steps ahead of a packed panel (a prefetch past its end is harmless).
PLENMOR_AVX512 inline void prefetchAhead(const float* at) {
    _mm_prefetch(reinterpret_cast<const char*>(at + 64), _MM_HINT_T0);
}

PLENMOR_AVX512 inline void writeRow16(__m512 acc, float* out, long ostride, int row, long col,
                                      long n, bool store, bool blocked) {
    if (!blocked && n == 16) {
        float* o = out + row * ostride + col;
        const __m512 base = store ? _mm512_setzero_ps() : _mm512_loadu_ps(o);
        _mm512_storeu_ps(o, _mm512_add_ps(base, acc));
        return;
    }
    alignas(64) float t[16];
    _mm512_store_ps(t, acc);
    for (long j = 0; j < n; ++j) {
        float& o = blocked ? out[(col + j) * 8 + row] : out[row * ostride + col + j];
        o = (store ? 0.f : o) + t[j];
    }
}

// The B vectors of a tile from 8-column panels, two per vector.
template <int W>
struct PanelSource {
    const float* bp[2 * W];
    template <typename Panel>
    PLENMOR_AVX512 PanelSource(const Panel& panel, long p) {
        #pragma GCC unroll 8
        for (int q = 0; q < 2 * W; ++q) bp[q] = panel(p + 8 * q);
    }
    PLENMOR_AVX512 __m512 at(int w, long k) const { return pairAt(bp[2 * w] + k * 8, bp[2 * w + 1] + k * 8); }
    // One cache line of each panel per two depth steps.
    PLENMOR_AVX512 void prefetchTwoSteps(long k) const {
        #pragma GCC unroll 8
        for (int q = 0; q < 2 * W; ++q) prefetchAhead(bp[q] + k * 8);
    }
};

// The B vectors of a tile from 16-column pair panels: one load each, no insert competing with
// the FMAs for their ports.
template <int W>
struct PairSource {
    const float* bq[W];
    PLENMOR_AVX512 PairSource(const float* pairs, long p, long depth) {
        #pragma GCC unroll 8
        for (int w = 0; w < W; ++w) bq[w] = pairs + (p / 16 + w) * 16 * depth;
    }
    PLENMOR_AVX512 __m512 at(int w, long k) const { return _mm512_loadu_ps(bq[w] + k * 16); }
    // A pair panel takes a cache line per depth step: two lines each, eight steps ahead.
    PLENMOR_AVX512 void prefetchTwoSteps(long k) const {
        #pragma GCC unroll 8
        for (int w = 0; w < W; ++w) {
            _mm_prefetch(reinterpret_cast<const char*>(bq[w] + k * 16 + 128), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(bq[w] + k * 16 + 144), _MM_HINT_T0);
        }
    }
};

// The tile of columns [p, p + 16 W): 8 W accumulators, each A value broadcast once for W
// FMAs (W = 3 needs fewer broadcasts per FMA than W = 2 and still leaves registers for B).
template <int W, typename Source>
PLENMOR_AVX512 inline void wideTile(const float* a, const Source& src, long p, long depth, float* out,
                                    long ostride, bool store, bool blocked) {
    __m512 c[W][8];
    #pragma GCC unroll 8
    for (int w = 0; w < W; ++w)
        #pragma GCC unroll 8
        for (int i = 0; i < 8; ++i) c[w][i] = _mm512_setzero_ps();
    auto step = [&](long k) PLENMOR_AVX512 {
        __m512 v[W];
        #pragma GCC unroll 8
        for (int w = 0; w < W; ++w) v[w] = src.at(w, k);
        const float* ak = a + k * 8;
        #pragma GCC unroll 8
        for (int i = 0; i < 8; ++i) {
            const __m512 s = _mm512_set1_ps(ak[i]);
            #pragma GCC unroll 8
            for (int w = 0; w < W; ++w) c[w][i] = _mm512_fmadd_ps(s, v[w], c[w][i]);
        }
    };
    // The B panels come from the second-level cache: one cache line of each is fetched ahead
    // every two depth steps, and so is the next A panel, which the block loop lays out right
    // after this one. The tile's output lines are fetched spread over the depth: all at once
    // they would fill the line-fill buffers and stall.
    constexpr long kOutLines = 8 * W;
    const float* next_a = a + 8 * depth;
    const long c_gap = std::max(2L, depth / kOutLines / 2 * 2);
    long c_line = blocked ? kOutLines : 0, c_next = 0;
    long k = 0;
    for (; k + 2 <= depth; k += 2) {
        _mm_prefetch(reinterpret_cast<const char*>(next_a + k * 8), _MM_HINT_T1);
        if (k == c_next && c_line < kOutLines) {
            _mm_prefetch(reinterpret_cast<const char*>(out + (c_line / W) * ostride + p + (c_line % W) * 16),
                         _MM_HINT_T0);
            ++c_line;
            c_next += c_gap;
        }
        src.prefetchTwoSteps(k);
        step(k);
        step(k + 1);
    }
    if (k < depth) step(k);
    #pragma GCC unroll 8
    for (int i = 0; i < 8; ++i)
        #pragma GCC unroll 8
        for (int w = 0; w < W; ++w) writeRow16(c[w][i], out, ostride, i, p + 16 * w, 16, store, blocked);
}

}  // namespace

PLENMOR_AVX512 void gemm_kernel_avx512_f(const float* a, const float* b, ptrdiff_t b_panel_bytes,
                                         long cols, int kflags, long depth, float* out,
                                         long out_stride_bytes) {
    const bool store = kflags & kGemmKernelStore;
    const bool blocked = kflags & kGemmKernelBlocked;
    const long ostride = out_stride_bytes / static_cast<long>(sizeof(float));
    const char* bbytes = reinterpret_cast<const char*>(b);
    auto panel = [&](long col) {
        return reinterpret_cast<const float*>(bbytes + (col / 8) * b_panel_bytes);
    };
    long p = 0;
    // 64 columns go as 32 + 32: a 16-column pass after a 48 one costs more than it saves.
    for (; p + 48 <= cols && cols - p != 64; p += 48)
        wideTile<3>(a, PanelSource<3>(panel, p), p, depth, out, ostride, store, blocked);
    for (; p + 32 <= cols; p += 32) wideTile<2>(a, PanelSource<2>(panel, p), p, depth, out, ostride, store, blocked);
    for (; p + 16 <= cols; p += 16) {
        const float* b0 = panel(p);
        const float* b1 = panel(p + 8);
        __m512 c[8];
        #pragma GCC unroll 16
        for (int i = 0; i < 8; ++i) c[i] = _mm512_setzero_ps();
        for (long k = 0; k < depth; ++k) {
            if (!(k & 1)) {
                prefetchAhead(b0 + k * 8);
                prefetchAhead(b1 + k * 8);
            }
            const __m512 v = pairAt(b0 + k * 8, b1 + k * 8);
            #pragma GCC unroll 16
            for (int i = 0; i < 8; ++i) c[i] = _mm512_fmadd_ps(_mm512_set1_ps(a[k * 8 + i]), v, c[i]);
        }
        #pragma GCC unroll 16
        for (int i = 0; i < 8; ++i) writeRow16(c[i], out, ostride, i, p, 16, store, blocked);
    }
    // The last 8-column panel (possibly partial) is the AVX2 kernel's.
    if (p < cols)
        gemm_kernel_avx2_f(a, panel(p), b_panel_bytes, cols - p, kflags, depth,
                           blocked ? out + p * 8 : out + p, out_stride_bytes);
}

PLENMOR_AVX512 void gemm_kernel_avx512_pairs_f(const float* a, const float* pairs, long cols,
                                               int kflags, long depth, float* out,
                                               long out_stride_bytes) {
    const bool store = kflags & kGemmKernelStore;
    const bool blocked = kflags & kGemmKernelBlocked;
    const long ostride = out_stride_bytes / static_cast<long>(sizeof(float));
    long p = 0;
    for (; p + 48 <= cols && cols - p != 64; p += 48)
        wideTile<3>(a, PairSource<3>(pairs, p, depth), p, depth, out, ostride, store, blocked);
    for (; p + 32 <= cols; p += 32)
        wideTile<2>(a, PairSource<2>(pairs, p, depth), p, depth, out, ostride, store, blocked);
    for (; p + 16 <= cols; p += 16)
        wideTile<1>(a, PairSource<1>(pairs, p, depth), p, depth, out, ostride, store, blocked);
    // The last columns, in 8-column panels after the pairs.
    if (p < cols)
        gemm_kernel_avx2_f(a, pairs + p * depth, static_cast<ptrdiff_t>(8 * depth * sizeof(float)),
                           cols - p, kflags, depth, blocked ? out + p * 8 : out + p, out_stride_bytes);
}
