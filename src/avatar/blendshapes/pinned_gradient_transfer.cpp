// Based on: Sumner, Popovic. Deformation Transfer for Triangle Meshes. SIGGRAPH 2004.
#include "avatar/blendshapes/pinned_gradient_transfer.h"

#include "foundation/check.h"

#include <Eigen/SparseCholesky>

#include <cmath>
#include <cstdint>
#include <numeric>

const size_t verticesPerFace = 3;

namespace {

using Solver = Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>, Eigen::Lower, Eigen::AMDOrdering<int>>;
using RowMatrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// The solver's solve for every column of `rhs` at once: the same operations in the same order
// per column as its own, but each entry of the factor is read once for all columns, not once
// per column (the factor is larger than the caches, the right-hand sides are not).
RowMatrix solveAll(const Solver& solver, const Eigen::MatrixXd& rhs) {
    // The factorisation is P N P^T = L D L^T, so the solve permutes, substitutes forward through
    // L, divides by D, substitutes back through L^T and undoes the permutation. Row-major storage
    // keeps one unknown's values for all columns adjacent, which the row updates below rely on for
    // speed.
    RowMatrix x = solver.permutationP() * rhs;
    const Eigen::SparseMatrix<double>& l = solver.matrixL().nestedExpression();
    const Eigen::Index n = x.rows();
    for (Eigen::Index j = 0; j < n; ++j) {
        for (Eigen::SparseMatrix<double>::InnerIterator it(l, j); it; ++it) {
            // L has a unit diagonal, so no division is needed; the test keeps a stored diagonal
            // entry from being applied.
            if (it.row() > j) x.row(it.row()) -= it.value() * x.row(j);
        }
    }
    const Eigen::VectorXd inverse = solver.vectorD().cwiseInverse();
    for (Eigen::Index i = 0; i < n; ++i) x.row(i) *= inverse(i);
    // Column j of L is row j of L^T, so the same storage serves here. The order must run from last
    // to first, because row j needs the finished rows below it.
    for (Eigen::Index j = n - 1; j >= 0; --j) {
        for (Eigen::SparseMatrix<double>::InnerIterator it(l, j); it; ++it) {
            if (it.row() > j) x.row(j) -= it.value() * x.row(it.row());
        }
    }
    return solver.permutationPinv() * x;
}

}  // namespace

