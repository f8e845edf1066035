// One avatar run: a photo and its parameters to the textured head or bust, its haircuts,
// blendshapes and description, in an output folder, in an AvatarData record, or both.
#pragma once

#include "core/params/head_pipeline_parameters.h"
#include "nn/manager/dnn_manager.h"
#include "pipeline/pipeline_records.h"

#include <functional>
#include <string>

namespace korvilan {

// 0 on success; 13 when no photo could be obtained; 26 when no face is found; the network
// step's own non-zero result (14 for the local engine). Other failures throw; a cancel
// throws CancelException. `progress` is called on the caller's thread with increasing values
// from 0 to 1 (an empty function reports nothing). `dnnManager` is accepted and not used.
int runHeadPipelineApp(DnnManager& dnnManager, const InputImageData& input, const HeadPipelineParameters& parameters,
                       const std::string& outputFolder, const std::string& inferenceServer,
                       std::function<void(float)> progress, AvatarData* result);

}  // namespace korvilan
