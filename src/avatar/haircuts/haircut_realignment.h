// Pushing the generated haircut clear of the head it was carried onto.
#pragma once

#include <opencv2/core.hpp>

#include <cstddef>
#include <vector>

// Ten passes, each measured against the haircut as it stood at the pass's start: a haircut
// vertex within searchDistance of the head and less than `clearance` above it along its own
// normal is asked to rise to that height; a head vertex within searchDistance of the haircut
// and less than `clearance` below its closest face adds a handle that drags that face
// outwards. regularizeMesh (no alignment, 1e-5, 0, 1e-4) then moves the haircut smoothly.
// Faces never change. An empty haircut or head logs WARNING "empty mesh!" and returns.
void realignHaircut(const std::vector<cv::Point3_<float>>& headVertices,
                    const std::vector<std::vector<size_t>>& headFaces,
                    std::vector<cv::Point3_<float>>& haircutVertices,
                    const std::vector<std::vector<size_t>>& haircutFaces, float clearance, float searchDistance);
