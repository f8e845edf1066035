// Binary STL: an 80-byte header, a little-endian uint32 facet count and 50 bytes per facet
// (normal, three corners, a zero attribute count). Vertices are never shared between facets.
#pragma once

#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace morvane {

// Replaces the given outputs with 3n vertices, n facet normals and the faces (3i, 3i+1, 3i+2).
// A file that cannot be opened logs "Error: can't load mesh from <path>" at INFO; one shorter
// than its header or than its facet count says raises cv::Exception, outputs untouched.
void loadModelFromBinSTL(const std::string& path, std::vector<cv::Point3_<float>>* vertices,
                         std::vector<cv::Point3_<float>>* normals, std::vector<std::vector<size_t>>* faces);

// Writes triangles; vertices and faces are required ("saveVertices", "saveFaces"). Without
// normals each facet gets its unnormalised (p1 - p0) x (p2 - p0); given normals are one per
// face. Other face sizes and corners outside the vertices fail before anything is written.
// The file is never encrypted.
void saveModelToBinSTL(const std::string& path, const std::vector<cv::Point3_<float>>* vertices,
                       const std::vector<cv::Point3_<float>>* normals, const std::vector<std::vector<size_t>>* faces);

}  // namespace morvane
