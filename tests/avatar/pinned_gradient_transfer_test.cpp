/*
 * Tests transferMeshDeformationBijection, which finds vertex positions from per-triangle gradients
 * while some vertices stay pinned. Most tests deform a template mesh by a known map, turn the
 * result into a right side with blendshape_test_meshes::rightSide, solve, and compare the
 * positions with the known ones. Where no exact answer exists, the reference is an independent
 * solver working on the matrices of buildPinnedGradientSystem. The last test feeds input that
 * leaves the positions undetermined or has mismatched sizes, and expects a failed check for each.
 */
#include "avatar/blendshapes/pinned_gradient_transfer.h"

#include "blendshape_test_meshes.h"
#include "support/matchers.h"

#include <Eigen/QR>
#include <gtest/gtest.h>

#ifdef PLENMOR_HAVE_CHOLMOD
#include "support/cholmod_view.h"
#endif

#include <cmath>
#include <functional>

namespace {

using blendshape_test_meshes::Points;
using blendshape_test_meshes::TemplateMesh;
using P3 = cv::Point3_<float>;

// Largest distance between points of equal index. The loop runs over `a`, so `b` must be at least
// as long; extra points in `b` are ignored, and an empty `a` gives 0.
double maxDifference(const Points& a, const Points& b) {
    double worst = 0;
    for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, cv::norm(cv::Point3d(a[i]) - cv::Point3d(b[i])));
    return worst;
}

Points solveOne(const TemplateMesh& mesh, const Eigen::MatrixXd& rightSide) {
    // An empty target is a request to compute it; a target that already holds points would be left
    // as it is.
    std::vector<Points> targets(1);
    transferMeshDeformationBijection(mesh.vertices, mesh.faces, mesh.pins, {rightSide}, targets);
    return targets[0];
}

// A sphere pinned on its great circle z = 0 (those vertices set exactly into the plane).
TemplateMesh pinnedOnPlane(int level) {
    const avatar_fixtures::SimpleMesh s = avatar_fixtures::sphere(level, 0.1f);
    TemplateMesh mesh{s.vertices, s.faces, {}};
    for (size_t v = 0; v < mesh.vertices.size(); ++v) {
        // Vertices on the great circle may miss z = 0 by rounding. Setting them to exactly 0 lets
        // maps that fix the plane return them unchanged, which the exact comparison of pins needs.
        if (std::abs(mesh.vertices[v].z) < 1e-6f) {
            mesh.vertices[v].z = 0.0f;
            mesh.pins.push_back(int(v));
        }
    }
    return mesh;
}

TEST(PinnedGradientTransfer, RecoversRestAndAffineImagesOfKnownGradients) {
    const TemplateMesh mesh = pinnedOnPlane(3);
    // Guards against a sphere whose circle was not found: with few or no pins the cases below
    // would not test what they claim.
    ASSERT_GE(mesh.pins.size(), 10u);
    struct Case {
        const char* name;
        std::function<P3(const P3&)> map;
        double tolerance;  // relative to the mesh size 0.1
    };
    // Every map leaves points with z = 0 where they are, so the pinned rest positions agree with
    // the image. A map that moved the plane would contradict the pins and could not be recovered.
    const Case cases[] = {
        {"rest", [](const P3& p) { return p; }, 1e-6},
        {"shear", [](const P3& p) { return P3(p.x + 0.4f * p.z, p.y - 0.25f * p.z, p.z); }, 1e-5},
        {"stretch along z", [](const P3& p) { return P3(p.x, p.y, 1.7f * p.z); }, 1e-5},
        {"both", [](const P3& p) { return P3(p.x + 0.3f * p.z, p.y, 0.6f * p.z); }, 1e-5},
    };
    for (const Case& c : cases) {
        Points image;
        for (const P3& p : mesh.vertices) image.push_back(c.map(p));
        const Points solved = solveOne(mesh, blendshape_test_meshes::rightSide(mesh, image));
        ASSERT_EQ(solved.size(), mesh.vertices.size()) << c.name;
        // The tolerance is scaled by the mesh size: 1e-5 becomes 1e-6 in mesh units.
        EXPECT_LE(maxDifference(solved, image), c.tolerance * 0.1) << c.name;
        // Pinned vertices are compared exactly, as they should be copied from the rest mesh and
        // not solved for.
        for (const int p : mesh.pins) EXPECT_EQ(solved[size_t(p)], mesh.vertices[size_t(p)]) << c.name;
    }
}

