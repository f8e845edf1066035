// Based on: Sorkine, Cohen-Or, Lipman, Alexa, Rössl, Seidel. Laplacian Surface Editing. 2004.
#include "fitting/alignment/vertex_neighborhoods.h"
#include "fitting/deformation/sparse_system.h"
#include "fitting/stylization/mesh_stylization.h"
#include "foundation/check.h"
#include "mesh/pair_face_table.h"

#include <algorithm>

void transferStylization(std::vector<cv::Point3_<float>>& vertices,
                         const std::vector<cv::Point3_<float>>& templateVertices,
                         const std::vector<float>& verticesWeights, const std::vector<std::vector<size_t>>& faces,
                         float weldDistance, float edgeWeight, float minEdgeLength) {
    CHECK(vertices.size() == templateVertices.size());
    CHECK(vertices.size() == verticesWeights.size());
    const size_t n = vertices.size();
    mesh_detail::checkFaceIndices(faces, n);
    std::vector<std::vector<size_t>> N;
    computeVerticesNeighborhoods(templateVertices, faces, N, weldDistance);
    const std::vector<cv::Point3_<float>>&T = templateVertices, &V = vertices;

    // Row i of the squared uniform Laplacian with the springs, built over the entries it
    // touches; summed in increasing column order as a dense row would be.
    fitting_detail::SparseSystem system(n);
    fitting_detail::SparseRow row(n);
    std::vector<size_t> columns;
    for (size_t i = 0; i < n; ++i) {
        row.add(i, 1.0f);
        for (const size_t t : N[i]) {
            const size_t vertexIndex = i, neighborIndex = t;
            CHECK(vertexIndex != neighborIndex);
            const float a = 1.0f / float(N[t].size());
            for (const size_t h : N[t]) row.add(h, a * a);
            row.add(t, -(a + 1.0f / float(N[i].size())));
            if (verticesWeights[i] == 0.0f || verticesWeights[t] == 0.0f) {
                const float e = fitting_detail::springWeight(edgeWeight, T[i], T[t], minEdgeLength);
                row.add(i, e);
                row.add(t, -e);
            }
        }
        columns = row.touched();
        std::sort(columns.begin(), columns.end());
        cv::Point3_<float>& b = system.rhs(i);
        for (const size_t k : columns) {
            if (row[k] != 0.0f) b += (T[k] - V[k]) * row[k];
        }
        // The weight enters the matrix, not the right-hand side: it holds the vertex in place.
        row.add(i, verticesWeights[i]);
        for (const size_t k : columns) system.add(i, k, row[k]);
        if (verticesWeights[i] > 0.0f || N[i].empty()) system.anchor(i);
        row.clear();
    }
    const std::vector<cv::Point3_<float>> d = system.solve();
    for (size_t i = 0; i < n; ++i) vertices[i] += d[i];
}
