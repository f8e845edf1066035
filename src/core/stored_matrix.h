// Matrices read from OpenCV file storages (YAML, XML, JSON) with the shape of the stored data
// checked first: OpenCV's own reader allocates the claimed rows, columns and element format
// before it looks at the data, so a file that claims a huge matrix allocates without bound.
#pragma once

#include <opencv2/core.hpp>

// A stored matrix ("rows", "cols" or "sizes", "dt", "data"). An empty node gives an empty
// matrix. A node that is not a map, or whose stated shape and element format do not match
// the number of stored values, raises cv::Exception -212 before OpenCV allocates the matrix.
void readStoredMatrix(const cv::FileNode& node, cv::Mat& matrix);
