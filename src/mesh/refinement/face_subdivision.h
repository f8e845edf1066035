// Refinement of triangle meshes held as plain arrays by splitting their longest edges.
#pragma once

#include "plenmor_2/export.h"

#include <opencv2/core.hpp>

#include <cstddef>
#include <vector>

// True when the edge a-b shared by the triangles (a, b, c) and (a, b, d) may give way to c-d:
// a-b is at least `minLengthRatio` times as long as c-d, the two normals' absolute cosine is
// at least `minNormalCos`, and the two triangulations' areas differ by at most
// `maxAreaChange` (twice the area; they agree only for a convex quadrilateral).
PLENMOR_EXPORT bool checkFaceFlip(const cv::Point3_<float>& a, const cv::Point3_<float>& b, const cv::Point3_<float>& c,
                                  const cv::Point3_<float>& d, float minLengthRatio, float minNormalCos,
                                  float maxAreaChange);

// Splits the longest edge at its midpoint, again and again, until no edge is longer than the
// initial mean side times `lengthFactor` or the face count reaches `maxFacesCount` (the last
// split may pass it). With `allowFlip`, a long edge between two nearly coplanar triangles of a
// thin convex quadrilateral is split and flipped at once, so that the short diagonal replaces
// it. Vertices and faces are only appended or rewritten; every face keeps its winding and
// `uvMapping` (null: none) follows; a face repeating a corner is left as it is. Triangles
// only ("faces[i].size() == 3"), with one coordinate list per face; corner indices past the
// vertices fail a check too.
PLENMOR_EXPORT void divideMeshFaces(std::vector<cv::Point3_<float>>& vertices, std::vector<std::vector<size_t>>& faces,
                                    std::vector<std::vector<cv::Point_<double>>>* uvMapping, float lengthFactor,
                                    size_t maxFacesCount, bool allowFlip);
