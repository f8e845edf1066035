/*
 * Compares Laplacian smoothing, which moves a vertex to the mean of its neighbours, with a simple
 * reference built on sets and maps. The results are compared for exact equality, so the order of
 * summation and the way the mean is formed are part of what the tests pin down.
 * computeVerticesNeighborhoods is also called directly to check the neighbour lists. The cancel
 * test drives the global flag die_morvane_die, which makes LaplacianSmooth throw CancelException.
 */
#include "mesh/laplacian_smoother.h"

#include "cancel_on_log.h"
#include "mesh_fixtures.h"
#include "support/log_capture.h"
#include "support/matchers.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

namespace {

using mesh_fixtures::Faces;
using mesh_fixtures::Vertices;
using P3 = cv::Point3_<float>;

// Plain reference: neighbour sets, pair counts, Jacobi update with summation in index order.
Vertices referenceSmooth(Vertices v, const Faces& faces, size_t iterations, bool fixBorder) {
    std::vector<std::set<size_t>> neighbours(v.size());
    std::map<std::pair<size_t, size_t>, int> pairFaces;
    for (const auto& f : faces) {
        // Collecting the pairs in a set first makes a face count once per pair even if it repeats
        // a corner: {4, 5, 5} meets the pair 4-5 twice but adds 1. The test a < b drops a corner
        // paired with itself. All corners of a face are paired, so the diagonals of a quad count
        // too.
        std::set<std::pair<size_t, size_t>> seen;
        for (size_t a : f)
            for (size_t b : f)
                if (a < b) seen.insert({a, b});
        for (const auto& p : seen) {
            neighbours[p.first].insert(p.second);
            neighbours[p.second].insert(p.first);
            ++pairFaces[p];
        }
    }
    std::vector<bool> border(v.size(), false);
    // A pair held by exactly one face is border, and so are both its vertices. Pairs with three or
    // more faces are not.
    for (const auto& e : pairFaces)
        if (e.second == 1) border[e.first.first] = border[e.first.second] = true;
    for (size_t it = 0; it < iterations; ++it) {
        // New positions go into a copy while the sums read v, so the result does not depend on the
        // order in which vertices are visited.
        Vertices next = v;
        for (size_t i = 0; i < v.size(); ++i) {
            // A vertex without neighbours must be skipped, or the mean would divide by zero.
            if ((fixBorder && border[i]) || neighbours[i].empty()) continue;
            P3 sum(0, 0, 0);
            // The set yields indices in ascending order. Float addition depends on order, so
            // another order could break the exact comparison.
            for (size_t k : neighbours[i]) sum += v[k];
            // Multiplying by the reciprocal can differ in the last bit from dividing by the count,
            // so this form matters to the exact comparison as well.
            next[i] = sum * (1.0f / static_cast<float>(neighbours[i].size()));
        }
        v = next;
    }
    return v;
}

class LaplacianSmoothTest : public testing_support::CancelFlagTest {};

TEST_F(LaplacianSmoothTest, MatchesPlainReferenceOnNoisyGrid) {
    Vertices vertices;
    Faces faces;
    mesh_fixtures::makeGrid(12, 9, 0.1f, vertices, faces);
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> noise(-0.03f, 0.03f);
    for (auto& v : vertices) v += P3(noise(rng), noise(rng), noise(rng));
    vertices.push_back({5, 5, 5});  // unused vertex never moves
    for (bool fixBorder : {true, false}) {
        Vertices smoothed = vertices;
        LaplacianSmooth(smoothed, faces, 5, fixBorder);
        EXPECT_EQ(smoothed, referenceSmooth(vertices, faces, 5, fixBorder)) << fixBorder;
        EXPECT_EQ(smoothed.back(), P3(5, 5, 5));
        // Vertex 0 must stay exactly in place when the border is fixed and must move when it is
        // free, so the equality has to match the flag.
        EXPECT_EQ(smoothed[0] == vertices[0], fixBorder);  // a corner of the border
    }
}

TEST_F(LaplacianSmoothTest, JacobiUpdateOnTetrahedronAndZeroIterations) {
    testing_support::LogCapture log;
    Vertices vertices;
    Faces faces;
    mesh_fixtures::makeTetrahedron(vertices, faces);
    const Vertices start = vertices;
    // With zero iterations the positions stay, yet both log messages are still expected.
    LaplacianSmooth(vertices, faces, 0, true);
    EXPECT_EQ(vertices, start);
    EXPECT_TRUE(log.contains("Laplacian smoothing..."));
    EXPECT_TRUE(log.contains("done."));
    // Each edge of the tetrahedron lies in two faces, so fixing the border holds nothing back. All
    // four vertices move to the mean of the other three, taken from the start positions and not
    // from ones already moved.
    LaplacianSmooth(vertices, faces, 1, true);  // closed: no border
    for (size_t i = 0; i < 4; ++i) {
        P3 sum(0, 0, 0);
        for (size_t k = 0; k < 4; ++k)
            if (k != i) sum += start[k];
        EXPECT_EQ(vertices[i], sum * (1.0f / 3.0f)) << i;
    }
}

TEST_F(LaplacianSmoothTest, QuadDiagonalsAndNonManifoldPairs) {
    // A tetrahedron with a doubled fin on 0-1: that pair has four faces, every other pair two,
    // so nothing is border and every vertex moves.
    Vertices vertices;
    Faces faces;
    mesh_fixtures::makeTetrahedron(vertices, faces);
    vertices.push_back({1, 1, 1});
    faces.push_back({0, 1, 4});
    faces.push_back({0, 4, 1});
    Vertices smoothed = vertices;
    LaplacianSmooth(smoothed, faces, 1, true);
    EXPECT_EQ(smoothed, referenceSmooth(vertices, faces, 1, true));
    // Guards against treating any pair whose face count differs from 2 as border: that would hold
    // vertices 0 and 1 in place.
    for (size_t i = 0; i < vertices.size(); ++i) EXPECT_NE(smoothed[i], vertices[i]) << i;

    std::vector<std::vector<size_t>> neighbourhoods(4);
    // The caller sizes the outer vector to one list per vertex. Vertex 0 gets 2 as a neighbour
    // although 0-2 is a diagonal of the quad, and the lists come out in ascending order.
    computeVerticesNeighborhoods({{0, 1, 2, 3}}, neighbourhoods);
    EXPECT_EQ(neighbourhoods[0], (std::vector<size_t>{1, 2, 3}));
    EXPECT_EQ(neighbourhoods[2], (std::vector<size_t>{0, 1, 3}));
    // Existing entries are kept, so a caller that reuses the vector gets duplicates unless it
    // clears the lists first.
    computeVerticesNeighborhoods({{0, 1, 2, 3}}, neighbourhoods);  // appends
    EXPECT_EQ(neighbourhoods[1], (std::vector<size_t>{0, 2, 3, 0, 2, 3}));
}

TEST_F(LaplacianSmoothTest, RepeatedCornersAreNoSelfNeighbours) {
    // Faces that repeat a corner: vertex 1 is never its own neighbour, and the pair 4-5,
    // held by the one face {4, 5, 5} (listed twice), is a border pair.
    Vertices vertices;
    Faces faces;
    mesh_fixtures::makeTetrahedron(vertices, faces);
    vertices.push_back({2, 0, 0});
    vertices.push_back({2, 1, 0});
    // Vertices 0 and 1 are already joined by two tetrahedron faces; this face adds a third to the
    // pair, which therefore stays off the border.
    faces.push_back({0, 1, 1});
    faces.push_back({4, 5, 5});
    for (bool fixBorder : {false, true}) {
        Vertices smoothed = vertices;
        LaplacianSmooth(smoothed, faces, 2, fixBorder);
        EXPECT_EQ(smoothed, referenceSmooth(vertices, faces, 2, fixBorder)) << fixBorder;
    }
    std::vector<std::vector<size_t>> neighbourhoods(6);
    // {1, 1, 2} must give vertex 1 the neighbour 2 once, without a second entry for the repeated
    // corner.
    computeVerticesNeighborhoods({{1, 1, 2}, {4, 5, 5}}, neighbourhoods);
    EXPECT_EQ(neighbourhoods[1], (std::vector<size_t>{2}));
    EXPECT_EQ(neighbourhoods[5], (std::vector<size_t>{4}));
}

TEST_F(LaplacianSmoothTest, CancelAtStartChangesNothingAndAtEndKeepsResult) {
    Vertices vertices;
    Faces faces;
    mesh_fixtures::makeTetrahedron(vertices, faces);
    const Vertices start = vertices;
    // The flag is already set when the call begins, so the exception has to come before any vertex
    // is written.
    die_morvane_die = 1;
    EXPECT_THROW(LaplacianSmooth(vertices, faces, 3, false), CancelException);
    EXPECT_EQ(vertices, start);

    // Raised while smoothing: reported at the end, with the smoothing done.
    die_morvane_die = 0;
    // The flag goes up when the opening message is logged, after the check at the start has
    // passed. All three iterations must still be complete when the exception arrives, so a caller
    // that catches it never sees a half smoothed mesh.
    mesh_fixtures::CancelOnLog cancel("Laplacian smoothing...");
    EXPECT_THROW(LaplacianSmooth(vertices, faces, 3, false), CancelException);
    EXPECT_EQ(vertices, referenceSmooth(start, faces, 3, false));
}

}  // namespace

namespace {

// Index 3 is the first invalid one for three vertices. In the second call the bound is the number
// of neighbour lists, as no vertices are passed.
TEST(LaplacianSmoothContract, IndicesPastTheVerticesAreCheckFailures) {
    Vertices vertices{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    EXPECT_CHECK_FAILURE(LaplacianSmooth(vertices, {{0, 1, 3}}, 1, true), "index < vertexCount");
    std::vector<std::vector<size_t>> neighbourhoods(3);
    EXPECT_CHECK_FAILURE(computeVerticesNeighborhoods({{0, 1, 3}}, neighbourhoods), "index < vertexCount");
}

}  // namespace
