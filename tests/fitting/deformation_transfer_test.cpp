/*
 * Checks the solvers that move a whole mesh after a set of given points or weighted targets, by
 * comparing them with answers obtained another way. Where the energy is written down, a test
 * builds it as a dense double-precision matrix H with right-hand side g, and a shared helper
 * eliminates the fixed rows and solves the rest. Elsewhere the expected answer is a closed form, a
 * known similarity or an exact position. The solvers overwrite the vertex vector they are given,
 * so each call works on a copy or on a vector whose earlier state is kept or can be rebuilt. A log
 * capture has to exist before the call whose warning it checks.
 */
#include "fitting/alignment/similarity_alignment.h"
#include "fitting/alignment/vertex_neighborhoods.h"
#include "fitting/deformation/deformation_transfer.h"
#include "fitting/deformation/mesh_regularization.h"

#include "core/grid_fixtures.h"
#include "fitting_fixtures.h"
#include "support/log_capture.h"
#include "support/matchers.h"

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace {

using fitting_fixtures::Faces;
using fitting_fixtures::P3;

PoseRT makePose(double rx, double ry, double rz, double tx, double ty, double tz) {
    PoseRT pose;
    pose.setRvec(rx, ry, rz);
    pose.setTvec(tx, ty, tz);
    return pose;
}

// A 4 x 5 grid of cell 0.1 with a bumpy z.
korvilan::Mesh bumpyGrid() {
    // The grid has 4 x 5 cells and so 5 x 6 = 30 vertices, which is why tests below use ids up to
    // 29 and expect counts based on 30.
    korvilan::Mesh m = grid_fixtures::grid(4, 5);
    // The right-hand side is built in full before the assignment, so the sine still reads x and y
    // in cell units, not the scaled ones.
    for (P3& v : m.vertices) v = P3(0.1f * v.x, 0.1f * v.y, 0.02f * std::sin(3.0f * v.x + v.y));
    return m;
}

// Largest distance between points of equal index. `b` must be at least as long as `a`; an empty
// `a` gives 0.
double maxDistance(const std::vector<P3>& a, const std::vector<P3>& b) {
    double worst = 0;
    for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, cv::norm(a[i] - b[i]));
    return worst;
}

// One vertex per row and one coordinate per column, so x, y and z become three right-hand sides
// solved with a single matrix.
Eigen::MatrixXd positions(const std::vector<P3>& v) {
    Eigen::MatrixXd m(Eigen::Index(v.size()), 3);
    for (size_t i = 0; i < v.size(); ++i) m.row(Eigen::Index(i)) << v[i].x, v[i].y, v[i].z;
    return m;
}

// Minimises sum over rows of x^T H x / 2 - x^T g with the rows of `fixed` held at `values`,
// densely in double precision.
Eigen::MatrixXd minimiseWithFixedRows(const Eigen::MatrixXd& H, const Eigen::MatrixXd& g, const std::vector<bool>& fixed,
                                      const Eigen::MatrixXd& values) {
    // Setting the gradient to zero on the free rows gives Hff x = g_free - Hfc * fixed values.
    // With H = [[2, -1], [-1, 1]], g = 0 and row 1 held at 3, this reads 2x = 3, so x = 1.5. Only
    // free rows of H and g are read; whatever a caller puts in the fixed ones has no effect.
    std::vector<Eigen::Index> freeRows, fixedRows;
    for (size_t i = 0; i < fixed.size(); ++i) (fixed[i] ? fixedRows : freeRows).push_back(Eigen::Index(i));
    const Eigen::MatrixXd Hff = H(freeRows, freeRows), Hfc = H(freeRows, fixedRows);
    const Eigen::MatrixXd rhs = g(freeRows, Eigen::all) - Hfc * values(fixedRows, Eigen::all);
    // LDLT reads one triangle of the matrix, so H must be symmetric. Each connected group of free
    // rows also needs something that anchors it, a fixed neighbour or a positive diagonal term, or
    // Hff is singular.
    const Eigen::MatrixXd x = Hff.ldlt().solve(rhs);
    // Starting from a copy of `values` carries the fixed rows through unchanged; the next line
    // overwrites the free ones.
    Eigen::MatrixXd out = values;
    out(freeRows, Eigen::all) = x;
    return out;
}

