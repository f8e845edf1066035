// What a run leaves behind after 0.94: the generated haircut, the haircut list and the avatar
// mesh in the output folder, and the avatar and generated haircut moved into the result.
#pragma once

#include "core/params/head_pipeline_parameters.h"
#include "pipeline/head_pipeline/head_pipeline_finish_state.h"
#include "pipeline/head_pipeline/head_pipeline_run.h"

namespace korvilan {

// A run that writes files (output mode 0 or 1) in FBX, which the writers only refuse, fails
// this check before anything runs: it would end with no mesh and no texture.
void checkAvatarMeshFormat(const HeadPipelineParameters& parameters);

// The format the avatar's files are written in: an unknown one is written as PLY, the head and
// every haircut alike.
MeshFormat writtenAvatarMeshFormat(MeshFormat format);

// In order: the generated haircut ("haircuts/generated.<ext>" and ".png", listed under
// "brolt/generated"), "haircuts.json", the avatar mesh and "model.jpg" (files), then the moves
// into the result. Writers' failures are failed checks.
void writeAvatarOutputs(HeadPipelineRun& run, HeadPipelineFinishState& state);

// After 0.95: describeModel into "model.json" (files; failing the run when it
// cannot be written) and into the result's modelInfo.
void writeModelDescription(HeadPipelineRun& run);

}  // namespace korvilan
