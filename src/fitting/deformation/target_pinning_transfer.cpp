// Targets pinned exactly, the rest carried by edge springs after a global fit.
#include "fitting/deformation/deformation_transfer.h"

#include "core/geometry/pose_conversions.h"
#include "core/geometry/pose_estimation.h"
#include "fitting/alignment/similarity_alignment.h"
#include "fitting/alignment/vertex_neighborhoods.h"
#include "fitting/deformation/sparse_system.h"
#include "foundation/check.h"

namespace {
using P3 = cv::Point3_<float>;
}  // namespace

// Fits one global motion to the vertices of positive weight, applies it to all of them, then
// solves for the displacements still missing. The size of a positive weight plays no part: 0.1 and
// 10 both just mark a target.
void yaTransferTransform(std::vector<cv::Point3_<float>>& vertices, const std::vector<std::vector<size_t>>& faces,
                         const std::vector<cv::Point3_<float>>& targetVertices,
                         const std::vector<float>& verticesWeights, bool rigidOnly, float edgeWeight,
                         float weldDistance, float minEdgeLength, float freeWeight, PoseRT* pose) {
    CHECK(vertices.size() == targetVertices.size());
    CHECK(vertices.size() == verticesWeights.size());
    std::vector<std::vector<size_t>> neighborhoods;
    // Taken before the fit, so weldDistance applies to the input positions, while the spring
    // lengths further down are measured on the moved ones.
    computeVerticesNeighborhoods(vertices, faces, neighborhoods, weldDistance);

    const size_t n = vertices.size();
    std::vector<P3> source, destination;
    for (size_t i = 0; i < n; ++i) {
        // A NaN weight compares false here and below, so that vertex counts as free.
        if (verticesWeights[i] > 0.0f) {
            source.push_back(vertices[i]);
            destination.push_back(targetVertices[i]);
        }
    }
    PoseRT fitted;
    if (rigidOnly) {
        estimatePose(source, destination, fitted, nullptr, nullptr);
        std::vector<P3> moved;
        project3dPoints(vertices, fitted, moved);
        vertices.swap(moved);
    } else {
        double scale = 1.0;
        computePoseAndScale(source, destination, scale, fitted);
        applyTransform(vertices, float(scale), fitted);
    }
    // Only the pose goes out; the scale of the similarity branch stays local.
    if (pose != nullptr) *pose = fitted;

    fitting_detail::SparseSystem system(n);
    for (size_t i = 0; i < n; ++i) {
        const bool isTarget = verticesWeights[i] > 0.0f;
        // A free vertex without neighbours gets the row 1 * d = 0 and stays where the fit put it;
        // freeWeight pulls the other free vertices towards that place.
        float diagonal = isTarget ? 1.0f : (neighborhoods[i].empty() ? 1.0f : freeWeight);
        if (diagonal != 0.0f) system.anchor(i);
        system.rhs(i) = isTarget ? targetVertices[i] - vertices[i] : P3(0, 0, 0);
        for (const size_t g : neighborhoods[i]) {
            const size_t vertexIndex = i, neighborIndex = g;
            CHECK(vertexIndex != neighborIndex);
            const float e = fitting_detail::springWeight(edgeWeight, vertices[i], vertices[g], minEdgeLength);
            system.add(i, g, -e);
            diagonal += e;
        }
        system.add(i, i, diagonal);
    }
    const std::vector<P3> d = system.solve();
    // In the solve a target's unit weight competes with its springs, so d may fall short of the
    // residual: with one spring of e = 1 to a neighbour that stays still, d is half of it. Writing
    // the target itself makes the pin exact.
    for (size_t i = 0; i < n; ++i) vertices[i] = verticesWeights[i] > 0.0f ? targetVertices[i] : vertices[i] + d[i];
}
