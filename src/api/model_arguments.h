// Arguments of the plain-function entry points that read and write model files.
#pragma once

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

// The coordinate lists to hand a model writer: null when a model with faces has none (an STL
// file, a PLY without them), since a writer given lists expects one per face.
inline const std::vector<std::vector<cv::Point_<double>>>* coordinatesOrNull(
    const std::vector<std::vector<cv::Point_<double>>>& uvMapping) {
    return uvMapping.empty() ? nullptr : &uvMapping;
}

}  // namespace plenmor
