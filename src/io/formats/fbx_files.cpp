/*
 * Stands in for an FBX writer: both forms, one for separate arrays and one for a mesh, only log
 * the path at ERROR and ignore the model they receive.
 */
#include "io/formats/fbx_files.h"

#include "foundation/check.h"

namespace morvane {

void saveModelToFbx(const std::string& path, const std::vector<cv::Point3_<float>>*,
                    const std::vector<std::vector<size_t>>*, const std::vector<std::vector<cv::Point_<double>>>*,
                    const std::string&, const cv::Mat*) {
    LOG(ERROR) << "Unable to save model: " << path << ". There is no FBX support";
}

void saveModelToFbx(const std::string& path, const korvilan::Mesh&, const std::string&) {
    LOG(ERROR) << "Unable to save model: " << path << ". There is no FBX support";
}

}  // namespace morvane
