// Blendshape displacements carried between two meshes that cover the same surface.
#pragma once

#include "plenmor_2/export.h"

#include <opencv2/core.hpp>

#include <cstddef>
#include <vector>

// Replaces `targetDeltas` with one list per source list, a displacement per target vertex.
// Target vertices within 0.001 of the source surface are matched (a corner exactly: level 0;
// else interpolated, appended to `sourceDeltas`, which grows by one entry per such match);
// levels count rings from exact matches through matched vertices (10 when none reaches).
// Levels 0 to 4 keep their carried displacement; the others solve springs 1e-5 / max(d,
// 1e-4)^2 to their neighbours plus their own match, weighted (1 - d / 0.001) exp(-0.1 level).
// Solved parts that nothing ties to a carried value get zero. Source lists not as long as the
// source vertices, a face of other than three corners and a failed solve fail checks.
PLENMOR_EXPORT void transferBlendshapes(const std::vector<cv::Point3_<float>>& targetVertices,
                                        const std::vector<std::vector<size_t>>& targetFaces,
                                        const std::vector<cv::Point3_<float>>& sourceVertices,
                                        const std::vector<std::vector<size_t>>& templateFaces,
                                        std::vector<std::vector<cv::Point3_<float>>>& sourceDeltas,
                                        std::vector<std::vector<cv::Point3_<float>>>& targetDeltas);
