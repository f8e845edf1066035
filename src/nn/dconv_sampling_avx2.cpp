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
                __m128 low = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(s0)));
                low = _mm_loadh_pi(low, reinterpret_cast<const __m64*>(s0 + step_y));
                __m128 high = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(s1)));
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
