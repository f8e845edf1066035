/*
 * Tests the path from a head's motion to the motion of another mesh. extractTransform turns
 * initial and target head vertices into a field of 4x3 displacement coefficients per vertex;
 * transferTransformPrepareData stores, for a mesh at rest, each vertex's anchor on the head and
 * its neighbours; transferTransform combines the two and moves the mesh in place. The solvers are
 * checked against a known affine map and against dense Eigen solves of the same equations, the
 * stored records by reading them back or by breaking them one field at a time. applyTransforms,
 * which takes one flat matrix per coordinate, is tested apart.
 */
#include "fitting/alignment/vertex_neighborhoods.h"
#include "fitting/deformation_data/deformation_data.h"
#include "fitting/deformation_data/transform_field.h"

#include "core/grid_fixtures.h"
#include "fitting_fixtures.h"
#include "support/log_capture.h"
#include "support/matchers.h"
#include "support/temp_dir.h"

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

namespace {

using fitting_fixtures::Faces;
using fitting_fixtures::P3;

// Has two roles here: in a target it removes that vertex's data term, in a weight it marks the
// vertex as fixed to its anchor's transform.
const float kNan = std::numeric_limits<float>::quiet_NaN();

// Gives the integers as raw bytes in the machine's own order, the form the reader takes. The
// explicit length matters, because the zero bytes inside small integers would otherwise end the
// string.
std::string words(const std::vector<int32_t>& values) {
    return std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(int32_t));
}

// A fixed affine map p -> A p + t that is no similarity.
P3 affine(const P3& p) {
    return P3(1.05f * p.x + 0.02f * p.y - 0.03f * p.z + 0.01f, 0.01f * p.x + 0.97f * p.y + 0.04f * p.z - 0.02f,
              -0.02f * p.x + 0.03f * p.y + 1.1f * p.z + 0.005f);
}

// A head moved by one affine map gives that map at every vertex (the springs vanish on a
// constant field), and any mesh prepared against the head then moves by the map too. The floor
// of 1e-6 on every coefficient biases the linear part by about floor / smoothness along the
// field's one soft direction (its change at a vertex undone by the translation), so a point d
// from its anchor is off by that bias times d: within 1e-5 for a mesh 2 mm off the head at the
// pipeline's smoothness 1e-4, and for one 2 cm off at 1e-2.
TEST(PrecomputedDeformation, GlobalAffineMapReachesEveryVertexAndEveryMesh) {
    const korvilan::Mesh head = fitting_fixtures::sphere(3, 0.1f);
    std::vector<P3> moved;
    for (const P3& v : head.vertices) moved.push_back(affine(v));
    // T[k][c]: the displacement's linear part (A - I) transposed, then the translation.
    const float expected[4][3] = {{0.05f, 0.01f, -0.02f}, {0.02f, -0.03f, 0.03f}, {-0.03f, 0.04f, 0.1f},
                                  {0.01f, -0.02f, 0.005f}};
    struct Setting {
        float smoothness, fieldTolerance, hairRadius;
    };
    // A hundred times the smoothness means a hundredth of the bias, so the second setting has the
    // tighter field tolerance and still allows a mesh ten times farther from the head.
    for (const Setting& setting : {Setting{0.0001f, 1.5e-3f, 0.102f}, Setting{0.01f, 3e-5f, 0.12f}}) {
        cv::Mat field;
        extractTransform(head.vertices, head.faces, moved, field, 0.001f, setting.smoothness, -2);
        ASSERT_EQ(field.rows, int(4 * head.vertices.size()));
        ASSERT_EQ(field.type(), CV_32FC3);
        double worst = 0;
        for (size_t i = 0; i < head.vertices.size(); ++i) {
            for (int k = 0; k < 4; ++k) {
                // Vertex i owns rows 4i to 4i + 3, one for each of x, y, z and the constant 1; the
                // channels are the displacement's coordinates. So row 4i + 1, channel 0 is what y
                // adds to the x displacement: 0.02.
                const cv::Vec3f t = field.at<cv::Vec3f>(int(4 * i) + k);
                for (int c = 0; c < 3; ++c) worst = std::max(worst, double(std::abs(t[c] - expected[k][c])));
            }
        }
        EXPECT_LT(worst, setting.fieldTolerance) << setting.smoothness;

        korvilan::Mesh hair = fitting_fixtures::sphere(2, setting.hairRadius);
        for (P3& v : hair.vertices) v = P3(v.x + 0.001f, v.y + 0.002f, v.z);
        testing_support::TempDir dir;
        const std::string data = dir.file("data.bin");
        // Anchors and neighbours come from the rest shapes; the field made from the moved head
        // enters only at the transfer.
        transferTransformPrepareData(head.vertices, hair.vertices, hair.faces, data);
        struct Case {
            const char* name;
            std::vector<float> weights;  // cycled over the vertices
        };
        // In the mixed case vertex 0 has weight 1, vertex 1 is fixed, vertex 2 has weight 0 and
        // follows its springs alone, vertex 3 has weight 30, and vertex 4 starts over. As all
        // anchors carry nearly the same transform, no choice of weights may change the result.
        const Case cases[] = {{"free", {1.0f}}, {"fixed", {kNan}}, {"mixed", {1.0f, kNan, 0.0f, 30.0f}}};
        for (const Case& c : cases) {
            std::vector<P3> vertices = hair.vertices;
            std::vector<float> weights;
            for (size_t i = 0; i < vertices.size(); ++i) weights.push_back(c.weights[i % c.weights.size()]);
            // Starts with the wrong size, so the size check below shows that the transfer resizes
            // it.
            std::vector<cv::Mat> transforms(2);
            transferTransform(data, field, vertices, weights, &transforms);
            ASSERT_EQ(transforms.size(), vertices.size()) << c.name;
            double off = 0;
            for (size_t i = 0; i < vertices.size(); ++i) {
                off = std::max(off, cv::norm(vertices[i] - affine(hair.vertices[i])));
                ASSERT_EQ(transforms[i].size(), cv::Size(4, 3));
                // The matrix has 3 rows and 4 columns, but its twelve floats run as T[k][c] at 3k
                // + c. Index 10 is thus the y translation, which at<float>(3, 1) could not reach.
                EXPECT_NEAR(transforms[i].ptr<float>()[3 * 3 + 1], -0.02f, setting.fieldTolerance);  // T[3][1]
            }
            EXPECT_LT(off, 1e-5) << c.name << " " << setting.smoothness;
        }
    }
}

