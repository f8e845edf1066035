// The blendshape-set readers the mesh loads its blendshapes through. Declared here, below the
// io library that defines them (io/blendshape_files.h), so that core never includes io.
//
// One file per blendshape: its name plus ".bin" in the set's folder, holding one displacement
// per vertex as three little-endian 32-bit floats (12 bytes per vertex, no header).
#pragma once

#include "plenmor_2/export.h"

#include <opencv2/core.hpp>

#include <string>
#include <vector>

// Replaces `deltas` with one list of `numVertices` displacements per name, read from the
// folder. A missing folder, a name that is not a plain file name, a file of the wrong size or
// one that does not open fail checks. True whenever it returns.
PLENMOR_EXPORT bool loadBinBlendshapes(const std::string& inputBlendshapesDirPath, const size_t& numVertices,
                                       const std::vector<std::string>& blendshapesNames,
                                       std::vector<std::vector<cv::Point3_<float>>>& deltas);

// Appends every ".bin" file of the folder tree (a folder's own files, sorted, then each
// sub-folder depth first) as a blendshape named by its file name without extension. Other
// files are skipped with a WARNING; a name found twice fails a check; a missing folder adds
// nothing.
PLENMOR_EXPORT void loadBin2BlendshapesInFolder(const std::string& directory, const size_t& numVertices,
                                                std::vector<std::string>& blendshapesNames,
                                                std::vector<std::vector<cv::Point3_<float>>>& deltas);
