/*
 * Checks the matching of point clouds, joining of meshes and selection of faces by connectivity.
 * On random triangle soups the results are compared with slow reference versions that share no
 * code with the tables under test; small hand-made meshes then cover numbering, duplicates, logged
 * errors and failed checks. Most selection functions read the mesh's vertex-to-face and neighbour
 * tables, so these have to be filled first, and the tests with a bare mesh show what happens
 * otherwise.
 */
#include "core/mesh/mesh_connectivity.h"

#include "core/grid_fixtures.h"
#include "core/mesh_fixtures.h"
#include "core/mesh/mesh_geometry.h"
#include "support/log_capture.h"
#include "support/matchers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <set>

using korvilan::kNoMatchIndex;
using korvilan::Mesh;
using testing_support::LogCapture;
using Edge = std::pair<size_t, size_t>;

namespace {

// Faces share an edge when they have two distinct corners in common.
bool shareEdge(const std::vector<size_t>& a, const std::vector<size_t>& b) {
    // Sets count a repeated corner once, so a degenerate face such as (1, 1, 2) doesn't seem to
    // share an edge through one common vertex.
    std::set<size_t> sa(a.begin(), a.end());
    size_t common = 0;
    for (size_t v : std::set<size_t>(b.begin(), b.end())) common += sa.count(v);
    return common >= 2;
}

// Compares every pair of faces from the corner lists alone. As j rises, each list comes out
// ascending, which is why results are sorted before they are compared with it.
std::vector<std::vector<size_t>> bruteNeighbours(const Mesh& m) {
    std::vector<std::vector<size_t>> n(m.faces.size());
    for (size_t i = 0; i < m.faces.size(); ++i) {
        for (size_t j = 0; j < m.faces.size(); ++j) {
            if (i != j && shareEdge(m.faces[i], m.faces[j])) n[i].push_back(j);
        }
    }
    return n;
}

// Returns the faces that can be reached from the seeds, seeds included, in ascending order.
std::vector<size_t> bfs(const std::vector<std::vector<size_t>>& n, const std::vector<size_t>& seeds) {
    std::vector<bool> seen(n.size(), false);
    std::deque<size_t> q;
    for (size_t s : seeds) {
        if (!seen[s]) q.push_back(s);
        // Marked when queued, not when taken out, so a seed given twice or a face reached from two
        // sides enters the queue once.
        seen[s] = true;
    }
    while (!q.empty()) {
        const size_t f = q.front();
        q.pop_front();
        for (size_t g : n[f]) {
            if (!seen[g]) q.push_back(g);
            seen[g] = true;
        }
    }
    std::vector<size_t> out;
    for (size_t i = 0; i < n.size(); ++i) {
        if (seen[i]) out.push_back(i);
    }
    return out;
}

// Works on its own copy, so the mesh passed in stays without tables.
Mesh withAdjacency(Mesh m) {
    m.fillVertex2faces();
    m.findEdgesFast(false);
    return m;
}

}  // namespace

TEST(PointCloudMatching, MatchesBruteForceOnRandomClouds) {
    for (unsigned seed = 1; seed <= 4; ++seed) {
        const Mesh soup = grid_fixtures::randomSoup(seed, 10);
        std::vector<cv::Point3f> points = soup.vertices, reference = soup.vertices;
        // Meant to lie away from the cloud, so the no-match branch is exercised as well.
        points.emplace_back(100.f, 0.f, 0.f);
        // Reversing makes a point's index differ from its match, so a mapping that merely returned
        // its input index would fail.
        std::reverse(reference.begin(), reference.end());
        std::vector<std::vector<size_t>> lists;
        korvilan::mapPointClouds(points, reference, lists);
        ASSERT_EQ(lists.size(), points.size());
        for (size_t i = 0; i < points.size(); ++i) {
            std::vector<size_t> expected;
            for (size_t j = 0; j < reference.size(); ++j) {
                if (points[i] == reference[j]) expected.push_back(j);
            }
            // A point without a match gets a list with this one marker, not an empty list.
            if (expected.empty()) expected.push_back(kNoMatchIndex);
            EXPECT_EQ(lists[i], expected) << "point " << i << " seed " << seed;
        }
    }
}

