// The end of a run that stops after the colour estimates: the reconstructed head and the
// generated haircut under the output folder's names, and the in-memory result.
#pragma once

#include "pipeline/head_pipeline/head_pipeline_run.h"

namespace korvilan {

// Joins the haircut task (rethrowing its failure), then, when writing files, saves the head
// as getAvatarMeshFilename(format) with "model.jpg", the generated haircut as
// "haircuts/generated.<ext>" with "haircuts/generated.png" and lists it in "haircuts.json";
// when filling the result, moves head and haircut into it with normalised coordinates. Then
// reports 0.95, writes the description ("pipeline", "pipeline_subtype" and the colours their
// switches ask for) as "model.json" and modelInfo, reports 1 and returns 0.
int writeFirstHalfOutput(HeadPipelineRun& run);

}  // namespace korvilan
