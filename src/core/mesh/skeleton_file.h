// The skeleton file "skeleton.bin": joints, bones (pairs of joints) and per-vertex skinning
// with four weights and four joint indices. Little-endian, no header or padding:
//   int32 N, int32 E, int32 W,
//   N x (float x, y, z), E x (int32 a, b), W x 4 float weights, W x 4 int32 joint indices;
// 12 + 12 N + 8 E + 32 W bytes in all.
#pragma once

#include "plenmor_2/export.h"

#include <opencv2/core.hpp>

#include <iosfwd>
#include <string>
#include <vector>

// Creates or truncates `path`. Every bone must hold two joints ("nodesFaces[i].size() == 2")
// and there must be one index set per weight set, checked before the file is opened. A file
// that cannot be opened or written fails a check naming the path.
PLENMOR_EXPORT void saveSkeletonData(const std::string& path, const std::vector<cv::Point3_<float>>& nodes,
                                     const std::vector<std::vector<size_t>>& nodesFaces,
                                     const std::vector<cv::Vec<float, 4>>& verticesBonesWeights,
                                     const std::vector<cv::Vec<int, 4>>& verticesBonesIndices);

// Replaces the four outputs with the file's content; bone indices are sign-extended (a stored
// -1 reads as SIZE_MAX). A file that cannot be opened, a negative count or a record shorter
// than its counts fail checks; the outputs then stay as they were.
PLENMOR_EXPORT void loadSkeletonData(const std::string& path, std::vector<cv::Point3_<float>>& nodes,
                                     std::vector<std::vector<size_t>>& nodesFaces,
                                     std::vector<cv::Vec<float, 4>>& verticesBonesWeights,
                                     std::vector<cv::Vec<int, 4>>& verticesBonesIndices);
// One skeleton record from the stream's current position.
PLENMOR_EXPORT void loadSkeletonData(std::istream& stream, std::vector<cv::Point3_<float>>& nodes,
                                     std::vector<std::vector<size_t>>& nodesFaces,
                                     std::vector<cv::Vec<float, 4>>& verticesBonesWeights,
                                     std::vector<cv::Vec<int, 4>>& verticesBonesIndices);