// The tolerance is absolute and applies to each coordinate on its own. `expected` needs a row for
// every vertex of `result`, in the same order.
void expectNear(const std::vector<P3>& result, const Eigen::MatrixXd& expected, double tolerance) {
    for (size_t i = 0; i < result.size(); ++i) {
        const Eigen::Index r = Eigen::Index(i);
        EXPECT_NEAR(result[i].x, expected(r, 0), tolerance) << i;
        EXPECT_NEAR(result[i].y, expected(r, 1), tolerance) << i;
        EXPECT_NEAR(result[i].z, expected(r, 2), tolerance) << i;
    }
}

// The displacements minimise |L (d + s V)|^2 / 2 + stay |d|^2 / 2 + the springs, with L the
// uniform graph Laplacian: a dense double-precision minimiser of that energy is the reference.
TEST(TransferTransform, MatchesTheDenseMinimiserOfItsEnergy) {
    const korvilan::Mesh mesh = bumpyGrid();
    const std::vector<size_t> fixedIds = {0, 1, 5, 12, 23, 29};
    std::vector<P3> initial, transformed;
    for (const size_t i : fixedIds) {
        // The points are exact copies of mesh vertices, since a vertex becomes fixed by having the
        // same position as an initial point, not by its index.
        initial.push_back(mesh.vertices[i]);
        transformed.push_back(fitting_fixtures::deform(mesh.vertices[i]) + P3(0.01f, 0, 0));
    }
    // Grid edges are at least 0.1 long, so the minEdge clamp of 0.0001 does not act here. An edge
    // of exactly 0.1 gets the spring weight 0.001 / 0.1^2 = 0.1.
    const float edgeWeight = 0.001f, minEdge = 0.0001f, smoothing = 0.3f, stay = 0.01f;
    std::vector<P3> result = mesh.vertices;
    transferTransform(initial, transformed, result, mesh.faces, false, edgeWeight, 0.0f, minEdge, smoothing, stay);

    const size_t n = mesh.vertices.size();
    std::vector<std::vector<size_t>> nb;
    computeVerticesNeighborhoods(mesh.vertices, mesh.faces, nb, 0.0f);
    Eigen::MatrixXd L = Eigen::MatrixXd::Identity(Eigen::Index(n), Eigen::Index(n));
    Eigen::MatrixXd S = Eigen::MatrixXd::Zero(Eigen::Index(n), Eigen::Index(n));
    for (size_t j = 0; j < n; ++j) {
        for (const size_t m : nb[j]) {
            // Row j becomes the vertex minus the mean of its neighbours: with two neighbours it
            // holds 1, -1/2, -1/2. A vertex without neighbours keeps its plain identity row.
            L(Eigen::Index(j), Eigen::Index(m)) -= 1.0 / double(nb[j].size());
            const double w = edgeWeight / std::pow(std::max(cv::norm(mesh.vertices[j] - mesh.vertices[m]), double(minEdge)), 2);
            // Each edge is met once from either end, and each visit fills only its own row.
            // Together they give a symmetric S in which x^T S x counts w |dj - dm|^2 once per
            // edge.
            S(Eigen::Index(j), Eigen::Index(j)) += w;
            S(Eigen::Index(j), Eigen::Index(m)) -= w;
        }
    }
    const Eigen::MatrixXd LtL = L.transpose() * L;
    // L itself is not symmetric when neighbour counts differ, but L^T L is, which the LDLT solve
    // relies on.
    const Eigen::MatrixXd H = LtL + stay * Eigen::MatrixXd::Identity(Eigen::Index(n), Eigen::Index(n)) + S;
    const Eigen::MatrixXd V = positions(mesh.vertices);
    std::vector<bool> fixed(n, false);
    Eigen::MatrixXd prescribed = Eigen::MatrixXd::Zero(Eigen::Index(n), 3);
    for (size_t k = 0; k < fixedIds.size(); ++k) {
        fixed[fixedIds[k]] = true;
        // The unknowns are displacements, so a fixed row holds target minus start, not the target
        // position.
        prescribed.row(Eigen::Index(fixedIds[k])) = positions({transformed[k] - initial[k]});
    }
    // The gradient of |L (d + s V)|^2 / 2 is LtL d + s LtL V. Its constant part moves to the
    // right-hand side, hence the minus sign.
    const Eigen::MatrixXd d = minimiseWithFixedRows(H, -smoothing * LtL * V, fixed, prescribed);
    expectNear(result, V + d, 2e-5);
}

