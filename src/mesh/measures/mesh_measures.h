// Measures of meshes held as plain arrays: the best horizontal cut height, the enclosed
// volume, ray-triangle hits and the extent along each axis. What only host code calls is
// exported.
#pragma once

#include "plenmor_2/export.h"

#include <opencv2/core.hpp>

#include <cstddef>
#include <vector>

// The middle of the widest height interval inside [zMin, zMax] that holds no vertex: the gaps
// are [zMin, lowest], [highest, zMax] and those between consecutive heights; the lower gap
// wins ties, then the upper one, then the lowest inner one. No vertex in the window: its middle.
float findBestCutZ(const std::vector<cv::Point3_<float>>& vertices, float zMin, float zMax);

// Signed volume of a closed triangle mesh: positive for faces wound counter-clockwise seen from
// outside, 0 without faces. Non-triangles are skipped with "Wrong data structure!" at ERROR.
PLENMOR_EXPORT float calcVolume(const std::vector<cv::Point3_<float>>& vertices,
                                const std::vector<std::vector<size_t>>& faces);

// True when the ray origin + t direction, t >= 0, meets the closed triangle `face` (either
// winding; its sides count as inside); `hitPoint` (null: not wanted) gets the hit. False for
// a triangle with a side below 1e-8 or a ray parallel to its plane. A face of other than three
// corners fails a check.
PLENMOR_EXPORT bool rayIntersectsFace(const std::vector<cv::Point3_<float>>& vertices,
                                      const cv::Point3_<float>& origin, const cv::Point3_<float>& direction,
                                      const std::vector<size_t>& face, cv::Point3_<float>* hitPoint);

// Max minus min of the points along x, y and z; (0, 0, 0) without points.
PLENMOR_EXPORT void findModelSize(const std::vector<cv::Point3_<float>>& points, cv::Point3_<float>& modelSize);
