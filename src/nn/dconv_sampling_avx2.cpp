// AVX2 sampling of the deformable convolution: per pixel of a block of 8 the top and bottom
// corner pairs are two 64-bit loads into one quarter vector, a transpose gives the four corner
// vectors, weighted with separate multiplies and adds in the plain loop's order, so every value
// has the plain bits. (Gathers are slower here than the plain loads.)
#include "nn/dconv_sampling.h"

#include <immintrin.h>

#define PLENMOR_AVX2 __attribute__((target("avx2")))

PLENMOR_AVX2 void dconv_sample_avx2(float* out, long block_stride, long b, const float* plane0, long hw, long t0,
                                    long taps, long nk, long npix, const long* index, const float* weights,
                                    long chunk, long step_x, long step_y) {
    // A pair load reads the right neighbour beside the corner: only with step_x 1.
    if (b != 8 || step_x != 1) {
        dconv_sample_plain(out, block_stride, b, plane0, hw, t0, taps, nk, npix, index, weights, chunk, step_x,
                           step_y);
        return;
    }
    const long whole = npix / 8 * 8;
    long c = 0, t = t0;
    for (long k = 0; k < nk; ++k) {
        const float* plane = plane0 + c * hw;
        const long* idx = index + t * chunk;
        const float* w0 = weights + 4 * t * chunk;
        const float *w1 = w0 + chunk, *w2 = w1 + chunk, *w3 = w2 + chunk;
        float* o = out + k * 8;
        for (long j = 0; j < whole; j += 8, o += block_stride) {
            // q[i]: top-left, top-right, bottom-left, bottom-right of pixel i.
            __m128 q[8];
            for (int i = 0; i < 4; ++i) {
                const float* s0 = plane + idx[j + i];
                const float* s1 = plane + idx[j + i + 4];
                __m128 low = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s0)));
                low = _mm_loadh_pi(low, reinterpret_cast<const __m64*>(s0 + step_y));
                __m128 high = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s1)));
                high = _mm_loadh_pi(high, reinterpret_cast<const __m64*>(s1 + step_y));
                q[i] = low;
                q[i + 4] = high;
            }
            // Rows: pixels i and i + 4; the in-lane transpose gives the corners in pixel order.
            const __m256 r0 = _mm256_set_m128(q[4], q[0]), r1 = _mm256_set_m128(q[5], q[1]);
            const __m256 r2 = _mm256_set_m128(q[6], q[2]), r3 = _mm256_set_m128(q[7], q[3]);
            const __m256 u0 = _mm256_unpacklo_ps(r0, r1), u1 = _mm256_unpackhi_ps(r0, r1);
            const __m256 u2 = _mm256_unpacklo_ps(r2, r3), u3 = _mm256_unpackhi_ps(r2, r3);
            const __m256 tl = _mm256_castpd_ps(_mm256_unpacklo_pd(_mm256_castps_pd(u0), _mm256_castps_pd(u2)));
            const __m256 tr = _mm256_castpd_ps(_mm256_unpackhi_pd(_mm256_castps_pd(u0), _mm256_castps_pd(u2)));
            const __m256 bl = _mm256_castpd_ps(_mm256_unpacklo_pd(_mm256_castps_pd(u1), _mm256_castps_pd(u3)));
            const __m256 br = _mm256_castpd_ps(_mm256_unpackhi_pd(_mm256_castps_pd(u1), _mm256_castps_pd(u3)));
            __m256 v = _mm256_add_ps(_mm256_mul_ps(tr, _mm256_loadu_ps(w1 + j)), _mm256_mul_ps(tl, _mm256_loadu_ps(w0 + j)));
            v = _mm256_add_ps(v, _mm256_mul_ps(bl, _mm256_loadu_ps(w2 + j)));
            v = _mm256_add_ps(v, _mm256_mul_ps(br, _mm256_loadu_ps(w3 + j)));
            _mm256_storeu_ps(o, v);
        }
        if (++t == taps) {
            t = 0;
            ++c;
        }
    }
    if (whole < npix) {
        // The ragged block, column by column from the same tap and plane as above.
        dconv_sample_plain(out + (whole / 8) * block_stride, block_stride, b, plane0, hw, t0, taps, nk, npix - whole,
                           index + whole, weights + whole, chunk, step_x, step_y);
    }
}

