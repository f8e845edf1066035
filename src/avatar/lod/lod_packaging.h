// Level-of-detail packages: an avatar's files reduced to the vertices that the faces of a
// level-of-detail template use (the template keeps the full vertex list, with fewer faces).
// Kept vertex i of every reduced file is the i-th used template vertex in ascending order.
// A file whose vertex count is not the template's is copied unchanged and logged at ERROR
// ("Inconsistent data..."); a copy that fails is logged too. Fatal checks raise
// korvilan::CheckFailure; outputs written before stay.
#pragma once

#include "plenmor_2/export.h"

#include <opencv2/core.hpp>

#include <cstddef>
#include <istream>
#include <map>
#include <string>
#include <vector>

// Reads the template (binary PLY: vertices, faces, per-corner texture coordinates) and reduces
// every input to its output, in byte order of the inputs: a directory as a blendshape folder
// tree, a file named "skeleton.bin" (after the last "/" or "\\") as a skeleton, any other
// existing file as a mesh. A missing input logs "Unknown inputPath type: " and is skipped.
PLENMOR_EXPORT void applyLOD(std::istream& lodTemplate, std::map<std::string, std::string> inputsToOutputs);

// Reduces every file of `inputFolder` into `outputFolder` (created with its parents when
// there is a file), then every sub-folder alike. "*.ply" files are meshes of `verticesCount`
// vertices, written with `faces`; every other file is raw 12-byte records, one per vertex.
// Fails "doesDirectoryExist(inputFolder)", "doesDirectoryExist(outputFolder)", an output
// folder inside the input folder (it would be descended into without end), and a kept index
// not below `verticesCount`.
PLENMOR_EXPORT void compressBlendshapesFolder(const std::vector<size_t>& keptVertices, size_t verticesCount,
                                              const std::vector<std::vector<size_t>>& faces,
                                              const std::string& inputFolder, const std::string& outputFolder);

// The skeleton file with only the kept vertices' weights and bone indices; nodes and edges as
// they were. Unequal weight and index counts fail
// "verticesBonesWeights.size() == verticesBonesIndices.size()".
PLENMOR_EXPORT void compressSkeleton(std::string inputPath, std::string outputPath, int verticesCount,
                                     const std::vector<size_t>& keptVertices);

// The mesh at the kept vertices with the template's faces and texture coordinates (each
// left out when empty), the input's texture file name (the image is not copied), in metres.
PLENMOR_EXPORT void compressMesh(std::string inputPath, std::string outputPath, int verticesCount,
                                 const std::vector<std::vector<size_t>>& faces,
                                 const std::vector<std::vector<cv::Point_<double>>>& uvMapping,
                                 const std::vector<size_t>& keptVertices);
