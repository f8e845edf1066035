// The mesh overload of createBlendshapes and transferBlendshapes: displacements carried onto
// other vertices of the same surface.
#include "avatar/blendshapes/blendshape_creation.h"
#include "avatar/blendshapes/blendshape_transfer.h"

#include "blendshape_test_meshes.h"
#include "fitting/alignment/vertex_neighborhoods.h"
#include "support/matchers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>

namespace {

using blendshape_test_meshes::Faces;
using blendshape_test_meshes::Points;
using blendshape_test_meshes::TemplateMesh;
using P3 = cv::Point3_<float>;

// A smooth wave over the whole head above the pinned neck.
Points wave(const TemplateMesh& mesh, size_t k) {
    Points out = mesh.vertices;
    for (P3& p : out) {
        // Ramps from 0 at y = -0.07 and below to 1 at y = 0.11, so the neck stays exactly in
        // place. At y = 0.02 it is 0.09 / 0.18 = 0.5, which limits each component of the shift to
        // 0.005.
        const float s = std::max(0.0f, p.y + 0.07f) / 0.18f;
        // k only shifts the phases, which gives each shape its own field of the same size.
        p += P3(std::cos(30 * p.x + k), std::sin(20 * p.z + 2 * k), std::cos(25 * p.y - k)) * (0.01f * s);
    }
    return out;
}

// Three right sides on the template, in "set".
class CarryingTest : public ::testing::Test {
protected:
    // Members are initialised in the order of their declaration, so the mesh is complete before
    // the body derives the entries of "set" from it.
    CarryingTest() : mesh(blendshape_test_meshes::smallTemplate(2)), store(false) {
        // Of the entries the writer hands over only "data.yml" is kept; the list and the shapes of
        // this set are put in by hand below.
        blendshape_fixtures::writeShapeModification(mesh, 0, [&](const std::string& e, const std::string& b) {
            if (e == "data.yml") store.put("set/data.yml", b);
        });
        // The order in this list is the order of the names and displacements in every result,
        // which carry() checks.
        store.put("set/list.txt", "a b c");
        const char* names[] = {"a", "b", "c"};
        for (size_t i = 0; i < 3; ++i) {
            store.put(std::string("set/blendshapes/") + names[i],
                      blendshape_fixtures::rightSideBytes(mesh, wave(mesh, i)));
        }
        std::vector<std::string> n;
        // The template serves as its own avatar here, and the displacements that result are the
        // reference for the tests below.
        createBlendshapes(mesh.vertices, mesh.vertices, "set", n, headDeltas);
    }

    // Runs the mesh overload with the template as both head and template, so a result can differ
    // from headDeltas only through the carrying onto the final mesh. The names are checked with
    // EXPECT because a fatal assertion cannot be used in a function that returns a value.
    std::vector<Points> carry(const Points& finalVertices, const Faces& finalFaces) {
        std::vector<std::string> names;
        std::vector<Points> deltas;
        createBlendshapes(finalVertices, finalFaces, mesh.vertices, mesh.vertices, mesh.faces, "set", names, deltas);
        EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));
        return deltas;
    }

    const TemplateMesh mesh;
    // A member and not a local of the constructor, because carry() reads "set" again while a test
    // runs.
    testing_support::TempResourceFolder store;
    // One list per shape in the order a, b, c, with one displacement per template vertex.
    std::vector<Points> headDeltas;
};

