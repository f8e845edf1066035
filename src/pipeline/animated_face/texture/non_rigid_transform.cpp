// Projected texels moved by the landmarks' displacements between the posed template and the
// photo, weighted by inverse cube distance (Shepard interpolation with an anchor at rest).
#include "pipeline/animated_face/texture/texture_synthesis.h"

#include "fitting/alignment/image_scale.h"
#include "foundation/check.h"

#include <algorithm>
#include <cmath>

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
    }

    void operator()(const cv::Range& range) const override {
        for (int i = range.start; i < range.end; ++i) {
            cv::Point_<float>& p = projectedPixels[static_cast<size_t>(i)];
            if (std::isnan(p.x) || std::isnan(p.y)) {
                continue;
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
                displacement += w * (photoLandmarks[k] - projectedLandmarks[k]);
            }
            p += displacement / total;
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
};

}  // namespace

void applyNonRigidTransform(const PinholeCamera& camera, const PoseRT& headPose,
                            const std::vector<cv::Point3_<float>>& meshLandmarks,
                            const std::vector<cv::Point_<float>>& photoLandmarks,
                            const std::vector<cv::Point_<float>>& landmarks, TextureSynthesisState& state) {
    LOG(INFO) << "Applying non-rigid transform...";
    CHECK_EQ(meshLandmarks.size(), photoLandmarks.size()) << "landmark pairs of unequal lists";
    const NonRigidTransformBody body(state.projectedPixels, camera, headPose, meshLandmarks, photoLandmarks, landmarks);
    cv::parallel_for_(cv::Range(0, static_cast<int>(state.projectedPixels.size())), body, cv::getNumThreads());
    LOG(INFO) << "done.";
}

}  // namespace korvilan