namespace {

// splitCoordinate of 8 lanes (size 2 to 2^24): truncation where 0 <= v < size - 1, else the
// clamps; NaN fails v >= 0 and so takes corner 0 with fraction 0, as in the plain loop.
PLENMOR_AVX2 inline void splitLanes(__m256 v, long size, __m256i& base, __m256& frac) {
    const __m256 inside = _mm256_cmp_ps(v, _mm256_setzero_ps(), _CMP_GE_OQ);
    const __m256 past = _mm256_cmp_ps(v, _mm256_set1_ps(static_cast<float>(size - 1)), _CMP_GE_OQ);
    const __m256i truncated = _mm256_cvttps_epi32(_mm256_blendv_ps(v, _mm256_setzero_ps(), past));
    __m256 f = _mm256_sub_ps(v, _mm256_cvtepi32_ps(truncated));
    f = _mm256_blendv_ps(f, _mm256_set1_ps(1.f), past);
    const __m256i b = _mm256_blendv_epi8(truncated, _mm256_set1_epi32(static_cast<int>(size - 2)),
                                         _mm256_castps_si256(past));
    base = _mm256_and_si256(b, _mm256_castps_si256(inside));
    frac = _mm256_and_ps(f, inside);
}

}  // namespace

PLENMOR_AVX2 void dconv_table_avx2(const DconvGeometry& g, long n0, long npix, long chunk, long* index,
                                   float* weights) {
    constexpr long kMaxSize = 1L << 24;
    const bool fits = g.W >= 2 && g.H >= 2 && g.W <= kMaxSize && g.H <= kMaxSize && g.W * g.H < (1L << 31);
    const long whole = (fits && (!g.blocked_ofs || n0 % 8 == 0)) ? npix / 8 * 8 : 0;
    const __m256 one = _mm256_set1_ps(1.f);
    const __m256i width = _mm256_set1_epi32(static_cast<int>(g.W));
    for (long j = 0; j < whole; j += 8) {
        alignas(32) float ybase[8], xbase[8];
        for (long i = 0; i < 8; ++i) {
            const long p = n0 + j + i;
            ybase[i] = static_cast<float>((p / g.ow) * g.stride_y - g.pad_top);
            xbase[i] = static_cast<float>((p % g.ow) * g.stride_x - g.pad_left);
        }
        const __m256 yb = _mm256_load_ps(ybase), xb = _mm256_load_ps(xbase);
        const long p = n0 + j;
        for (long t = 0; t < g.taps; ++t) {
            const float* dy = g.blocked_ofs ? g.ofs + (p / 8) * 16 * g.taps + 16 * t : g.ofs + 2 * t * g.P + p;
            const float* dx = dy + (g.blocked_ofs ? 8 : g.P);
            const __m256 y = _mm256_add_ps(_mm256_add_ps(yb, _mm256_set1_ps(static_cast<float>(t / g.kw))),
                                           _mm256_loadu_ps(dy));
            const __m256 x = _mm256_add_ps(_mm256_add_ps(xb, _mm256_set1_ps(static_cast<float>(t % g.kw))),
                                           _mm256_loadu_ps(dx));
            __m256i x0, y0;
            __m256 fx, fy;
            splitLanes(x, g.W, x0, fx);
            splitLanes(y, g.H, y0, fy);
            const __m256i corner = _mm256_add_epi32(_mm256_mullo_epi32(y0, width), x0);
            long* idx = index + t * chunk + j;
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(idx), _mm256_cvtepi32_epi64(_mm256_castsi256_si128(corner)));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(idx + 4),
                                _mm256_cvtepi32_epi64(_mm256_extracti128_si256(corner, 1)));
            const __m256 gx = _mm256_sub_ps(one, fx), gy = _mm256_sub_ps(one, fy);
            float* w = weights + 4 * t * chunk + j;
            _mm256_storeu_ps(w, _mm256_mul_ps(gx, gy));
            _mm256_storeu_ps(w + chunk, _mm256_mul_ps(fx, gy));
            _mm256_storeu_ps(w + 2 * chunk, _mm256_mul_ps(gx, fy));
            _mm256_storeu_ps(w + 3 * chunk, _mm256_mul_ps(fx, fy));
        }
    }
    if (whole < npix) dconv_table_plain(g, n0 + whole, npix - whole, chunk, index + whole, weights + whole);
}
