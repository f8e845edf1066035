// Internal to the orthogonal visibility: the faces a view keeps and the rule that decides,
// for two of them whose projections may overlap, which one the other hides. The sweep
// (orthogonal_visibility.h) applies the rule to the pairs whose boxes overlap; any other
// order over the same pairs hides the same faces.
#pragma once

#include <opencv2/core.hpp>

#include <cstddef>
#include <utility>
#include <vector>

// The occlusion of two projected triangles with their planes (a, b, c, d), a x + b y + c z + d = 0,
// the view along +z: 0 hides B, 1 hides A, 2 hides both (a plane parallel to the view, or each
// triangle crossing the other's plane), 3 decides nothing, 4 hides both (evidence both ways, with
// a shared vertex). `sharedVertex` (null: none) holds the shared vertex's corner in A and in B;
// its own side is left out of the counts.
int checkTrianglesOcclusionByPlanes(const std::vector<cv::Point_<double>>& triangleA, const cv::Vec<float, 4>& planeA,
                                    const std::vector<cv::Point_<double>>& triangleB, const cv::Vec<float, 4>& planeB,
                                    const std::pair<size_t, size_t>* sharedVertex);

namespace mesh_detail {

// The faces of one view that face the viewer, k counting them in face order.
struct ViewFaces {
    std::vector<cv::Vec<float, 4>> planeCoefficient;   // (n, -n.p0), n = (p1 - p0) x (p2 - p0)
    std::vector<int> faceNotCulledIndex2initialIndex;  // index in the mesh's faces
    std::vector<std::vector<cv::Point_<double>>> triangles;  // (x, y) of the corners
    std::vector<float> zMin, zMax;
    std::vector<bool> hidden;
    // Per vertex: no culled face uses it.
    std::vector<bool> interior;
};

// Culls the faces (away from the viewer or degenerate, all corners flagged in
// `alreadyCulledVertices`, or a corner with a non-finite coordinate) and prepares the others.
// Flags of the wrong length, a corner past the vertices or a kept face that is not a triangle
// fail checks.
ViewFaces prepareViewFaces(const std::vector<cv::Point3_<float>>& vertices_camera,
                           const std::vector<std::vector<size_t>>& faces,
                           const std::vector<bool>* alreadyCulledVertices);

// Decides the pair of kept faces k and p, k the later one in the sweep, and marks what it hides.
void decideOcclusionPair(ViewFaces& view, const std::vector<std::vector<size_t>>& faces, size_t k, size_t p);

}  // namespace mesh_detail
