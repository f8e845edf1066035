// Head subtypes: the photo texture carried onto the fitted template (skin recolouring of the
// template, texture transfer, skin blending, ambient occlusion), then the fitted template
// placed in the template frame and regularised as the run's mesh.
#pragma once

#include "pipeline/head_pipeline/head_pipeline_finish_state.h"
#include "pipeline/head_pipeline/head_pipeline_run.h"

#include <opencv2/core.hpp>

#include <cstddef>
#include <vector>

namespace korvilan {

// The recolouring weight of every template texel (CV_8UC1 of the texture's size): 0 where the
// mask's first byte is 85; elsewhere, with d = skin - texel (4th channel 0) and u the unit
// shift, (max(d.u / |d|, 0) + 1) 255 (1 - |d| / 200), rounded and clamped to 0..255 (a NaN
// cosine counts as 0, so a zero shift gives 255 (1 - |d| / 200)). The texture is CV_8UC3, the
// mask 8-bit of its size (checked).
cv::Mat skinRecolouringWeights(const cv::Mat& texture, const cv::Mat& templateMask, const cv::Scalar& templateSkinColor,
                               const cv::Scalar& shift);

// Per vertex (mapped through `reindexation` when it is not empty), the distinct texture
// coordinates of its face corners, in first-seen order. One coordinate list per face (checked).
std::vector<std::vector<cv::Point_<double>>> perVertexTextureCoordinates(const korvilan::Mesh& mesh,
                                                                         const std::vector<size_t>& reindexation);

// The stages from 0.66 to 0.72 (reported on the way): texturing of state.alignedTemplateMesh,
// which then becomes run.mesh. Keeps the fitted vertices when the generated haircut is asked.
void textureHeadTemplateStage(HeadPipelineRun& run, HeadPipelineFinishState& state);

// After 0.72: the similarity onto the template frame (composed with the subtype's pose, then
// its scale), free neck weights when "allow_modify_neck" is on, regularisation towards the
// template and the welding of duplicate vertices.
void regularizeHeadStage(HeadPipelineRun& run, HeadPipelineFinishState& state);

}  // namespace korvilan
