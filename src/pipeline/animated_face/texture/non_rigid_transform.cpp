// Projected texels moved by the landmarks' displacements between the posed template and the
// photo, weighted by inverse cube distance (Shepard interpolation with an anchor at rest).
#include "pipeline/animated_face/texture/texture_synthesis.h"

#include "fitting/alignment/image_scale.h"
#include "foundation/check.h"

#include <algorithm>
#include <cmath>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace korvilan {

namespace {

class NonRigidTransformBody : public cv::ParallelLoopBody {
public:
    NonRigidTransformBody(std::vector<cv::Point_<float>>& projectedPixels, const PinholeCamera& camera,
                          const PoseRT& pose, const std::vector<cv::Point3_<float>>& meshLandmarks,
                          const std::vector<cv::Point_<float>>& photoLandmarks,
                          const std::vector<cv::Point_<float>>& landmarks)
        : projectedPixels(projectedPixels),
          camera(camera),
          pose(pose),
          meshLandmarks(meshLandmarks),
          photoLandmarks(photoLandmarks),
          landmarks(landmarks) {
        if (!meshLandmarks.empty()) {
            camera.projectPoints(meshLandmarks, pose, projectedLandmarks);
        }
        imageScale = computeImageScale(landmarks);
        minLandmarkDistance = 0.2 * imageScale;
        anchorWeight = static_cast<float>(1.0 / (imageScale * imageScale * imageScale));
        for (size_t k = 0; k < projectedLandmarks.size(); ++k) {
            displacements.push_back(photoLandmarks[k] - projectedLandmarks[k]);
        }
    }

    void operator()(const cv::Range& range) const override {
        cv::Point_<float>* points = projectedPixels.data();
        int i = range.start;
#if defined(__x86_64__) || defined(__i386__)
        if (hasAvx2()) {
            i = moveEightAtATime(points, i, range.end);
        }
#endif
        for (; i < range.end; ++i) {
            movePoint(points[static_cast<size_t>(i)]);
        }
    }

private:
    std::vector<cv::Point_<float>>& projectedPixels;
    const PinholeCamera& camera;
    const PoseRT& pose;
    const std::vector<cv::Point3_<float>>& meshLandmarks;
    const std::vector<cv::Point_<float>>& photoLandmarks;
    const std::vector<cv::Point_<float>>& landmarks;
    std::vector<cv::Point_<float>> projectedLandmarks;
    double imageScale = 0.0;
    double minLandmarkDistance = 0.0;
    float anchorWeight = 0.0f;
    // photoLandmarks - projectedLandmarks, the displacement each landmark pulls with.
    std::vector<cv::Point_<float>> displacements;

    static bool hasAvx2() {
#if defined(__x86_64__) || defined(__i386__)
        static const bool supported = __builtin_cpu_supports("avx2");
        return supported;
#else
        return false;
#endif
    }

    void movePoint(cv::Point_<float>& p) const {
        if (std::isnan(p.x) || std::isnan(p.y)) {
            return;
        }
        float total = anchorWeight;
        cv::Point_<float> displacement(0.0f, 0.0f);
        for (size_t k = 0; k < projectedLandmarks.size(); ++k) {
            const cv::Point_<float> difference = p - projectedLandmarks[k];
            // sqrt of the squares rather than hypot: several times faster, and pixel offsets
            // cannot overflow the double squares.
            const double dx = difference.x, dy = difference.y;
            const float d = static_cast<float>(std::max(std::sqrt(dx * dx + dy * dy), minLandmarkDistance));
            const float w = 1.0f / (d * d * d);
            total += w;
            displacement += w * displacements[k];
        }
        p += displacement / total;
    }

#if defined(__x86_64__) || defined(__i386__)
    // movePoint on eight points at once, one lane each: every lane does movePoint's operations
    // in its order (no fused multiply-add), so the bytes do not depend on the path taken.
    // Returns the first point it left for movePoint.
    __attribute__((target("avx2"))) int moveEightAtATime(cv::Point_<float>* points, int begin, int end) const {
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
            for (size_t k = 0; k < projectedLandmarks.size(); ++k) {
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
            const __m256 movedX = _mm256_add_ps(x, _mm256_div_ps(sumX, total));
            const __m256 movedY = _mm256_add_ps(y, _mm256_div_ps(sumY, total));
            // Points with a NaN coordinate stay as they were.
            const __m256 numbers = _mm256_and_ps(_mm256_cmp_ps(x, x, _CMP_ORD_Q), _mm256_cmp_ps(y, y, _CMP_ORD_Q));
            const __m256 outX = _mm256_blendv_ps(x, movedX, numbers), outY = _mm256_blendv_ps(y, movedY, numbers);
            _mm256_storeu_ps(xy, _mm256_unpacklo_ps(outX, outY));
            _mm256_storeu_ps(xy + 8, _mm256_unpackhi_ps(outX, outY));
        }
        return i;
    }

    // Four lanes of movePoint's d: the length in double, floored, rounded to single precision.
    // max_pd gives its second operand when either is NaN, std::max(length, floor) gives length.
    __attribute__((target("avx2"))) static __m128 distance(__m128 dxf, __m128 dyf, __m256d minDistance) {
        const __m256d dx = _mm256_cvtps_pd(dxf), dy = _mm256_cvtps_pd(dyf);
        const __m256d length = _mm256_sqrt_pd(_mm256_add_pd(_mm256_mul_pd(dx, dx), _mm256_mul_pd(dy, dy)));
        return _mm256_cvtpd_ps(_mm256_max_pd(minDistance, length));
    }
#endif
};

}  // namespace

void applyNonRigidTransform(const PinholeCamera& camera, const PoseRT& headPose,
                            const std::vector<cv::Point3_<float>>& meshLandmarks,
                            const std::vector<cv::Point_<float>>& photoLandmarks,
                            const std::vector<cv::Point_<float>>& landmarks, TextureSynthesisState& state) {
    LOG(INFO) << "Applying non-rigid transform...";
    CHECK_EQ(meshLandmarks.size(), photoLandmarks.size()) << "landmark pairs of unequal lists";
    const NonRigidTransformBody body(state.projectedPixels, camera, headPose, meshLandmarks, photoLandmarks, landmarks);
    // Stripes of some thousand points: one per thread would leave the loop waiting on the slowest
    // thread of a busy machine.
    const int count = static_cast<int>(state.projectedPixels.size());
    cv::parallel_for_(cv::Range(0, count), body, std::max(1, count / 8192));
    LOG(INFO) << "done.";
}

}  // namespace korvilan
