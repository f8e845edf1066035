// The person's own hair: its colour on the photo, and the generated haircut mesh built from
// the head network's full geometry, hair texture and hair mask.
#pragma once

#include "core/mesh/mesh.h"
#include "core/params/head_pipeline_parameters.h"

#include <opencv2/core.hpp>

#include <vector>

// The hair colour (BGR, 0..255) of the CV_8UC3 photo with its 68 landmarks: the hair segmenter's
// crop and mask, then estimateHairColor with brightening. Too little hair gives -1 in the
// first three channels; the segmenter's failures (missing resources, bad photo) are failed checks.
cv::Scalar computeHairColor(const cv::Mat& photo, const std::vector<cv::Point2f>& landmarks);

// The haircut mesh of `fullGeometry` (changed in place: smoothed against `baldGeometry` under
// the mask), textured by the CV_8UC3 `hairTexture` with the CV_32FC1 `hairMask` * 255 as alpha,
// reconstructed, cleared of transparent faces and with refined borders. A mask smaller than the
// texture or of another type is a failed check, raised before anything changes.
void generateHaircut(const cv::Mat& hairTexture, const cv::Mat& hairMask, cv::Mat& fullGeometry,
                     const cv::Mat& baldGeometry, const HeadPipelineParameters& parameters, korvilan::Mesh& haircut);

// Keeps the largest edge-connected piece of the faces that cover an opaque texel (alpha of the
// 8-bit 4-channel texture non-zero) of their texture-coordinate polygon, together with the
// transparent holes inside it (every transparent piece but the largest), and drops the
// vertices left unused. A face outside the texture is transparent. Another texture type or a
// coordinate count other than one list per face is a failed check.
void removeTransparentFaces(korvilan::Mesh& mesh);