TEST(PinnedGradientTransfer, OneFactorisationServesIndependentTargetsAndKeepsFilledOnes) {
    const TemplateMesh mesh = blendshape_test_meshes::smallTemplate(2);
    const Points a = blendshape_fixtures::deformedVertices(mesh, 0), b = blendshape_fixtures::deformedVertices(mesh, 3);
    const Eigen::MatrixXd ra = blendshape_test_meshes::rightSide(mesh, a), rb = blendshape_test_meshes::rightSide(mesh, b);
    const Points filled(mesh.vertices.size(), P3(7, 8, 9));
    // The middle target is already filled, so its right side `ra` must be skipped without shifting
    // the pairing: target 2 still belongs to `rb`.
    std::vector<Points> targets = {{}, filled, {}};
    transferMeshDeformationBijection(mesh.vertices, mesh.faces, mesh.pins, {ra, ra, rb}, targets);
    EXPECT_EQ(targets[1], filled);
    // Exact equality with a separate solve shows that targets sharing a factorisation do not
    // influence each other.
    EXPECT_EQ(targets[0], solveOne(mesh, ra));
    EXPECT_EQ(targets[2], solveOne(mesh, rb));
    EXPECT_LE(maxDifference(targets[0], a), 1e-6);
    EXPECT_LE(maxDifference(targets[2], b), 1e-6);
}

TEST(PinnedGradientTransfer, AgreesWithDenseQrOfTheOverdeterminedSystem) {
    const TemplateMesh mesh = blendshape_test_meshes::smallTemplate(2);
    const Points deformed = blendshape_fixtures::deformedVertices(mesh, 5);
    Eigen::MatrixXd r = blendshape_test_meshes::rightSide(mesh, deformed);
    // Random gives values in [-1, 1], so each entry moves by at most 0.05. The noise leaves
    // gradients that no set of positions reproduces, and both solvers must then find the same best
    // fit.
    r += Eigen::MatrixXd::Random(r.rows(), r.cols()) * 0.05;  // no exact solution: a real least-squares fit
    const auto system = blendshapes_detail::buildPinnedGradientSystem(mesh.vertices, mesh.faces, mesh.pins);
    const Eigen::MatrixXd dense = Eigen::MatrixXd(system.a);
    // The QR works on the system itself and never forms the normal matrix, which makes it an
    // independent reference. The correction is subtracted first because pinned vertices have no
    // column of their own.
    const Eigen::MatrixXd x = dense.colPivHouseholderQr().solve(r - system.correction);
    const Points solved = solveOne(mesh, r);
    double worst = 0;
    for (size_t v = 0; v < solved.size(); ++v) {
        // `column` maps a vertex to its unknown, which is a row of `x`; a negative value means the
        // vertex is not solved for and has nothing to compare.
        const int c = system.column[v];
        if (c < 0) continue;
        worst = std::max(worst, cv::norm(cv::Point3d(solved[v]) - cv::Point3d(x(c, 0), x(c, 1), x(c, 2))));
    }
    EXPECT_LE(worst, 1e-6);
}