TEST(PointCloudMatching, SignedZeroMatchesNaNNeverAndDuplicatesAreLogged) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<cv::Point3f> reference = {{0.f, 1.f, 2.f}, {nan, 0.f, 0.f}, {3.f, 3.f, 3.f}, {3.f, 3.f, 3.f}};
    const std::vector<cv::Point3f> points = {{-0.f, 1.f, 2.f}, {nan, 0.f, 0.f}, {3.f, 3.f, 3.f}};
    LogCapture log;
    std::vector<size_t> match;
    korvilan::mapPointClouds(points, reference, match);
    // -0 equals 0 and matches index 0. NaN equals nothing, itself included. The doubled point
    // keeps the lower of its two matches, 2 and 3.
    EXPECT_EQ(match, (std::vector<size_t>{0, kNoMatchIndex, 2}));
    EXPECT_TRUE(log.contains("duplicated points in a point cloud: 2", google::GLOG_ERROR));
    EXPECT_TRUE(log.contains("src: 2"));
    // The point with several matches is logged once as the source, then with one line for each of
    // the two reference points.
    EXPECT_EQ(log.count("dst: "), 2u);
}

TEST(PointCloudMatching, FaceMapAndDifference) {
    const Mesh cube = mesh_fixtures::unitCube();
    Mesh part;
    cube.getMeshSubsetFromFaces(std::vector<size_t>{7, 2, 5}, part);
    std::vector<size_t> faceMap;
    korvilan::mapMeshFaces(part, cube, faceMap);
    // Entry i is the cube face that became face i of the part, so the order of the request comes
    // back.
    EXPECT_EQ(faceMap, (std::vector<size_t>{7, 2, 5}));
    Mesh difference;
    korvilan::findFacesDifference(cube, part, difference);
    EXPECT_EQ(difference.faces.size(), 9u);
    EXPECT_EQ(difference.vertices.size(), 8u);
    EXPECT_EQ(difference.faces[0], cube.faces[0]);
    // The faces left over keep their order: with 2 removed, cube face 3 moves up to place 2. All 8
    // vertices are still in use, so the corner numbers agree as well.
    EXPECT_EQ(difference.faces[2], cube.faces[3]);
}

