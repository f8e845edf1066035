// Closing planar cut loops with a triangulated cap: a sweep decomposition into y-monotone
// pieces, the stack triangulation of each piece, then the flip-and-refine improvement.
// Failures are a false result with an error logged; the arrays may then be partly changed.
#pragma once

#include "mesh/cutting/cut_point.h"
#include "mesh/cutting/plane_cut_modifier.h"

#include <opencv2/core.hpp>

#include <cstddef>
#include <vector>

namespace Meshing {

// Caps the loops of `points` (at least one point; links and vertex indices valid, failed
// check otherwise) and appends the cap to `faces`. `contours` (null: none) are vertex loops on
// cap edges, kept up to date when those edges split. `uvMapping` (null: none) stays parallel to
// `faces`, new faces taking params.capUv. `surfaceFaces` (null: none) gets one entry per face,
// false for cap faces. Reads cutThickness, capFacesUp, capUv and the refinement bounds.
bool fillHole(CutMeshPlaneModifier::Parameters params, std::vector<CutPoint>& points,
              std::vector<cv::Point3_<float>>& vertices, std::vector<std::vector<size_t>>& faces,
              std::vector<std::vector<size_t>>* contours, std::vector<std::vector<cv::Point_<double>>>* uvMapping,
              std::vector<bool>* surfaceFaces);

// Quicksort of order[first..last] by point y (not stable).
void SortPoints(const std::vector<CutPoint>& points, std::vector<int>& order, int first, int last);
// Makes y strictly increase along the sorted `order` by raising ties by
// max(1e-6 * height range, 2^-23).
void fixPoints(std::vector<CutPoint>& points, const std::vector<int>& order);
// Sets each point's type from its neighbours' heights and the turn there; a neighbour at
// exactly the same height leaves the type as it was.
void determinePointsTypes(std::vector<CutPoint>& points);
// Extrudes every loop by `thickness` along z, walls it to the ring it came from and moves
// the loop onto the copies.
void addCutThickness(std::vector<CutPoint>& points, std::vector<cv::Point3_<float>>& vertices,
                     std::vector<std::vector<size_t>>& faces, float thickness);
// Position in `status` of the first edge whose start's next is `point`, -1 for none.
int getNextSpot(const std::vector<CutPoint>& points, const std::vector<int>& status, int point);
// Start of the status edge nearest to `point` on its left (direction +1) or right (-1) at its
// height; -1 (warning "!") when there is none.
int GetLeftIndex(const std::vector<CutPoint>& points, std::vector<int> status, int point, int direction);
// The upward sweep, cutting at split points, and the downward one, cutting at merge points.
bool addSplitCuts(std::vector<CutPoint>& points, std::vector<int>& order);
bool addMergeCuts(std::vector<CutPoint>& points, std::vector<int>& order);
// Appends the triangles (vertex indices) of every monotone piece, counter-clockwise in x-y
// when `counterClockwise`.
bool getBaseTriangulation(std::vector<CutPoint>& points, std::vector<std::vector<size_t>>& triangles,
                          bool counterClockwise);

}  // namespace Meshing
