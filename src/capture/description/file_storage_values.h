// Values read from OpenCV file storages (YAML or XML) of capture folders; matrices through
// readStoredMatrix (core/stored_matrix.h), which checks their shape before allocating.
#pragma once

#include "core/stored_matrix.h"

#include <opencv2/core.hpp>

#include <vector>

// The first node of the storage's top level, whatever its key; an empty node when there is none.
cv::FileNode firstTopLevelNode(const cv::FileStorage& storage);

// The elements of a sequence as numbers (a non-numeric element reads as 0); a scalar node is a
// sequence of one, a map or an empty node a sequence of none.
std::vector<double> readNumbers(const cv::FileNode& node);

// Four numbers x, y, width, height (rounded to integers); any other count gives (0, 0, 0, 0).
cv::Rect readRectangle(const cv::FileNode& node);
