// Binary little-endian PLY: the reader (stream and file forms) and the writer.
//
// Every array is optional: a null pointer means "not wanted" (readers) or "absent" (writers).
// Texture coordinates are per face corner, normalised to 0..1 with y down from the texture's
// top row; the file stores 1 - v. Nothing here scales them.
#pragma once

#include "core/enumerations.h"

#include <opencv2/core.hpp>

#include <iosfwd>
#include <string>
#include <vector>

namespace morvane {

// Reads one binary PLY from the stream's current position, its records laid out as the header
// declares them (ply_header.h: any property order and numeric type, other elements and
// properties skipped). A wanted part that the file lacks logs a WARNING "Error: <part> doesn't
// exist in mesh file." and stays untouched; the rest is still read. Filled arrays are resized
// to the file's counts; colours keep their alpha (the file's alpha is not copied). The body is
// checked against the header before anything is filled: a truncated body, a texture-coordinate
// count below twice the corner count, a vertex index outside the vertex count, an ascii or
// big-endian body, an undecodable or contradictory header raise cv::Exception and leave every
// output, units included, untouched.
void loadModelFromBinPLY(std::istream& input, std::vector<cv::Point3_<float>>* vertices,
                         std::vector<cv::Point3_<float>>* verticesNormals,
                         std::vector<std::vector<size_t>>* faces,
                         std::vector<std::vector<cv::Point_<double>>>* uvMapping, std::string* textureName,
                         PhysicalUnits* units, std::vector<cv::Vec<unsigned char, 4>>* verticesColors = nullptr,
                         std::vector<float>* verticesWeights = nullptr,
                         std::vector<std::string>* textureNames = nullptr,
                         std::vector<int>* facesTextureIndices = nullptr);

// The file form: `decrypt` reads a whole-file encrypted model. A file that cannot be opened
// logs "Error: can't load mesh from <path>" at INFO and touches nothing. The texture named
// in the header is then resolved beside the file (loadTexture); `textureName` gets its path.
void loadModelFromBinPLY(const std::string& path, std::vector<cv::Point3_<float>>* vertices,
                         std::vector<cv::Point3_<float>>* verticesNormals,
                         std::vector<std::vector<size_t>>* faces,
                         std::vector<std::vector<cv::Point_<double>>>* uvMapping, cv::Mat* texture,
                         std::string* textureName, PhysicalUnits* units,
                         std::vector<cv::Vec<unsigned char, 4>>* verticesColors,
                         std::vector<float>* verticesWeights, std::vector<std::string>* textureNames,
                         std::vector<int>* facesTextureIndices, bool decrypt);

// Writes a binary PLY (whole-file encrypted with `encrypt`), then the texture image to
// `textureName` when given. Texture names: `textureNames`, or `textureName` alone; only base
// names reach the header. Per-vertex arrays must match the vertex count and per-face arrays the
// face count, faces have at most 255 corners (127 with texture coordinates), and indices name
// one of the vertices given (none without vertices); comments and texture names are single
// lines. Violations raise cv::Exception (-215) before any file is written.
void saveModelToBinPLY(const std::string& path, const std::vector<cv::Point3_<float>>* vertices,
                       const std::vector<cv::Point3_<float>>* verticesNormals,
                       const std::vector<std::vector<size_t>>* faces,
                       const std::vector<std::vector<cv::Point_<double>>>* uvMapping,
                       const std::string& textureName, const cv::Mat* texture, const std::vector<int>* facesFlags,
                       const std::vector<std::string>* comments, PhysicalUnits units, bool encrypt,
                       const std::vector<cv::Vec<unsigned char, 4>>* verticesColors = nullptr,
                       const std::vector<float>* verticesWeights = nullptr,
                       const std::vector<std::string>* textureNames = nullptr,
                       const std::vector<int>* facesTextureIndices = nullptr);

}  // namespace morvane
