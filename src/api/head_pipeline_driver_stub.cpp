// Stands in for the head pipeline driver until it is linked in: every run is refused.
#include "foundation/check.h"
#include "pipeline/head_pipeline/run_head_pipeline_app.h"

#include <stdexcept>

namespace korvilan {

int runHeadPipelineApp(DnnManager&, const InputImageData&, const HeadPipelineParameters&, const std::string&,
                       const std::string&, std::function<void(float)>, AvatarData*) {
    LOG(ERROR) << "the head pipeline driver is not built";
    throw std::logic_error("the head pipeline driver is not built");
}

}  // namespace korvilan