TEST_F(CarryingTest, SplitHeadGetsCornerAndMidpointDisplacements) {
    std::vector<std::pair<size_t, size_t>> ends;
    // The checks rely on the layout of the split mesh: the template's m vertices come first under
    // their old indices, and vertex m + k is the midpoint of the edge between the two vertices in
    // ends[k].
    const auto [vertices, faces] = blendshape_fixtures::splitOneToFour(mesh.vertices, mesh.faces, &ends);
    const std::vector<Points> deltas = carry(vertices, faces);
    ASSERT_EQ(deltas.size(), 3u);
    const size_t m = mesh.vertices.size();
    for (size_t b = 0; b < 3; ++b) {
        ASSERT_EQ(deltas[b].size(), vertices.size());
        // Corners coincide with template vertices and must match bit for bit in value, while
        // midpoints are interpolated and get a small tolerance for rounding.
        for (size_t v = 0; v < m; ++v) ASSERT_EQ(deltas[b][v], headDeltas[b][v]) << v;
        for (size_t k = 0; k < ends.size(); ++k) {
            const P3 mean = (headDeltas[b][ends[k].first] + headDeltas[b][ends[k].second]) * 0.5f;
            ASSERT_LE(cv::norm(deltas[b][m + k] - mean), 1e-6) << k;
        }
    }
    // The exported transfer carries the same where every vertex is within four rings of an
    // exact match, and appends one entry per vertex matched inside a triangle.
    Points splitVertices = vertices;
    Faces splitFaces = faces;
    for (int splits = 1; splits <= 3; ++splits) {
        SCOPED_TRACE(splits);
        const std::vector<Points> overload = carry(splitVertices, splitFaces);
        // A fresh copy in each pass, since the transfer appends to the source lists and headDeltas
        // must stay at m entries per shape.
        std::vector<Points> source = headDeltas, target;
        transferBlendshapes(splitVertices, splitFaces, mesh.vertices, mesh.faces, source, target);
        ASSERT_EQ(target.size(), 3u);
        for (size_t b = 0; b < 3; ++b) {
            for (size_t v = 0; v < target[b].size(); ++v) {
                ASSERT_LE(cv::norm(target[b][v] - overload[b][v]), 1e-6) << b << " " << v;
            }
        }
        // Every vertex added by splitting lies inside a template triangle or on its edge and so
        // adds one entry; the m corners add none. The sum is therefore the size of the split mesh.
        EXPECT_EQ(source[0].size(), m + (splitVertices.size() - m));
        // Splits the mesh for the next pass, so a template triangle is tested as 4, 16 and then 64
        // triangles. The call has returned new lists before the assignment starts, so reading and
        // replacing the same variables is fine.
        std::tie(splitVertices, splitFaces) = blendshape_fixtures::splitOneToFour(splitVertices, splitFaces, nullptr);
    }
}

TEST_F(CarryingTest, VerticesOffTheSurfaceBlendTheirNeighboursOrGetZero) {
    Points vertices = mesh.vertices;
    Faces faces = mesh.faces;
    const size_t m = vertices.size();
    // One vertex 0.002 outside the surface over the first triangle, joined to its corners.
    const auto& f = mesh.faces[0];
    const P3 centre = (mesh.vertices[f[0]] + mesh.vertices[f[1]] + mesh.vertices[f[2]]) * (1.0f / 3.0f);
    // Lengthens the vector from the origin to the centre by 0.002 and keeps its direction: a
    // centre at distance 0.1 moves to 0.102.
    vertices.push_back(centre + centre * (0.002f / float(cv::norm(centre))));
    // Two faces are enough to give the new vertex an edge to each of the three corners, which the
    // neighbourhood check below depends on.
    faces.push_back({f[0], f[1], m});
    faces.push_back({f[1], f[2], m});
    // A triangle far away, and a vertex in no face.
    vertices.insert(vertices.end(), {P3(1, 1, 1), P3(1.01f, 1, 1), P3(1, 1.01f, 1), P3(-1, -1, -1)});
    // Uses three of the four vertices just added; the last one, m + 4, stays without a face.
    faces.push_back({m + 1, m + 2, m + 3});

    const std::vector<Points> deltas = carry(vertices, faces);
    std::vector<std::vector<size_t>> neighborhoods;
    computeVerticesNeighborhoods(vertices, faces, neighborhoods, 0.001f);
    ASSERT_EQ(neighborhoods[m].size(), 3u);
    for (size_t b = 0; b < 3; ++b) {
        // Its neighbours (the three corners) pulled with 1 / d^2 against 1000.
        double weight = 1000.0;
        cv::Point3d sum(0, 0, 0);
        for (const size_t corner : neighborhoods[m]) {
            const double d = cv::norm(cv::Point3d(vertices[corner]) - cv::Point3d(vertices[m]));
            // The constant 1000 pulls the result towards zero, and near neighbours outweigh it.
            // With all three corners at d = 0.01 each adds 10000, so the result is 30000 / 31000,
            // about 97 %, of their mean; at d = 0.1 it would be 300 / 1300, about 23 %.
            weight += 1.0 / (d * d);
            sum += cv::Point3d(headDeltas[b][corner]) / (d * d);
        }
        EXPECT_LE(cv::norm(cv::Point3d(deltas[b][m]) - sum / weight), 1e-5 * cv::norm(sum / weight)) << b;
        // Rules out a zero displacement, with which the relative bound above would hold trivially
        // if the expected value were zero too.
        EXPECT_GT(cv::norm(deltas[b][m]), 0.0);
        for (size_t v = m + 1; v < vertices.size(); ++v) EXPECT_EQ(deltas[b][v], P3(0, 0, 0)) << v;
    }

    // The exported transfer: the far parts have no value to follow and get zero too.
    std::vector<Points> source = headDeltas, target;
    transferBlendshapes(vertices, faces, mesh.vertices, mesh.faces, source, target);
    ASSERT_EQ(target.size(), 3u);
    for (size_t b = 0; b < 3; ++b) {
        for (size_t v = 0; v < m; ++v) ASSERT_EQ(target[b][v], headDeltas[b][v]);
        for (size_t v = m + 1; v < vertices.size(); ++v) EXPECT_EQ(target[b][v], P3(0, 0, 0)) << v;
    }
}

