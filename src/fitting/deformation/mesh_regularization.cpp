/*
 * Pulls the mesh vertices towards a reference shape by solving one symmetric linear system for
 * their offsets from it. regularizeMesh aligns the two shapes, sorts the vertices into fixed and
 * free ones and numbers the free ones in vertex order. Both solvers share that numbering:
 * conjugate gradients run first, and the sparse factorisation takes over when they decline. The
 * row of a free vertex holds its weight plus its spring weights on the diagonal and minus each
 * spring weight at a free neighbour. The solved offsets are added back to the reference.
 */
#include "fitting/deformation/mesh_regularization.h"

#include "fitting/alignment/similarity_alignment.h"
#include "fitting/alignment/vertex_neighborhoods.h"
#include "fitting/deformation/jacobi_conjugate_gradients.h"
#include "fitting/deformation/sparse_system.h"
#include "foundation/check.h"

#include <cmath>
#include <limits>

namespace {

using P3 = cv::Point3_<float>;
// Stands in `unknown` for a vertex that has no row; row numbers stay below the vertex count, so
// they cannot collide with it.
constexpr size_t kFixed = std::numeric_limits<size_t>::max();
// Residuals relative to the right-hand side, or to the weighted positions: far below what
// the float result resolves either way.
constexpr double kTolerance = 1e-8;
// Scaled by |w R| to give an absolute bound, which matters when the offsets are near 0 and a bound
// relative to b would ask for needless digits. One vertex of weight 1 at distance 100 from the
// origin gives 1e-7.
constexpr double kPositionTolerance = 1e-9;
constexpr int kMaxIterations = 2000;

// The offsets of the free vertices by conjugate gradients, from their own offsets. Taken when
// every free vertex has a positive weight and no spring is negative: the matrix is then
// strictly diagonally dominant, so no ordering or factorisation is needed. False (nothing
// written) leaves the system to the factorisation, which also reports what is not finite.
bool solveIteratively(const std::vector<P3>& templateVertices, const std::vector<P3>& vertices,
                      const std::vector<P3>& reference, const std::vector<float>& weights,
                      const std::vector<size_t>& unknown, size_t freeCount,
                      const std::vector<std::vector<size_t>>& neighborhoods, float edgeWeight, float minEdgeLength,
                      std::vector<P3>& u) {
    const size_t n = vertices.size();
    fitting_detail::SymmetricRows a;
    a.diagonal.reserve(freeCount);
    a.start.reserve(freeCount + 1);
    std::vector<double> b, x;
    double positions = 0.0;  // |w R|^2
    b.reserve(3 * freeCount);
    x.reserve(3 * freeCount);
    for (size_t h = 0; h < n; ++h) {
        if (unknown[h] == kFixed) continue;
        const double weight = weights[h];
        // Fixed vertices are already skipped, so a weight of 0 is what stops here: its diagonal
        // would only equal the sum of its springs, and strict dominance would be lost.
        if (!(weight > 0.0)) return false;
        const P3 offset = vertices[h] - reference[h];
        const cv::Point3d at(reference[h]);
        positions += weight * weight * at.dot(at);
        // With weight 1 and two free neighbours of spring weight 2, the diagonal ends at 5 against
        // off-diagonals of -2 and -2: the margin is the data weight.
        double diagonal = weight, rhs[3] = {weight * offset.x, weight * offset.y, weight * offset.z};
        for (const size_t v : neighborhoods[h]) {
            const size_t vertexIndex = h, neighborIndex = v;
            CHECK(vertexIndex != neighborIndex);
            const float e = fitting_detail::springWeight(edgeWeight, templateVertices[h], templateVertices[v], minEdgeLength);
            // Written as a negation so that a NaN spring weight is turned away as well as a
            // negative one.
            if (!(e >= 0.0f)) return false;
            // The offset of a fixed neighbour is known, so its term moves to the right-hand side,
            // while its spring still counts in the diagonal below.
            if (unknown[v] == kFixed) {
                const P3 fixed = vertices[v] - reference[v];
                rhs[0] += double(e) * fixed.x, rhs[1] += double(e) * fixed.y, rhs[2] += double(e) * fixed.z;
            } else if (e != 0.0f) {
                a.column.push_back(uint32_t(unknown[v]));
                a.value.push_back(-double(e));
            }
            diagonal += double(e);
        }
        a.diagonal.push_back(diagonal);
        // Rows are appended in vertex order, the order in which the unknowns were numbered, so row
        // i belongs to unknown i without a lookup.
        a.start.push_back(a.column.size());
        b.insert(b.end(), rhs, rhs + 3);
        // The start is the solution the system would have without springs.
        x.insert(x.end(), {double(offset.x), double(offset.y), double(offset.z)});
    }
    const double floor = kPositionTolerance * std::sqrt(positions);
    if (!fitting_detail::solveJacobiConjugateGradients(a, b, 3, x, kTolerance, floor, kMaxIterations)) return false;
    u.resize(freeCount);
    for (size_t i = 0; i < freeCount; ++i) u[i] = P3(float(x[3 * i]), float(x[3 * i + 1]), float(x[3 * i + 2]));
    return true;
}

}  // namespace