TEST(JoinMeshes, WeldsCoincidentVerticesAndRenumbersFaces) {
    Mesh a, b, result;
    a.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    a.faces = {{0, 1, 2}};
    b.vertices = {{5, 5, 5}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    b.faces = {{1, 3, 2}, {0, 1, 3}};
    korvilan::joinMeshes(a, b, result);
    EXPECT_EQ(result.vertices.size(), 3u + 4u - 2u);
    // Vertices 1 and 2 of b coincide with 1 and 2 of a and take those numbers, while 0 and 3 of b
    // are appended as 3 and 4. So (1, 3, 2) becomes (1, 4, 2), and (0, 1, 3) becomes (3, 1, 4).
    EXPECT_EQ(result.faces, (std::vector<std::vector<size_t>>{{0, 1, 2}, {1, 4, 2}, {3, 1, 4}}));
    EXPECT_EQ(result.vertices[3], cv::Point3f(5, 5, 5));
}

TEST(JoinMeshes, StacksTexturesAndMovesSecondCoordinates) {
    Mesh a, b, result;
    a.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    a.faces = {{0, 1, 2}};
    a.parametrization.texture = cv::Mat(50, 100, CV_8UC3, cv::Scalar(10, 20, 30));
    a.parametrization.uvMapping = {{{1, 2}, {3, 4}, {5, 6}}};
    b = a;
    b.vertices[0].z = 7;
    b.parametrization.texture = cv::Mat(70, 80, CV_8UC3, cv::Scalar(40, 50, 60));
    korvilan::joinMeshes(a, b, result);
    const cv::Mat& t = result.parametrization.texture;
    // The joined texture takes the larger width, 100, and the sum of the heights, 50 + 70.
    ASSERT_EQ(t.size(), cv::Size(100, 120));
    EXPECT_EQ(t.at<cv::Vec3b>(0, 99), cv::Vec3b(10, 20, 30));
    EXPECT_EQ(t.at<cv::Vec3b>(119, 79), cv::Vec3b(40, 50, 60));
    // The second texture is 20 pixels narrower, and the strip to its right has to be black. The
    // reshape is needed because countNonZero takes one channel.
    EXPECT_EQ(cv::countNonZero(t(cv::Rect(80, 50, 20, 70)).reshape(1)), 0);
    ASSERT_EQ(result.parametrization.uvMapping.size(), 2u);
    // Texture coordinates are in pixels: the second mesh's y grows by the first texture's height,
    // 6 + 50 = 56, and x stays.
    EXPECT_EQ(result.parametrization.uvMapping[1][2], cv::Point2d(5, 56));

    Mesh plain = a;
    plain.parametrization.texture.release();
    EXPECT_CHECK_FAILURE(korvilan::joinMeshes(a, plain, result),
                         "!(mesh_1.parametrization.texture.empty() ^ mesh_2.parametrization.texture.empty())");
    plain.verticesNormals = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
    // These two meshes also differ in having a texture, so this message shows that the normals are
    // checked first.
    EXPECT_CHECK_FAILURE(korvilan::joinMeshes(plain, b, result),
                         "mesh_1.verticesNormals.empty() && mesh_2.verticesNormals.empty()");
}

TEST(Selections, MatchBruteForceOnRandomSoups) {
    for (unsigned seed = 1; seed <= 6; ++seed) {
        const Mesh m = withAdjacency(grid_fixtures::randomSoup(seed, 40));
        const std::vector<std::vector<size_t>> n = bruteNeighbours(m);
        for (size_t f = 0; f < n.size(); ++f) {
            std::vector<size_t> got = m.neighboringFaces[f];
            std::sort(got.begin(), got.end());
            ASSERT_EQ(got, n[f]) << "seed " << seed << " face " << f;
        }

        const std::vector<size_t> seeds = {3, 17, 3};
        std::vector<size_t> selected;
        Mesh selectedMesh;
        korvilan::selectConnectedComponents(m, seeds, &selected, &selectedMesh);
        // The repeated seed 3 must not show up twice, and the selection must come out in ascending
        // order.
        EXPECT_EQ(selected, bfs(n, seeds)) << "seed " << seed;
        EXPECT_EQ(selectedMesh.faces.size(), selected.size());

        // Components: numbered by lowest face; of faces with one centre only the first is set.
        std::vector<size_t> expected(m.faces.size(), kNoMatchIndex), component(m.faces.size(), kNoMatchIndex);
        size_t next = 0;
        for (size_t f = 0; f < m.faces.size(); ++f) {
            if (component[f] != kNoMatchIndex) continue;
            // f is the lowest face not yet numbered, so components are numbered in the order of
            // their lowest face.
            for (size_t g : bfs(n, {f})) component[g] = next;
            ++next;
        }
        std::vector<cv::Point3f> centres;
        korvilan::computeFaceCenters(m, centres);
        for (size_t f = 0; f < m.faces.size(); ++f) {
            // The search stops at f itself at the latest, since a face has the same centre as
            // itself.
            size_t first = 0;
            while (!(centres[first] == centres[f])) ++first;
            // Faces with one centre can lie in different components; the first of them gets the
            // lowest number, and the later ones keep kNoMatchIndex.
            if (expected[first] == kNoMatchIndex || expected[first] < component[f]) expected[first] = component[f];
        }
        std::vector<size_t> components;
        korvilan::findConnectedComponents(m, components);
        EXPECT_EQ(components, expected) << "seed " << seed;

        const std::vector<size_t> start = {0, 5, 9};
        std::vector<size_t> ring;
        korvilan::dilateSelection(m, start, 2, &ring, nullptr);
        // The start faces, their neighbours and the neighbours of those; the set removes repeats
        // and gives the ascending order expected of the result.
        std::set<size_t> twoRings;
        for (size_t f : start) {
            twoRings.insert(f);
            for (size_t g : n[f]) {
                twoRings.insert(g);
                twoRings.insert(n[g].begin(), n[g].end());
            }
        }
        EXPECT_EQ(ring, std::vector<size_t>(twoRings.begin(), twoRings.end()));

        std::vector<size_t> byVertex;
        korvilan::dilateSelectionByVertexNeighbourhood(m, start, &byVertex, nullptr);
        std::vector<size_t> sharing;
        for (size_t g = 0; g < m.faces.size(); ++g) {
            bool touches = false;
            for (size_t f : start) {
                for (size_t v : m.faces[f]) {
                    // One common corner is enough here, while dilateSelection needs a common edge.
                    // The start faces share corners with themselves and so are included.
                    touches = touches || std::count(m.faces[g].begin(), m.faces[g].end(), v) > 0;
                }
            }
            if (touches) sharing.push_back(g);
        }
        EXPECT_EQ(byVertex, sharing);

        std::vector<size_t> boundary, bruteBoundary;
        korvilan::findBoundary(m, &boundary, nullptr);
        for (size_t f = 0; f < n.size(); ++f) {
            // The rule counts neighbours and doesn't look at single edges, so in a soup a face
            // with three neighbours across one edge is not boundary.
            if (m.neighboringFaces[f].size() < 3) bruteBoundary.push_back(f);
        }
        EXPECT_EQ(boundary, bruteBoundary);
    }
}

TEST(Selections, ComponentsOfSmallCases) {
    Mesh m;
    m.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 0}, {6, 5, 0}, {5, 6, 0}, {1, 1, 0}};
    m.faces = {{0, 1, 2}, {3, 4, 5}, {1, 6, 2}};
    std::vector<size_t> components;
    korvilan::findConnectedComponents(m, components);
    // Faces 0 and 2 share the edge 1-2 and face 1 stands alone. The mesh has no tables filled, so
    // this function works without them.
    EXPECT_EQ(components, (std::vector<size_t>{0, 1, 0}));

    korvilan::findConnectedComponents(Mesh(), components);
    EXPECT_TRUE(components.empty());

    // Two faces with one centre: the second is left without a component and reported.
    m.faces = {{0, 1, 2}, {2, 0, 1}};
    LogCapture log;
    korvilan::findConnectedComponents(m, components);
    EXPECT_EQ(components, (std::vector<size_t>{0, kNoMatchIndex}));
    EXPECT_TRUE(log.contains("invalid component index for face 1", google::GLOG_ERROR));
}

