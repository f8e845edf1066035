// Haircuts as library resources ("haircuts/<name>/mesh.ply", "texture.png", optional
// "data.bin"), the avatar folder's haircut list "haircuts.json", the readers that serve a
// haircut's geometry and texture, and the texture recolouring.
//
// Names are full haircut names, "group\\own" or "group/own". In resource paths a name is
// brought into canonical form and a ".." piece fails a check; the list and the model map use
// the name as given. Optional outputs are pointers, null meaning "not wanted".
#pragma once

#include "core/mesh/plenmor_model.h"

#include <opencv2/core.hpp>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace korvilan {
class Resource;
}

// The resource "haircuts/<name>/<file>" from the process-wide store (not good when missing).
std::unique_ptr<korvilan::Resource> getHaircutResource(const std::string& haircutName, const std::string& file);

// Writes folder/"haircuts.json": one member per name whose file name is not empty (a repeated
// name keeps the last), with jsoncpp's styled writer. Nothing set: no file is made or touched.
// A file that does not open logs ERROR "cannot open the file <path>" and returns. Fewer file
// names than names fail "Check failed: fileNames.size() >= names.size()", an empty folder
// with something to list "Check failed: !folder.empty()".
void saveHaircutsList(const std::vector<std::string>& names, const std::vector<std::string>& fileNames,
                      const std::string& folder);

// The file name stored for `haircutName` in the list file at `jsonPath`. Fails
// "fin.is_open()" (with the path; also for a path that is not a regular file),
// "isParsingSuccessful" (with the name) or "!haircutComputedCloudFilename.empty()" (missing
// or empty member).
std::string tryFindHaircutFileNameInJson(const std::string& haircutName, const std::string& jsonPath);

// Vertices from the avatar folder's haircut file (named in its "haircuts.json", kept inside
// the folder), faces and texture coordinates from the resource "mesh.ply" (always read) and
// the texture from the resource "texture.png". Returns true; a missing folder, list entry or
// resource, a haircut file that gives no vertices, or resource faces that index past its
// vertices fail checks.
bool getHaircutFromDisk(const std::string& haircutName, const std::string& pathToModel,
                        std::vector<cv::Point3_<float>>* vertices, std::vector<std::vector<size_t>>* faces,
                        std::vector<std::vector<cv::Point_<double>>>* uv, cv::Mat* texture);

// The haircut `haircutName` of the model map: false (outputs untouched) when absent. Faces,
// coordinates and texture missing from the entry come from the resources (the entry is not
// updated). With `color` the texture handed out is recoloured; it is then a copy, so the
// map's pixels never change.
bool getHaircut(const std::string& haircutName, const std::map<std::string, korvilan::PlenmorModel>& models,
                std::vector<cv::Point3_<float>>* vertices, std::vector<std::vector<size_t>>* faces,
                std::vector<std::vector<cv::Point_<double>>>* uv, cv::Mat* texture,
                const cv::Scalar* color = nullptr);

// Shifts an 8-bit texture (any channel count) by color - mean per channel, then squeezes each
// of the first three channels by the line through (-10, 0), (w, w), (265, 255) that keeps the
// target w; a fourth channel is kept. An empty texture logs WARNING "Empty texture!". Another
// depth fails the type check; a target outside 0..255 in a used channel fails a check.
void recolorHaircut(cv::Mat& texture, const cv::Scalar& color);