// The field is the minimiser of its energy: a dense double-precision solve of the same normal
// equations, for each distance power, with a target of NaN and a vertex in no face.
TEST(PrecomputedDeformation, ExtractTransformMatchesTheDenseMinimiserForEachPower) {
    const korvilan::Mesh head = fitting_fixtures::sphere(1, 0.1f);
    std::vector<P3> initial = head.vertices;
    initial.push_back(P3(0.5f, 0.5f, 0.5f));  // in no face, no neighbour
    std::vector<P3> target = fitting_fixtures::deformAll(initial);
    // One target lacks y and the other x: a single missing coordinate must drop the whole data
    // term of its vertex, for all three displacement coordinates.
    target[7].y = kNan;
    target.back().x = kNan;
    const size_t n = initial.size();
    std::vector<std::vector<size_t>> nb;
    // Uses the same distance, 0.001, as the extractTransform call below; with another one the two
    // systems could have different springs.
    computeVerticesNeighborhoods(initial, head.faces, nb, 0.001f);
    for (const int power : {-2, -1, 0, 3}) {
        const float s = 0.01f;
        cv::Mat field;
        extractTransform(initial, head.faces, target, field, 0.001f, s, power);
        Eigen::MatrixXd A = Eigen::MatrixXd::Zero(Eigen::Index(4 * n), Eigen::Index(4 * n));
        Eigen::MatrixXd b = Eigen::MatrixXd::Zero(Eigen::Index(4 * n), 3);
        for (size_t i = 0; i < n; ++i) {
            const Eigen::Vector4d h(initial[i].x, initial[i].y, initial[i].z, 1.0);
            const Eigen::Index r = Eigen::Index(4 * i);
            // This floor keeps the matrix positive definite even where a vertex has neither a
            // target nor a neighbour.
            A.block(r, r, 4, 4) += 1e-6 * Eigen::Matrix4d::Identity();
            if (!std::isnan(target[i].x) && !std::isnan(target[i].y)) {
                const P3 e = target[i] - initial[i];
                // h * h^T has rank one, so a vertex's own target settles one of its four
                // directions; the springs to its neighbours, and last the floor, settle the
                // others.
                A.block(r, r, 4, 4) += 1e6 * h * h.transpose();
                b.block(r, 0, 4, 3) += 1e6 * h * Eigen::RowVector3d(e.x, e.y, e.z);
            }
            for (const size_t j : nb[i]) {
                // The distance is rounded to float before the power is taken, and is held at 1e-4
                // or more so that coinciding vertices give a finite weight: at power -2 the
                // largest is 0.01 * 1e8 = 1e6.
                const double d = std::max(double(float(cv::norm(initial[i] - initial[j]))), 1e-4);
                const double w = s * std::pow(d, power);
                A.block(r, r, 4, 4) += w * Eigen::Matrix4d::Identity();
                // The mirrored block is added when the loop reaches j, so the neighbour lists must
                // be mutual: ldlt() reads just one triangle and takes the matrix to be symmetric.
                A.block(r, Eigen::Index(4 * j), 4, 4) -= w * Eigen::Matrix4d::Identity();
            }
        }
        const Eigen::MatrixXd x = A.ldlt().solve(b);
        double worst = 0, scale = x.cwiseAbs().maxCoeff();
        for (size_t row = 0; row < 4 * n; ++row) {
            const cv::Vec3f t = field.at<cv::Vec3f>(int(row));
            for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(t[c] - x(Eigen::Index(row), c)));
        }
        EXPECT_LT(worst, 1e-5 * scale) << "power " << power;
        // The lone vertex has only the floor on its diagonal and a zero right-hand side, so its
        // four rows must be exactly zero, not merely small.
        for (int k = 0; k < 4; ++k) EXPECT_EQ(field.at<cv::Vec3f>(int(4 * n - 4) + k), cv::Vec3f(0, 0, 0)) << power;
    }
}

