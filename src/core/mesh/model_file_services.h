// The model-file services the mesh loads and saves through. Declared here, below the io
// library that defines them, so that core never includes io.
//
// Texture coordinates are per face corner, normalised to 0..1 of the texture, with y counted
// down from the texture's top row. Every array is optional: null means "not wanted" (readers)
// or "absent" (writers). Readers log and leave unwanted or missing parts untouched; they never
// throw for a missing file or part, but a corrupt or hostile file raises cv::Exception.
#pragma once

#include "core/enumerations.h"

#include <opencv2/core.hpp>

#include <iosfwd>
#include <string>
#include <vector>

namespace morvane {

// Reads a model file chosen by its ending: ".ply"/".PLY" (binary, text or whole-file
// encrypted PLY, told apart by content), then ".obj"/".OBJ", ".vrml"/".wrl"/".VRML"/".WRL",
// ".smd"/".SMD", ".stl"/".STL". Any other ending logs "Unknown data format!" at ERROR. The
// texture named by the file is read into `texture` and its path stored in `textureName`;
// `units` change only when the file records them. A PLY path that is not a regular file (a
// pipe would block) reads as nothing, like one that does not open.
void loadModel(const std::string& filename, std::vector<cv::Point3_<float>>* vertices,
               std::vector<cv::Point3_<float>>* normals, std::vector<std::vector<size_t>>* faces,
               std::vector<std::vector<cv::Point_<double>>>* uvMapping, cv::Mat* texture,
               std::string* textureName, PhysicalUnits* units);

// The same from an open stream; `filename` only selects the format. Only binary PLY
// (".ply"/".PLY") is read; any other ending logs "Unknown data format! implement more istream
// loaders!" at ERROR. No texture image is loaded; `textureName` gets the bare name.
void loadModel(const std::string& filename, std::istream& stream, std::vector<cv::Point3_<float>>* vertices,
               std::vector<cv::Point3_<float>>* normals, std::vector<std::vector<size_t>>* faces,
               std::vector<std::vector<cv::Point_<double>>>* uvMapping, std::string* textureName,
               PhysicalUnits* units);

// Writes a model file chosen by its lower-case ending: ".ply" (binary), ".obj", ".vrml"/".wrl",
// ".gltf", ".stl", ".fbx"; any other ending logs "Unknown data format!" at ERROR and writes
// nothing. With `texture`, the image is also written to `textureName` as given; the file
// records only its base name (glTF embeds it instead, and its buffer goes to "<name>.bin"
// beside it). `encrypt` stores the whole model file encrypted (not glTF). Inconsistent
// arrays (coordinate lists that do not match their faces, normals that do not match the
// vertices) raise cv::Exception (-215), for glTF failed checks, before anything is written.
void saveModel(const std::string& filename, const std::vector<cv::Point3_<float>>* vertices,
               const std::vector<cv::Point3_<float>>* normals, const std::vector<std::vector<size_t>>* faces,
               const std::vector<std::vector<cv::Point_<double>>>* uvMapping, const std::string& textureName,
               const cv::Mat* texture, const std::vector<int>* facesFlags,
               const std::vector<std::string>* comments, PhysicalUnits units, bool encrypt,
               const std::vector<cv::Vec<unsigned char, 4>>* verticesColors = nullptr,
               const std::vector<float>* verticesWeights = nullptr,
               const std::vector<std::string>* textureNames = nullptr,
               const std::vector<int>* facesTextureIndices = nullptr);

// Writes a text PLY whatever the ending, with the conventions of saveModel.
void saveModelToTextPLY(const std::string& filename, const std::vector<cv::Point3_<float>>* vertices,
                        const std::vector<cv::Point3_<float>>* normals,
                        const std::vector<std::vector<size_t>>* faces,
                        const std::vector<std::vector<cv::Point_<double>>>* uvMapping,
                        const std::string& textureName, const cv::Mat* texture,
                        const std::vector<int>* facesFlags, const std::vector<std::string>* comments,
                        PhysicalUnits units, bool encrypt);

}  // namespace morvane
