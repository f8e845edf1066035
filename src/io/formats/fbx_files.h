// FBX is not supported: saving logs an error and writes nothing, and the call returns normally.
#pragma once

#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace korvilan {
class Mesh;
}

namespace morvane {

// Logs "Unable to save model: <path>. There is no FBX support" at ERROR; no file is written.
void saveModelToFbx(const std::string& path, const std::vector<cv::Point3_<float>>* vertices,
                    const std::vector<std::vector<size_t>>* faces,
                    const std::vector<std::vector<cv::Point_<double>>>* uvMapping, const std::string& textureName,
                    const cv::Mat* texture);
void saveModelToFbx(const std::string& path, const korvilan::Mesh& mesh, const std::string& textureName);

}  // namespace morvane