TEST(TransferTransform, FixedVerticesTakeTheirTransformedPositions) {
    const std::vector<P3> vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    // -0.0f compares equal to 0, so vertex 0 has two equal initial points, 2 and 4. It takes (7,
    // 7, 7) from point 2, again the lower index.
    const std::vector<P3> initial = {{0, 1, 0}, {1, 0, 0}, {0, 0, 0}, {0, 1, 0}, {-0.0f, 0, 0}};
    const std::vector<P3> transformed = {{5, 5, 5}, {6, 6, 6}, {7, 7, 7}, {8, 8, 8}, {9, 9, 9}};
    for (bool align : {false, true}) {
        testing_support::LogCapture log;
        std::vector<P3> moved = vertices;
        // All three vertices are fixed, so no unknown is left to solve for. Neither the alignment
        // nor the smoothing of 1 may then alter the result, and the only trace is the warning.
        transferTransform(initial, transformed, moved, {{0, 1, 2}}, align, 0.00001f, 0.001f, 0.000001f, 1.0f, 0.0f);
        // Vertex 2 equals initial points 0 and 3: the lower one wins.
        EXPECT_EQ(moved, (std::vector<P3>{{7, 7, 7}, {6, 6, 6}, {5, 5, 5}})) << align;
        EXPECT_TRUE(log.contains("No new points!", google::GLOG_WARNING)) << align;
    }
    std::vector<P3> moved = vertices;
    // Five initial points meet a single target here, which has to stop at the size check.
    EXPECT_CHECK_FAILURE(transferTransform(initial, {{0, 0, 0}}, moved, {}, false, 0, 0, 0, 0, 0),
                         "transformedVertices.size() == initialVertices.size()");
}

TEST(TransferTransform, AlignedSimilarityOrNoChangeCarriesEveryVertex) {
    const korvilan::Mesh mesh = bumpyGrid();
    const std::vector<P3> initial = {mesh.vertices[0], mesh.vertices[4], mesh.vertices[27], mesh.vertices[14]};
    const PoseRT pose = makePose(0.2, -0.3, 0.5, 0.1, 0.2, -0.3);
    std::vector<P3> transformed;
    applyTransform(initial, transformed, 1.3f, pose);
    std::vector<P3> expected;
    applyTransform(mesh.vertices, expected, 1.3f, pose);
    std::vector<P3> moved = mesh.vertices;
    // After the alignment the fixed vertices already sit on their targets, so their remaining
    // displacement is about zero. With smoothing 0 nothing else pulls on the mesh, and the free
    // vertices stay where the similarity put them.
    transferTransform(initial, transformed, moved, mesh.faces, true, 0.00001f, 0.001f, 0.000001f, 0.0f, 0.0f);
    EXPECT_LT(maxDistance(moved, expected), 1e-5);

    moved = mesh.vertices;
    // Same reasoning without alignment: zero displacement at the fixed vertices and no smoothing
    // make zero the minimum everywhere.
    transferTransform(initial, initial, moved, mesh.faces, false, 0.00001f, 0.001f, 0.000001f, 0.0f, 0.0f);
    EXPECT_LT(maxDistance(moved, mesh.vertices), 1e-6);
}

// A vertex in no face has no springs, and its Laplacian row is the identity, so its energy is |d +
// s V|^2 / 2 + stay |d|^2 / 2. The minimum is d = -s V / (1 + stay), which leaves V times 1 - s /
// (1 + stay). Smoothing 0.5 with stay 1 gives 1 - 0.5 / 2 = 0.75, while smoothing 1 with stay 0
// gives 0 and pulls the vertex to the origin.
TEST(TransferTransform, FreeVertexWithoutNeighboursScalesBySmoothingAndStay) {
    struct Case {
        float smoothing, stay;
    };
    for (const Case c : {Case{0, 0}, Case{1, 0}, Case{0.5f, 1}, Case{1, 3}}) {
        std::vector<P3> moved = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.3f, 0.6f, 0.9f}};
        // Holding the three face vertices at their own positions leaves vertex 3 as the only
        // unknown.
        const std::vector<P3> initial(moved.begin(), moved.begin() + 3);
        transferTransform(initial, initial, moved, {{0, 1, 2}}, false, 0.001f, 0.0f, 0.0001f, c.smoothing, c.stay);
        const float factor = 1.0f - c.smoothing / (1.0f + c.stay);
        EXPECT_LT(cv::norm(moved[3] - P3(0.3f, 0.6f, 0.9f) * factor), 1e-6) << c.smoothing << " " << c.stay;
    }
}

