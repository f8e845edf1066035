#include "pipeline/animated_face/texture/initial_transform_texture.h"

#include "foundation/check.h"

namespace korvilan {

cv::Rect templateEyeArea() { return cv::Rect(0, 1536, 512, 512); }

std::exception_ptr runInitialTransformTexture(Mesh&, const cv::Mat&, const std::vector<cv::Point3_<float>>&,
                                              const std::vector<std::vector<size_t>>&, const cv::Mat&,
                                              const std::vector<cv::Point_<float>>&, const PinholeCamera&,
                                              cv::Scalar_<double>&, cv::Mat*, cv::Scalar_<double>&,
                                              cv::Scalar_<double>&, std::vector<cv::Point_<float>>&,
                                              std::vector<cv::Point3_<float>>&, PoseRT&,
                                              std::vector<std::vector<size_t>>&,
                                              const AnimatedFacePipelineParameters&) {
    try {
        LOG(FATAL) << "runInitialTransformTexture: not built";
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

}  // namespace korvilan
