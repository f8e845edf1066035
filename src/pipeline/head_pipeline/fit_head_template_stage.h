// The subtype's full template fitted onto the reconstructed head: landmarks found on a render
// of the head, then the retopology.
#pragma once

#include "pipeline/head_pipeline/head_pipeline_finish_state.h"
#include "pipeline/head_pipeline/head_pipeline_run.h"

#include <opencv2/core.hpp>

#include <cstddef>
#include <vector>

namespace korvilan {

// Entry i is the smallest j <= i whose point equals point i exactly (==, so -0 equals 0); a
// point with a NaN coordinate equals nothing and keeps j = i. O(n log n).
std::vector<size_t> duplicateVertexReindexation(const std::vector<cv::Point3_<float>>& vertices);

// Mesh landmarks through the 300 x 400 landmark camera (45 degrees over 400 rows) at 0.4 in
// front, runMeshRetopology into state.initialTemplateVertices and state.alignedTemplateMesh,
// and the reindexation when the subtype welds duplicate vertices.
void fitHeadTemplateStage(HeadPipelineRun& run, HeadPipelineFinishState& state);

}  // namespace korvilan