namespace blendshapes_detail {
namespace {

// Below this squared sine of its corner angle (relative to |e1|^2 |e2|^2) a triangle has no
// area that float coordinates resolve: its pseudo-inverse would be noise.
constexpr double kMinRelativeArea = 1e-12;

// Links nodes to their grandparents on the way up, which shortens later lookups, so `parent`
// changes even in a plain query.
size_t findRoot(std::vector<size_t>& parent, size_t i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
}

// Each connected part of moving vertices (joined by the triangles they share) must touch a
// pin: otherwise only its shape is determined, not its place, and A^T A is singular there.
void checkEveryPartPinned(const std::vector<std::vector<size_t>>& faces, const std::vector<int>& column,
                          size_t unknowns) {
    std::vector<size_t> parent(unknowns);
    std::iota(parent.begin(), parent.end(), size_t(0));
    std::vector<bool> pinnedPart(unknowns, false);
    for (const auto& face : faces) {
        int first = -1;
        bool touchesPin = false;
        for (size_t k = 0; k < verticesPerFace; ++k) {
            // A pinned corner has no unknown and joins nothing: two triangles that share only a
            // pin stay separate parts, each held by that pin.
            const int c = column[face[k]];
            if (c < 0) {
                touchesPin = true;
                continue;
            }
            if (first < 0) first = c;
            parent[findRoot(parent, size_t(c))] = findRoot(parent, size_t(first));
        }
        // Marks the unknown and not its root, because later faces can still merge parts and change
        // roots. The loop below looks up the final ones.
        if (touchesPin && first >= 0) pinnedPart[size_t(first)] = true;
    }
    std::vector<bool> anchored(unknowns, false);
    for (size_t c = 0; c < unknowns; ++c) {
        if (pinnedPart[c]) anchored[findRoot(parent, c)] = true;
    }
    size_t loose = 0, example = 0;
    // For triangles over columns {0, 1, pin}, {1, 2, 3} and {4, 5, 6}, the first two join through
    // 1 and are anchored; the third gives loose = 3 and example = 4. These are column numbers, not
    // vertex indices.
    for (size_t c = 0; c < unknowns; ++c) {
        if (!anchored[findRoot(parent, c)]) {
            if (loose == 0) example = c;
            ++loose;
        }
    }
    CHECK(loose == 0) << loose << " moving vertices lie in connected parts without a pinned vertex (unknown "
                      << example << " among them): their place is undetermined";
}

}  // namespace

Eigen::SparseMatrix<double> PinnedGradientSystem::normalMatrix() const {
    Eigen::SparseMatrix<double> normal = Eigen::SparseMatrix<double>(a.transpose()) * a;
    // Two corners of a triangle can have terms that cancel exactly, as at a right angle between
    // axis-aligned edges. Dropping such entries leaves the factorisation a sparser pattern.
    normal.prune([](Eigen::Index, Eigen::Index, double value) { return value != 0.0; });
    return normal;
}

// The input checks come first so that the assembly can index without tests. Each triangle gives
// three rows, one per rest-space axis e. The x, y and z of the deformed positions share those rows
// and differ only in the right side, so A needs one column per moving vertex, not three.
PinnedGradientSystem buildPinnedGradientSystem(const std::vector<cv::Point3_<float>>& vertices,
                                               const std::vector<std::vector<size_t>>& faces,
                                               const std::vector<int>& pinnedVertexIndices) {
    CHECK(!faces.empty());
    CHECK(!pinnedVertexIndices.empty());
    const size_t verticesNum = vertices.size();
    CHECK(verticesNum < size_t(std::numeric_limits<int>::max())) << "too many vertices: " << verticesNum;
    // Row numbers are stored as int in the triplets, and each face takes three rows.
    CHECK(faces.size() < size_t(std::numeric_limits<int>::max() / 3)) << "too many faces: " << faces.size();
    for (size_t f = 0; f < faces.size(); ++f) {
        CHECK(faces[f].size() >= verticesPerFace) << "face " << f << " has " << faces[f].size() << " corners";
        for (size_t k = 0; k < verticesPerFace; ++k) {
            CHECK(faces[f][k] < verticesNum) << "face " << f << " names vertex " << faces[f][k] << " of "
                                             << verticesNum;
        }
    }

    PinnedGradientSystem system;
    std::vector<bool> pinned(verticesNum, false), used(verticesNum, false);
    for (const int p : pinnedVertexIndices) {
        CHECK(p >= 0 && size_t(p) < verticesNum) << "pinned vertex " << p << " of " << verticesNum;
        pinned[size_t(p)] = true;
    }
    size_t nonFixedVertexIndex = 0;
    for (size_t v = 0; v < verticesNum; ++v) nonFixedVertexIndex += pinned[v] ? 0 : 1;
    // Detects repeated pins: with 10 vertices and pins {2, 2, 5}, 8 vertices are free but 10 - 3 =
    // 7 are expected, so the check fails.
    CHECK_EQ(nonFixedVertexIndex, verticesNum - pinnedVertexIndices.size());

    // A vertex in no triangle has an all-zero column: it keeps its rest position.
    for (const auto& face : faces) {
        for (size_t k = 0; k < verticesPerFace; ++k) used[face[k]] = true;
    }
    system.column.assign(verticesNum, -1);
    int unknowns = 0;
    for (size_t v = 0; v < verticesNum; ++v) {
        // Five vertices with vertex 1 pinned and vertex 3 in no triangle give {0, -1, 1, -1, 2}. A
        // single test for -1 thus finds all vertices that stay at rest.
        if (!pinned[v] && used[v]) system.column[v] = unknowns++;
    }

    const Eigen::Index rows = Eigen::Index(3 * faces.size());
    system.correction = Eigen::MatrixXd::Zero(rows, 3);
    std::vector<Eigen::Triplet<double>> entries;
    entries.reserve(size_t(rows) * 3);
    const cv::Mat identity = cv::Mat::eye(3, 3, CV_32F);
    for (size_t f = 0; f < faces.size(); ++f) {
        const int corner[3] = {int(faces[f][0]), int(faces[f][1]), int(faces[f][2])};
        const cv::Point3_<float>& pa = vertices[size_t(corner[0])];
        const cv::Point3_<float> e1 = vertices[size_t(corner[1])] - pa, e2 = vertices[size_t(corner[2])] - pa;
        const double l1 = cv::Point3d(e1).dot(cv::Point3d(e1)), l2 = cv::Point3d(e2).dot(cv::Point3d(e2));
        const double d12 = cv::Point3d(e1).dot(cv::Point3d(e2));
        // Equals |e1|^2 |e2|^2 times the squared sine of the corner angle, so comparing it with l1
        // * l2 does not depend on the mesh's scale. The comparison is strict, so an edge of length
        // zero (0 > 0) fails, and isfinite stops NaN or infinite coordinates.
        const double gram = l1 * l2 - d12 * d12;
        CHECK(std::isfinite(gram) && gram > kMinRelativeArea * l1 * l2)
            << "triangle " << f << " (vertices " << corner[0] << ", " << corner[1] << ", " << corner[2]
            << ") has zero area: its deformation gradient is undetermined";

        const cv::Mat v = (cv::Mat_<float>(3, 2) << e1.x, e2.x, e1.y, e2.y, e1.z, e2.z);
        cv::Mat w;
        // Three equations for two unknowns: QR gives the least-squares answer, so w is the 2 x 3
        // pseudo-inverse of the edge matrix.
        cv::solve(v, identity, w, cv::DECOMP_QR);
        for (int e = 0; e < 3; ++e) {
            // Expands (qb - qa) w(0, e) + (qc - qa) w(1, e) into one factor per corner; they sum
            // to zero, so moving the whole triangle changes nothing. For e1 = (1, 0, 0) and e2 =
            // (0, 2, 0) the rows are {-1, 1, 0}, {-0.5, 0, 0.5} and {0, 0, 0}.
            const double coefficient[3] = {-(double(w.at<float>(0, e)) + double(w.at<float>(1, e))),
                                           double(w.at<float>(0, e)), double(w.at<float>(1, e))};
            const Eigen::Index row = Eigen::Index(3 * f) + e;
            for (int k = 0; k < 3; ++k) {
                const int c = system.column[size_t(corner[k])];
                if (c >= 0) {
                    entries.emplace_back(int(row), c, coefficient[k]);
                } else {
                    // A pinned corner's position is known, so its term becomes a constant to
                    // subtract from the right side. In the example above, with pa at the origin
                    // and the third corner pinned at (0, 2, 0), row e = 1 adds 0.5 * 2 = 1 to
                    // column 1.
                    const cv::Point3_<float>& p = vertices[size_t(corner[k])];
                    system.correction(row, 0) += coefficient[k] * p.x;
                    system.correction(row, 1) += coefficient[k] * p.y;
                    system.correction(row, 2) += coefficient[k] * p.z;
                }
            }
        }
    }
    system.a.resize(rows, unknowns);
    system.a.setFromTriplets(entries.begin(), entries.end());
    // Done before any factorisation, because rounding can turn a singular matrix's zero pivot into
    // a tiny one that still factorises and gives meaningless positions.
    checkEveryPartPinned(faces, system.column, size_t(unknowns));
    return system;
}

}  // namespace blendshapes_detail

