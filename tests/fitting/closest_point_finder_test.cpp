#include "fitting/closest_point/closest_point_finder.h"

#include "fitting_fixtures.h"
#include "foundation/task_manager.h"
#include "support/cv_assert.h"
#include "support/matchers.h"

#include "core/grid_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using fitting_fixtures::P3;
using fitting_fixtures::Faces;

ClosestPointFinderParams withMode(int mode) {
    ClosestPointFinderParams params;
    params.mode = mode;
    params.verbose = false;
    return params;
}

bool isNanPoint(const P3& p) { return std::isnan(p.x) && std::isnan(p.y) && std::isnan(p.z); }

// Two triangles sharing the edge (1, 2) in the plane z = 0, and a vertex used by no face.
const std::vector<P3> kSquare = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {5, 5, 5}};
const Faces kSquareFaces = {{0, 1, 2}, {1, 3, 2}};

TEST(ClosestPointFinder, AnswersEveryModeAlikeOnSimpleQueries) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        P3 query;
        P3 expected;
        size_t face;
    };
    const Case cases[] = {
        {"at a vertex", {1, 0, 0}, {1, 0, 0}, 0},
        {"above the interior", {0.2f, 0.3f, 0.7f}, {0.2f, 0.3f, 0}, 0},
        {"below the second face", {0.8f, 0.9f, -2}, {0.8f, 0.9f, 0}, 1},
        // On the shared edge the projection is outside both (strict test): the first face's
        // edge point wins.
        {"above the shared edge", {0.5f, 0.5f, 1}, {0.5f, 0.5f, 0}, 0},
        {"beside a corner", {2, -1, 0}, {1, 0, 0}, 0},
        // Squared distances beyond the float range: still the nearest point.
        {"far away", {3e19f, 0, 0}, {1, 0, 0}, 0},
    };
    for (int mode : {0, 1, 2, 5}) {
        ClosestPointFinderParams params = withMode(mode);
        params.voxelBudget = 64;
        const ClosestPointFinder finder(kSquare, kSquareFaces, params);
        for (const Case& c : cases) {
            size_t face = 99;
            const P3 found = finder.getClosestPoint(c.query, &face);
            EXPECT_NEAR(found.x, c.expected.x, 1e-6) << c.name << " mode " << mode;
            EXPECT_NEAR(found.y, c.expected.y, 1e-6) << c.name << " mode " << mode;
            EXPECT_NEAR(found.z, c.expected.z, 1e-6) << c.name << " mode " << mode;
            EXPECT_EQ(face, c.face) << c.name << " mode " << mode;
        }
        size_t face = 0;
        EXPECT_TRUE(isNanPoint(finder.getClosestPoint({std::nanf(""), 0, 0}, &face))) << mode;
        EXPECT_EQ(face, kSquareFaces.size()) << mode;
        // An infinite coordinate is searched: every face is infinitely far, so nothing beats
        // the largest finite distance, except in the voxel grid, which clamps the query.
        const P3 far = finder.getClosestPoint({0.25f, 0.25f, inf}, &face);
        if (mode == 2) {
            EXPECT_EQ(far, P3(0.25f, 0.25f, 0)) << mode;
            EXPECT_EQ(face, size_t(0)) << mode;
        } else {
            EXPECT_TRUE(isNanPoint(far)) << mode;
            EXPECT_EQ(face, kSquareFaces.size()) << mode;
        }
    }
}

TEST(ClosestPointFinder, KdTreeAnswersNothingNearAVertexWithoutFaces) {
    const ClosestPointFinder finder(kSquare, kSquareFaces, withMode(1));
    size_t face = 0;
    EXPECT_TRUE(isNanPoint(finder.getClosestPoint({5, 5, 4}, &face)));
    EXPECT_EQ(face, kSquareFaces.size());
    // Brute force finds the faces however far they are.
    const ClosestPointFinder brute(kSquare, kSquareFaces, withMode(0));
    EXPECT_FALSE(std::isnan(brute.getClosestPoint({5, 5, 4}, &face).x));
    EXPECT_LT(face, kSquareFaces.size());
    // A finder over no vertices answers nothing.
    const std::vector<P3> none;
    const Faces noFaces;
    EXPECT_TRUE(isNanPoint(ClosestPointFinder(none, noFaces, withMode(1)).getClosestPoint({0, 0, 0}, nullptr)));
}

