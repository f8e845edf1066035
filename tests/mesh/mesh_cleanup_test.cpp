/*
 * Checks mesh cleanup and connectivity functions on small hand-written meshes and on seeded random
 * ones. The random cases compare the result with a slow reference built in the test: an ordered
 * map for the pair table, a pairwise scan for vertex merging. Where a function edits a mesh in
 * place, weights or texture coordinates often carry their old index as a value, so the test can
 * see whether they moved along with their vertex or face. Several failure cases also compare the
 * mesh with its state before the call, since a failed check or a cancel must leave it alone. The
 * isolated-piece tests share a fixture that rebuilds its mesh for each test.
 */
#include "mesh/mesh_cleanup.h"
#include "mesh/mesh_components.h"
#include "mesh/pair_face_table.h"

#include "cancel_on_log.h"
#include "mesh_fixtures.h"
#include "support/log_capture.h"
#include "support/matchers.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace {

using mesh_fixtures::Faces;
using mesh_fixtures::Vertices;
using P3 = cv::Point3_<float>;
using Uv = std::vector<std::vector<cv::Point_<double>>>;

// The map's sorted order is part of what is tested: key k of the table must be the k-th key of the
// map, not merely present somewhere.
TEST(PairFaceTable, MatchesAnOrderedMapOfSortedCornerPairs) {
    std::mt19937 rng(7);
    Faces dense;
    for (int f = 0; f < 300; ++f) {
        std::vector<size_t> face(2 + rng() % 4);
        for (size_t& v : face) v = rng() % 40;  // repeats and quads on purpose
        dense.push_back(face);
    }
    // A face without corners yields no pairs but still takes up a face index.
    dense.push_back({});
    // The same faces with indices spread far apart (order kept), up to SIZE_MAX: a table
    // sized by the largest index would overflow or exhaust memory.
    const auto spread = [](size_t v) { return v == 39 ? SIZE_MAX : v << 36; };
    Faces sparse = dense;
    for (auto& face : sparse)
        for (size_t& v : face) v = spread(v);
    for (const Faces* faces : {&dense, &sparse}) {
        std::map<std::pair<size_t, size_t>, std::vector<size_t>> reference;
        for (size_t f = 0; f < faces->size(); ++f) {
            std::vector<size_t> s = (*faces)[f];
            std::sort(s.begin(), s.end());
            // Pairs are taken by position, not by distinct value. Face {1, 1, 2} gives (1, 1), (1,
            // 2) and (1, 2), so its index is listed twice under (1, 2), and the table has to
            // repeat it as well.
            for (size_t i = 0; i < s.size(); ++i)
                for (size_t j = i + 1; j < s.size(); ++j) reference[{s[i], s[j]}].push_back(f);
        }
        const mesh_detail::PairFaceTable table(*faces);
        ASSERT_EQ(table.size(), reference.size());
        size_t k = 0;
        for (const auto& entry : reference) {
            EXPECT_EQ(table.key(k), entry.first);
            EXPECT_EQ(std::vector<size_t>(table.facesBegin(k), table.facesEnd(k)), entry.second);
            // The corners go in larger first, although keys are stored smaller first, so the
            // lookup must not depend on argument order.
            EXPECT_EQ(table.find(entry.first.second, entry.first.first), k);
            ++k;
        }
        // A missing pair is reported as size(), one past the last key. Dense indices stay below 40
        // and sparse ones are multiples of 2^36 or SIZE_MAX, so 1000 and SIZE_MAX - 1 occur in
        // neither.
        EXPECT_EQ(table.find(1000, 1), table.size());
        EXPECT_EQ(table.find(SIZE_MAX - 1, 3), table.size());
        // SIZE_MAX is a real corner of the sparse faces, but this pair would need a face that drew
        // 39 twice. The expectation therefore rests on the fixed seed; changing the seed or the
        // face count can break it.
        EXPECT_EQ(table.find(SIZE_MAX, SIZE_MAX), table.size());
    }
    EXPECT_EQ(mesh_detail::PairFaceTable(Faces{}).size(), 0u);

    // Through the callers that take faces without a vertex count.
    Faces duplicated{{SIZE_MAX, size_t(1) << 36, 3}, {3, size_t(1) << 36, SIZE_MAX}, {0, 1, 2}};
    // The first two faces have the same corners in reverse order, so both go and {0, 1, 2} is
    // left.
    removeDublicatedFaces(duplicated, nullptr);
    EXPECT_EQ(duplicated, (Faces{{0, 1, 2}}));
    std::vector<std::vector<size_t>> components;
    // Faces 0 and 1 share the edge 1-SIZE_MAX and form one component; face 2 shares no corner with
    // them.
    findMeshConnectedByFaceComponents({{0, 1, SIZE_MAX}, {SIZE_MAX, 1, 2}, {5, 6, 7}}, components, nullptr);
    EXPECT_EQ(components, (std::vector<std::vector<size_t>>{{0, 1}, {2}}));
}

