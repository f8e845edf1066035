// SMD text files: a skinned triangle mesh with its bones ("nodes"), a skeleton block kept as
// text, and triangles whose corners hold a position, normal, (u, v) as stored (not flipped)
// and weighted links to bones. Lines beginning with "//" (after blanks) are comments.
#pragma once

#include "io/skeleton_records.h"
#include "plenmor_2/export.h"

#include <opencv2/core.hpp>

#include <istream>
#include <string>
#include <vector>

namespace morvane {

// Appends what the file holds to the given outputs (callers pass them empty); null means not
// wanted. Corners at the same position become one vertex, whose normal and links are those
// of its first corner; faces and materials need `vertices`. Lines may end in "\n" or "\r\n";
// tokens are separated by runs of spaces, and a quoted bone name is one token with its quotes
// and spaces ("Bip01 Pelvis"). A "blender_implicit" bone is dropped and every bone index
// after it shifted down by one. A missing section or value logs an ERROR beginning
// "loadModelFromSMD" and ends the load, keeping the triangles read before it; a file that
// cannot be opened logs "Can't load mesh from <path>".
void loadModelFromSMD(const std::string& path, std::vector<cv::Point3_<float>>* vertices,
                      std::vector<cv::Point3_<float>>* verticesNormals, std::vector<std::vector<size_t>>* faces,
                      std::vector<std::vector<cv::Point_<double>>>* uvMapping,
                      korvilan::MaterialData* materials = nullptr, korvilan::BonesData* bones = nullptr,
                      std::string* skeleton = nullptr);

// Writes "version 1", the bones (with `bones`), the skeleton text as given (else an empty
// block) and, with vertices, faces and bones, the triangles: every face a triangle whose
// vertices have link lists; missing normals are (0, 0, 0), missing coordinates (0, 0) and
// missing materials "stub". Lines end in "\r\n". Inconsistent arrays raise cv::Exception
// (-215) before anything is written. `encrypt` stores the whole file encrypted.
PLENMOR_EXPORT void saveModelToSMD(const std::string& path, const std::vector<cv::Point3_<float>>* vertices,
                                   const std::vector<cv::Point3_<float>>* verticesNormals,
                                   const std::vector<std::vector<size_t>>* faces,
                                   const std::vector<std::vector<cv::Point_<double>>>* uvMapping,
                                   const korvilan::MaterialData* materials, const korvilan::BonesData* bones,
                                   const std::string* skeleton, bool encrypt);

}  // namespace morvane

// Reads lines until one whose text, trimmed of blanks, does not begin with `commentPrefix`;
// false at the end of the input. The line keeps its blanks, but not a carriage return before
// its line feed.
bool readNextNonCommentedLine(std::istream& input, std::string& line, const std::string& commentPrefix);