void regularizeMesh(const std::vector<cv::Point3_<float>>& templateVertices, std::vector<cv::Point3_<float>>& vertices,
                    const std::vector<float>& verticesWeights, const std::vector<std::vector<size_t>>& faces,
                    AlignType alignType, float edgeWeight, float weldDistance, float minEdgeLength) {
    CHECK(vertices.size() == templateVertices.size());
    CHECK(vertices.size() == verticesWeights.size());
    std::vector<std::vector<size_t>> neighborhoods;
    // Neighbours, like the spring lengths later, come from the template as given, so the scale
    // found by the alignment does not change the stiffness.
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
    // Numbering has to finish before a row is built, because rows also look up neighbours with
    // higher indices. Weights NaN, 0.5, -1, 0 give kFixed, 0, kFixed, 1 and a freeCount of 2.
    std::vector<size_t> unknown(n, kFixed);
    size_t freeCount = 0;
    for (size_t h = 0; h < n; ++h) {
        const float weight = verticesWeights[h];
        // Tested first: NaN < 0 is false, so a NaN weight would otherwise be numbered as free.
        if (std::isnan(weight)) continue;
        if (weight < 0.0f) {
            // Moving the vertex now makes its offset 0 in the rows of its neighbours.
            vertices[h] = reference[h];
        } else {
            unknown[h] = freeCount++;
        }
    }
    if (freeCount == 0) return;

    std::vector<P3> u;
    // The size test comes first because the iterative solver stores column numbers as uint32_t.
    if (freeCount < size_t(std::numeric_limits<uint32_t>::max()) &&
        solveIteratively(templateVertices, vertices, reference, verticesWeights, unknown, freeCount, neighborhoods,
                         edgeWeight, minEdgeLength, u)) {
        for (size_t h = 0; h < n; ++h) {
            if (unknown[h] != kFixed) vertices[h] = reference[h] + u[unknown[h]];
        }
        return;
    }
    fitting_detail::SparseSystem system(freeCount);
    for (size_t h = 0; h < n; ++h) {
        if (unknown[h] == kFixed) continue;
        const size_t row = unknown[h];
        const float weight = verticesWeights[h];
        float diagonal = weight;
        P3 rhs = (vertices[h] - reference[h]) * weight;
        // A row counts as anchored through its own weight or, below, through a non-zero spring to
        // a fixed neighbour. A connected part with neither gets the offset 0, which puts it on the
        // reference.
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
                // Only the entry of this row is added; its mirror comes when the loop reaches v,
                // so symmetry rests on neighbourhoods that list each other.
                system.add(row, unknown[v], -e);
            }
            diagonal += e;
        }
        system.add(row, row, diagonal);
        system.rhs(row) = rhs;
    }
    u = system.solve();
    for (size_t h = 0; h < n; ++h) {
        if (unknown[h] != kFixed) vertices[h] = reference[h] + u[unknown[h]];
    }
}
