// A linear shape model (mean plus components, as PcaModel::exportPcaModel gives them) and a
// similarity pose fitted to a target mesh.
#pragma once

#include "core/geometry/pose_rt.h"

#include "plenmor_2/export.h"

#include <opencv2/core.hpp>

#include <vector>

// From (initialScale, initialPose), 100 passes of: closest target points of the posed model
// (kept strictly within 0.05), the similarity from the matched model points onto them, and the
// coefficients minimising |P a - r|^2 + |a|^2 + 10 |a - a_previous|^2 for the residuals r in
// model space. `resultVertices` gets the posed instance of the last pass. Without components
// only the similarity is fitted. Fewer than 100 matches end with "Matched <count> vertices!",
// a failed solve with "Check failed: solveStatus ", a component of another length than the
// mean with a check. `modelFaces` is not read.
PLENMOR_EXPORT void transformPcaModelToTarget(const std::vector<cv::Point3_<float>>& targetVertices,
                                              const std::vector<std::vector<size_t>>& targetFaces,
                                              const std::vector<cv::Point3_<float>>& meanVertices,
                                              const std::vector<std::vector<cv::Point3_<float>>>& components,
                                              std::vector<cv::Point3_<float>>& resultVertices, double initialScale,
                                              PoseRT initialPose, const std::vector<std::vector<size_t>>* modelFaces);