// Three corners with any repeat are degenerate, and so is a single corner. The empty face and the
// quad {1, 2, 1, 3} are not, even though the quad repeats a corner.
TEST(MeshCleanup, IsFaceDegenerated) {
    const std::pair<std::vector<size_t>, bool> cases[] = {
        {{5}, true}, {{1, 1, 2}, true}, {{1, 2, 1}, true}, {{1, 2, 3}, false}, {{}, false}, {{1, 2, 1, 3}, false}};
    for (const auto& c : cases) EXPECT_EQ(isFaceDegenerated(c.first), c.second) << c.first.size();
}

// Vertex 0 is unused, so the others move down by one and face {3, 1, 2} becomes {2, 0, 1}. The map
// runs from new index to old, here {1, 2, 3}, and replaces whatever the caller's vector held.
TEST(MeshCleanup, RemoveUnreferencedVerticesCompactsWeightsAndMapsIndices) {
    Vertices vertices{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}};
    Faces faces{{3, 1, 2}};
    std::vector<float> weights{10, 11, 12, 13};
    std::vector<size_t> map{99};
    removeUnreferencedVertices(vertices, faces, &weights, &map);
    EXPECT_EQ(vertices, (Vertices{{1, 0, 0}, {2, 0, 0}, {3, 0, 0}}));
    EXPECT_EQ(faces, (Faces{{2, 0, 1}}));
    EXPECT_EQ(map, (std::vector<size_t>{1, 2, 3}));
    EXPECT_EQ(weights, (std::vector<float>{11, 12, 13}));

    // Every vertex used: nothing changes, identity map; empty input: empty map.
    removeUnreferencedVertices(vertices, faces, nullptr, &map);
    EXPECT_EQ(map, (std::vector<size_t>{0, 1, 2}));
    Vertices none;
    Faces noFaces;
    removeUnreferencedVertices(none, noFaces, nullptr, &map);
    EXPECT_TRUE(map.empty());

    // One weight for three vertices must fail the check before any vertex is moved.
    std::vector<float> wrong{1};
    Vertices before = vertices;
    EXPECT_CHECK_FAILURE(removeUnreferencedVertices(vertices, faces, &wrong), "verticesWeights->size() == vertices.size()");
    EXPECT_EQ(vertices, before);
}

// Faces count as copies when their corner sets match, whatever the winding or starting corner.
// Faces 0 and 2 are mirrored and 3, 4 and 5 are rotations of each other. No representative is
// kept, so face 1 alone remains.
TEST(MeshCleanup, RemoveDublicatedFacesDropsEveryCopyAndKeepsUvInStep) {
    Faces faces{{0, 1, 2}, {2, 3, 0}, {2, 1, 0}, {4, 5, 6}, {5, 6, 4}, {6, 4, 5}};
    Uv uv;
    // The first x holds the face's old index; 1.0 after the call shows that the surviving entry
    // belonged to face 1.
    for (size_t f = 0; f < faces.size(); ++f) uv.push_back({{double(f), 0}, {0, 0}, {0, 0}});
    removeDublicatedFaces(faces, &uv);
    EXPECT_EQ(faces, (Faces{{2, 3, 0}}));
    ASSERT_EQ(uv.size(), 1u);
    EXPECT_EQ(uv[0][0].x, 1.0);

    // These faces share the edge 0-2 but not all corners, so neither is a duplicate.
    Faces clean{{0, 1, 2}, {0, 2, 3}};
    Uv cleanUv{{{1, 1}}, {{2, 2}}};
    removeDublicatedFaces(clean, &cleanUv);
    EXPECT_EQ(clean, (Faces{{0, 1, 2}, {0, 2, 3}}));
    EXPECT_EQ(cleanUv.size(), 2u);

    Uv shortUv(1);
    EXPECT_CHECK_FAILURE(removeDublicatedFaces(clean, &shortUv), "uvMapping->size() == faces.size()");
}

