// Blendshape sets: one raw file per blendshape (its name plus ".bin", in the set's folder)
// holding a displacement per vertex as three little-endian 32-bit floats, no header. Also one
// displaced PLY per blendshape, and weighted combinations applied to meshes and model files.
//
// Blendshape names become file names, so a name holding "/", "\\" or a NUL byte fails the
// check "isPlainBlendshapeName(name)" before any file is touched. The readers of whole sets,
// loadBinBlendshapes and loadBin2BlendshapesInFolder, are declared in
// core/blendshape_file_services.h.
#pragma once

#include "core/mesh/blendshape_file_services.h"
#include "core/mesh/mesh.h"
#include "plenmor_2/export.h"

#include <opencv2/core.hpp>

#include <map>
#include <string>
#include <vector>

// Writes each blendshape's file, creating the folder with its parents. Displacements shorter
// than `threshold` are stored as zeros. An empty name list only logs a WARNING; a count
// mismatch or a folder that cannot be created fail checks; a file that cannot be opened or
// written is logged at ERROR and the others are still written.
PLENMOR_EXPORT void saveBinBlendshapes(const std::string& outputBlendshapesDirPath,
                                       const std::vector<std::string>& blendshapesNames,
                                       const std::vector<std::vector<cv::Point3_<float>>>& targetVertices,
                                       float threshold);

// One CV_32FC1 row of `valuesPerBlendshape` floats per name, read from the start of its file.
// A file that does not open or holds fewer values fails a check; the matrix is then empty.
PLENMOR_EXPORT bool loadBinBlendshapes(const std::string& inputBlendshapesDirPath, const size_t& valuesPerBlendshape,
                                       const std::vector<std::string>& blendshapesNames, cv::Mat& blendshapesMatrix);

// Writes `name`.ply (binary, positions and faces only) per blendshape: the base mesh moved by
// the displacements, which must cover every base vertex.
PLENMOR_EXPORT void savePLYBlendshapes(const korvilan::Mesh& baseMesh, const std::vector<std::string>& blendshapesNames,
                                       const std::vector<std::vector<cv::Point3_<float>>>& deltaVertices,
                                       const std::string& outputDirPath);

// Drops the vertices no face uses (removeUnreferencedVertices), then adds coefficient i times
// displacement i of each remaining vertex (looked up at its former index) for every named
// blendshape of the folder. Normals, weights and blendshapes with one entry per former vertex
// follow the kept vertices; adjacency goes stale. One coefficient per name.
PLENMOR_EXPORT void moveMeshVertices(korvilan::Mesh& mesh, const std::string& blendshapesDirPath,
                                     std::vector<float> blendshapeCoeffs, std::vector<std::string> blendshapesNames);

// moveMeshVertices with the weights in ascending name order.
PLENMOR_EXPORT void applyBlendshapes(korvilan::Mesh& mesh, const std::string& blendshapesDirPath,
                                     const std::map<std::string, float>& weights);
// Loads the model file (vertices, faces, coordinates, texture name, units), moves it, and
// writes it under `outputMeshFilename` in the same units (texture name replaced by a
// non-empty override). An output name
// ending in "fbx" or "FBX" is refused with an ERROR and nothing is written.
PLENMOR_EXPORT void applyBlendshapes(const std::string& inputMeshFilename, const std::string& outputMeshFilename,
                                     const std::string& blendshapesDirPath, const std::string& textureName,
                                     const std::map<std::string, float>& weights);
PLENMOR_EXPORT void applyBlendshapes(const std::string& inputMeshFilename, const std::string& outputMeshFilename,
                                     const std::string& blendshapesDirPath, const std::string& textureName,
                                     const std::vector<std::string>& blendshapesNames,
                                     const std::vector<float>& blendshapeCoeffs);