// The stream form solves mu (Q_u - T_a(u)) + sum sigma (Q_u - Q_j) = 0 over the free vertices,
// fixed neighbours held at their anchors' transforms: checked against a dense solve of the
// twelve coefficients. A free part that nothing holds keeps its place.
TEST(PrecomputedDeformation, StreamTransferMatchesTheDenseMinimiser) {
    korvilan::Mesh mesh = grid_fixtures::grid(3, 4);
    // The x * y term makes edges of unequal length, so the springs get different strengths.
    for (P3& v : mesh.vertices) v = P3(0.01f * v.x, 0.01f * v.y, 0.002f * v.x * v.y);
    const size_t gridCount = mesh.vertices.size();
    mesh.vertices.push_back(P3(0.2f, 0, 0));  // a loose edge of weight-0 vertices
    mesh.vertices.push_back(P3(0.21f, 0, 0));
    // Repeating an index makes a triangle that is only an edge, joined to nothing in the grid.
    mesh.faces.push_back({gridCount, gridCount + 1, gridCount + 1});
    std::vector<std::vector<size_t>> nb;
    computeVerticesNeighborhoods(mesh.vertices, mesh.faces, nb, 0.0f);
    // Drops each vertex from its own list, since the reader rejects a vertex that names itself as
    // neighbour. The pointer difference is the list's index, that is, its vertex.
    for (auto& list : nb) list.erase(std::remove(list.begin(), list.end(), &list - nb.data()), list.end());
    const size_t m = mesh.vertices.size(), headCount = 5;
    cv::Mat field(int(4 * headCount), 1, CV_32FC3);
    cv::RNG rng(7);
    rng.fill(field, cv::RNG::UNIFORM, -0.05, 0.05);
    std::vector<float> weights = {1, 0, kNan, 5, 0, 0.5f, kNan, 1, 0, 2, 0, 1};
    weights.resize(gridCount, 1.0f);
    weights.push_back(0);
    weights.push_back(0);
    // The layout is the vertex count, then for each vertex its anchor, its number of neighbours
    // and their indices. A vertex with anchor 3 and neighbours 4 and 9 adds 3, 2, 4, 9.
    std::vector<int32_t> stream = {int32_t(m)};
    std::vector<size_t> anchor(m);
    for (size_t j = 0; j < m; ++j) {
        // Gives 0, 3, 1, 4, 2, 0 and so on, so consecutive vertices follow different head vertices
        // and the springs have differences to even out.
        anchor[j] = (j * 3) % headCount;
        stream.push_back(int32_t(anchor[j]));
        stream.push_back(int32_t(nb[j].size()));
        for (const size_t k : nb[j]) stream.push_back(int32_t(k));
    }
    const float* t = field.ptr<float>();
    // Numbers the free vertices without gaps and leaves -1 for fixed ones. With NaN at vertex 2,
    // vertices 0, 1 and 3 become unknowns 0, 1 and 2.
    std::vector<Eigen::Index> compact(m, -1);
    Eigen::Index freeCount = 0;
    for (size_t j = 0; j < m; ++j) {
        if (!std::isnan(weights[j])) compact[j] = freeCount++;
    }
    // The twelve coefficients of a transform do not mix, so one matrix serves twelve right-hand
    // sides.
    Eigen::MatrixXd A = Eigen::MatrixXd::Zero(freeCount, freeCount), b = Eigen::MatrixXd::Zero(freeCount, 12);
    for (size_t u = 0; u < m; ++u) {
        const Eigen::Index x = compact[u];
        if (x < 0) continue;
        A(x, x) += weights[u];
        for (int r = 0; r < 12; ++r) b(x, r) += weights[u] * t[12 * anchor[u] + r];
        for (const size_t j : nb[u]) {
            const double d = std::max(double(float(cv::norm(mesh.vertices[u] - mesh.vertices[j]))), 1e-4);
            // For neighbours 0.01 apart this is 1e-5 / 1e-4 = 0.1, a tenth of the pull of an
            // anchor with weight 1.
            const double sigma = 1e-5 / (d * d);
            A(x, x) += sigma;
            if (compact[j] >= 0) {
                A(x, compact[j]) -= sigma;
            } else {
                // A fixed neighbour's transform is known, so its term moves to the right-hand
                // side, while its sigma stays on the diagonal.
                for (int r = 0; r < 12; ++r) b(x, r) += sigma * t[12 * anchor[j] + r];
            }
        }
    }
    // The loose edge is singular; the reference holds it at zero as the solver does.
    for (const size_t j : {gridCount, gridCount + 1}) {
        // The edge's own block is [s, -s; -s, s], which any common value solves. Row and column
        // are both cleared so that the matrix stays symmetric, and the 1 with a zero right-hand
        // side then gives a zero displacement.
        const Eigen::Index x = compact[j];
        A.row(x).setZero();
        A.col(x).setZero();
        A(x, x) = 1;
        b.row(x).setZero();
    }
    const Eigen::MatrixXd q = A.ldlt().solve(b);

    std::istringstream in(words(stream));
    std::vector<P3> vertices = mesh.vertices;
    std::vector<cv::Mat> transforms;
    // Must exist before the transfer, which logs the warning while it solves.
    testing_support::LogCapture log;
    transferTransform(in, field, vertices, weights, &transforms);
    const std::string held = "2 of " + std::to_string(freeCount) + " unknowns lie in parts that nothing anchors";
    EXPECT_TRUE(log.contains(held, google::GLOG_WARNING)) << log.text();
    ASSERT_EQ(transforms.size(), m);
    for (size_t j = 0; j < m; ++j) {
        const float* got = transforms[j].ptr<float>();
        for (int r = 0; r < 12; ++r) {
            // A fixed vertex is no unknown: it takes its anchor's twelve numbers as they are.
            const double want = compact[j] >= 0 ? q(compact[j], r) : t[12 * anchor[j] + r];
            EXPECT_NEAR(got[r], want, 1e-5) << j << " " << r;
        }
        const P3& p = mesh.vertices[j];
        const float h[4] = {p.x, p.y, p.z, 1};
        P3 delta(0, 0, 0);
        // The coefficients give a displacement, not a position, so the vertex itself is added to
        // the sum afterwards.
        for (int k = 0; k < 4; ++k) delta += P3(got[3 * k], got[3 * k + 1], got[3 * k + 2]) * h[k];
        EXPECT_LT(cv::norm(vertices[j] - (p + delta)), 1e-7) << j;
    }
    // Exact equality holds because a zero transform adds nothing to the vertex.
    EXPECT_EQ(vertices[gridCount], mesh.vertices[gridCount]);
}