// A part of the moving mesh that holds no fixed vertex (nor a stay weight) leaves a constant
// displacement undetermined: it is found before the factorisation and stays put, while the
// rest of the mesh gets the same answer as without it.
TEST(TransferTransform, PartWithoutFixedVertexStaysWhereItIs) {
    const korvilan::Mesh held = bumpyGrid();
    korvilan::Mesh both = held;
    const size_t offset = both.vertices.size();
    // The grid is 0.5 wide at most, so a shift of 2 keeps the copy clear of the original and none
    // of its vertices equals an initial point.
    for (const P3& v : held.vertices) both.vertices.push_back(v + P3(2, 0, 0));
    // The copied faces must index the copied vertices; without the offset they would refer to the
    // first grid again.
    for (const auto& f : held.faces) both.faces.push_back({f[0] + offset, f[1] + offset, f[2] + offset});
    const std::vector<P3> initial = {held.vertices[0], held.vertices[5], held.vertices[29]};
    const std::vector<P3> transformed = fitting_fixtures::deformAll(initial);

    std::vector<P3> alone = held.vertices;
    // The stay weight has to be 0 in both calls, because a positive one would tie down every
    // vertex and leave no part undetermined.
    transferTransform(initial, transformed, alone, held.faces, false, 0.00001f, 0.0f, 0.000001f, 0.5f, 0.0f);
    // Capturing starts after the reference solve, so the text checked below comes from the call
    // with both parts.
    testing_support::LogCapture log;
    std::vector<P3> moved = both.vertices;
    transferTransform(initial, transformed, moved, both.faces, false, 0.00001f, 0.0f, 0.000001f, 0.5f, 0.0f);
    // Of the 60 vertices 3 are fixed, which leaves 57 unknowns; the 30 without an anchor are the
    // whole second grid.
    EXPECT_TRUE(log.contains("30 of 57 unknowns", google::GLOG_WARNING)) << log.text();
    for (size_t i = 0; i < offset; ++i) EXPECT_LT(cv::norm(moved[i] - alone[i]), 1e-5) << i;
    // Exact equality holds because these vertices are not displaced at all, even though the
    // smoothing is 0.5. The first part is solved in a different system than alone, so it is only
    // compared within a tolerance.
    for (size_t i = offset; i < moved.size(); ++i) EXPECT_EQ(moved[i], both.vertices[i]) << i;
}

TEST(TransferTransform2, CarriesANearbyMeshAlongASmoothDeformation) {
    const korvilan::Mesh initial = fitting_fixtures::sphere(3, 0.1f);
    const std::vector<P3> transformed = fitting_fixtures::deformAll(initial.vertices);
    korvilan::Mesh moving = fitting_fixtures::sphere(2, 0.1f);
    // The moving sphere has its own vertices and faces, so the deformation must be carried across
    // from the surface of the other mesh rather than copied vertex by vertex.
    applyTransform(moving.vertices, 1.0f, makePose(0.05, 0.02, -0.04, 0, 0, 0));
    for (bool attach : {false, true}) {
        std::vector<P3> moved = moving.vertices;
        transferTransform2(initial.vertices, initial.faces, transformed, moved, moving.faces, true, 0.001f, 0.01f,
                           0.001f, 0.0001f, 0.0f, 0.0f, attach);
        ASSERT_EQ(moved.size(), moving.vertices.size());
        // The truth is the deformation function applied directly to the moving vertices. The
        // solver sees it only through the samples on the initial mesh, so the bound is 2e-3, or 2%
        // of the radius, rather than rounding error.
        EXPECT_LT(maxDistance(moved, fitting_fixtures::deformAll(moving.vertices)), 2e-3) << attach;
    }
    std::vector<P3> empty;
    // An empty moving mesh is valid input: it passes without a failed check and stays empty.
    transferTransform2(initial.vertices, initial.faces, transformed, empty, {}, true, 0.001f, 0.01f, 0.001f, 0.0001f,
                       0.0f, 0.0f, false);
    EXPECT_TRUE(empty.empty());
    std::vector<P3> moved = moving.vertices;
    EXPECT_CHECK_FAILURE(transferTransform2(initial.vertices, initial.faces, {}, moved, moving.faces, true, 0.001f,
                                            0.01f, 0.001f, 0.0001f, 0, 0, false),
                         "initialVertices.size() == transformedVertices.size()");
}

