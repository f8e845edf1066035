// glTF 2.0 model files: a textured mesh written through GltfWriter, and a document read through
// GltfReader into flat arrays with morph targets, bones and animated bone poses.
#pragma once

#include "core/enumerations.h"
#include "io/skeleton_records.h"
#include "plenmor_2/export.h"

#include <opencv2/core.hpp>

#include <map>
#include <string>
#include <vector>

namespace morvane {

// Writes the document at `path` and its binary buffer beside it, named after the document
// ("head.gltf": "head.bin"), so that models in one folder keep their own buffers. Vertices
// are split where their corners hold different texture coordinates, as glTF keeps one per
// vertex. The texture, when given, is embedded as a JPEG data URI. Missing arrays log "Unable
// to save model in GLTF. Some data is undefined!" at ERROR and write nothing; `encrypt` logs
// "Encription isn't implemented for GLTF" at WARNING and writes plain files. `textureName`,
// `comments` and `units` are not used. Inconsistent arrays fail checks before anything is written.
void saveModelToGLTF(const std::string& path, const std::vector<cv::Point3_<float>>* vertices,
                     const std::vector<std::vector<size_t>>* faces,
                     const std::vector<std::vector<cv::Point_<double>>>* uvMapping, const std::string& textureName,
                     const cv::Mat* texture, const std::vector<std::string>* comments, PhysicalUnits units,
                     bool encrypt);

// The same from flat arrays: three floats per vertex, triangles, six floats per face.
void saveFloatModelToGLTF(const std::string& path, const std::vector<float>* vertices,
                          const std::vector<std::vector<size_t>>* faces, const std::vector<float>* uvMapping,
                          const std::string& textureName, const cv::Mat* texture,
                          const std::vector<std::string>* comments, PhysicalUnits units, bool encrypt);

// Reads a glTF document (see GltfReader::GetMesh) into the given outputs; null: not wanted.
// Texture coordinates come two floats per face corner; bones with four links per vertex;
// animations per glTF animation as bone states by time. A file that cannot be opened logs
// "Can't open gltf file!" and reads nothing; inconsistent documents fail checks.
PLENMOR_EXPORT void loadModelFromGLTFinFloat(const std::string& path, std::vector<float>* vertices,
                                             std::vector<std::vector<size_t>>* faces, std::vector<float>* uvMapping,
                                             cv::Mat* texture, std::vector<std::vector<float>>* blendshapes,
                                             korvilan::BonesData* bones,
                                             std::vector<std::map<float, std::map<int, korvilan::Bone>>>* animations);

}  // namespace morvane