// Exact matches keep their displacement up to four rings away; farther vertices are solved.
TEST_F(CarryingTest, TransferKeepsFourRingsAroundExactMatchesAndSolvesTheRest) {
    std::vector<P3> normals;
    korvilan::computeVerticesNormals(mesh.vertices, mesh.faces, normals);
    Points vertices = mesh.vertices;
    // Starts at 1, so vertex 0 stays the only exact match. Dividing by the normal's length makes
    // the offset 0.0002 whatever length the normals have.
    for (size_t v = 1; v < vertices.size(); ++v) vertices[v] += normals[v] * (0.0002f / float(cv::norm(normals[v])));
    std::vector<Points> source = headDeltas, target;
    transferBlendshapes(vertices, mesh.faces, mesh.vertices, mesh.faces, source, target);

    std::vector<std::vector<size_t>> around(vertices.size());
    for (const auto& f : mesh.faces) {
        // Each edge is entered in both directions, and twice if two faces share it; the search
        // below ignores the repeats.
        for (size_t k = 0; k < 3; ++k) around[f[k]].push_back(f[(k + 1) % 3]), around[f[(k + 1) % 3]].push_back(f[k]);
    }
    std::vector<int> ring(vertices.size(), -1);
    // Breadth-first search from vertex 0, which makes ring[v] the smallest number of edges between
    // v and the exact match. A vertex that cannot be reached would keep -1 and fall under the
    // strict bound of the near rings.
    std::deque<size_t> queue{0};
    ring[0] = 0;
    while (!queue.empty()) {
        const size_t v = queue.front();
        queue.pop_front();
        for (const size_t w : around[v]) {
            if (ring[w] < 0) ring[w] = ring[v] + 1, queue.push_back(w);
        }
    }
    // Vertices off the surface by 0.0002 along their normal match their own corner.
    double largest = 0;
    // The bounds below are relative to the longest displacement of the first shape. If it were
    // 0.01, a kept vertex could differ by 1e-8, a solved one counts as moved above 1e-6 and may
    // differ by 0.005 at most.
    for (const P3& d : headDeltas[0]) largest = std::max(largest, cv::norm(d));
    size_t solved = 0, moved = 0;
    for (size_t v = 0; v < vertices.size(); ++v) {
        const double off = cv::norm(target[0][v] - headDeltas[0][v]);
        if (ring[v] <= 4) {
            ASSERT_LE(off, 1e-6 * largest) << v;
        } else {
            ++solved;
            moved += off > 1e-4 * largest ? 1 : 0;
            EXPECT_LE(off, 0.5 * largest) << v;
        }
    }
    // Keeps the test from passing on a mesh that hardly reaches beyond four rings; the next check
    // shows that most far vertices were really solved and did not just copy their corner's value.
    EXPECT_GT(solved, 10u);
    EXPECT_GT(moved, solved / 2);
}

TEST_F(CarryingTest, IdenticalTargetAndEmptySets) {
    std::vector<Points> source = headDeltas, target;
    transferBlendshapes(mesh.vertices, mesh.faces, mesh.vertices, mesh.faces, source, target);
    EXPECT_EQ(target, headDeltas);
    // The source keeps its size because all vertices match corners, so no entry for a match inside
    // a triangle is appended.
    EXPECT_EQ(source, headDeltas);
    EXPECT_EQ(carry(mesh.vertices, mesh.faces), headDeltas);

    // The target starts with one list in it to show that an empty source empties the result and
    // does not leave old content behind.
    std::vector<Points> none, noTarget = {Points(1)};
    transferBlendshapes(mesh.vertices, mesh.faces, mesh.vertices, mesh.faces, none, noTarget);
    EXPECT_TRUE(noTarget.empty());

    // Three entries are fewer than the mesh has vertices, so the faces would refer to
    // displacements that do not exist.
    std::vector<Points> shortList = {Points(3)};
    EXPECT_CHECK_FAILURE(transferBlendshapes(mesh.vertices, mesh.faces, mesh.vertices, mesh.faces, shortList, target),
                         "does not cover the source vertices");

    // A set without "list.txt" has no names to carry.
    blendshape_fixtures::writeShapeModification(mesh, 1, blendshape_test_meshes::storeWriter(store, "mod"));
    std::vector<std::string> names;
    std::vector<Points> deltas;
    EXPECT_CHECK_FAILURE(
        createBlendshapes(mesh.vertices, mesh.faces, mesh.vertices, mesh.vertices, mesh.faces, "mod", names, deltas),
        "blendshapesCount == templateDeltaVertices.size()");
}

}  // namespace
