// Based on: Sorkine, Cohen-Or, Lipman, Alexa, Rössl, Seidel. Laplacian Surface Editing. 2004
// (displacements of the free vertices minimising the squared uniform Laplacian).
#include "fitting/deformation/deformation_transfer.h"

#include "fitting/alignment/exact_point_match.h"
#include "fitting/alignment/similarity_alignment.h"
#include "fitting/alignment/vertex_neighborhoods.h"
#include "fitting/closest_point/closest_point_finder.h"
#include "fitting/deformation/sparse_system.h"
#include "foundation/check.h"

#include <cmath>
#include <limits>

namespace {

using P3 = cv::Point3_<float>;
using fitting_detail::SparseSystem;

// Marks a vertex without an equal initial point in `match`, and a vertex without a system column
// in `unknown`.
constexpr size_t kNone = fitting_detail::kNoMatch;

bool hasNan(const P3& p) { return std::isnan(p.x) || std::isnan(p.y) || std::isnan(p.z); }

// For each vertex the first initial point equal to it in all three coordinates, or kNone.
std::vector<size_t> matchInitialPoints(const std::vector<P3>& initial, const std::vector<P3>& vertices) {
    return fitting_detail::matchEqualPoints(initial, vertices);
}

using fitting_detail::SparseRow;

}  // namespace

// Solves for displacements rather than positions. Each unmatched vertex gets one row of the normal
// equations (L^T L + springs + stay) d = -smoothingWeight L^T L V, and terms of matched vertices,
// whose displacement is known, move to the right-hand side.
void transferTransform(const std::vector<cv::Point3_<float>>& initialVertices,
                       const std::vector<cv::Point3_<float>>& transformedVertices,
                       std::vector<cv::Point3_<float>>& vertices, const std::vector<std::vector<size_t>>& faces,
                       bool align, float edgeWeight, float weldDistance, float minEdgeLength, float smoothingWeight,
                       float stayWeight) {
    CHECK(transformedVertices.size() == initialVertices.size());
    std::vector<std::vector<size_t>> neighborhoods;
    computeVerticesNeighborhoods(vertices, faces, neighborhoods, weldDistance);

    const size_t n = vertices.size();
    const std::vector<size_t> match = matchInitialPoints(initialVertices, vertices);
    // Maps a vertex to its compact column in the system: with only vertex 1 of three matched,
    // `unknown` is {0, kNone, 1} and `freeCount` is 2.
    std::vector<size_t> unknown(n, kNone);
    size_t freeCount = 0;
    for (size_t j = 0; j < n; ++j) {
        if (match[j] == kNone) unknown[j] = freeCount++;
    }
    // Every vertex is matched here, so indexing with match[j] is valid; an empty mesh also ends
    // here.
    if (freeCount == 0) {
        LOG(WARNING) << "No new points!";
        for (size_t j = 0; j < n; ++j) vertices[j] = transformedVertices[match[j]];
        return;
    }
    // Must come after the matching and the neighbourhoods: matching needs exactly equal
    // coordinates, and the weld distance applies to the positions as given.
    if (align) {
        double scale = 1.0;
        PoseRT pose;
        computePoseAndScale(initialVertices, transformedVertices, scale, pose);
        applyTransform(vertices, float(scale), pose);
    }
    const std::vector<P3>& V = vertices;
    const auto target = [&](size_t j) { return transformedVertices[match[j]]; };

    SparseSystem system(freeCount);
    // Both rows are indexed by vertex, not by column, and are reused for each free vertex, so they
    // have to be cleared at the end of every pass.
    SparseRow ell(n), sigma(n);
    for (size_t k = 0; k < n; ++k) {
        if (match[k] != kNone) continue;
        const size_t row = unknown[k];
        const std::vector<size_t>& around = neighborhoods[k];
        // Infinite for an isolated vertex, but then the loop that reads it does not run.
        const float inverseNk = 1.0f / float(around.size());
        // Builds row k of L^T L, where row i of L has 1 at i and -1/|N(i)| at its neighbours. Row
        // k itself gives 1 and -1/|N(k)|; each neighbour's row, scaled by its entry -a at k, gives
        // -a at h and a * a around h. Two vertices joined only to each other give 2 at k and -2 at
        // h.
        ell.add(k, 1.0f);
        for (const size_t h : around) {
            const size_t vertexIndex = k, neighborIndex = h;
            CHECK(vertexIndex != neighborIndex);
            const float a = 1.0f / float(neighborhoods[h].size());
            for (const size_t m : neighborhoods[h]) ell.add(m, a * a);
            ell.add(h, -(a + inverseNk));
        }
        sigma.add(k, stayWeight);
        if (edgeWeight > 0.0f) {
            for (const size_t h : around) {
                // Spring lengths come from the aligned positions, for matched ends too, not from
                // their targets.
                const float w = fitting_detail::springWeight(edgeWeight, V[k], V[h], minEdgeLength);
                sigma.add(h, -w);
                sigma.add(k, w);
            }
        }
        // An isolated vertex's Laplacian row is the identity; a stay weight pulls towards 0.
        if (around.empty() || stayWeight > 0.0f) system.anchor(row);
        P3& rhs = system.rhs(row);
        // A known displacement target - V times c changes sign on its way to the right. With c =
        // -2 and a neighbour moving by 2 along x, rhs gains 4; a diagonal of 2 then gives a
        // displacement of 2, so the free vertex follows. A coefficient that cancels to exactly
        // zero neither enters the system nor anchors the row.
        const auto visit = [&](size_t l) {
            const float c = ell[l] + sigma[l];
            if (c != 0.0f) {
                if (match[l] != kNone) {
                    rhs += (V[l] - target(l)) * c;
                    system.anchor(row);
                } else {
                    system.add(row, unknown[l], c);
                }
            }
            // Applies to matched and free vertices alike, and uses the Laplacian part alone:
            // springs and stay weight act on displacements, not on the shape.
            if (ell[l] != 0.0f) rhs -= V[l] * (smoothingWeight * ell[l]);
        };
        for (const size_t l : ell.touched()) visit(l);
        // Spring ends are neighbours, already in the Laplacian's ring.
        ell.clear();
        sigma.clear();
    }

    const std::vector<P3> d = system.solve();
    // V is a reference to `vertices`, so this updates in place; each entry reads only its own old
    // position.
    for (size_t j = 0; j < n; ++j) vertices[j] = match[j] == kNone ? V[j] + d[unknown[j]] : target(j);
}

