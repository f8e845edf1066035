// The texture coordinates that merged faces take from the head they were authored on.
#pragma once

#include <opencv2/core.hpp>

#include <cstddef>
#include <vector>

// For every face of `faces` below `headFaceCount` (the leading head part of a merged mesh):
// the coordinates of the first head face with the same first three vertex indices, in head
// order; a face without such a head face (or with fewer than three corners) keeps its own.
// One hash index over the head faces, so linear in the face counts. `headUvMapping` holds
// one entry per head face and `uvMapping` one per face (failed checks otherwise).
void copyHeadFaceCoordinates(const std::vector<std::vector<size_t>>& headFaces,
                             const std::vector<std::vector<cv::Point_<double>>>& headUvMapping,
                             const std::vector<std::vector<size_t>>& faces, size_t headFaceCount,
                             std::vector<std::vector<cv::Point_<double>>>& uvMapping);
