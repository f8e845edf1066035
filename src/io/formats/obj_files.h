// Wavefront OBJ meshes with their MTL material files. Texture coordinates are per face corner,
// normalised, with v stored as 1 - v in the file; numbers are written with 10 significant digits.
#pragma once

#include "core/enumerations.h"

#include <opencv2/core.hpp>

#include <fstream>
#include <string>
#include <vector>

namespace morvane {

// Reads an OBJ file and appends to the given outputs (callers pass them empty); null means not
// wanted. Corners may be "v", "v/t", "v//n" or "v/t/n", indices one-based or negative
// (relative to the lines read so far); tokens are separated by runs of spaces or tabs. When any
// face has texture coordinates, `uvMapping` gets one entry per face with one point per corner;
// a face without them gets (0, 0) corners. The texture is the first "map_Kd" of the material
// library, resolved beside the OBJ file; `textureName` receives its path. `units` come from a
// "Physical units:" comment, "unknown" without one.
// A file that cannot be opened logs "Error: can't load mesh from <path>" at INFO; a "v" line of
// fewer than three values or a "vn" (vt) line of other than three (two) is the fatal message
// "Wrong data format!". A corner naming no vertex or texture point (index 0, beyond the lines
// read, not a number) raises cv::Exception; outputs are then untouched. Material library and
// texture names that would leave the OBJ's folder are refused with an ERROR message.
void loadModelFromOBJ(const std::string& path, std::vector<cv::Point3_<float>>* vertices,
                      std::vector<cv::Point3_<float>>* verticesNormals, std::vector<std::vector<size_t>>* faces,
                      std::vector<std::vector<cv::Point_<double>>>* uvMapping, cv::Mat* texture,
                      std::string* textureName, PhysicalUnits* units);

// Writes an OBJ file and, with faces, the material library "<path>.mtl" beside it: material i
// per texture name (`textureNames`, else `textureName` alone) and "material_unknown" when a
// face's texture index is negative; faces switch material where `facesTextureIndices` change.
// Normals are written but never referenced from faces. Colours or weights fail the check
// "!verticesColors" ("!verticesWeights") with "Not implemented yet!"; normals without vertices,
// coordinates without faces or not matching them, faces naming vertices not given and comments
// of several lines raise cv::Exception (-215) before anything is written. With `texture`, the
// image is written to `textureName` as given.
void saveModelToOBJ(const std::string& path, const std::vector<cv::Point3_<float>>* vertices,
                    const std::vector<cv::Point3_<float>>* verticesNormals,
                    const std::vector<std::vector<size_t>>* faces,
                    const std::vector<std::vector<cv::Point_<double>>>* uvMapping, const std::string& textureName,
                    const cv::Mat* texture, const std::vector<std::string>* comments, PhysicalUnits units, bool encrypt,
                    const std::vector<cv::Vec<unsigned char, 4>>* verticesColors = nullptr,
                    const std::vector<float>* verticesWeights = nullptr,
                    const std::vector<std::string>* textureNames = nullptr,
                    const std::vector<int>* facesTextureIndices = nullptr);

// saveModelToOBJ from flat arrays: three floats per vertex, six per face (u, v of three corners).
void saveFloatModelToOBJ(const std::string& path, const std::vector<float>* vertices,
                         const std::vector<std::vector<size_t>>* faces, const std::vector<float>* uvMapping,
                         const std::string& textureName, const cv::Mat* texture,
                         const std::vector<std::string>* comments, PhysicalUnits units, bool encrypt);

}  // namespace morvane

// Writes a material library: "material_<i>" for texture name i, then "material_unknown" without
// a texture when `addUnknown` is set. A file that cannot be opened is silently not written.
void saveMTL(const std::string& path, const std::vector<std::string>& textureNames, bool addUnknown);
// Appends one material: its colours and, with a texture name, "map_Kd" and the name's file part.
void addMaterialToMTL(std::ofstream& out, const std::string& materialName, const std::string& textureName);
