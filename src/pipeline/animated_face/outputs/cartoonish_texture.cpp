#include "pipeline/animated_face/outputs/cartoonish_texture.h"

#include "foundation/check.h"

namespace korvilan {

cv::Mat makeStrongCartoonishTexture(const cv::Mat&, const cv::Mat&, const cv::Rect&, const cv::Scalar_<double>&,
                                    const cv::Scalar_<double>&, const cv::Mat&, const std::vector<cv::Point_<float>>&,
                                    const std::string&) {
    LOG(FATAL) << "not built";
    return {};
}

}  // namespace korvilan
