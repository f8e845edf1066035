// AVX2 sampling of the deformable convolution: per block of 8 pixels the top and bottom
// corner pairs come as 64-bit gathers, are split into four vectors and weighted with separate
// multiplies and adds in the plain loop's order, so every value has the plain bits.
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
        const double* top = reinterpret_cast<const double*>(plane);
        const double* bottom = reinterpret_cast<const double*>(plane + step_y);
        const long* idx = index + t * chunk;
        const float* w0 = weights + 4 * t * chunk;
        const float *w1 = w0 + chunk, *w2 = w1 + chunk, *w3 = w2 + chunk;
        float* o = out + k * 8;
        for (long j = 0; j < whole; j += 8, o += block_stride) {
            const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(idx + j));
            const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(idx + j + 4));
            // Pixels 0 1 4 5 and 2 3 6 7: the in-lane splits below then give pixels in order.
            const __m256i first = _mm256_permute2x128_si256(lo, hi, 0x20);
            const __m256i second = _mm256_permute2x128_si256(lo, hi, 0x31);
            const __m256 t_a = _mm256_castpd_ps(_mm256_i64gather_pd(top, first, 4));
            const __m256 t_b = _mm256_castpd_ps(_mm256_i64gather_pd(top, second, 4));
            const __m256 b_a = _mm256_castpd_ps(_mm256_i64gather_pd(bottom, first, 4));
            const __m256 b_b = _mm256_castpd_ps(_mm256_i64gather_pd(bottom, second, 4));
            const __m256 tl = _mm256_shuffle_ps(t_a, t_b, 0x88), tr = _mm256_shuffle_ps(t_a, t_b, 0xDD);
            const __m256 bl = _mm256_shuffle_ps(b_a, b_b, 0x88), br = _mm256_shuffle_ps(b_a, b_b, 0xDD);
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
