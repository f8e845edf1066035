#include "pipeline/animated_face/outputs/watermark_stamping.h"

#include "foundation/check.h"

namespace korvilan {

void stampWatermarks(cv::Mat&, const std::string&, const std::vector<std::string>&) { LOG(FATAL) << "not built"; }

}  // namespace korvilan
