// VRML 2.0 text files: one indexed face set with per-corner texture coordinates (v stored as
// 1 - v) and an image texture reference. Numbers are written with 10 significant digits.
#pragma once

#include "core/enumerations.h"

#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace morvane {

// Reads the point list ("coord Coordinate"), the faces ("coordIndex", polygons closed by -1),
// the texture points and faces ("texCoord TextureCoordinate", "texCoordIndex") and the image
// texture URL, resolved beside the file into `texture` and `textureName`; the last list of a
// kind wins and replaces its output. Numbers may be separated by spaces, tabs or commas; the
// lines holding "[" and "]" contribute none. Lengths that make no whole point, and texture
// indices outside the texture points (which then take point 0), log "Wrong VRML file!" at
// ERROR; `uvMapping` is only filled when the texture faces match the faces corner for corner.
// A face index that is not an integer or names no vertex raises cv::Exception, leaving the
// outputs untouched. A file that cannot be opened logs "Error: can't load mesh from <path>".
void loadModelFromVRML(const std::string& path, std::vector<cv::Point3_<float>>* vertices,
                       std::vector<std::vector<size_t>>* faces, std::vector<std::vector<cv::Point_<double>>>* uvMapping,
                       cv::Mat* texture, std::string* textureName, PhysicalUnits* units);

// Writes a VRML 2.0 file. Coordinates need faces with the same corner counts, faces name
// vertices given and comments are single lines (cv::Exception -215 before anything is written). With `texture`, the image is written to `textureName` as
// given; the file names only its file part.
void saveModelToVRML(const std::string& path, const std::vector<cv::Point3_<float>>* vertices,
                     const std::vector<std::vector<size_t>>* faces,
                     const std::vector<std::vector<cv::Point_<double>>>* uvMapping, const std::string& textureName,
                     const cv::Mat* texture, const std::vector<std::string>* comments, PhysicalUnits units,
                     bool encrypt);

// saveModelToVRML from flat arrays: three floats per vertex, six per face (u, v of three corners).
void saveFloatModelToVRML(const std::string& path, const std::vector<float>* vertices,
                          const std::vector<std::vector<size_t>>* faces, const std::vector<float>* uvMapping,
                          const std::string& textureName, const cv::Mat* texture,
                          const std::vector<std::string>* comments, PhysicalUnits units, bool encrypt);

}  // namespace morvane
