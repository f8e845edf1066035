#include "pipeline/animated_face/outputs/ambient_occlusion_stage.h"

#include "foundation/check.h"

namespace korvilan {

void applyTemplateAmbientOcclusion(cv::Mat&, std::vector<cv::Mat>&, const std::string&, const std::string&, bool,
                                   const std::string&) {
    LOG(FATAL) << "not built";
}

}  // namespace korvilan
