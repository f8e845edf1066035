// The second half of a head pipeline run, from the 0.55 report to the end: template fitting,
// texturing (head) or the bust template merge, parametric eyes, haircuts, blendshapes, the
// generated haircut, and the avatar in its output folder, in the result or both.
#pragma once

#include "pipeline/head_pipeline/head_pipeline_run.h"

namespace korvilan {

// Reports 0.65 to 1.0 through run.report (0.66 to 0.72 on the head branch only; straight from
// 0.55 to 0.85 when the template-fitting condition does not hold) and returns 0. Joins the
// haircut task when the generated haircut is asked. Failures are exceptions; output files
// written before a failure stay.
int finishHeadPipelineRun(HeadPipelineRun& run);

}  // namespace korvilan