TEST(Selections, SeedsDilationAndChecks) {
    const Mesh cube = withAdjacency(mesh_fixtures::unitCube());
    std::vector<size_t> selected = {99};
    korvilan::selectConnectedComponents(cube, {}, &selected, nullptr);
    // The 99 put in beforehand has to go: without seeds the output is cleared, not left as it was.
    EXPECT_TRUE(selected.empty());
    // A seed listed twice is queued once.
    korvilan::selectConnectedComponents(cube, {4, 4}, &selected, nullptr);
    EXPECT_EQ(selected.size(), 12u);

    std::vector<size_t> one, zero, three;
    korvilan::dilateSelection(cube, {0}, &one, nullptr);
    korvilan::dilateSelection(cube, {0}, 0, &zero, nullptr);
    korvilan::dilateSelection(cube, {0}, 3, &three, nullptr);
    EXPECT_EQ(one, (std::vector<size_t>{0, 1, 5, 11}));
    // A ring count of 0 acts like 1, so face 0 still gains its three edge neighbours.
    EXPECT_EQ(zero, one);
    std::vector<size_t> stepwise = one;
    // The selection is copied first because stepwise is also the output; otherwise the input could
    // change while it is being read.
    for (int i = 0; i < 2; ++i) korvilan::dilateSelection(cube, std::vector<size_t>(stepwise), &stepwise, nullptr);
    EXPECT_EQ(three, stepwise);
    EXPECT_GT(three.size(), one.size());

    Mesh bare = mesh_fixtures::unitCube();
    EXPECT_CHECK_FAILURE(korvilan::selectConnectedComponents(bare, {0}, &selected, nullptr),
                         "mesh.neighboringFaces.size() == mesh.faces.size()");
    EXPECT_CHECK_FAILURE(korvilan::dilateSelectionByVertexNeighbourhood(bare, {0}, &selected, nullptr),
                         "mesh.vertex2faces.size() == mesh.vertices.size()");
    EXPECT_CHECK_FAILURE(korvilan::findBoundary(bare, &selected, nullptr), "!mesh.neighboringFaces.empty()");
    // The cube's faces are 0 to 11, so 12 is the first index out of range.
    EXPECT_CHECK_FAILURE(korvilan::selectConnectedComponents(cube, {12}, &selected, nullptr), "seed");
    Mesh broken = cube;
    // The table has the right size but holds a bad entry, so the mistake can be caught only during
    // the walk.
    broken.neighboringFaces[0].push_back(40);
    EXPECT_CHECK_FAILURE(korvilan::selectConnectedComponents(broken, {0}, &selected, nullptr),
                         "neighborFaceIndex < faceStatuses.size()");
}