// Merging rewrites face indices and leaves the vertex array at its old length. Face {2, 1, 3}
// becomes {0, 1, 0}: it is now degenerate but stays in the list, so dropping it and the unused
// vertices is a separate step.
TEST(MeshCleanup, MergeCloseVerticesPointsToFirstOccurrence) {
    const P3 p(1, 2, 3), q(4, 5, 6);
    Vertices vertices{p, q, p, p};
    Faces faces{{2, 1, 3}};
    mergeCloseVertices(vertices, faces);
    EXPECT_EQ(faces, (Faces{{0, 1, 0}}));
    EXPECT_EQ(vertices.size(), 4u);

    // -0 equals +0, NaN equals nothing.
    Vertices signedZero{{0, 0, 0}, {NAN, 0, 0}, {-0.0f, 0, 0}, {NAN, 0, 0}};
    Faces f2{{2, 3, 1}};
    mergeCloseVertices(signedZero, f2);
    EXPECT_EQ(f2, (Faces{{0, 3, 1}}));
}

TEST(MeshCleanup, MergeCloseVerticesAgreesWithPairwiseScan) {
    std::mt19937 rng(3);
    Vertices vertices(500);
    // Coordinates come from 4 * 3 * 2 = 24 positions, so 500 vertices are bound to contain many
    // exact duplicates.
    for (auto& v : vertices) v = P3(float(rng() % 4), float(rng() % 3), float(rng() % 2) * 0.5f);
    Faces faces;
    for (size_t i = 0; i + 2 < vertices.size(); i += 3) faces.push_back({i, i + 1, i + 2});
    Faces expected = faces;
    // The value vertices.size() marks a vertex that has no earlier equal. First occurrences keep
    // it, which is why the rewrite below leaves their indices alone.
    std::vector<size_t> map(vertices.size(), vertices.size());
    for (size_t i = 0; i < vertices.size(); ++i) {
        // A vertex already mapped to an earlier one is skipped, so its equals point at the first
        // occurrence and no chains arise.
        if (map[i] != vertices.size()) continue;
        for (size_t j = i + 1; j < vertices.size(); ++j)
            if (map[j] == vertices.size() && vertices[i] == vertices[j]) map[j] = i;
    }
    for (auto& f : expected)
        for (auto& v : f)
            if (map[v] < vertices.size()) v = map[v];
    mergeCloseVertices(vertices, faces);
    EXPECT_EQ(faces, expected);
}