// Broken data fails with a clear check before anything moves; a huge count in a short stream
// reads only what is there.
TEST(PrecomputedDeformation, BrokenDataFailsBeforeAnythingMoves) {
    struct Case {
        const char* name;
        std::vector<int32_t> data;
        const char* message;
    };
    const int32_t huge = std::numeric_limits<int32_t>::max();
    const Case cases[] = {
        {"empty", {}, "no vertex count"},
        {"count differs", {3}, "verticesCount == value"},
        {"negative count", {-2}, "verticesCount == value"},
        {"anchor past the head", {2, 0, 0, 4, 0}, "follows head vertex 4 of 4"},
        {"negative anchor", {2, -1, 0, 0, 0}, "follows head vertex -1"},
        {"negative neighbour count", {2, 0, -1, 0, 0}, "has -1 neighbours"},
        {"neighbour past the mesh", {2, 0, 1, 2, 0, 0}, "lists neighbour 2 of 2"},
        {"negative neighbour", {2, 0, 1, -5, 0, 0}, "lists neighbour -5"},
        {"ends inside a record", {2, 0, 0, 1}, "ends inside the record of vertex 1"},
        {"ends inside neighbours", {2, 0, 2, 1}, "ends inside the neighbours of vertex 0"},
        {"huge neighbour count", {2, 0, huge, 1, 1, 1}, "ends inside the neighbours of vertex 0"},
        {"itself a neighbour", {2, 0, 1, 0, 1, 0}, "vertexIndex != neighborIndex"},
    };
    // Sixteen rows make four head vertices, so anchors 0 to 3 are valid and 4 is the first one
    // past the end.
    cv::Mat field(16, 1, CV_32FC3, cv::Scalar::all(0.5));
    for (const Case& c : cases) {
        // Two vertices, so data that is to get past the count check must start with 2. In several
        // cases the record of vertex 0 is good and that of vertex 1 is not; vertex 0's record must
        // not have moved anything by then.
        std::vector<P3> vertices = {{0, 0, 0}, {1, 0, 0}};
        std::istringstream in(words(c.data));
        std::vector<cv::Mat> transforms(1);
        EXPECT_CHECK_FAILURE(transferTransform(in, field, vertices, {1.0f, 1.0f}, &transforms), c.message);
        EXPECT_EQ(vertices[1], P3(1, 0, 0)) << c.name;
        EXPECT_EQ(transforms.size(), 1u) << c.name;
    }
    std::vector<P3> vertices(2);
    // This data is valid, so the failures below can come only from the other arguments.
    std::istringstream in(words({2, 0, 0, 0, 0}));
    EXPECT_CHECK_FAILURE(transferTransform(in, field, vertices, {1.0f}, nullptr), "vertices.size() == matchWeights.size()");
    EXPECT_CHECK_FAILURE(transferTransform(in, cv::Mat(5, 1, CV_32FC3), vertices, {1.0f, 1.0f}, nullptr),
                         "four rows per head vertex");
    // Holds the twelve floats of one head vertex, but as three columns instead of three channels,
    // and is refused.
    EXPECT_CHECK_FAILURE(transferTransform(in, cv::Mat(4, 3, CV_32F), vertices, {1.0f, 1.0f}, nullptr),
                         "four rows per head vertex");
    EXPECT_CHECK_FAILURE(transferTransform("/nonexistent/data.bin", field, vertices, {1.0f, 1.0f}, nullptr),
                         "preprocessedDataStream.is_open() /nonexistent/data.bin");
    // No vertices: the single count 0 is the whole data.
    std::vector<P3> none;
    std::istringstream zero(words({0}));
    std::vector<cv::Mat> transforms(3);
    transferTransform(zero, field, none, {}, &transforms);
    EXPECT_TRUE(transforms.empty());
}

