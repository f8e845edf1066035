// Per-face geometry and whole-mesh measures over plain arrays and meshes. The mesh's own
// queries, transformations and subsets are members of korvilan::Mesh (core/mesh.h). What only
// host code calls is exported.
#pragma once

#include "core/mesh/mesh.h"

#include <opencv2/core.hpp>

#include <vector>

namespace korvilan {

// Mean of the corners (float sums times the double reciprocal of the count); (0, 0, 0) for a
// face without corners.
cv::Point3_<float> computeFaceCenter(const std::vector<cv::Point3_<float>>& vertices, const std::vector<size_t>& face);
// `centers` gets one centre per face of the mesh.
void computeFaceCenters(const Mesh& mesh, std::vector<cv::Point3_<float>>& centers);

// The plane (a, b, c, d) of a triangle, unit normal towards the side from which its corners
// turn counter-clockwise; four NaN for a degenerate triangle (normal shorter than 1e-12).
cv::Vec<float, 4> face2plane(const std::vector<cv::Point3_<float>>& vertices, const std::vector<size_t>& face);

// `cornerPositions` is replaced by the positions of the face's corners, in corner order.
PLENMOR_EXPORT void getFaceVertices(const std::vector<cv::Point3_<float>>& vertices,
                                    const std::vector<std::vector<size_t>>& faces, size_t faceIndex,
                                    std::vector<cv::Point3_<float>>& cornerPositions);
PLENMOR_EXPORT void getFaceVertices(const Mesh& mesh, size_t faceIndex,
                                    std::vector<cv::Point3_<float>>& cornerPositions);

// Rasterises the face's 2D corners (points indexed by vertex, rounded to the nearest integer)
// into an 8-bit mask of their bounding rectangle, 255 inside; `offset` gets the rectangle's
// top-left corner and `ratio`, when given, perimeter / max(0.1, area) of the polygon.
void computeFaceProjectionMask(const std::vector<size_t>& face, const std::vector<cv::Point_<float>>& points,
                               cv::Mat& mask, cv::Point_<int>& offset, double* ratio);

// Barycentric coordinates of the point's projection onto the triangle's plane (least squares).
// A point further than 0.1 from the rebuilt point logs diagnostics at INFO and raises the
// cv::Exception "false"; a face other than a triangle fails the check "face.size() == dim".
PLENMOR_EXPORT cv::Point3_<float> findBarycentricCoordinates(const std::vector<cv::Point3_<float>>& vertices,
                                                             const std::vector<size_t>& face,
                                                             const cv::Point3_<float>& point);

// True when every edge (every corner pair, diagonals of larger faces too) has two or more faces.
bool isMeshWatertight(const std::vector<std::vector<size_t>>& faces);

// Centre and signed volume of a closed triangle mesh (positive for counter-clockwise faces
// seen from outside). Non-triangles log "Wrong data structure!" at ERROR and are skipped. No
// faces: volume 0 and a NaN centre.
void calcCenterOfMass(const std::vector<cv::Point3_<float>>& vertices, const std::vector<std::vector<size_t>>& faces,
                      cv::Point3_<float>& center, float* volume);

// Grows the given corners over the vertices, starting from the first vertex; untouched when
// there are no vertices.
PLENMOR_EXPORT void computeBBox(const std::vector<cv::Point3_<float>>& vertices, cv::Point3_<float>* minCorner,
                                cv::Point3_<float>* maxCorner);

}  // namespace korvilan
