#include "pipeline/animated_face/outputs/multi_texture_transfer.h"

#include "foundation/check.h"

namespace korvilan {

void transferTextureForTavrel(const Mesh&, const std::vector<cv::Mat>&, std::vector<cv::Mat>&, const std::string&) {
    LOG(FATAL) << "not built";
}
void transferTextureForTavrel(const Mesh&, const std::vector<cv::Mat>&, std::vector<cv::Mat>&, const Mesh&) {
    LOG(FATAL) << "not built";
}
void transferTexturesParallelBody(const cv::Range&, const std::vector<cv::Mat>&, const std::vector<std::vector<size_t>>&,
                                  const std::vector<std::vector<size_t>>&,
                                  const std::vector<std::vector<cv::Point_<double>>>&, const std::vector<float>&,
                                  const std::vector<cv::Point_<double>>&, std::vector<cv::Mat>&, cv::Mat&) {
    LOG(FATAL) << "not built";
}

}  // namespace korvilan
