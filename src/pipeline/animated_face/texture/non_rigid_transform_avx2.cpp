// The non-rigid transform's per-point loop on eight points at once, one lane each: every lane
// does the plain kernel's operations in its order (no fused multiply-add), so the bytes do not
// depend on the kernel.
#include "pipeline/animated_face/texture/non_rigid_transform_kernels.h"

#include <immintrin.h>

#include <limits>

#define PLENMOR_AVX2 __attribute__((target("avx2")))

namespace korvilan {

namespace {

// Four lanes of the plain kernel's d: the length in double, floored, rounded to single precision.
// max_pd gives its second operand when either is NaN, std::max(length, floor) gives length.
PLENMOR_AVX2 __m128 distance(__m128 dxf, __m128 dyf, __m256d minDistance) {
    const __m256d dx = _mm256_cvtps_pd(dxf), dy = _mm256_cvtps_pd(dyf);
    const __m256d length = _mm256_sqrt_pd(_mm256_add_pd(_mm256_mul_pd(dx, dx), _mm256_mul_pd(dy, dy)));
    return _mm256_cvtpd_ps(_mm256_max_pd(minDistance, length));
}

PLENMOR_AVX2 __m256 canonicalNaN(__m256 v) {
    const __m256 nan = _mm256_set1_ps(std::numeric_limits<float>::quiet_NaN());
    return _mm256_blendv_ps(v, nan, _mm256_cmp_ps(v, v, _CMP_UNORD_Q));
}

}  // namespace

PLENMOR_AVX2 void moveNonRigidPointsAvx2(cv::Point_<float>* points, int begin, int end,
                                         const cv::Point_<float>* projectedLandmarks,
                                         const cv::Point_<float>* displacements, size_t landmarkCount,
                                         float anchorWeight, double minLandmarkDistance) {
    const __m256d minDistance = _mm256_set1_pd(minLandmarkDistance);
    const __m256 one = _mm256_set1_ps(1.0f);
    int i = begin;
    for (; i + 8 <= end; i += 8) {
        float* xy = reinterpret_cast<float*>(points + i);
        const __m256 a = _mm256_loadu_ps(xy), b = _mm256_loadu_ps(xy + 8);
        // Lanes hold the points 0, 1, 4, 5 | 2, 3, 6, 7; the unpacks below undo it.
        const __m256 x = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
        const __m256 y = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
        __m256 total = _mm256_set1_ps(anchorWeight);
        __m256 sumX = _mm256_setzero_ps(), sumY = _mm256_setzero_ps();
        for (size_t k = 0; k < landmarkCount; ++k) {
            const __m256 dxf = _mm256_sub_ps(x, _mm256_set1_ps(projectedLandmarks[k].x));
            const __m256 dyf = _mm256_sub_ps(y, _mm256_set1_ps(projectedLandmarks[k].y));
            const __m128 low = distance(_mm256_castps256_ps128(dxf), _mm256_castps256_ps128(dyf), minDistance);
            const __m128 high = distance(_mm256_extractf128_ps(dxf, 1), _mm256_extractf128_ps(dyf, 1), minDistance);
            const __m256 d = _mm256_insertf128_ps(_mm256_castps128_ps256(low), high, 1);
            const __m256 w = _mm256_div_ps(one, _mm256_mul_ps(_mm256_mul_ps(d, d), d));
            total = _mm256_add_ps(total, w);
            sumX = _mm256_add_ps(sumX, _mm256_mul_ps(w, _mm256_set1_ps(displacements[k].x)));
            sumY = _mm256_add_ps(sumY, _mm256_mul_ps(w, _mm256_set1_ps(displacements[k].y)));
        }
        // NaN results as the plain kernel writes them, whatever sign the operand order gave.
        const __m256 movedX = canonicalNaN(_mm256_add_ps(x, _mm256_div_ps(sumX, total)));
        const __m256 movedY = canonicalNaN(_mm256_add_ps(y, _mm256_div_ps(sumY, total)));
        // Points with a NaN coordinate stay as they were.
        const __m256 numbers = _mm256_and_ps(_mm256_cmp_ps(x, x, _CMP_ORD_Q), _mm256_cmp_ps(y, y, _CMP_ORD_Q));
        const __m256 outX = _mm256_blendv_ps(x, movedX, numbers), outY = _mm256_blendv_ps(y, movedY, numbers);
        _mm256_storeu_ps(xy, _mm256_unpacklo_ps(outX, outY));
        _mm256_storeu_ps(xy + 8, _mm256_unpackhi_ps(outX, outY));
    }
    moveNonRigidPointsPlain(points, i, end, projectedLandmarks, displacements, landmarkCount, anchorWeight,
                            minLandmarkDistance);
}

}  // namespace korvilan
