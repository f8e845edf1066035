// Landmarks carried from one mesh to any mesh of the same topology through barycentric ties
// to the reference mesh's closest faces.
#pragma once

#include "plenmor_2/export.h"

#include <opencv2/core.hpp>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

class PLENMOR_EXPORT LandmarksConverter {
public:
    // Reads the reference mesh (vertices and faces) and the landmarks (the vertices of a model)
    // with morvane::loadModel: an unreadable file leaves its lists empty.
    LandmarksConverter(const std::string& meshPath, const std::string& landmarksPath);
    LandmarksConverter(const std::vector<cv::Point3_<float>>& vertices, const std::vector<std::vector<size_t>>& faces,
                       const std::vector<cv::Point3_<float>>& landmarks);

    // Ties each landmark to the closest point of the mesh (every face examined): the face's
    // corners and their weights (1 - u - v, u, v). A NaN landmark, one with no closest face
    // (ERROR logged) and one over a degenerate face ("Wrong system: " WARNING) get an empty
    // entry. A non-triangle face fails a check.
    void calcDecompositionCoeffs(const std::vector<cv::Point3_<float>>& vertices,
                                 const std::vector<std::vector<size_t>>& faces,
                                 const std::vector<cv::Point3_<float>>& landmarks);

    // One point per entry, (w0 v_a + w1 v_b) + w2 v_c in `vertices`, NaN for an empty entry. A
    // tied vertex past `vertices` (a target of fewer vertices than the reference) fails a
    // check before `landmarks` changes.
    void convertLandmarks(const std::vector<cv::Point3_<float>>& vertices,
                          std::vector<cv::Point3_<float>>& landmarks) const;
    // The same on the vertices of the model file at `path`.
    void convertLandmarks(const std::string& path, std::vector<cv::Point3_<float>>& landmarks) const;

    // Per landmark: the tied face's corner indices (empty when untied) and their weights.
    std::vector<std::pair<std::vector<size_t>, cv::Vec<float, 3>>> decompositionCoeffs;
};
