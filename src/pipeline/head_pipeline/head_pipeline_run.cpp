#include "pipeline/head_pipeline/head_pipeline_run.h"

#include "foundation/cancel.h"

#include <utility>

namespace korvilan {

HeadPipelineRun::HeadPipelineRun(const HeadPipelineParameters& parameters_, std::string outputFolder_,
                                 std::function<void(float)> progress_, AvatarData* result_)
    : parameters(parameters_),
      outputFolder(std::move(outputFolder_)),
      progress(std::move(progress_)),
      result(result_),
      writeFiles(parameters_.outputMode != 2),
      fillResult(parameters_.outputMode != 0 && result_ != nullptr),
      internalParameters(parameters_.pipelineSubtype) {}

void HeadPipelineRun::report(float value) {
    if (progress) progress(value);
    throwIfCancelRequested();
}

}  // namespace korvilan