TEST(MeshCleanup, RemoveSmallFacesCollapsesToCentroid) {
    // Small triangle 0-1-2 shares the edge 1-2 with a large triangle 1-3-2.
    Vertices vertices{{0, 0, 0}, {0.1f, 0, 0}, {0, 0.1f, 0}, {5, 5, 0}, {9, 9, 9}, {8, 9, 9}, {9, 8, 9}};
    Faces faces{{0, 1, 2}, {1, 3, 2}, {4, 5, 6}};
    // The sides of face 0 are at most about 0.14, below 0.5, so its corners become one centroid
    // vertex. Face {1, 3, 2} then has two equal corners and goes too. Vertices no longer in use
    // are removed, which turns {4, 5, 6} into {0, 1, 2}.
    removeSmallFaces(vertices, faces, 0.5f);
    EXPECT_EQ(faces, (Faces{{0, 1, 2}}));
    EXPECT_EQ(vertices, (Vertices{{9, 9, 9}, {8, 9, 9}, {9, 8, 9}}));

    // A neighbour with one long side survives, now using the centroid vertex.
    Vertices v2{{0, 0, 0}, {0.1f, 0, 0}, {0, 0.1f, 0}, {5, 5, 0}, {6, 5, 0}};
    Faces f2{{0, 1, 2}, {1, 3, 4}};
    removeSmallFaces(v2, f2, 0.5f);
    ASSERT_EQ(f2.size(), 1u);
    EXPECT_EQ(v2.size(), 3u);
    // The first corner was vertex 1 and now refers to the centroid of the collapsed triangle, (0.1
    // / 3, 0.1 / 3, 0). With vertices 3 and 4 that makes the three that remain.
    EXPECT_EQ(v2[f2[0][0]], P3(0.1f / 3, 0.1f / 3, 0));
    EXPECT_EQ(v2[f2[0][1]], P3(5, 5, 0));

    // Threshold 0 only collapses faces whose corners coincide.
    Vertices v3{{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    Faces f3{{0, 1, 2}, {3, 4, 5}};
    removeSmallFaces(v3, f3, 0.0f);
    EXPECT_EQ(f3, (Faces{{0, 1, 2}}));
    EXPECT_EQ(v3, (Vertices{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
}

// The two triangles of the bow tie touch at vertex 2 alone: one component when a shared vertex
// connects, two when a shared edge is needed. The first function returns the faces themselves, the
// second returns face indices.
TEST(MeshComponents, VertexAndEdgeConnectivity) {
    testing_support::LogCapture log;
    const Faces bowTie{{0, 1, 2}, {2, 3, 4}};
    std::vector<std::vector<std::vector<size_t>>> components;
    std::vector<size_t> labels;
    findMeshConnectedComponents(5, bowTie, components, &labels);
    EXPECT_EQ(components.size(), 1u);
    EXPECT_TRUE(log.contains("Found 1 connected components in mesh."));
    std::vector<std::vector<size_t>> byEdge;
    std::vector<int> edgeLabels;
    findMeshConnectedByFaceComponents(bowTie, byEdge, &edgeLabels);
    EXPECT_EQ(byEdge, (std::vector<std::vector<size_t>>{{0}, {1}}));
    EXPECT_EQ(edgeLabels, (std::vector<int>{0, 1}));

    // Numbered by lowest face; faces 0 and 2 connected (vertex 1 / edge 1-2), face 1 apart.
    const Faces mixed{{0, 1, 2}, {5, 6, 7}, {1, 2, 3}, {}};
    // The outputs still hold the earlier results and must be replaced, not appended to. The empty
    // face touches nothing and gets a component of its own, label 2.
    findMeshConnectedComponents(8, mixed, components, &labels);
    EXPECT_EQ(labels, (std::vector<size_t>{0, 1, 0, 2}));
    EXPECT_EQ(components, (std::vector<std::vector<std::vector<size_t>>>{{{0, 1, 2}, {1, 2, 3}}, {{5, 6, 7}}, {{}}}));
    findMeshConnectedByFaceComponents(mixed, byEdge, &edgeLabels);
    EXPECT_EQ(edgeLabels, (std::vector<int>{0, 1, 0, 2}));
    EXPECT_EQ(byEdge, (std::vector<std::vector<size_t>>{{0, 2}, {1}, {3}}));

    findMeshConnectedComponents(0, {}, components, &labels);
    EXPECT_TRUE(components.empty());
    EXPECT_TRUE(labels.empty());
    EXPECT_TRUE(log.contains("Found 0 connected components in mesh."));
}

// The triangle is inserted as face 0 while its vertices go last, at 25 to 27. Removing it thus
// shifts the face indices but not the grid's vertex indices.
class RemoveIsolatedPiecesTest : public testing_support::CancelFlagTest {
protected:
    // A 4x4 grid (32 faces) at the origin and a tiny triangle far away.
    void SetUp() override {
        CancelFlagTest::SetUp();
        mesh_fixtures::makeGrid(4, 4, 1.0f, vertices, faces);
        const size_t base = vertices.size();
        vertices.push_back({100, 100, 100});
        vertices.push_back({100.01f, 100, 100});
        vertices.push_back({100, 100.01f, 100});
        faces.insert(faces.begin(), {base, base + 1, base + 2});
        weights.assign(vertices.size(), 1.0f);
    }
    Vertices vertices;
    Faces faces;
    std::vector<float> weights;
};

// The triangle has one face, below the minimum of 2. Vertex 0 belongs to the grid, so its weight
// of 7 must still be first afterwards.
TEST_F(RemoveIsolatedPiecesTest, DropsSmallPiecesAndKeepsWeightsInStep) {
    weights[0] = 7.0f;
    RemoveIsolatedPieces(vertices, faces, 2, 0.0f, false, &weights);
    EXPECT_EQ(faces.size(), 32u);
    EXPECT_EQ(vertices.size(), 25u);
    ASSERT_EQ(weights.size(), vertices.size());
    EXPECT_EQ(weights[0], 7.0f);
}

TEST_F(RemoveIsolatedPiecesTest, KeepDominantOnlyAndRadius) {
    Vertices v = vertices;
    Faces f = faces;
    // The grid has 32 faces, far below the limit of 1000, and still survives: in this mode the
    // dominant piece stays whatever the limits say.
    RemoveIsolatedPieces(v, f, 1000, 1000.0f, true);
    EXPECT_EQ(f.size(), 32u);
    // A heavy tiny piece is kept as well when weights say so.
    for (size_t i = 25; i < 28; ++i) weights[i] = 5.0f;
    // The triangle's weights add up to 15 and the grid's to 25. Both pieces stay, 32 + 1 = 33
    // faces.
    RemoveIsolatedPieces(vertices, faces, 0, 0.0f, true, &weights);
    EXPECT_EQ(faces.size(), 33u);
    // Grouped by component: the grid (lowest face 1) comes after the triangle (face 0).
    EXPECT_EQ(weights.size(), vertices.size());
}

TEST_F(RemoveIsolatedPiecesTest, NothingKeptLeavesMeshUnchanged) {
    testing_support::LogCapture log;
    const Vertices v0 = vertices;
    const Faces f0 = faces;
    // Neither piece reaches 1000 faces. Instead of returning an empty mesh the call logs the
    // message and leaves its arguments as they were; an empty input below takes the same path,
    // hence the count of 2.
    RemoveIsolatedPieces(vertices, faces, 1000, 0.0f, false, &weights);
    EXPECT_EQ(vertices, v0);
    EXPECT_EQ(faces, f0);
    Vertices empty;
    Faces none;
    RemoveIsolatedPieces(empty, none, 0, 0.0f, false);
    EXPECT_EQ(log.count("Empty mesh after removing isolated pieces! Operation canceled!"), 2u);

    std::vector<float> wrong(3);
    EXPECT_CHECK_FAILURE(RemoveIsolatedPieces(vertices, faces, 0, 0.0f, false, &wrong),
                         "verticesWeightsPtr->size() == vertices.size()");
    // With the flag at 1 the call must throw before it changes the faces.
    die_morvane_die = 1;
    EXPECT_THROW(RemoveIsolatedPieces(vertices, faces, 0, 0.0f, false), CancelException);
    EXPECT_EQ(faces, f0);

    // Raised during the component split: noticed right after it, nothing changed.
    die_morvane_die = 0;
    // The flag is cleared first, so that the cancel comes from the log message and not from the
    // earlier setting. The arguments used below would drop the triangle, so unchanged arrays show
    // that the throw came before any edit.
    mesh_fixtures::CancelOnLog cancel("connected components in mesh.");
    EXPECT_THROW(RemoveIsolatedPieces(vertices, faces, 2, 0.0f, false, &weights), CancelException);
    EXPECT_EQ(vertices, v0);
    EXPECT_EQ(faces, f0);
    EXPECT_EQ(weights.size(), v0.size());
}

}  // namespace

namespace {

// A closed icosphere (80 faces) after an open 10 x 10 grid (200 faces), with per-vertex data.
korvilan::Mesh closedAndOpenPieces() {
    korvilan::Mesh mesh;
    mesh_fixtures::makeGrid(10, 10, 0.1f, mesh.vertices, mesh.faces);
    Vertices sphere;
    Faces sphereFaces;
    mesh_fixtures::makeIcosphere(1, sphere, sphereFaces);
    // The grid has 11 * 11 = 121 vertices, so sphere corner 0 becomes index 121.
    const size_t base = mesh.vertices.size();
    for (const P3& p : sphere) mesh.vertices.push_back(p + P3(5, 0, 0));
    for (auto f : sphereFaces) {
        for (size_t& v : f) v += base;
        mesh.faces.push_back(f);
    }
    // Texture coordinates carry the face index and weights the vertex index, so entries can be
    // traced after faces and vertices are selected.
    for (size_t f = 0; f < mesh.faces.size(); ++f) mesh.parametrization.uvMapping.push_back({{double(f), 0}});
    for (size_t v = 0; v < mesh.vertices.size(); ++v) mesh.verticesWeights.push_back(static_cast<float>(v));
    mesh.blendshapes["smile"] = mesh.vertices;
    return mesh;
}

// The factor multiplies the face count of a closed piece: 80 * 3 = 240 beats the grid's 200 faces.
// The sphere's first face was number 200 and its first vertex number 121, which the kept texture
// coordinates and weights must show. The rest output receives the grid with its own data.
TEST(SelectMaxConnectedComponent, WatertightFactorDecidesAndDataFollows) {
    korvilan::Mesh closed = closedAndOpenPieces();
    korvilan::Mesh rest;
    selectMaxConnectedComponent(closed, &rest, true, 3);  // 80 * 3 > 200
    EXPECT_EQ(closed.faces.size(), 80u);
    EXPECT_EQ(closed.vertices.size(), 42u);
    ASSERT_EQ(closed.parametrization.uvMapping.size(), 80u);
    EXPECT_EQ(closed.parametrization.uvMapping[0][0].x, 200.0);
    ASSERT_EQ(closed.verticesWeights.size(), 42u);
    EXPECT_EQ(closed.verticesWeights[0], 121.0f);
    EXPECT_EQ(closed.blendshapes["smile"], closed.vertices);
    EXPECT_EQ(rest.faces.size(), 200u);
    EXPECT_EQ(rest.vertices.size(), 121u);
    EXPECT_EQ(rest.parametrization.uvMapping.size(), 200u);
    EXPECT_EQ(rest.blendshapes["smile"], rest.vertices);

    // With factor 2 the sphere reaches 160 and loses to 200; with the flag off the factor of 3 has
    // no effect. A null rest output is allowed.
    for (const auto& c : {std::make_pair(true, size_t{2}), std::make_pair(false, size_t{3})}) {
        korvilan::Mesh open = closedAndOpenPieces();
        selectMaxConnectedComponent(open, nullptr, c.first, c.second);
        EXPECT_EQ(open.faces.size(), 200u);
        EXPECT_EQ(open.vertices.size(), 121u);
    }
    // An empty mesh has no component to choose, so the check on the chosen index fails.
    korvilan::Mesh empty;
    EXPECT_CHECK_FAILURE(selectMaxConnectedComponent(empty, nullptr, false, 1),
                         "bestConnectedComponentIndex < connectedComponents.size()");
}

}  // namespace

namespace {

// All calls use the same mesh, and the final comparison shows that none of them rewrote the faces
// before failing on index 7.
TEST(MeshCleanup, IndicesPastTheVerticesAreCheckFailures) {
    Vertices vertices{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    Faces faces{{0, 1, 7}};
    std::vector<std::vector<std::vector<size_t>>> components;
    EXPECT_CHECK_FAILURE(removeUnreferencedVertices(vertices, faces), "index < vertexCount (7 vs. 3)");
    EXPECT_CHECK_FAILURE(removeSmallFaces(vertices, faces, 1.0f), "index < vertexCount");
    EXPECT_CHECK_FAILURE(mergeCloseVertices(vertices, faces), "index < vertexCount");
    EXPECT_CHECK_FAILURE(findMeshConnectedComponents(3, faces, components), "index < vertexCount");
    EXPECT_EQ(faces, (Faces{{0, 1, 7}}));
}

}  // namespace