// Against an independent double-precision reference over all faces: brute force is exact;
// the kd-tree and voxel-grid answers are points of the mesh, so never nearer than the truth,
// and the kd-tree one is exact on at least 99 % of near-surface queries of a smooth mesh.
TEST(ClosestPointFinder, ModesMatchTheExactDistanceOnASmoothMesh) {
    const auto check = [](const korvilan::Mesh& mesh, const ClosestPointFinder& finder, size_t count, bool exact) {
        const std::vector<P3> queries = fitting_fixtures::nearSurfaceQueries(mesh, count, 0.01f, 3);
        size_t exactAnswers = 0;
        for (const P3& q : queries) {
            const double truth = fitting_fixtures::bruteForceDistance(mesh.vertices, mesh.faces, q);
            size_t face = 0;
            const P3 p = finder.getClosestPoint(q, &face);
            EXPECT_LT(face, mesh.faces.size());
            if (face >= mesh.faces.size()) continue;
            EXPECT_LT(fitting_fixtures::bruteForceDistance(mesh.vertices, {mesh.faces[face]}, p), 1e-6);
            const double d = cv::norm(fitting_fixtures::toDouble(p) - fitting_fixtures::toDouble(q));
            EXPECT_GE(d, truth - 2e-7);
            if (exact) {
                EXPECT_NEAR(d, truth, 2e-7);
            }
            if (d <= truth + 2e-7) ++exactAnswers;
        }
        return double(exactAnswers) / double(count);
    };
    const korvilan::Mesh mesh = fitting_fixtures::sphere(3, 0.1f);
    check(mesh, ClosestPointFinder(mesh.vertices, mesh.faces, withMode(0)), 500, true);
    EXPECT_GE(check(mesh, ClosestPointFinder(mesh.vertices, mesh.faces, withMode(1)), 1500, false), 0.99);
    // Cells are found by rounding while their centres sit half a cell further: a candidate
    // list can miss the nearest face by up to a cell diagonal, so most answers are exact.
    const korvilan::Mesh coarse = fitting_fixtures::sphere(2, 0.1f);
    ClosestPointFinderParams voxel = withMode(2);
    voxel.voxelBudget = 500;
    EXPECT_GE(check(coarse, ClosestPointFinder(coarse.vertices, coarse.faces, voxel), 500, false), 0.8);
}

// Vertices with a NaN coordinate (missing data) are nobody's nearest vertex, and must not
// mislead the tree's search for the others: against brute force on the same mesh.
TEST(ClosestPointFinder, KdTreeSearchIgnoresNanVertices) {
    const korvilan::Mesh clean = fitting_fixtures::sphere(4, 0.1f);
    korvilan::Mesh holed = clean;
    for (size_t i = 0; i < holed.vertices.size(); i += 37) holed.vertices[i].x = std::nanf("");
    const ClosestPointFinder kd(holed.vertices, holed.faces, withMode(1));
    const ClosestPointFinder brute(holed.vertices, holed.faces, withMode(0));
    const std::vector<P3> queries = fitting_fixtures::nearSurfaceQueries(clean, 2000, 0.01f, 9);
    size_t exact = 0;
    for (const P3& q : queries) {
        const P3 found = kd.getClosestPoint(q, nullptr);
        ASSERT_FALSE(std::isnan(found.x));
        const double d = cv::norm(found - q), truth = cv::norm(brute.getClosestPoint(q, nullptr) - q);
        EXPECT_GE(d, truth - 1e-7);
        if (d <= truth + 1e-7) ++exact;
    }
    EXPECT_GE(double(exact), 0.95 * double(queries.size()));
    // Only NaN vertices: nothing to search.
    const std::vector<P3> missing(3, P3(std::nanf(""), 0, 0));
    EXPECT_TRUE(isNanPoint(ClosestPointFinder(missing, {{0, 1, 2}}, withMode(1)).getClosestPoint({0, 0, 0}, nullptr)));
}

