/*
 * Carries displacement lists from a source mesh to a target mesh in two steps that share one index
 * space. Matching projects each target vertex onto the source surface and records which list entry
 * it takes, appending interpolated entries to the lists as it goes. Blending then copies the
 * entries of the carried vertices and solves one sparse linear system for the remaining ones. The
 * blend must receive the lists as matching extended them, because map values from the source
 * vertex count upwards point at the appended entries.
 */
#include "avatar/blendshapes/surface_correspondence.h"

#include "fitting/closest_point/closest_point_finder.h"
#include "fitting/deformation/sparse_system.h"
#include "foundation/check.h"

#include <Eigen/SparseCholesky>

#include <cmath>
#include <limits>

namespace blendshapes_detail {
namespace {

// Serves as the finder's search limit, the acceptance limit and the distance at which the match
// weight reaches zero, so a change moves all three together.
constexpr float kMatchDistance = 0.001f;

ClosestPointFinderParams finderParams() {
    ClosestPointFinderParams params;
    params.mode = 1;
    params.maxDistance = kMatchDistance;
    params.voxelBudget = 100000;
    params.verbose = true;
    return params;
}

bool isFinite(const cv::Point3_<float>& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

}  // namespace

// All lists grow in step. With 100 source vertices, the first two interpolated target vertices get
// entries 100 and 101 in each list, while entries 0 to 99 stay the source's own.
SurfaceMatch matchToSurface(const Points& targetVertices, const Points& sourceVertices,
                            const std::vector<std::vector<size_t>>& sourceFaces, std::vector<Points>& deltas) {
    const size_t m = sourceVertices.size();
    for (size_t b = 0; b < deltas.size(); ++b) {
        CHECK_EQ(deltas[b].size(), m) << "displacement list " << b << " does not cover the source vertices";
    }
    // At most one entry is appended per target vertex, so source plus target count bounds each
    // index stored as int. The first condition keeps the subtraction in the second from wrapping
    // around.
    CHECK(m < size_t(std::numeric_limits<int>::max()) &&
          targetVertices.size() < size_t(std::numeric_limits<int>::max()) - m)
        << "meshes too large";
    const ClosestPointFinder finder(sourceVertices, sourceFaces, finderParams());
    const size_t n = targetVertices.size();
    SurfaceMatch match;
    match.vertexMap.assign(n, -1);
    match.matchWeight.assign(n, 0.0f);
    match.exact.assign(n, false);
    // Equals the current length of every list, so it may advance only together with a push_back to
    // each of them.
    int nextIndex = int(m);
    for (size_t i = 0; i < n; ++i) {
        const cv::Point3_<float>& p = targetVertices[i];
        // Starts out of range, so an index the finder leaves alone reads as no match. Such a
        // vertex keeps map -1 and weight 0.
        size_t faceIndex = sourceFaces.size();
        const cv::Point3_<float> c = finder.getClosestPoint(p, &faceIndex);
        if (!isFinite(c) || faceIndex >= sourceFaces.size()) continue;
        const float d = float(cv::norm(cv::Point3d(p) - cv::Point3d(c)));
        if (d > kMatchDistance) continue;
        // The weight falls linearly: a distance of 0.00025 gives 0.75. A vertex exactly at the
        // limit is still mapped, but with weight 0, so a map value of 0 or more does not imply a
        // positive weight.
        match.matchWeight[i] = std::max(0.0f, 1.0f - d / kMatchDistance);

        const std::vector<size_t>& face = sourceFaces[faceIndex];
        bool done = false;
        for (const size_t corner : face) {
            // Compares the target vertex itself, not its projection, with exact float equality. A
            // hit reuses the corner's entry, which avoids interpolation rounding and appends
            // nothing.
            if (sourceVertices[corner] == p) {
                match.vertexMap[i] = int(corner);
                match.exact[i] = true;
                done = true;
                break;
            }
        }
        if (done) continue;
        // The interpolation below reads exactly three corners, whereas the corner test above works
        // for a face of any size.
        CHECK(sourceFaces[faceIndex].size() == 3) << "face " << faceIndex;
        const cv::Point3_<float>& a = sourceVertices[face[0]];
        const cv::Point3_<float> e1 = sourceVertices[face[1]] - a, e2 = sourceVertices[face[2]] - a, dv = c - a;
        // Normal equations for c - a = u * e1 + v * e2. With e1 = (2,0,0), e2 = (0,4,0) and c - a
        // = (1,1,0), the matrix is diag(4, 16) and the right side (2, 4), giving u = 0.5 and v =
        // 0.25, so the corners weigh 0.25, 0.5 and 0.25.
        const cv::Matx22f system(e1.dot(e1), e1.dot(e2), e1.dot(e2), e2.dot(e2));
        const cv::Matx21f rhs(e1.dot(dv), e2.dot(dv));
        cv::Matx21f uv;
        if (cv::solve(system, rhs, uv, cv::DECOMP_LU)) {
            const float u = uv(0), v = uv(1);
            match.vertexMap[i] = nextIndex++;
            for (Points& list : deltas) {
                const cv::Point3_<float> da = list[face[0]], db = list[face[1]], dc = list[face[2]];
                list.push_back(da + (db - da) * u + (dc - da) * v);
            }
        } else {
            LOG(ERROR) << "Wrong system: " << cv::Mat(system) << " " << cv::Mat(rhs);
            // A triangle without area has no unique u and v. The nearest corner's existing entry
            // is used, the earlier corner winning a tie; nothing is appended and `exact` stays
            // false.
            size_t nearest = face[0];
            for (size_t k = 1; k < face.size(); ++k) {
                if (cv::norm(sourceVertices[face[k]] - p) < cv::norm(sourceVertices[nearest] - p)) nearest = face[k];
            }
            match.vertexMap[i] = int(nearest);
        }
    }
    return match;
}

// A carried vertex must have a map value of 0 or more, since it is used as an index unchecked. The
// per-vertex arguments are indexed by target vertex, and only `dataWeight` may be empty, which
// means no vertex has data of its own.
std::vector<Points> blendUncarried(const Points& targetVertices, const std::vector<std::vector<size_t>>& neighborhoods,
                                   const SurfaceMatch& match, const std::vector<bool>& carried,
                                   const std::vector<float>& dataWeight, const BlendWeights& weights,
                                   const std::vector<Points>& deltas) {
    const size_t n = targetVertices.size();
    const size_t blendshapes = deltas.size();
    // Numbers the solved vertices densely from 0, so the system has one row per uncarried vertex.
    // Carried ones keep the maximum value and must not be looked up here.
    std::vector<size_t> freeNumber(n, std::numeric_limits<size_t>::max());
    size_t unknowns = 0;
    for (size_t v = 0; v < n; ++v) {
        if (!carried[v]) freeNumber[v] = unknowns++;
    }

    std::vector<Points> result(blendshapes, Points(n));
    for (size_t v = 0; v < n; ++v) {
        if (!carried[v]) continue;
        for (size_t b = 0; b < blendshapes; ++b) result[b][v] = deltas[b][size_t(match.vertexMap[v])];
    }
    if (unknowns == 0 || blendshapes == 0) return result;

    // Rows in one matrix, right-hand sides in contiguous columns (x, y, z per blendshape).
    const size_t columns = 3 * blendshapes;
    Eigen::MatrixXf rhs = Eigen::MatrixXf::Zero(Eigen::Index(unknowns), Eigen::Index(columns));
    std::vector<Eigen::Triplet<float>> entries;
    std::vector<bool> anchoredRow(unknowns, false);
    std::vector<size_t> parent(unknowns);
    for (size_t k = 0; k < unknowns; ++k) parent[k] = k;
    // Union-find lookup that shortens the path as it walks. Linked unknowns are merged while the
    // rows are built, so the connected parts are known without a separate traversal.
    const auto root = [&](size_t i) {
        while (parent[i] != i) i = parent[i] = parent[parent[i]];
        return i;
    };
    // Holds the last row that linked to each unknown. Since row numbers differ, the marks need no
    // reset between rows.
    std::vector<size_t> lastRow(unknowns, std::numeric_limits<size_t>::max());
    for (size_t vertexIndex = 0; vertexIndex < n; ++vertexIndex) {
        if (carried[vertexIndex]) continue;
        const size_t k = freeNumber[vertexIndex];
        const Eigen::Index row = Eigen::Index(k);
        float diagonal = weights.diagonalStart;
        bool anchored = weights.diagonalStart > 0.0f;
        const auto addData = [&](size_t entry, float g) {
            for (size_t b = 0; b < blendshapes; ++b) {
                const cv::Point3_<float>& d = deltas[b][entry];
                rhs(row, Eigen::Index(3 * b)) += g * d.x;
                rhs(row, Eigen::Index(3 * b + 1)) += g * d.y;
                rhs(row, Eigen::Index(3 * b + 2)) += g * d.z;
            }
        };
        for (const size_t neighborIndex : neighborhoods[vertexIndex]) {
            CHECK(vertexIndex != neighborIndex);
            const float g = fitting_detail::springWeight(weights.neighbourNumerator, targetVertices[vertexIndex],
                                                         targetVertices[neighborIndex], 1e-4f);
            // A carried neighbour's value is known, so its term moves to the right side; an
            // unknown one becomes an off-diagonal entry. With numerator 1 and no damping, carried
            // neighbours at distances 1 and 0.5 with values 2 and 4 weigh 1 and 4, so x = (2 + 16)
            // / 5 = 3.6.
            if (carried[neighborIndex]) {
                addData(size_t(match.vertexMap[neighborIndex]), g);
                anchored = anchored || g > 0.0f;
            } else if (lastRow[freeNumber[neighborIndex]] != k) {
                // A neighbour listed twice sets its entry once.
                const size_t other = freeNumber[neighborIndex];
                lastRow[other] = k;
                if (g != 0.0f) {
                    entries.emplace_back(int(k), int(other), -g);
                    parent[root(k)] = root(other);
                }
            }
            diagonal += g;
        }
        const float own = dataWeight.empty() ? 0.0f : dataWeight[vertexIndex];
        // A vertex that was matched but not carried is only pulled towards its mapped entry, in
        // competition with its neighbours.
        if (match.vertexMap[vertexIndex] >= 0 && own != 0.0f) {
            diagonal += own;
            addData(size_t(match.vertexMap[vertexIndex]), own);
            anchored = anchored || own > 0.0f;
        }
        entries.emplace_back(int(k), int(k), diagonal);
        anchoredRow[k] = anchored;
    }

    // A part of solved vertices that nothing ties to a value is singular (only differences
    // are determined there): it gets zero, its rows replaced by identity rows.
    std::vector<bool> partAnchored(unknowns, false), held(unknowns, false);
    // One anchored row is enough for its whole part, because the links pass the value on. If
    // unknowns 0, 1 and 2 are linked and only row 1 is anchored, all three are solved.
    for (size_t k = 0; k < unknowns; ++k) {
        if (anchoredRow[k]) partAnchored[root(k)] = true;
    }
    size_t heldCount = 0;
    for (size_t k = 0; k < unknowns; ++k) {
        held[k] = !partAnchored[root(k)];
        heldCount += held[k] ? 1 : 0;
    }
    if (heldCount > 0) LOG(WARNING) << heldCount << " vertices lie in parts without a carried value: set to zero.";
    std::vector<Eigen::Triplet<float>> kept;
    kept.reserve(entries.size());
    for (const auto& e : entries) {
        // The solver reads only the lower triangle, so a link survives through the row of its
        // higher-numbered end. Neighbourhoods therefore have to list each link from both ends with
        // the same weight.
        if (!held[size_t(e.row())] && !held[size_t(e.col())] && e.row() >= e.col()) kept.push_back(e);
    }
    for (size_t k = 0; k < unknowns; ++k) {
        if (!held[k]) continue;
        // The held rows' old entries were filtered out above. Otherwise setFromTriplets, which
        // sums duplicates, would add this 1 to the former diagonal.
        kept.emplace_back(int(k), int(k), 1.0f);
        rhs.row(Eigen::Index(k)).setZero();
    }
    Eigen::SparseMatrix<float> lower{Eigen::Index(unknowns), Eigen::Index(unknowns)};
    lower.setFromTriplets(kept.begin(), kept.end());
    Eigen::SimplicialLDLT<Eigen::SparseMatrix<float>, Eigen::Lower, Eigen::AMDOrdering<int>> solver;
    solver.compute(lower);
    CHECK(solver.info() == Eigen::Success);
    const Eigen::MatrixXf solution = solver.solve(rhs);
    CHECK(solver.info() == Eigen::Success);
    CHECK(solution.allFinite()) << "the blend of the displacements is not finite";
    for (size_t v = 0; v < n; ++v) {
        if (carried[v]) continue;
        const Eigen::Index k = Eigen::Index(freeNumber[v]);
        for (size_t b = 0; b < blendshapes; ++b) {
            result[b][v] = cv::Point3_<float>(solution(k, Eigen::Index(3 * b)), solution(k, Eigen::Index(3 * b + 1)),
                                              solution(k, Eigen::Index(3 * b + 2)));
        }
    }
    return result;
}

}  // namespace blendshapes_detail
