#include "fitting/deformation/mesh_regularization.h"

#include "fitting/alignment/similarity_alignment.h"
#include "fitting/alignment/vertex_neighborhoods.h"
#include "fitting/deformation/sparse_system.h"
#include "foundation/check.h"

#include <cmath>
#include <limits>

namespace {

using P3 = cv::Point3_<float>;
constexpr size_t kFixed = std::numeric_limits<size_t>::max();

}  // namespace

void regularizeMesh(const std::vector<cv::Point3_<float>>& templateVertices, std::vector<cv::Point3_<float>>& vertices,
                    const std::vector<float>& verticesWeights, const std::vector<std::vector<size_t>>& faces,
                    AlignType alignType, float edgeWeight, float weldDistance, float minEdgeLength) {
    CHECK(vertices.size() == templateVertices.size());
    CHECK(vertices.size() == verticesWeights.size());
    std::vector<std::vector<size_t>> neighborhoods;
    computeVerticesNeighborhoods(templateVertices, faces, neighborhoods, weldDistance);

    std::vector<P3> reference = templateVertices;
    double scale = 1.0;
    PoseRT pose;
    if (alignType == ALIGN_TEMPLATE_TO_MESH) {
        computePoseAndScale(templateVertices, vertices, scale, pose);
        applyTransform(reference, float(scale), pose);
    } else if (alignType == ALIGN_MESH_TO_TEMPLATE) {
        computePoseAndScale(vertices, templateVertices, scale, pose);
        applyTransform(vertices, float(scale), pose);
    }

    const size_t n = vertices.size();
    std::vector<size_t> unknown(n, kFixed);
    size_t freeCount = 0;
    for (size_t h = 0; h < n; ++h) {
        const float weight = verticesWeights[h];
        if (std::isnan(weight)) continue;
        if (weight < 0.0f) {
            vertices[h] = reference[h];
        } else {
            unknown[h] = freeCount++;
        }
    }
    if (freeCount == 0) return;

    fitting_detail::SparseSystem system(freeCount);
    for (size_t h = 0; h < n; ++h) {
        if (unknown[h] == kFixed) continue;
        const size_t row = unknown[h];
        const float weight = verticesWeights[h];
        float diagonal = weight;
        P3 rhs = (vertices[h] - reference[h]) * weight;
        if (weight > 0.0f) system.anchor(row);
        for (const size_t v : neighborhoods[h]) {
            const size_t vertexIndex = h, neighborIndex = v;
            CHECK(vertexIndex != neighborIndex);
            const float e =
                fitting_detail::springWeight(edgeWeight, templateVertices[h], templateVertices[v], minEdgeLength);
            if (unknown[v] == kFixed) {
                rhs += (vertices[v] - reference[v]) * e;
                if (e != 0.0f) system.anchor(row);
            } else {
                system.add(row, unknown[v], -e);
            }
            diagonal += e;
        }
        system.add(row, row, diagonal);
        system.rhs(row) = rhs;
    }
    const std::vector<P3> u = system.solve();
    for (size_t h = 0; h < n; ++h) {
        if (unknown[h] != kFixed) vertices[h] = reference[h] + u[unknown[h]];
    }
}
