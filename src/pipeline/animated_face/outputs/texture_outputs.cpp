#include "pipeline/animated_face/outputs/texture_outputs.h"

#include "foundation/check.h"

namespace korvilan {

void runTextureVariantsAndOutputs(Mesh&, std::vector<cv::Mat>&, const cv::Mat&, const cv::Mat&,
                                  const cv::Scalar_<double>&, const cv::Scalar_<double>&, const cv::Scalar_<double>&,
                                  const cv::Scalar_<double>&, const cv::Mat&, const std::vector<cv::Point_<float>>&,
                                  const std::string&, const std::string&, Json::Value&,
                                  const AnimatedFacePipelineParameters&, const TexturingParams&,
                                  const std::function<void(float)>&) {
    LOG(FATAL) << "not built";
}
void runLandmarksAndLevelOfDetail(Mesh&, Mesh&, Json::Value&, const AnimatedFacePipelineParameters&,
                                  const TexturingParams&, const std::function<void(float)>&) {
    LOG(FATAL) << "not built";
}

}  // namespace korvilan