// Beyond the match distance nothing links a part to the initial mesh: it only follows the
// similarity fitted between the initial and transformed points.
TEST(TransferTransform2, FarPartFollowsTheAlignmentOnly) {
    const korvilan::Mesh initial = fitting_fixtures::sphere(2, 0.1f);
    std::vector<P3> transformed;
    const PoseRT pose = makePose(0.1, 0.2, 0.3, 0.01, 0.02, 0.03);
    applyTransform(initial.vertices, transformed, 1.2f, pose);
    korvilan::Mesh far = fitting_fixtures::sphere(1, 0.05f);
    // The small sphere of radius 0.05 now sits around x = 1, so at least 0.85 separates it from
    // the initial sphere of radius 0.1.
    for (P3& v : far.vertices) v += P3(1, 0, 0);
    std::vector<P3> moved = far.vertices;
    testing_support::LogCapture log;
    transferTransform2(initial.vertices, initial.faces, transformed, moved, far.faces, true, 0.00001f, 0.01f, 0.0f,
                       0.0001f, 0.0f, 0.0f, false);
    std::vector<P3> expected;
    applyTransform(far.vertices, expected, 1.2f, pose);
    EXPECT_LT(maxDistance(moved, expected), 1e-5);
    // With no link to the initial mesh the whole part lacks an anchor, which is reported as a
    // warning and not treated as an error.
    EXPECT_TRUE(log.contains("unknowns lie in parts that nothing anchors", google::GLOG_WARNING));
}

// The offsets from the reference minimise sum w |u - (V - R)|^2 + springs on the template's
// edges: a dense double-precision minimiser is the reference.
// The dense minimiser of the regularisation energy: fixed rows (negative or NaN weight)
// keep the reference or their own offset.
Eigen::MatrixXd denseRegularization(const korvilan::Mesh& tmpl, const std::vector<P3>& before,
                                    const std::vector<float>& weights, float edgeWeight, float minEdge) {
    const size_t n = tmpl.vertices.size();
    std::vector<std::vector<size_t>> nb;
    computeVerticesNeighborhoods(tmpl.vertices, tmpl.faces, nb, 0.0f);
    Eigen::MatrixXd H = Eigen::MatrixXd::Zero(Eigen::Index(n), Eigen::Index(n));
    Eigen::MatrixXd g = Eigen::MatrixXd::Zero(Eigen::Index(n), 3);
    // The unknowns are offsets from the template, so a vertex at rest has offset 0 and the springs
    // penalise only differences between neighbouring offsets.
    const Eigen::MatrixXd offsets = positions(before) - positions(tmpl.vertices);
    std::vector<bool> fixed(n, false);
    Eigen::MatrixXd prescribed = Eigen::MatrixXd::Zero(Eigen::Index(n), 3);
    for (size_t h = 0; h < n; ++h) {
        const Eigen::Index r = Eigen::Index(h);
        // Written as a negated comparison so that NaN counts as fixed too; `weights[h] < 0` would
        // be false for NaN and leave the vertex free.
        fixed[h] = !(weights[h] >= 0.0f);
        if (std::isnan(weights[h])) prescribed.row(r) = offsets.row(r);  // negative: offset 0
        if (!fixed[h]) {
            // The data term is added for free rows only. A NaN weight on the diagonal or in g
            // would otherwise be built into the system.
            H(r, r) += weights[h];
            g.row(r) = weights[h] * offsets.row(r);
        }
        for (const size_t v : nb[h]) {
            const double e =
                edgeWeight / std::pow(std::max(cv::norm(tmpl.vertices[h] - tmpl.vertices[v]), double(minEdge)), 2);
            // Springs are added for fixed vertices as well, but the solve reads only free rows. A
            // fixed vertex acts on its free neighbours through the entries in their rows.
            H(r, r) += e;
            H(r, Eigen::Index(v)) -= e;
        }
    }
    return positions(tmpl.vertices) + minimiseWithFixedRows(H, g, fixed, prescribed);
}

