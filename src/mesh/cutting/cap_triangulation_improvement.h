// Improving a planar cap triangulation: Delaunay edge flips and refinement of long or badly
// shaped triangles by midpoint splits along longest-edge paths. Mesh faces that touch the
// cap's plane are split along with the cap edges they share, so the surface stays closed.
#pragma once

#include <opencv2/core.hpp>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Meshing {

// One triangle of the working set.
struct DeTri {
    int vertex[3];          // point indices
    int neighbor[3];        // triangle across the edge opposite vertex[i], -1 none
    int8_t oppositeCorner[3];  // slot in neighbor[i] of its vertex off the shared edge, -1 none
    int meshFace;           // -1 for a cap triangle, else the index of the mesh face
};

// Flips cap edges of `capTriangles` (first three entries used; in: base cap, out: final cap)
// until locally Delaunay, then refines triangles BadTriangle names. New points are appended
// to `vertices`; mesh faces split along a border edge change in `faces` and their halves are
// appended, with `uvMapping` (null: none; else one entry per face, failed check otherwise)
// kept parallel. `contours` (null: none) gain the points inserted on their edges. False (with
// a warning or error logged) on a broken topology or when the work outgrows its bound; the
// arrays are then partly changed. True at once for an empty cap.
bool ModifyTriangulation(std::vector<cv::Point3_<float>>& vertices, std::vector<std::vector<size_t>>& faces,
                         std::vector<std::vector<cv::Point_<double>>>* uvMapping,
                         std::vector<std::vector<size_t>>& capTriangles, std::vector<std::vector<size_t>>* contours,
                         double minEdge, double maxEdge, double refineEdge, double shapeFactor);

// The flip test of triangles (a, p, q) and (b, q, p) in x-y: false unless the quadrilateral
// a, p, b, q is convex at p and q (zero turns pass); then true when b lies inside or on the
// circle through a, p, q. `sign` is -1 for counter-clockwise triangles, +1 for clockwise.
bool NeedFlip(const std::vector<cv::Point3_<double>>& points, int a, int p, int q, int b, int sign);

// The refinement test of triangle `t` in x-y: never below minEdge (shortest edge), always
// above maxEdge (longest edge), not below refineEdge (longest edge), not when its longest
// edge borders no cap triangle; else when (shapeFactor * circumradius)^2 exceeds the squared
// shortest edge. A flat triangle with distinct corners is bad.
bool BadTriangle(const std::vector<cv::Point3_<double>>& points, int t, const std::vector<DeTri>& triangles,
                 double minEdge, double maxEdge, double refineEdge, double shapeFactor);

// Quicksort of the triples triads[3 first .. 3 last + 2] by their first two members.
void QSortTriads(std::vector<int>& triads, int first, int last);

}  // namespace Meshing
