// A literal, single-threaded edge-collapse simplifier for small meshes: pointer records, the
// cost of every candidate measured in full, one heap of vertex indices, no shortcuts. The
// tests hold the library's simplifier to its outputs bit for bit.
#pragma once

#include "core/parameter_records.h"

#include <opencv2/core.hpp>

#include <vector>

namespace mesh_reference {

struct SimplifierOutput {
    std::vector<std::vector<cv::Point3_<float>>> vertices;
    std::vector<std::vector<std::vector<size_t>>> faces;
    std::vector<std::vector<cv::Point3_<float>>> normals;
    std::vector<std::vector<size_t>> indices;
};

SimplifierOutput simplify(const std::vector<cv::Point3_<float>>& vertices, const std::vector<float>& weights,
                          const std::vector<std::vector<size_t>>& faces, const std::vector<SimplificationRule>& rules,
                          bool skipSliverFactor, float sliverThreshold,
                          const std::vector<std::vector<cv::Point_<double>>>* uvMapping = nullptr);

}  // namespace mesh_reference