TEST(RegularizeMesh, MatchesTheDenseMinimiserOfItsEnergy) {
    const korvilan::Mesh tmpl = bumpyGrid();
    const size_t n = tmpl.vertices.size();
    std::vector<P3> vertices = fitting_fixtures::deformAll(tmpl.vertices);
    cv::RNG rng(4);
    std::vector<float> weights(n);
    for (float& w : weights) w = rng.uniform(0.0f, 2.0f);
    // The two special weights are set after the random fill, which would otherwise overwrite them.
    // Vertex 3 must end on the template and vertex 17 where it started.
    weights[3] = -1.0f;
    weights[17] = std::numeric_limits<float>::quiet_NaN();
    // regularizeMesh overwrites `vertices`, while the reference needs the positions from before
    // the call.
    const std::vector<P3> before = vertices;
    const float edgeWeight = 0.0005f, minEdge = 0.0001f;
    regularizeMesh(tmpl.vertices, vertices, weights, tmpl.faces, ALIGN_NONE, edgeWeight, 0.0f, minEdge);
    expectNear(vertices, denseRegularization(tmpl, before, weights, edgeWeight, minEdge), 1e-5);
    EXPECT_EQ(vertices[17], before[17]);
    EXPECT_EQ(vertices[3], tmpl.vertices[3]);
}

// Weights far apart make the system ill-conditioned: a residual small against the heavy
// rows can leave the light ones far from the minimiser.
TEST(RegularizeMesh, MatchesTheDenseMinimiserWhenWeightsSpanManyOrders) {
    struct Case {
        float light, heavy, edgeWeight, at;  // `at`: the mesh's distance from the origin
    };
    // Edges are about 0.01 long, so an edgeWeight of 1e-5 gives springs near 1e-5 / 0.01^2 = 0.1.
    // A light weight of 1e-6 is then some 100,000 times weaker than the springs around it, and the
    // light vertices are governed mostly by the few heavy ones. At a distance of 30 neighbouring
    // floats are about 2e-6 apart, which is already a fifth of the tolerance.
    const Case cases[] = {{1e-6f, 1.0f, 1e-5f, 0.0f}, {1e-9f, 1.0f, 1e-5f, 0.0f}, {1e-4f, 10.0f, 1e-6f, 0.0f},
                          {1.0f, 1.0f, 1e-5f, 0.0f}, {1e-6f, 1.0f, 1e-5f, 30.0f}, {1.0f, 1.0f, 1e-5f, 30.0f}};
    for (const Case c : cases) {
        korvilan::Mesh tmpl = grid_fixtures::grid(24, 24);
        for (P3& v : tmpl.vertices) v = P3(c.at + 0.01f * v.x, 0.01f * v.y, 0.005f * std::sin(0.3f * v.x + 0.2f * v.y));
        const size_t n = tmpl.vertices.size();
        std::vector<P3> before(n);
        // The x offset changes sharply from one index to the next, so the springs have real work
        // to do; the constant y and z offsets put no tension on them.
        for (size_t i = 0; i < n; ++i) before[i] = tmpl.vertices[i] + P3(0.01f * std::sin(float(i)), 0.002f, -0.003f);
        std::vector<float> weights(n, c.light);
        // The 24 x 24 cells have 625 vertices, so a step of 97 makes seven of them heavy, from 0
        // to 582.
        for (size_t i = 0; i < n; i += 97) weights[i] = c.heavy;
        std::vector<P3> vertices = before;
        regularizeMesh(tmpl.vertices, vertices, weights, tmpl.faces, ALIGN_NONE, c.edgeWeight, 0.0f, 1e-4f);
        expectNear(vertices, denseRegularization(tmpl, before, weights, c.edgeWeight, 1e-4f), 1e-5);
    }
}

