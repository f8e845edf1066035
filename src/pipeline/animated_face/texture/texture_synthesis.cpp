#include "pipeline/animated_face/texture/texture_synthesis.h"

#include "foundation/check.h"

namespace korvilan {

void synthesizeAnimatedFaceTexture(cv::Mat&, const Mesh&, cv::Mat&, std::vector<std::vector<size_t>>&, const PoseRT&,
                                   const std::vector<cv::Point_<float>>&, const std::vector<cv::Point3_<float>>&,
                                   const cv::Mat&, const cv::Scalar_<double>&, const cv::Scalar_<double>&,
                                   const cv::Scalar_<double>&, const cv::Mat&, cv::Mat&,
                                   const std::vector<cv::Point_<float>>&, const PinholeCamera&,
                                   const AnimatedFacePipelineParameters&, const TexturingParams&, const std::string&,
                                   const std::string&, const std::function<void(float)>&, TextureSynthesisState&) {
    LOG(FATAL) << "synthesizeAnimatedFaceTexture: not built";
}

}  // namespace korvilan