struct ParallelQueries {
    const ClosestPointFinder* finder;
    const std::vector<P3>* queries;
    std::vector<P3>* points;
    std::vector<size_t>* faces;
};

void queryTask(void* arg) {
    auto* job = static_cast<ParallelQueries*>(arg);
    const size_t tasks = size_t(std::max(get_num_tasks(), 1));
    const size_t task = size_t(std::max(get_task_id(), 0));
    for (size_t i = task; i < job->queries->size(); i += tasks) {
        (*job->points)[i] = job->finder->getClosestPoint((*job->queries)[i], &(*job->faces)[i]);
    }
}

TEST(ClosestPointFinder, OneFinderServesTheWorkerPoolAtOnce) {
    const korvilan::Mesh mesh = fitting_fixtures::sphere(4, 0.1f);
    const std::vector<P3> queries = fitting_fixtures::nearSurfaceQueries(mesh, 20000, 0.02f, 5);
    const ClosestPointFinder finder(mesh.vertices, mesh.faces, withMode(1));
    std::vector<P3> points(queries.size());
    std::vector<size_t> faces(queries.size());
    ParallelQueries job{&finder, &queries, &points, &faces};
    do_parallel(queryTask, &job, 4 * size_t(std::max<uint64_t>(NUM_THREADS, 2)));
    for (size_t i = 0; i < queries.size(); ++i) {
        size_t face = 0;
        const P3 expected = finder.getClosestPoint(queries[i], &face);
        ASSERT_EQ(faces[i], face) << i;
        ASSERT_EQ(points[i], expected) << i;
    }
}

TEST(ClosestPointFinder, VoxelGridCellsAndClampedQueries) {
    korvilan::Mesh cube = mesh_fixtures::unitCube();
    ClosestPointFinderParams params = withMode(2);
    params.voxelBudget = 1000;
    const ClosestPointFinder finder(cube.vertices, cube.faces, params);
    EXPECT_FLOAT_EQ(finder.voxelSize, 0.1f);
    EXPECT_EQ(finder.gridSize[0], 10);
    EXPECT_EQ(finder.voxelFaces.size(), size_t(11 * 11 * 11));
    EXPECT_EQ(finder.getVoxelIndex({1, 2, 3}), (1 * 11 + 2) * 11 + 3);
    const P3 centre = finder.getVoxelCenter({1, 2, 3});
    EXPECT_FLOAT_EQ(centre.x, 0.15f);
    EXPECT_FLOAT_EQ(centre.z, 0.35f);
    // Far above the top face: the answer is for the query clamped onto the box.
    size_t face = 0;
    const P3 top = finder.getClosestPoint({0.3f, 0.6f, 40.0f}, &face);
    EXPECT_NEAR(top.x, 0.3f, 1e-6);
    EXPECT_NEAR(top.y, 0.6f, 1e-6);
    EXPECT_NEAR(top.z, 1.0f, 1e-6);
    EXPECT_TRUE(face == 10 || face == 11) << face;  // the two triangles of z = 1
}

TEST(ClosestPointFinder, VoxelGridWithFiniteReachLeavesFarCellsEmpty) {
    korvilan::Mesh cube = mesh_fixtures::unitCube();
    ClosestPointFinderParams params = withMode(2);
    params.voxelBudget = 1000;
    params.maxDistance = 0.05f;
    const ClosestPointFinder finder(cube.vertices, cube.faces, params);
    size_t face = 0;
    EXPECT_TRUE(isNanPoint(finder.getClosestPoint({0.5f, 0.5f, 0.5f}, &face)));
    EXPECT_EQ(face, cube.faces.size());
    EXPECT_FALSE(std::isnan(finder.getClosestPoint({0.5f, 0.5f, 0.02f}, &face).x));
}

