// AVX2 rows of the 8-bit matrix-vector product: 8 rows at a time, one lane per row, so each
// row still sums its products in column order (multiply, then add, as the plain kernel does).
#include "nn/gemva.h"

#include "foundation/check.h"

#include <immintrin.h>

#include <cstring>

#define PLENMOR_AVX2 __attribute__((target("avx2")))

// Blocks of 8 rows are summed in vectors, with leftover columns and rows done in scalar code. The
// target enables AVX2 but not FMA, so products are rounded before they are added.
PLENMOR_AVX2 void gemva_rows_avx2(float* out, const uint8_t* matrix, const float* vec,
                                  uint64_t rows, uint64_t cols) {
    uint64_t r = 0;
    for (; r + 8 <= rows; r += 8) {
        const uint8_t* m = matrix + r * cols;
        __m256 acc = _mm256_setzero_ps();
        uint64_t j = 0;
        for (; j + 8 <= cols; j += 8) {
            // Transpose the 8 x 8 codes so that each column's 8 row codes are adjacent.
            __m128i q[8];
            for (int i = 0; i < 8; ++i) {
                int64_t bits;
                // Copies 8 codes from any alignment; the loop condition keeps the read inside the
                // row.
                std::memcpy(&bits, m + i * cols + j, 8);
                q[i] = _mm_cvtsi64_si128(bits);
            }
            // Each unpack doubles the run of rows held together. a01 alternates rows 0 and 1, b0
            // has rows 0 to 3 for columns 0 to 3, and cols01 has all 8 rows of column 0 followed
            // by all 8 of column 1.
            const __m128i a01 = _mm_unpacklo_epi8(q[0], q[1]);
            const __m128i a23 = _mm_unpacklo_epi8(q[2], q[3]);
            const __m128i a45 = _mm_unpacklo_epi8(q[4], q[5]);
            const __m128i a67 = _mm_unpacklo_epi8(q[6], q[7]);
            const __m128i b0 = _mm_unpacklo_epi16(a01, a23);
            const __m128i b1 = _mm_unpackhi_epi16(a01, a23);
            const __m128i b2 = _mm_unpacklo_epi16(a45, a67);
            const __m128i b3 = _mm_unpackhi_epi16(a45, a67);
            const __m128i cols01 = _mm_unpacklo_epi32(b0, b2);
            const __m128i cols23 = _mm_unpackhi_epi32(b0, b2);
            const __m128i cols45 = _mm_unpacklo_epi32(b1, b3);
            const __m128i cols67 = _mm_unpackhi_epi32(b1, b3);
            const __m128i pairs[4] = {cols01, cols23, cols45, cols67};
            for (int p = 0; p < 4; ++p) {
                const __m256 lo = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(pairs[p]));
                // The widening conversion takes only the low 8 bytes, so the second column of the
                // pair is shifted down first.
                const __m256 hi = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_srli_si128(pairs[p], 8)));
                // The lower column is added first and p ascends, which keeps the column order and
                // so the rounding of each row's sum.
                acc = _mm256_add_ps(acc, _mm256_mul_ps(lo, _mm256_set1_ps(vec[j + 2 * p])));
                acc = _mm256_add_ps(acc, _mm256_mul_ps(hi, _mm256_set1_ps(vec[j + 2 * p + 1])));
            }
        }
        alignas(32) float s[8];
        _mm256_store_ps(s, acc);
        for (int i = 0; i < 8; ++i) {
            const uint8_t* row = m + i * cols;
            float v = s[i];
            // The remaining columns continue from the lane's sum rather than a separate one, which
            // would change the order of additions. With 77 columns, j is 72 and five codes are
            // left.
            for (uint64_t k = j; k < cols; ++k) v += static_cast<float>(row[k]) * vec[k];
            out[r + i] = v;
        }
    }
    // Fewer than 8 rows remain here; of 13 rows, the last 5 go to the plain kernel.
    if (r < rows) gemva_rows_plain(out + r, matrix + r * cols, vec, rows - r, cols);
}