// The writer's records: the nearest template vertex (ties keep the lower index) and the
// neighbourhoods of weld distance 0.005, read back by the reader.
TEST(PrecomputedDeformation, PreparedDataHoldsNearestAnchorsAndNeighbourhoods) {
    const korvilan::Mesh mesh = fitting_fixtures::sphere(1, 0.01f);
    // Entries 0 and 2 coincide to force a tie, and entry 3 is too far away to be nearest to any
    // vertex.
    const std::vector<P3> head = {{0, 0, 0.02f}, {0, 0, -0.02f}, {0, 0, 0.02f}, {5, 5, 5}};
    testing_support::TempDir dir;
    const std::string path = dir.file("data.bin");
    // The writer must replace an existing file: with records appended, the old text would be read
    // as the vertex count.
    dir.write("data.bin", "stale content that is longer than nothing");
    transferTransformPrepareData(head, mesh.vertices, mesh.faces, path);
    std::istringstream in(testing_support::TempDir::read(path));
    fitting_detail::DeformationData data;
    fitting_detail::readDeformationData(in, mesh.vertices.size(), head.size(), data);
    // The reader must use up the records exactly, with no bytes left over.
    EXPECT_EQ(in.peek(), EOF);
    std::vector<std::vector<size_t>> nb;
    computeVerticesNeighborhoods(mesh.vertices, mesh.faces, nb, 0.005f);
    for (size_t j = 0; j < mesh.vertices.size(); ++j) {
        // A vertex with z = 0 is equally far from entries 0 and 1, and again the lower index wins.
        EXPECT_EQ(data.anchors[j], mesh.vertices[j].z < 0 ? 1 : 0) << j;  // never the tied 2
        // The neighbours of all vertices lie in one array; those of j run from offsets[j] up to,
        // but not including, offsets[j + 1].
        const std::vector<size_t> listed(data.neighbours.begin() + std::ptrdiff_t(data.offsets[j]),
                                         data.neighbours.begin() + std::ptrdiff_t(data.offsets[j + 1]));
        EXPECT_EQ(listed, nb[j]) << j;
    }
    EXPECT_CHECK_FAILURE(transferTransformPrepareData({}, mesh.vertices, mesh.faces, path), "No template vertices");
    EXPECT_CHECK_FAILURE(transferTransformPrepareData(head, mesh.vertices, mesh.faces, dir.path()),
                         "stream.is_open() " + dir.path());
}