// A mesh flat along one or more axes gives a zero box volume: the cells are sized over the
// remaining axes instead of dividing by a zero cell edge.
TEST(ClosestPointFinder, VoxelGridOnFlatMeshes) {
    const korvilan::Mesh plane = grid_fixtures::grid(6, 4);  // z = 0
    ClosestPointFinderParams params = withMode(2);
    params.voxelBudget = 2400;
    const ClosestPointFinder finder(plane.vertices, plane.faces, params);
    EXPECT_GT(finder.voxelSize, 0.0f);
    EXPECT_EQ(finder.gridSize[2], 0);
    EXPECT_NEAR(finder.voxelSize, 0.1f, 1e-6);
    const P3 p = finder.getClosestPoint({2.3f, 3.4f, 0.7f}, nullptr);
    EXPECT_NEAR(p.x, 2.3f, 1e-5);
    EXPECT_NEAR(p.y, 3.4f, 1e-5);
    EXPECT_NEAR(p.z, 0.0f, 1e-6);

    // Nearly flat (tilted by 1e-5): the thin axis is treated as flat, so the grid keeps to
    // about its budget instead of one cell per ten-thousandth of the plane.
    korvilan::Mesh tilted = plane;
    for (P3& v : tilted.vertices) v.z = 1e-5f * v.x;
    const ClosestPointFinder onTilted(tilted.vertices, tilted.faces, params);
    EXPECT_LE(onTilted.voxelFaces.size(), 2 * params.voxelBudget);
    EXPECT_NEAR(onTilted.voxelSize, 0.1f, 1e-6);
    const P3 t = onTilted.getClosestPoint({2.3f, 3.4f, 0.7f}, nullptr);
    EXPECT_NEAR(t.x, 2.3f, 1e-5);
    EXPECT_NEAR(t.y, 3.4f, 1e-5);

    // A line of degenerate triangles, and a mesh of one point.
    const std::vector<P3> line = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    const Faces lineFaces = {{0, 1, 2}};
    const ClosestPointFinder onLine(line, lineFaces, params);
    EXPECT_GT(onLine.voxelSize, 0.0f);
    const P3 q = onLine.getClosestPoint({1.5f, 2, 0}, nullptr);
    EXPECT_NEAR(q.x, 1.5f, 1e-5);
    EXPECT_NEAR(q.y, 0.0f, 1e-6);
    const std::vector<P3> point = {{1, 2, 3}, {1, 2, 3}, {1, 2, 3}};
    const ClosestPointFinder onPoint(point, lineFaces, params);
    EXPECT_EQ(onPoint.voxelFaces.size(), size_t(1));
    EXPECT_EQ(onPoint.getClosestPoint({0, 0, 0}, nullptr), P3(1, 2, 3));
}

TEST(ClosestPointFinder, RejectsMalformedMeshes) {
    const Faces outOfRange = {{0, 1, 7}};
    for (int mode : {0, 1, 2}) {
        EXPECT_CHECK_FAILURE(ClosestPointFinder(kSquare, outOfRange, withMode(mode)), "vertexIndex < vertices.size()");
    }
    const Faces quad = {{0, 1, 3, 2}};
    const ClosestPointFinder finder(kSquare, quad, withMode(1));
    EXPECT_CHECK_FAILURE(finder.getClosestPoint({0.1f, 0.1f, 0.1f}, nullptr), "face.size() == triangleVerticesCount");
    const std::vector<P3> none;
    EXPECT_EQ(testing_support::failedAssertionText([&] { ClosestPointFinder(none, quad, withMode(2)); }),
              "!vertices.empty()");
    std::vector<P3> infinite = kSquare;
    infinite[4].x = std::numeric_limits<float>::infinity();
    EXPECT_CHECK_FAILURE(ClosestPointFinder(infinite, kSquareFaces, withMode(2)), "finite vertices");
}

}  // namespace
