// The photo handed to the head pipeline and the in-memory result it fills.
#pragma once

#include "core/mesh/plenmor_model.h"

#include <json/json.h>
#include <opencv2/core.hpp>

#include <map>
#include <string>

namespace korvilan {

// A non-empty `image` is the photo and both paths are ignored; otherwise a non-empty
// `pathW` is refused (wide names only on Windows), else the file at `path` is read.
struct InputImageData {
    std::string path;   // narrow character set
    std::wstring pathW;
    cv::Mat image;      // a photo already in memory
};

// Filled by a run whose output mode is 1 or 2: the avatar with texture coordinates
// normalised to 0..1 and its blendshape sets, the description also written as
// "model.json", and every fitted haircut by canonical name (the generated one under
// resourceNames::generatedHaircutId). A default record is empty with a null modelInfo.
struct AvatarData {
    PlenmorModel avatar;
    Json::Value modelInfo;
    std::map<std::string, PlenmorModel> haircuts;
};

}  // namespace korvilan