TEST(FaceEdges, SortedCornerPairs) {
    std::vector<Edge> edges;
    korvilan::getFaceEdges({4, 1, 3, 2}, edges);
    // The corners are sorted before pairing, so for four corners these are neighbours in the
    // sorted list 1, 2, 3, 4 and not the sides of the face as given. With three corners both
    // readings give the same edges.
    EXPECT_EQ(edges, (std::vector<Edge>{{1, 2}, {2, 3}, {3, 4}, {1, 4}}));
    korvilan::getFaceEdges({2, 0, 1}, edges);
    EXPECT_EQ(edges, (std::vector<Edge>{{0, 1}, {1, 2}, {0, 2}}));
    korvilan::getFaceEdges({7}, edges);
    // A single corner is paired with itself, and an empty face gives no edges.
    EXPECT_EQ(edges, (std::vector<Edge>{{7, 7}}));
    korvilan::getFaceEdges({}, edges);
    EXPECT_TRUE(edges.empty());
}

TEST(BoundaryWithVertex, WalksAnOpenFanAndRefusesInteriorVertices) {
    // A fan of four triangles around vertex 0, open between vertices 1 and 5.
    Mesh fan;
    fan.vertices = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {-1, 1, 0}, {-1, 0, 0}};
    fan.faces = {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 4, 5}};
    std::vector<Edge> boundary;
    korvilan::getBoundaryWithVertex(fan, 2, boundary);
    // The mesh came without tables, and the call fills both of them in the mesh it is given.
    EXPECT_FALSE(fan.vertex2faces.empty());
    EXPECT_FALSE(fan.neighboringFaces.empty());
    // The spokes 0-2, 0-3 and 0-4 belong to two faces and are left out. The rest follow one
    // another round the rim, with the lower vertex first in each pair.
    EXPECT_EQ(boundary, (std::vector<Edge>{{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {0, 5}}));

    Mesh closed = mesh_fixtures::cornerTetrahedron();
    LogCapture log;
    korvilan::getBoundaryWithVertex(closed, 0, boundary);
    EXPECT_TRUE(boundary.empty());
    // In a closed tetrahedron the three faces at vertex 0 have a neighbour on every side, so each
    // is rejected as a start and nothing is left to begin from.
    EXPECT_EQ(log.count("getBoundaryWithVertex face has too many neighbors"), 3u);
    EXPECT_TRUE(log.contains("getBoundaryWithVertex could not find starting face!", google::GLOG_WARNING));

    closed.vertices.emplace_back(9, 9, 9);
    // The table was filled for four vertices; clearing it makes the next call build it again with
    // an entry for the added vertex 4.
    closed.vertex2faces.clear();
    korvilan::getBoundaryWithVertex(closed, 4, boundary);
    EXPECT_TRUE(log.contains("getBoundaryWithVertex vertex does not belong to any faces!", google::GLOG_WARNING));
}

TEST(VerticesAdjacency, NeighboursAlongSidesInFirstAppearance) {
    Mesh triangle;
    triangle.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    triangle.faces = {{0, 1, 2}};
    std::vector<std::vector<size_t>> adjacency;
    korvilan::computeVerticesAdjacency(triangle, adjacency);
    // A vertex gets the next corner of the face first and then the previous one, so vertex 1 of
    // (0, 1, 2) lists 2 before 0.
    EXPECT_EQ(adjacency, (std::vector<std::vector<size_t>>{{1, 2}, {2, 0}, {0, 1}}));

    Mesh square = grid_fixtures::grid(1, 1);
    korvilan::computeVerticesAdjacency(square, adjacency);
    // Vertex 3 lies across the diagonal common to both triangles, yet is listed once.
    EXPECT_EQ(adjacency[0], (std::vector<size_t>{1, 3, 2}));
    EXPECT_EQ(adjacency[2], (std::vector<size_t>{0, 3}));
}