// Reduces the problem to transferTransform on one joint list: mesh vertices keep indices 0 to n -
// 1 and initial vertex i becomes n + i. Links are two-corner faces between the two groups.
void transferTransform2(const std::vector<cv::Point3_<float>>& initialVertices,
                        const std::vector<std::vector<size_t>>& initialFaces,
                        const std::vector<cv::Point3_<float>>& transformedVertices,
                        std::vector<cv::Point3_<float>>& vertices, const std::vector<std::vector<size_t>>& faces,
                        bool align, float edgeWeight, float maxMatchDistance, float weldDistance, float minEdgeLength,
                        float smoothingWeight, float stayWeight, bool attachInitialToMesh) {
    CHECK(initialVertices.size() == transformedVertices.size());
    if (vertices.empty()) return;
    std::vector<std::vector<size_t>> links = faces;
    const size_t n = vertices.size();
    // The limit is strict, and a NaN limit accepts nothing. Differences are squared in double,
    // where float coordinates cannot overflow.
    const auto close = [&](const P3& found, size_t face, size_t faceCount, const P3& query) {
        const double dx = double(found.x) - query.x, dy = double(found.y) - query.y, dz = double(found.z) - query.z;
        return !hasNan(found) && face < faceCount && std::sqrt(dx * dx + dy * dy + dz * dz) < double(maxMatchDistance);
    };
    if (attachInitialToMesh) {
        // The finder refers to `vertices` itself, so it must be gone before the initial vertices
        // are appended; this block's scope ensures that.
        const ClosestPointFinder finder(vertices, faces, ClosestPointFinderParams());
        for (size_t i = 0; i < initialVertices.size(); ++i) {
            size_t face = faces.size();
            const P3 found = finder.getClosestPoint(initialVertices[i], &face);
            if (!close(found, face, faces.size(), initialVertices[i])) continue;
            for (const size_t c : faces[face]) links.push_back({n + i, c});
        }
    } else {
        const ClosestPointFinder finder(initialVertices, initialFaces, ClosestPointFinderParams());
        for (size_t i = 0; i < n; ++i) {
            size_t face = initialFaces.size();
            const P3 found = finder.getClosestPoint(vertices[i], &face);
            if (!close(found, face, initialFaces.size(), vertices[i])) continue;
            // With n = 10, vertex 2 closest to initial face {0, 4, 5} gets the links {2, 10}, {2,
            // 14} and {2, 15}.
            for (const size_t c : initialFaces[face]) links.push_back({i, n + c});
        }
    }
    // The appended copies equal their originals, so the matching fixes them at their transformed
    // positions.
    vertices.insert(vertices.end(), initialVertices.begin(), initialVertices.end());
    try {
        transferTransform(initialVertices, transformedVertices, vertices, links, align, edgeWeight, weldDistance,
                          minEdgeLength, smoothingWeight, stayWeight);
    } catch (...) {
        // Restores the length only; an alignment already applied to the positions stays.
        vertices.resize(n);
        throw;
    }
    vertices.resize(n);
}