TEST(RegularizeMesh, AlignsAsAskedAndKeepsFixedVertices) {
    const korvilan::Mesh tmpl = bumpyGrid();
    const size_t n = tmpl.vertices.size();
    const PoseRT pose = makePose(0.3, 0.1, -0.2, 1, 2, 3);
    std::vector<P3> posed;
    applyTransform(tmpl.vertices, posed, 2.0f, pose);

    // Every weight negative: the reference itself, here the template posed onto the mesh.
    std::vector<P3> vertices = fitting_fixtures::deformAll(posed);
    // With every vertex fixed at offset 0 there is nothing to solve, and the output shows the
    // aligned reference alone.
    regularizeMesh(tmpl.vertices, vertices, std::vector<float>(n, -1.0f), tmpl.faces, ALIGN_TEMPLATE_TO_MESH, 0.00001f,
                   0.001f, 0.0001f);
    std::vector<P3> reference = tmpl.vertices;
    double scale = 0;
    PoseRT fitted;
    // The expected similarity is fitted here on the same point pairs, from the template to the
    // deformed mesh, and then applied to the template.
    computePoseAndScale(tmpl.vertices, fitting_fixtures::deformAll(posed), scale, fitted);
    applyTransform(reference, float(scale), fitted);
    EXPECT_LT(maxDistance(vertices, reference), 1e-5);

    // Aligning the mesh onto the template brings a posed copy back into the template's frame.
    vertices = posed;
    // The posed copy is an exact similarity of the template, so after alignment the offsets are
    // zero up to rounding and neither the weights nor the springs move anything.
    regularizeMesh(tmpl.vertices, vertices, std::vector<float>(n, 1.0f), tmpl.faces, ALIGN_MESH_TO_TEMPLATE, 0.00001f,
                   0.001f, 0.0001f);
    EXPECT_LT(maxDistance(vertices, tmpl.vertices), 1e-5);

    // NaN weights leave everything as it is.
    vertices = posed;
    regularizeMesh(tmpl.vertices, vertices, std::vector<float>(n, std::nanf("")), tmpl.faces, ALIGN_NONE, 0.00001f,
                   0.001f, 0.0001f);
    EXPECT_EQ(vertices, posed);

    // One weight for 30 vertices has to fail the size check.
    EXPECT_CHECK_FAILURE(regularizeMesh(tmpl.vertices, vertices, {1.0f}, tmpl.faces, ALIGN_NONE, 0, 0, 0),
                         "vertices.size() == verticesWeights.size()");
}

// A free vertex of weight 0 with no neighbours has no equation: it keeps a zero offset, so it
// lands on its reference position, instead of failing the factorisation.
TEST(RegularizeMesh, VertexWithoutEquationLandsOnItsReference) {
    const std::vector<P3> tmpl = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {3, 3, 3}};
    std::vector<P3> vertices = {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {4, 4, 4}};
    // The three face vertices share the offset (0, 0, 1), which leaves their springs slack, so
    // weight 1 keeps them at z = 1. Vertex 3 starts at (4, 4, 4) but ends at (3, 3, 3): weight 0
    // drops its own position, unlike a NaN weight, which would keep it.
    regularizeMesh(tmpl, vertices, {1, 1, 1, 0}, {{0, 1, 2}}, ALIGN_NONE, 0.00001f, 0.0f, 0.0001f);
    EXPECT_EQ(vertices[3], P3(3, 3, 3));
    EXPECT_LT(cv::norm(vertices[0] - P3(0, 0, 1)), 1e-6);
}

// A weight, position or target that is not finite spreads through the whole solve: it fails
// a check instead of returning NaN displacements.
TEST(SparseSolves, NonFiniteSolutionsFailACheck) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const korvilan::Mesh grid = bumpyGrid();
    const size_t n = grid.vertices.size();
    struct Case {
        const char* name;
        std::function<void()> run;
    };
    const Case cases[] = {
        {"two free vertices at one place, no least edge length",
         [] {
             const std::vector<P3> initial = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
             const std::vector<P3> moved = {{0, 0, 0.1f}, {1, 0, 0.1f}, {0, 1, 0.1f}};
             // Vertices 3 and 4 coincide and neither equals an initial point, so both are
             // unknowns. With a least edge length of 0 the spring between them divides by a
             // squared length of 0.
             std::vector<P3> vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 1, 0}};
             transferTransform(initial, moved, vertices, {{0, 1, 2}, {1, 3, 2}, {1, 4, 2}}, false, 0.00001f, 0.001f,
                               0.0f, 0.0f, 0.0f);
         }},
        {"a fixed vertex moved to NaN",
         [&] {
             // The starting point is finite, so vertex 0 is still recognised as fixed; the NaN
             // enters through its prescribed displacement.
             std::vector<P3> initial = {grid.vertices[0]}, moved = {P3(nan, 0, 0)};
             std::vector<P3> vertices = grid.vertices;
             transferTransform(initial, moved, vertices, grid.faces, false, 0.00001f, 0.001f, 0.0001f, 0.0f, 0.0f);
         }},
        {"a NaN vertex to regularise",
         [&] {
             std::vector<P3> vertices = grid.vertices;
             vertices[7].y = nan;
             regularizeMesh(grid.vertices, vertices, std::vector<float>(n, 1.0f), grid.faces, ALIGN_NONE, 0.00001f,
                            0.001f, 0.0001f);
         }},
        {"an infinite data weight",
         [&] {
             std::vector<P3> vertices = grid.vertices;
             std::vector<float> weights(n, 1.0f);
             // Infinity is >= 0, so the vertex counts as free and its weight goes into the system
             // instead of pinning it.
             weights[3] = std::numeric_limits<float>::infinity();
             regularizeMesh(grid.vertices, vertices, weights, grid.faces, ALIGN_NONE, 0.00001f, 0.001f, 0.0001f);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All the cases must fail on the same finiteness check of the solution, whichever input
        // was bad; the trace above tells which one did not.
        EXPECT_CHECK_FAILURE(c.run(), "allFinite()");
    }
}