// Each matrix serves one coordinate and holds four numbers per vertex, whose product with (x, y,
// z, 1) is added to that coordinate. They are read in memory order, so the 2 x 4 and the 8 x 1
// matrix are equally good.
TEST(PrecomputedDeformation, ApplyTransformsReadsFlatMatricesPerCoordinate) {
    const std::vector<P3> vertices = {{1, 2, 3}, {-1, 0, 2}};
    const cv::Mat mx = (cv::Mat_<float>(2, 4) << 0.1f, 0, 0, 1, 0, 0.5f, 0, 0);
    const cv::Mat my = (cv::Mat_<float>(8, 1) << 0, 0, 0, 0, 1, 1, 1, 1);
    std::vector<P3> result;
    applyTransforms(vertices, {mx, my}, result);
    ASSERT_EQ(result.size(), 2u);
    EXPECT_EQ(result[0], P3(1 + 0.1f + 1, 2, 3));
    // The second matrix adds -1 + 0 + 2 + 1 = 2 to y, computed from the original vertex, while 0.5
    // * y = 0 leaves x at -1.
    EXPECT_EQ(result[1], P3(-1, 0 + (-1 + 0 + 2 + 1), 2));  // no third matrix: z stays

    struct Case {
        const char* name;
        std::vector<cv::Mat> transforms;
        const char* message;
    };
    const Case cases[] = {
        {"four matrices", {mx, mx, mx, mx}, "At most three"},
        {"too short", {cv::Mat(7, 1, CV_32F, cv::Scalar(0))}, "at least 4 x 2"},
        {"double", {cv::Mat(8, 1, CV_64F, cv::Scalar(0))}, "single-channel CV_32F"},
        {"three channels", {cv::Mat(8, 1, CV_32FC3, cv::Scalar(0))}, "single-channel CV_32F"},
        {"not continuous", {cv::Mat(8, 2, CV_32F, cv::Scalar(0)).col(0)}, "continuous"},
        {"empty", {cv::Mat()}, "continuous"},
    };
    for (const Case& c : cases) {
        // One entry for two vertices: a refused call must not even have resized the output.
        std::vector<P3> out = {{7, 7, 7}};
        EXPECT_CHECK_FAILURE(applyTransforms(vertices, c.transforms, out), c.message);
        EXPECT_EQ(out.size(), 1u) << c.name;
    }
}

}  // namespace
