// One textured model in memory: an avatar or a haircut, with optional blendshape sets.
#pragma once

#include <opencv2/core.hpp>

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace korvilan {

// A plain value: default-constructed it is empty; copies are member-wise, so a copy's
// texture shares its pixels with the original (cv::Mat) while the arrays are its own.
struct PlenmorModel {
    std::vector<cv::Point3_<float>> vertices;
    std::vector<std::vector<size_t>> faces;  // triangles for avatars and haircuts
    // Per face, one coordinate per corner in the face's index order.
    std::vector<std::vector<cv::Point_<double>>> uvMapping;
    cv::Mat texture;  // 8-bit samples
    // Set name, then blendshape name, then the offset of every vertex under it.
    std::map<std::string, std::map<std::string, std::vector<cv::Point3_<float>>>> blendshapeSets;
};

}  // namespace korvilan
