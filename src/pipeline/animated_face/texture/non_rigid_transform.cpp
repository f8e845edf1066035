// Projected texels moved by the landmarks' displacements between the posed template and the
// photo, weighted by inverse cube distance (Shepard interpolation with an anchor at rest).
#include "pipeline/animated_face/texture/texture_synthesis.h"

#include "fitting/alignment/image_scale.h"
#include "foundation/check.h"
#include "nn/kernel_self_check.h"
#include "pipeline/animated_face/texture/non_rigid_transform_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace korvilan {

namespace {

using NonRigidKernelChoice = NamedKernel<NonRigidMoveKernel>;

// 19 points (two blocks of eight and a rest) around 11 landmarks: NaN coordinates in a block
// and in the rest, points on a landmark and within the floor of one, one at infinity. The
// kernels promise the same bytes, so they are compared byte for byte.
bool movesAgree(NonRigidMoveKernel kernel) {
    constexpr size_t landmarkCount = 11;
    constexpr int pointCount = 19;
    std::vector<cv::Point_<float>> landmarks, displacements, points;
    for (size_t k = 0; k < landmarkCount; ++k) {
        const float t = static_cast<float>(k);
        landmarks.emplace_back(20.0f + 7.5f * t, 40.0f - 3.25f * t + 0.5f * t * t);
        displacements.emplace_back(1.5f - 0.375f * t, 0.25f * t - 1.0f);
    }
    for (int i = 0; i < pointCount; ++i) {
        const float t = static_cast<float>(i);
        points.emplace_back(12.0f + 5.3f * t, 18.0f + 3.7f * static_cast<float>(i % 7));
    }
    points[2].x = std::nanf("");
    points[11].y = std::nanf("");
    points[17] = cv::Point_<float>(std::nanf(""), std::nanf(""));
    points[5] = landmarks[3];
    points[9] = landmarks[6] + cv::Point_<float>(0.5f, -0.75f);
    points[16] = landmarks[10] + cv::Point_<float>(-0.25f, 0.125f);
    points[13].x = std::numeric_limits<float>::infinity();
    std::vector<cv::Point_<float>> want = points, got = points;
    const float anchorWeight = 1.0f / 3375.0f;
    const double minLandmarkDistance = 3.0;
    moveNonRigidPointsPlain(want.data(), 0, pointCount, landmarks.data(), displacements.data(), landmarkCount,
                            anchorWeight, minLandmarkDistance);
    kernel(got.data(), 0, pointCount, landmarks.data(), displacements.data(), landmarkCount, anchorWeight,
           minLandmarkDistance);
    return std::memcmp(want.data(), got.data(), want.size() * sizeof(want[0])) == 0;
}

const NonRigidKernelChoice* chooseMoveKernel() {
    static const NonRigidKernelChoice avx2{"avx2", moveNonRigidPointsAvx2}, plain{"plain", moveNonRigidPointsPlain};
    return chooseAvx2OrPlain("non-rigid transform", &avx2, &plain, movesAgree);
}

KernelSlot<NonRigidMoveKernel>& moveKernelChoice() {
    static KernelSlot<NonRigidMoveKernel> slot(chooseMoveKernel);
    return slot;
}

class NonRigidTransformBody : public cv::ParallelLoopBody {
public:
    NonRigidTransformBody(std::vector<cv::Point_<float>>& projectedPixels, const PinholeCamera& camera,
                          const PoseRT& pose, const std::vector<cv::Point3_<float>>& meshLandmarks,
                          const std::vector<cv::Point_<float>>& photoLandmarks,
                          const std::vector<cv::Point_<float>>& landmarks)
        : projectedPixels(projectedPixels), kernel(moveKernelChoice().fn()) {
        if (!meshLandmarks.empty()) {
            camera.projectPoints(meshLandmarks, pose, projectedLandmarks);
        }
        const double imageScale = computeImageScale(landmarks);
        minLandmarkDistance = 0.2 * imageScale;
        anchorWeight = static_cast<float>(1.0 / (imageScale * imageScale * imageScale));
        for (size_t k = 0; k < projectedLandmarks.size(); ++k) {
            displacements.push_back(photoLandmarks[k] - projectedLandmarks[k]);
        }
    }

    void operator()(const cv::Range& range) const override {
        kernel(projectedPixels.data(), range.start, range.end, projectedLandmarks.data(), displacements.data(),
               projectedLandmarks.size(), anchorWeight, minLandmarkDistance);
    }

private:
    std::vector<cv::Point_<float>>& projectedPixels;
    // Taken once per transform, so every stripe runs the same kernel.
    NonRigidMoveKernel kernel;
    std::vector<cv::Point_<float>> projectedLandmarks;
    double minLandmarkDistance = 0.0;
    float anchorWeight = 0.0f;
    // photoLandmarks - projectedLandmarks, the displacement each landmark pulls with.
    std::vector<cv::Point_<float>> displacements;
};

}  // namespace

void moveNonRigidPointsPlain(cv::Point_<float>* points, int begin, int end, const cv::Point_<float>* projectedLandmarks,
                             const cv::Point_<float>* displacements, size_t landmarkCount, float anchorWeight,
                             double minLandmarkDistance) {
    for (int i = begin; i < end; ++i) {
        cv::Point_<float>& p = points[i];
        if (std::isnan(p.x) || std::isnan(p.y)) {
            continue;
        }
        float total = anchorWeight;
        cv::Point_<float> displacement(0.0f, 0.0f);
        for (size_t k = 0; k < landmarkCount; ++k) {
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
        // A NaN's sign follows the compiler's operand order, so every kernel writes this one.
        if (std::isnan(p.x)) p.x = std::numeric_limits<float>::quiet_NaN();
        if (std::isnan(p.y)) p.y = std::numeric_limits<float>::quiet_NaN();
    }
}

const char* nonRigidTransformKernelName() { return moveKernelChoice().name(); }

const char* chooseNonRigidTransformKernel() { return moveKernelChoice().rechoose(); }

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
