// The 68 face landmarks on the older head templates from built-in tables of faces and
// barycentric weights, and the landmark lists' clean-up and JSON output.
//
// Each table row names a face in two numberings, A (the smaller template, faces below 7748)
// and B (the denser one, below 24479), and weights of its first three corners. Rows without a
// face hold the sentinel 7748 (A) or 24479 (B) and zero weights.
#pragma once

#include "plenmor_2/export.h"

#include <json/value.h>
#include <opencv2/core.hpp>

#include <cstddef>
#include <string>
#include <vector>

// 68 landmarks from the older table (numbering B with useDenseTemplate, else A): a row whose
// face index is not below faces.size() gives (NaN, 0, 0). Without keepAllLandmarks, rows 8,
// 17, 26, 31-35 and 60-67 then get x NaN. A listed face without three corners, or with a
// corner past `vertices`, fails a check naming the row.
PLENMOR_EXPORT void mesh2landmarks(const std::vector<cv::Point3_<float>>& vertices,
                                   const std::vector<std::vector<size_t>>& faces,
                                   std::vector<cv::Point3_<float>>& landmarks, bool keepAllLandmarks,
                                   bool useDenseTemplate);
// The same on the vertices and faces of the model file at `path` (morvane::loadModel): an
// unreadable file gives 68 points (NaN, 0, 0).
PLENMOR_EXPORT void mesh2landmarks(const std::string& path, std::vector<cv::Point3_<float>>& landmarks,
                                   bool keepAllLandmarks, bool useDenseTemplate);
// The same with the current table; without keepAllLandmarks only rows 8, 17 and 26 get x NaN.
void mesh2landmarks_new(const std::vector<cv::Point3_<float>>& vertices, const std::vector<std::vector<size_t>>& faces,
                        std::vector<cv::Point3_<float>>& landmarks, bool keepAllLandmarks, bool useDenseTemplate);

// Keeps the pairs whose 2D and 3D points have no NaN coordinate, in order. Lengths differing
// fail "landmarks2d.size() == landmarks3d.size()" with both lists unchanged.
void cleanLandmarks(std::vector<cv::Point_<float>>& landmarks2d, std::vector<cv::Point3_<float>>& landmarks3d);

// Sets root["facial_landmarks_68"] to the 204 coordinates x, y, z of the landmarks in order. A
// landmark with a NaN coordinate gives three JSON nulls (NaN is no JSON number). A count other
// than 68 fails "facialLandmarks.size() == 68" with `root` unchanged.
void saveFacialLandmarks(Json::Value& root, const std::vector<cv::Point3_<float>>& facialLandmarks);