TEST(YaTransferTransform, PinsWeightedVerticesAndReportsThePose) {
    const korvilan::Mesh mesh = bumpyGrid();
    const size_t n = mesh.vertices.size();
    const PoseRT pose = makePose(0.1, -0.2, 0.3, 0.5, 0, 0);
    std::vector<P3> posed;
    applyTransform(mesh.vertices, posed, 1.0f, pose);
    std::vector<float> weights(n, 0.0f);
    // Only these six vertices have a positive weight. The others keep weight 0, so their entries
    // in the targets do not pin them.
    for (size_t i : {0, 4, 9, 15, 22, 29}) weights[i] = 1.0f;
    for (bool rigid : {true, false}) {
        // Targets that are a rigid motion of the mesh: the fit finds it and every vertex follows.
        std::vector<P3> vertices = mesh.vertices;
        PoseRT reported;
        // The pose was applied with scale 1, so the same motion is the right answer for both
        // values of `rigid`.
        yaTransferTransform(vertices, mesh.faces, posed, weights, rigid, 0.000001f, 0.001f, 0.000001f, 1.0f, &reported);
        EXPECT_LT(cv::norm(reported.getRvec() - pose.getRvec()), 1e-5) << rigid;
        EXPECT_LT(cv::norm(reported.getTvec() - pose.getTvec()), 1e-5) << rigid;
        EXPECT_LT(maxDistance(vertices, posed), 1e-5) << rigid;
        // Deformed targets: the weighted vertices land on them exactly.
        const std::vector<P3> targets = fitting_fixtures::deformAll(posed);
        vertices = mesh.vertices;
        // The pose output is optional: a null pointer is passed when it is not wanted.
        yaTransferTransform(vertices, mesh.faces, targets, weights, rigid, 0.000001f, 0.001f, 0.000001f, 1.0f, nullptr);
        for (size_t i = 0; i < n; ++i) {
            if (weights[i] > 0) {
                // Exact equality, since a pinned vertex takes its target as given and not as a
                // solved value. The free vertices have no simple expected position here, so they
                // are only checked for being finite.
                EXPECT_EQ(vertices[i], targets[i]) << i;
            }
            EXPECT_TRUE(std::isfinite(vertices[i].x)) << i;
        }
    }
    std::vector<P3> vertices = mesh.vertices;
    EXPECT_CHECK_FAILURE(yaTransferTransform(vertices, mesh.faces, posed, {1.0f}, true, 0, 0, 0, 1, nullptr),
                         "vertices.size() == verticesWeights.size()");
}

TEST(TransferTransformHair, KeepsPointsOfAStillSurfaceAndRefusesAFlatOne) {
    const korvilan::Mesh sphere = fitting_fixtures::sphere(2, 0.1f);
    std::vector<P3> points = {{0.12f, 0.01f, 0.0f}, {0.0f, -0.105f, 0.02f}, {0.03f, 0.05f, 0.09f}};
    const std::vector<P3> before = points;
    // The surface is passed as both the start and the end state, so points lying a little outside
    // it must come back unchanged.
    transferTransform_hair(sphere.vertices, sphere.faces, sphere.vertices, points, 0.0f);
    EXPECT_LT(maxDistance(points, before), 1e-5);

    const korvilan::Mesh plane = grid_fixtures::grid(3, 3);
    std::vector<P3> above = {{1.5f, 1.5f, 0.5f}};
    // A flat surface makes the linear system singular; cv::solve then returns false, and the check
    // around it fires instead of letting a meaningless solution through.
    EXPECT_CHECK_FAILURE(transferTransform_hair(plane.vertices, plane.faces, plane.vertices, above, 0.0f),
                         "cv::solve(A, b, x)");
}

}  // namespace
