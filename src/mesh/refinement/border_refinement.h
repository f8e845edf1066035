// Refinement of the open borders (hole contours) of triangle meshes held as plain arrays:
// spike triangles that stick out of a border are collapsed, narrow notches closed by new
// triangles oriented like the faces along the border, then every border is smoothed once.
// `uvMapping` (null: none) holds one coordinate per corner of each face and is kept in step;
// new triangles take, per corner, the coordinate of the last face corner using that vertex.
#pragma once

#include "plenmor_2/export.h"

#include <opencv2/core.hpp>

#include <cstddef>
#include <vector>

// Closes notches whose closing edge is shorter than `maxEdgeLength` and whose angle is below
// about 134 degrees. Degenerate faces and unreferenced vertices are dropped afterwards; when
// no face would be left (logged at INFO "Empty mesh after refining borders! ...") the arrays
// come back empty. Checks coordinate counts before changing anything; polls the cancel flag
// on entry, before and after the contours and at the end (the mesh is then refined).
void refineBorders(std::vector<cv::Point3_<float>>& vertices, std::vector<std::vector<size_t>>& faces,
                   std::vector<std::vector<cv::Point_<double>>>* uvMapping, float maxEdgeLength);

// refineBorders with 0.02 on each edge-connected component separately; the components come
// back in order, renumbered. When no face would be left the arguments are not changed.
PLENMOR_EXPORT void refineBordersOnConnectedComponents(std::vector<cv::Point3_<float>>& vertices,
                                                       std::vector<std::vector<size_t>>& faces,
                                                       std::vector<std::vector<cv::Point_<double>>>* uvMapping);

// Splits a border graph (per vertex, its border-edge neighbours; consumed) into closed loops
// appended to `contours`, dropping those shorter than `minContourLength`. A simple loop
// starts at its lowest vertex and goes on towards the first neighbour in that vertex's list.
void findInitialHoleContours(std::vector<std::vector<size_t>>& borderGraph, std::vector<std::vector<size_t>>& contours,
                             size_t minContourLength);

// Cumulative chord length along the chain (not closed), normalised to end at 1; [0] for a
// single vertex, NaN after the first for a chain of zero length.
std::vector<float> getScales(const std::vector<size_t>& chain, const std::vector<cv::Point3_<float>>& vertices);

// Moves the chain's inner vertices in `target` along the chain so that their normalised
// positions match those in `reference`; the ends stay. A reference position past the
// target's last segment fails the check "flag".
void refindAlongContour(const std::vector<size_t>& chain, const std::vector<cv::Point3_<float>>& reference,
                        std::vector<cv::Point3_<float>>& target);