void transferMeshDeformationBijection(const std::vector<cv::Point3_<float>>& vertices,
                                      const std::vector<std::vector<size_t>>& faces,
                                      const std::vector<int>& pinnedVertexIndices,
                                      const std::vector<Eigen::MatrixXd>& preprocessedRightSides,
                                      std::vector<std::vector<cv::Point3_<float>>>& targetVertices) {
    CHECK(!faces.empty());
    CHECK(!pinnedVertexIndices.empty());
    CHECK(!preprocessedRightSides.empty());
    CHECK_EQ(targetVertices.size(), preprocessedRightSides.size());
    const size_t verticesNum = vertices.size();

    // The mesh and pins are checked even when nothing is left to solve; only the factorisation is skipped.
    const blendshapes_detail::PinnedGradientSystem system =
        blendshapes_detail::buildPinnedGradientSystem(vertices, faces, pinnedVertexIndices);
    bool anyToSolve = false;
    for (const auto& target : targetVertices) anyToSolve = anyToSolve || target.empty();
    // Only the lengths of the filled targets are checked on this path; the right sides are not
    // looked at.
    if (!anyToSolve) {
        for (size_t blendshapeIndex = 0; blendshapeIndex < targetVertices.size(); ++blendshapeIndex) {
            CHECK_EQ(targetVertices[blendshapeIndex].size(), verticesNum);
        }
        return;
    }

    const Eigen::SparseMatrix<double> normal = system.normalMatrix();
    Solver solver;
    solver.analyzePattern(normal);
    solver.factorize(normal);
    CHECK(solver.info() == Eigen::Success) << "the normal matrix of the pinned transfer does not factorise";
    const Eigen::SparseMatrix<double> transposed = system.a.transpose();

    // Every target's right-hand side first, then one pass over the factor for all of them.
    std::vector<size_t> toSolve;
    std::vector<Eigen::MatrixXd> products;
    // Solves the queued blendshapes together and empties the queue, so it can be called early as
    // well as at the end. An empty queue is a no-op.
    const auto solvePending = [&] {
        if (toSolve.empty()) return;
        Eigen::MatrixXd rhs(system.a.cols(), Eigen::Index(3 * toSolve.size()));
        // Blendshape j of the queue owns columns 3j to 3j + 2, its x, y and z; the third one
        // queued has columns 6 to 8.
        for (size_t j = 0; j < toSolve.size(); ++j) rhs.middleCols(Eigen::Index(3 * j), 3) = products[j];
        products.clear();
        const RowMatrix solution = solveAll(solver, rhs);
        for (size_t j = 0; j < toSolve.size(); ++j) {
            const Eigen::Index first = Eigen::Index(3 * j);
            // Tested before the target is written, so a blendshape with a bad result is left
            // empty.
            CHECK(solution.middleCols(first, 3).allFinite()) << "blendshape " << toSolve[j]
                                                             << " gives non-finite positions";
            std::vector<cv::Point3_<float>>& target = targetVertices[toSolve[j]];
            // Starting from the rest mesh gives the vertices without an unknown their positions;
            // the loop overwrites the others.
            target = vertices;
            for (size_t v = 0; v < verticesNum; ++v) {
                const int c = system.column[v];
                if (c < 0) continue;
                target[v] = cv::Point3_<float>(float(solution(c, first)), float(solution(c, first + 1)),
                                               float(solution(c, first + 2)));
            }
        }
        toSolve.clear();
    };
    for (size_t blendshapeIndex = 0; blendshapeIndex < targetVertices.size(); ++blendshapeIndex) {
        if (!targetVertices[blendshapeIndex].empty()) {
            // The queue is solved before the check fails, so the blendshapes ahead of the bad one
            // are filled, or their own non-finite result is reported first. The right-side size
            // checks below do the same.
            if (targetVertices[blendshapeIndex].size() != verticesNum) solvePending();
            CHECK_EQ(targetVertices[blendshapeIndex].size(), verticesNum);
            // The right side of a filled target is never read, so its size does not matter.
            continue;
        }
        const Eigen::MatrixXd& B = preprocessedRightSides[blendshapeIndex];
        const Eigen::MatrixXd& CorrectionMat = system.correction;
        if (CorrectionMat.rows() != B.rows() || CorrectionMat.cols() != B.cols()) solvePending();
        CHECK_EQ(CorrectionMat.rows(), B.rows());
        CHECK_EQ(CorrectionMat.cols(), B.cols());
        // Reduces 3F rows to one per unknown, so what waits in the queue is a small U x 3 product
        // and not a full-size difference.
        products.push_back(transposed * (B - CorrectionMat));
        toSolve.push_back(blendshapeIndex);
    }
    // Without this last call the queued targets would stay empty.
    solvePending();
}
