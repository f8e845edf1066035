// Arguments of the plain-function entry points that read and write model files.
#pragma once

#include "foundation/check.h"
#include "foundation/file_system.h"
#include "foundation/shared_lib_utils.h"

#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace plenmor {

// The host's text; a null one is refused (std::invalid_argument, so the guard answers -1).
inline std::string requiredText(const char* text, const char* argument) {
    requireArgument(text != nullptr, argument);
    return text;
}

// A model path the writers can open: they return quietly when they cannot, so a missing
// folder or a folder in the file's place would otherwise pass for a written model.
inline void requireWritableModelPath(const std::string& path) {
    const size_t cut = path.find_last_of("/\\");
    const std::string folder = cut == std::string::npos ? "." : cut == 0 ? "/" : path.substr(0, cut);
    CHECK(doesDirectoryExist(folder)) << "no folder " << folder << " to write " << path << " into";
    CHECK(!doesDirectoryExist(path)) << path << " is a folder";
}

// The coordinate lists to hand a model writer: null when a model with faces has none (an STL
// file, a PLY without them), since a writer given lists expects one per face.
inline const std::vector<std::vector<cv::Point_<double>>>* coordinatesOrNull(
    const std::vector<std::vector<cv::Point_<double>>>& uvMapping) {
    return uvMapping.empty() ? nullptr : &uvMapping;
}

}  // namespace plenmor
