// Text (ascii) PLY: the writer and the reader. Numbers are written with 10 significant digits.
#pragma once

#include "core/enumerations.h"
#include "core/mesh/model_file_services.h"

#include <opencv2/core.hpp>

#include <iosfwd>
#include <string>
#include <vector>

namespace morvane {

// saveModelToTextPLY is declared in core/model_file_services.h. It writes one line per vertex
// (x y z [nx ny nz]) and per face (n, indices, [2n, u 1-v per corner], [flags]). Inconsistent
// arrays (indices past the vertices, more than 127 corners with coordinates or 255 without,
// comments of several lines) raise cv::Exception (-215) before the file is opened.

// Reads a text PLY: one line per record, numbers separated by blanks, laid out as the header
// declares (ply_header.h). A file that cannot be opened logs "Error: can't load mesh from
// <path>" at INFO; wanted parts the file lacks log "Error: <part> doesn't exist in mesh file."
// at INFO and stay untouched. The texture named in the header is resolved beside the file and
// `textureName` receives its path. A binary body, a line with the wrong number of values or a
// field that is not a number, a list count outside its type, a vertex index outside the vertex
// count, an undecodable header or a body shorter than its counts raise cv::Exception and leave
// the outputs, units included, untouched; normals without positions fail the check
// "existVertices || !existVerticesNormals". An empty face line leaves its face as it was.
void loadModelFromTextPLY(const std::string& path, std::vector<cv::Point3_<float>>* vertices,
                          std::vector<cv::Point3_<float>>* verticesNormals,
                          std::vector<std::vector<size_t>>* faces,
                          std::vector<std::vector<cv::Point_<double>>>* uvMapping, cv::Mat* texture,
                          std::string* textureName, PhysicalUnits* units,
                          std::vector<float>* verticesWeights = nullptr);

// The same from a stream at the start of the file (a decrypted model in memory, say); the
// texture is resolved beside `modelPath`.
void loadModelFromTextPLY(std::istream& input, const std::string& modelPath,
                          std::vector<cv::Point3_<float>>* vertices,
                          std::vector<cv::Point3_<float>>* verticesNormals,
                          std::vector<std::vector<size_t>>* faces,
                          std::vector<std::vector<cv::Point_<double>>>* uvMapping, cv::Mat* texture,
                          std::string* textureName, PhysicalUnits* units, std::vector<float>* verticesWeights);

}  // namespace morvane