#ifdef PLENMOR_HAVE_CHOLMOD
TEST(PinnedGradientTransfer, AgreesWithCholmodOnTheSameNormalMatrix) {
    const TemplateMesh& mesh = blendshape_fixtures::headSizedTemplate();
    const Points deformed = blendshape_fixtures::deformedVertices(mesh, 7);
    const Eigen::MatrixXd r = blendshape_test_meshes::rightSide(mesh, deformed);
    const auto system = blendshapes_detail::buildPinnedGradientSystem(mesh.vertices, mesh.faces, mesh.pins);
    const Eigen::SparseMatrix<double> normal = system.normalMatrix();
    // Right side of the normal equations: the transposed matrix times the corrected gradients. It
    // is not const because CHOLMOD's dense header below takes a plain pointer to its data.
    Eigen::MatrixXd rhs = Eigen::SparseMatrix<double>(system.a.transpose()) * (r - system.correction);

    cholmod_common common;
    cholmod_start(&common);
    common.supernodal = CHOLMOD_SIMPLICIAL;  // no BLAS threads: a quick, independent LDL^T
    cholmod_sparse view = testing_support::cholmodView(normal, 1);
    // This header only borrows the memory of `rhs`, which must stay alive and unresized until the
    // solve is done. `d` is the distance between columns, here the row count, as Eigen stores them
    // one after another.
    cholmod_dense b{};
    b.nrow = size_t(rhs.rows());
    b.ncol = 3;
    b.nzmax = b.d = size_t(rhs.rows());
    b.x = rhs.data();
    b.xtype = CHOLMOD_REAL;
    b.dtype = CHOLMOD_DOUBLE;
    // The order is set by the library: analyse the pattern, factorise the values, then solve.
    cholmod_factor* factor = cholmod_analyze(&view, &common);
    ASSERT_TRUE(cholmod_factorize(&view, factor, &common));
    cholmod_dense* x = cholmod_solve(CHOLMOD_A, factor, &b, &common);
    ASSERT_NE(x, nullptr);
    const double* xs = static_cast<const double*>(x->x);

    const Points solved = solveOne(mesh, r);
    double worst = 0;
    for (size_t v = 0; v < solved.size(); ++v) {
        const int c = system.column[v];
        if (c < 0) continue;
        const size_t n = size_t(rhs.rows());
        // The solution is stored column by column, so x, y and z of unknown c lie n apart: with n
        // = 100 and c = 7 they are at 7, 107 and 207.
        const cv::Point3d reference(xs[size_t(c)], xs[n + size_t(c)], xs[2 * n + size_t(c)]);
        worst = std::max(worst, cv::norm(cv::Point3d(solved[v]) - reference));
    }
    // Results are released before cholmod_finish, which closes the `common` they were allocated
    // with. `xs` points into `x` and must not be read after this.
    cholmod_free_dense(&x, &common);
    cholmod_free_factor(&factor, &common);
    cholmod_finish(&common);
    // Float results of a head-sized mesh: one rounding step is below 1e-8.
    EXPECT_LE(worst, 1e-8);
}
#endif

TEST(PinnedGradientTransfer, VertexInNoTriangleKeepsItsRestPosition) {
    TemplateMesh mesh = blendshape_test_meshes::smallTemplate(2);
    const Points deformed = blendshape_fixtures::deformedVertices(mesh, 1);
    const Eigen::MatrixXd r = blendshape_test_meshes::rightSide(mesh, deformed);
    // The vertex is added after the right side was built. That still fits, because the rows follow
    // the faces and no face is added.
    mesh.vertices.push_back(P3(1, 2, 3));
    const Points solved = solveOne(mesh, r);
    ASSERT_EQ(solved.size(), mesh.vertices.size());
    EXPECT_EQ(solved.back(), P3(1, 2, 3));
    // `deformed` goes first because it is one point shorter than `solved`.
    EXPECT_LE(maxDifference(deformed, solved), 1e-6);
}

// With every vertex pinned there is no unknown left. The right side describes a deformed mesh and
// must have no influence.
TEST(PinnedGradientTransfer, EveryVertexPinnedKeepsTheRestPositions) {
    TemplateMesh mesh = blendshape_test_meshes::smallTemplate(2);
    const Points deformed = blendshape_fixtures::deformedVertices(mesh, 1);
    mesh.pins.clear();
    for (size_t v = 0; v < mesh.vertices.size(); ++v) mesh.pins.push_back(int(v));
    EXPECT_EQ(solveOne(mesh, blendshape_test_meshes::rightSide(mesh, deformed)), mesh.vertices);
}

