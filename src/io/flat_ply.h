// Binary PLY for callers that keep positions and texture coordinates in flat float arrays:
// three floats per vertex (x, y, z) and six per face (u, v of corners 0, 1, 2, v as in
// memory; the file stores 1 - v). Faces are triangles wherever coordinates are used.
#pragma once

#include "core/enumerations.h"

#include <opencv2/core.hpp>

#include <iosfwd>
#include <string>
#include <vector>

namespace morvane {

// Reads one binary PLY from the stream's position. `vertices` and `verticesNormals` are
// resized to 3 * vertexCount whenever given (zeros where the file has nothing); wanted parts
// the file lacks log "Error: <part> doesn't exist in mesh file." at INFO. A file with per-face
// texture indices fails the check "!existFacesTextureIndices". Coordinates beyond a face's
// own count (a face of fewer than three corners) are stored as 0. Body and header faults
// raise cv::Exception as in loadModelFromBinPLY, before any output is touched.
void loadModelFromBinPLYinFloat(std::istream& input, std::vector<float>* vertices, std::vector<float>* verticesNormals,
                                std::vector<std::vector<size_t>>* faces, std::vector<float>* uvMapping,
                                PhysicalUnits* units, std::string* textureName);
// File form; a file that cannot be opened logs "Error: can't load mesh from <path>" at INFO.
void loadModelFromBinPLYinFloat(const std::string& path, std::vector<float>* vertices,
                                std::vector<float>* verticesNormals, std::vector<std::vector<size_t>>* faces,
                                std::vector<float>* uvMapping, PhysicalUnits* units, std::string* textureName);
// File form with optional whole-file decryption; a file that cannot be opened is skipped silently.
void loadModelFromBinPLYinFloat(const std::string& path, bool decrypt, std::vector<float>* vertices,
                                std::vector<float>* verticesNormals, std::vector<std::vector<size_t>>* faces,
                                std::vector<float>* uvMapping, PhysicalUnits* units, std::string* textureName);

// Writer dispatch by lower-case ending: ".ply" here, ".obj", ".vrml"/".wrl" and ".gltf" through
// their float-array writers; anything else logs "Unknown data format!" at ERROR.
void saveFloatModel(const std::string& path, const std::vector<float>* vertices,
                    const std::vector<std::vector<size_t>>* faces, const std::vector<float>* uvMapping,
                    const std::string& textureName, const cv::Mat* texture, const std::vector<std::string>* comments,
                    PhysicalUnits units, bool encrypt);

// Binary PLY through saveModelToBinPLY. Trailing vertex values that make no whole point are
// ignored; coordinates without faces are dropped; with faces they must cover six values per face,
// and the faces must name vertices given.
void saveFloatModelToBinPLY(const std::string& path, const std::vector<float>* vertices,
                            const std::vector<std::vector<size_t>>* faces, const std::vector<float>* uvMapping,
                            const std::string& textureName, const cv::Mat* texture,
                            const std::vector<std::string>* comments, PhysicalUnits units, bool encrypt);

}  // namespace morvane
