// One avatar run: a photo and its parameters to the textured head or bust, its haircuts,
// blendshapes and description, in an output folder, in an AvatarData record, or both.
#pragma once

#include "core/params/head_pipeline_parameters.h"
#include "nn/manager/dnn_manager.h"
#include "pipeline/pipeline_records.h"

#include <functional>
#include <string>

namespace korvilan {

// The largest side a photo may have once its smaller side is scaled to 960 pixels (an aspect
// ratio of about 8.5); a larger one is refused with 13.
constexpr int kMaxScaledPhotoSide = 8192;

// 0 on success; 13 when no photo could be obtained; 26 when no face is found; the network
// step's own non-zero result (14 for the local engine). Other failures throw; a cancel
// throws CancelException. `progress` is called on the caller's thread with increasing values
// from 0 to 1 (an empty function reports nothing); each report also polls the cancel flag,
// which the library never clears. `dnnManager` is accepted and not used.
int runHeadPipelineApp(DnnManager& dnnManager, const InputImageData& input, const HeadPipelineParameters& parameters,
                       const std::string& outputFolder, const std::string& inferenceServer,
                       std::function<void(float)> progress, AvatarData* result);

// The same run with the parameters read from the parameters file at `parametersPath`
// (defaults first; "" or a file that does not open keeps them, logged).
int runHeadPipelineApp(DnnManager& dnnManager, const InputImageData& input, const std::string& parametersPath,
                       const std::string& outputFolder, const std::string& inferenceServer,
                       std::function<void(float)> progress, AvatarData* result);

}  // namespace korvilan