TEST(PinnedGradientTransfer, RefusesInputThatLeavesThePositionsUndetermined) {
    const TemplateMesh base = blendshape_test_meshes::smallTemplate(2);
    const size_t n = base.vertices.size();
    const Eigen::MatrixXd rest = blendshape_test_meshes::rightSide(base, base.vertices);
    struct Case {
        const char* name;
        // `change` may alter the mesh, the right sides and the targets of an otherwise valid call
        // with one rest right side and one empty target.
        std::function<void(TemplateMesh&, std::vector<Eigen::MatrixXd>&, std::vector<Points>&)> change;
        const char* message;
    };
    // Sizes are kept consistent wherever a case is about something else, so the intended check is
    // the one that fails. A repeated pin is caught by counting: with 100 vertices and 10 pins,
    // listing one twice leaves 90 free vertices where 100 - 11 = 89 are expected. The variant with
    // its target filled shows that the pins are checked even when nothing has to be solved.
    const Case cases[] = {
        {"no pins", [](TemplateMesh& m, auto&, auto&) { m.pins.clear(); }, "Check failed: !pinnedVertexIndices.empty() "},
        {"no faces", [](TemplateMesh& m, auto&, auto&) { m.faces.clear(); }, "Check failed: !faces.empty() "},
        {"no right sides", [](TemplateMesh&, auto& r, auto& t) { r.clear(), t.clear(); },
         "Check failed: !preprocessedRightSides.empty() "},
        {"targets and right sides differ", [](TemplateMesh&, auto&, auto& t) { t.emplace_back(); },
         "targetVertices.size() == preprocessedRightSides.size()"},
        {"pin twice", [](TemplateMesh& m, auto&, auto&) { m.pins.push_back(m.pins[0]); },
         "nonFixedVertexIndex == verticesNum - pinnedVertexIndices.size()"},
        {"pin twice, every target filled",
         [](TemplateMesh& m, auto&, auto& t) { t[0] = m.vertices, m.pins.push_back(m.pins[0]); },
         "nonFixedVertexIndex == verticesNum - pinnedVertexIndices.size()"},
        {"pin past the vertices", [n](TemplateMesh& m, auto&, auto&) { m.pins.push_back(int(n)); }, "pinned vertex"},
        {"negative pin", [](TemplateMesh& m, auto&, auto&) { m.pins.push_back(-1); }, "pinned vertex"},
        {"corner past the vertices", [n](TemplateMesh& m, auto&, auto&) { m.faces[3][1] = n + 5; }, "names vertex"},
        {"zero-area triangle", [](TemplateMesh& m, auto&, auto&) { m.vertices[m.faces[10][2]] = m.vertices[m.faces[10][0]]; },
         "has zero area"},
        {"part without a pin",
         [n](TemplateMesh& m, auto& r, auto&) {
             // Adds a separate triangle on three new vertices, none of them pinned. Its shape is
             // sound, but nothing ties down where it lies.
             m.vertices.insert(m.vertices.end(), {P3(1, 0, 0), P3(1, 1, 0), P3(1, 0, 1)});
             m.faces.push_back({n, n + 1, n + 2});
             // Each face owns three rows, so the right side grows along with the mesh.
             // conservativeResize keeps the old rows but leaves the new ones uninitialised, hence
             // the identity written into them next.
             r[0].conservativeResize(r[0].rows() + 3, 3);
             r[0].bottomRows(3) = Eigen::MatrixXd::Identity(3, 3);
         },
         "connected parts without a pinned vertex"},
        {"right side of another size", [](TemplateMesh&, auto& r, auto&) { r[0].conservativeResize(r[0].rows() - 3, 3); },
         "CorrectionMat.rows() == B.rows()"},
        {"right side of four columns", [](TemplateMesh&, auto& r, auto&) { r[0].conservativeResize(r[0].rows(), 4); },
         "CorrectionMat.cols() == B.cols()"},
        {"filled target of another size", [](TemplateMesh&, auto& r, auto& t) { r.push_back(r[0]), t.push_back(Points(3)); },
         "targetVertices[blendshapeIndex].size() == verticesNum"},
        {"non-finite right side", [](TemplateMesh&, auto& r, auto&) { r[0](5, 1) = std::nan(""); }, "allFinite()"},
    };
    for (const Case& c : cases) {
        // Each case works on its own copies, so a change cannot leak into the next one.
        TemplateMesh mesh = base;
        std::vector<Eigen::MatrixXd> rightSides = {rest};
        std::vector<Points> targets(1);
        c.change(mesh, rightSides, targets);
        SCOPED_TRACE(c.name);
        EXPECT_CHECK_FAILURE(transferMeshDeformationBijection(mesh.vertices, mesh.faces, mesh.pins, rightSides, targets),
                             c.message);
    }
}

}  // namespace
