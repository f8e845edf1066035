// Moving a mesh so that it follows a change known on other points. Point lists are
// vectors of cv::Point3_<float>, faces vectors of vertex indices; only `vertices` changes.
//
// The sparse solves hold at zero displacement every connected part of the moving vertices
// that nothing ties to a known position (no fixed vertex, no stay weight): such a part is
// singular by construction, and it then only follows the pre-alignment (WARNING logged). A
// non-finite weight, position or target, which would make the solution NaN, fails the check
// "x[axis].allFinite()".
#pragma once

#include "core/geometry/pose_rt.h"

#include <opencv2/core.hpp>

#include <vector>

// The vertices equal (exactly) to an initial point take its transformed position (the first
// such point when several are equal). The others are displaced smoothly: the minimum of the
// squared uniform Laplacian of (d + smoothingWeight V), stayWeight |d|^2 and edge springs
// edgeWeight / max(|Vk - Vh|, minEdgeLength)^2 |dk - dh|^2 over the neighbourhoods of
// (vertices, faces, weldDistance). With `align` the vertices first undergo the similarity
// fitted from the initial to the transformed points. No free vertex: WARNING
// "No new points!" and the matches' positions only. Lengths differing fail
// "transformedVertices.size() == initialVertices.size()".
void transferTransform(const std::vector<cv::Point3_<float>>& initialVertices,
                       const std::vector<cv::Point3_<float>>& transformedVertices,
                       std::vector<cv::Point3_<float>>& vertices, const std::vector<std::vector<size_t>>& faces,
                       bool align, float edgeWeight, float weldDistance, float minEdgeLength, float smoothingWeight,
                       float stayWeight);

// transferTransform for a mesh that shares no vertices with the initial mesh: each vertex
// within maxMatchDistance of the initial surface (attachInitialToMesh false), or each initial
// vertex within it of the mesh (true), is linked to the corners of the closest face, and the
// initial vertices join the system as fixed points. An empty mesh returns at once. Lengths
// differing fail "initialVertices.size() == transformedVertices.size()".
void transferTransform2(const std::vector<cv::Point3_<float>>& initialVertices,
                        const std::vector<std::vector<size_t>>& initialFaces,
                        const std::vector<cv::Point3_<float>>& transformedVertices,
                        std::vector<cv::Point3_<float>>& vertices, const std::vector<std::vector<size_t>>& faces,
                        bool align, float edgeWeight, float maxMatchDistance, float weldDistance, float minEdgeLength,
                        float smoothingWeight, float stayWeight, bool attachInitialToMesh);

// Vertices of weight > 0 end exactly on their target; the others follow by edge springs
// (edgeWeight / max(length, minEdgeLength)^2 on the aligned positions) with a pull of
// freeWeight towards no displacement (1 for a vertex without neighbours). First the rigid
// (rigidOnly) or similarity fit of the weighted vertices onto their targets moves every
// vertex; `pose` (null: not wanted) gets its pose. Lengths differing fail
// "vertices.size() == targetVertices.size()" or "vertices.size() == verticesWeights.size()".
void yaTransferTransform(std::vector<cv::Point3_<float>>& vertices, const std::vector<std::vector<size_t>>& faces,
                         const std::vector<cv::Point3_<float>>& targetVertices,
                         const std::vector<float>& verticesWeights, bool rigidOnly, float edgeWeight,
                         float weldDistance, float minEdgeLength, float freeWeight, PoseRT* pose);

// Each point of `vertices` moves so that its signed distances to the tangent planes of the
// initial surface (raised by normalOffset) hold on the transformed surface, weighted by
// 1 / max(distance, 0.001)^3 towards the nearest vertices. Planes that leave a point
// undetermined (all normals parallel) fail the check "cv::solve(A, b, x)". Lengths differing
// fail "transformedVertices.size() == initialVertices.size()".
void transferTransform_hair(const std::vector<cv::Point3_<float>>& initialVertices,
                            const std::vector<std::vector<size_t>>& faces,
                            const std::vector<cv::Point3_<float>>& transformedVertices,
                            std::vector<cv::Point3_<float>>& vertices, float normalOffset);
