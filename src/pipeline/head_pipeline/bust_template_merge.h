// Bust/mobile: the part of the fitted template that matches the bust best, merged into the
// bust with the template's texture, and the merged atlas repacked to 2048 x 2048.
#pragma once

#include "pipeline/head_pipeline/head_pipeline_finish_state.h"
#include "pipeline/head_pipeline/head_pipeline_run.h"
#include "texturing/atlas/texture_repacker.h"

#include <opencv2/core.hpp>

#include <cstddef>
#include <map>
#include <utility>

namespace korvilan {

// Template weight level to (sum of clamped distances, count).
using TemplateLevelScores = std::map<float, std::pair<double, size_t>>;

// The level of the first strictly smallest mean distance in increasing level order (ties go
// to the smaller level). Empty scores fail "!indicesScores.empty()".
float chooseTemplateLevel(const TemplateLevelScores& indicesScores);

// The repacking of a 4096 x 2048 merged texture: the template's half, the bust's face and the
// 32 x 32 square around the cap point (a position in the bust's own texture, which the merge
// puts right of the template's 2048 columns) into a 2048 x 2048 atlas. A cap square that
// leaves `textureSize` fails a check.
TextureRepacker bustTextureRepacker(const cv::Point2d& capPoint, const cv::Size& textureSize);

// After 0.65 on bust/mobile: both meshes into the viewing frame (state.viewingPose), the level
// choice, the template part regularised and merged into run.mesh, the repacking.
void mergeBustTemplateStage(HeadPipelineRun& run, HeadPipelineFinishState& state);

// After 0.85 on bust/static: run.mesh into the viewing frame (state.viewingPose).
void moveBustToViewingFrame(HeadPipelineRun& run, HeadPipelineFinishState& state);

}  // namespace korvilan
