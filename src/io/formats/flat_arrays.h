// The flat float arrays of the float-array writers as plain mesh arrays.
#pragma once

#include <opencv2/core.hpp>

#include <vector>

namespace morvane {
namespace formats {

struct PlainArrays {
    std::vector<cv::Point3_<float>> vertices;
    std::vector<std::vector<cv::Point_<double>>> uvMapping;
    bool hasVertices = false;
    bool hasUvMapping = false;
    const std::vector<cv::Point3_<float>>* verticesOrNull() const { return hasVertices ? &vertices : nullptr; }
    const std::vector<std::vector<cv::Point_<double>>>* uvMappingOrNull() const {
        return hasUvMapping ? &uvMapping : nullptr;
    }
};

// One point per three floats (a trailing one or two are ignored). Coordinates are kept only
// with faces: three corners per face from its six floats, (u, v) as given; fewer than six
// floats per face fail the assertion "uvMapping->size() >= 6 * faces->size()".
PlainArrays unflatten(const std::vector<float>* vertices, const std::vector<std::vector<size_t>>* faces,
                      const std::vector<float>* uvMapping);

}  // namespace formats
}  // namespace morvane
