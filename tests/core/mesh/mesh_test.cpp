/*
 * Builds small meshes in memory and compares normals, edge adjacency, merging, swapping,
 * coordinate scaling and file round trips with values worked out by hand or with a slower
 * reference. For adjacency, the edge map from computeEdgeToFacesMap is turned into the same
 * containers that findEdgesFast fills, so the two can be compared with plain equality. The file
 * tests write a mesh into a temporary directory with write or save and load it back through a
 * constructor. Where a log message matters, a LogCapture is created before the call that should
 * log it.
 */
#include "core/mesh/mesh.h"

#include "core/mesh_fixtures.h"
#include "core/mesh/model_file_services.h"
#include "support/log_capture.h"
#include "support/matchers.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

using korvilan::Mesh;
using mesh_fixtures::Faces;
using testing_support::LogCapture;

namespace {

// The tolerance holds per axis, not for the distance between the points. EXPECT_NEAR does not stop
// the test, so one call can report up to three failures.
void expectNear(const cv::Point3f& a, const cv::Point3f& b, double tol, const char* what = "") {
    EXPECT_NEAR(a.x, b.x, tol) << what;
    EXPECT_NEAR(a.y, b.y, tol) << what;
    EXPECT_NEAR(a.z, b.z, tol) << what;
}

// The edge adjacency as the ordered-map algorithm defines it, as the oracle of findEdgesFast.
struct Adjacency {
    // One sorted list per face. A neighbour is repeated once for each shared edge, so a triangle
    // and its exact duplicate list each other three times.
    std::vector<std::vector<size_t>> neighbours;
    // The key is a pair of faces with the smaller index first, the value the edge they share.
    // Faces that share several edges keep the last one in map order, because later edges overwrite
    // earlier ones.
    std::map<std::pair<size_t, size_t>, std::pair<size_t, size_t>> faces2edge;
    // Cleared by an edge with fewer than two faces. An edge with three or more faces leaves it as
    // it is.
    bool watertight = true;
};

// Walks the edges in ascending order and links the faces that meet at each one. That order
// matters, since it decides which edge survives in faces2edge.
Adjacency referenceAdjacency(const Faces& faces) {
    std::map<std::pair<size_t, size_t>, std::vector<size_t>> edges;
    korvilan::computeEdgeToFacesMap(faces, edges);
    Adjacency a;
    // Sized up front so that a face without neighbours still has an empty list and the indices
    // match the face indices.
    a.neighbours.resize(faces.size());
    for (auto& e : edges) {
        std::vector<size_t> list = e.second;
        if (list.size() < 2) {
            a.watertight = false;
            continue;
        }
        // Sorting puts the smaller face first in the keys built below. Faces 4, 1 and 2 on one
        // edge give the pairs (1,2), (1,4) and (2,4).
        std::sort(list.begin(), list.end());
        for (size_t p = 0; p < list.size(); ++p) {
            for (size_t q = p + 1; q < list.size(); ++q) {
                a.neighbours[list[p]].push_back(list[q]);
                a.neighbours[list[q]].push_back(list[p]);
                a.faces2edge[{list[p], list[q]}] = e.first;
            }
        }
    }
    // The lists were filled in edge order, so they are sorted before the comparison. Repeated
    // neighbours stay in.
    for (auto& l : a.neighbours) std::sort(l.begin(), l.end());
    return a;
}

}  // namespace

// An empty name means no file to load rather than a missing one, so the constructor returns the
// defaults where the next test expects a check failure.
TEST(MeshModel, EmptyNameGivesTheDefaultMesh) {
    const Mesh m("", true, true, false, nullptr);
    EXPECT_TRUE(m.vertices.empty());
    EXPECT_EQ(m.units, PHYSICAL_UNITS_METERS);
    EXPECT_FALSE(m.isEncrypted);
    EXPECT_FALSE(m.isWatertight);
    EXPECT_EQ(m.parametrization.camera.imageSize, cv::Size(-1, -1));
    EXPECT_TRUE(m.parametrization.camera.cameraMatrix.empty());
}

TEST(MeshModel, MissingFileFailsTheExistenceCheck) {
    EXPECT_CHECK_FAILURE(Mesh("/nonexistent/x.ply"), "doesFileExist(filename)");
    // Reading into a mesh that already holds data shows that read checks for the file before it
    // touches the four vertices.
    Mesh m = mesh_fixtures::cornerTetrahedron();
    EXPECT_CHECK_FAILURE(m.read("/nonexistent/x.ply"), "file doesn't exist: /nonexistent/x.ply");
    EXPECT_EQ(m.vertices.size(), 4u);  // unchanged
}

TEST(MeshNormals, FaceNormalIsTheUnnormalisedCrossProduct) {
    const std::vector<cv::Point3f> v = {{0, 0, 0}, {2, 0, 0}, {0, 3, 0}, {1, 1, 1}};
    // The edges (2,0,0) and (0,3,0) have the cross product (0,0,6), whose length is twice the
    // triangle's area of 3. These small whole numbers are exact in float, so plain equality works.
    EXPECT_EQ(korvilan::computeFaceNormal(v, {0, 1, 2}), cv::Point3f(0, 0, 6));
    EXPECT_CHECK_FAILURE(korvilan::computeFaceNormal(v, {0, 1, 2, 3}), "face.size() == triangleVerticesCount");
}

TEST(MeshNormals, VertexNormalsMatchClosedForms) {
    // Icosahedron and regular-looking corner tetrahedron vertices see symmetric fans.
    Mesh ico = mesh_fixtures::icosphere(0);
    std::vector<cv::Point3f> normals;
    korvilan::computeVerticesNormals(ico.vertices, ico.faces, normals);
    // Fatal on purpose, because the loop below indexes the vertices by the number of normals.
    ASSERT_EQ(normals.size(), ico.vertices.size());
    for (size_t i = 0; i < normals.size(); ++i) expectNear(normals[i], ico.vertices[i], 1e-6, "icosahedron radial");

    // Cube corner 7 = (1,1,1) touches one triangle of each of its three faces, with equal areas.
    Mesh cube = mesh_fixtures::unitCube();
    korvilan::computeVerticesNormals(cube.vertices, cube.faces, normals);
    // Equal weights on the three sides sum to (1,1,1), whose length is the square root of 3, so
    // each component is about 0.577.
    const float s = float(1 / std::sqrt(3.0));
    expectNear(normals[7], {s, s, s}, 1e-6, "cube corner");
    for (const cv::Point3f& n : normals) EXPECT_NEAR(cv::norm(n), 1.0, 1e-6);

    // A vertex that no triangle uses is NaN; non-triangles are skipped.
    std::vector<cv::Point3f> v = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 5}};
    // Vertex 3 belongs to the quad alone, so its NaN shows that the quad added nothing. The output
    // vector still holds the cube's normals on entry, so old entries must not survive either.
    korvilan::computeVerticesNormals(v, {{0, 1, 2}, {0, 1, 2, 3}}, normals);
    EXPECT_EQ(normals[0], cv::Point3f(0, 0, 1));
    EXPECT_TRUE(std::isnan(normals[3].x));
}

TEST(MeshNormals, OutOfRangeCornerFailsInsteadOfReadingPastTheVertices) {
    std::vector<cv::Point3f> normals;
    // Corner 0 exists while 1 and 2 do not, so the range check has to reach past the first corner.
    EXPECT_CHECK_FAILURE(korvilan::computeVerticesNormals({{0, 0, 0}}, {{0, 1, 2}}, normals), "face corner");
}

TEST(MeshAdjacency, TetrahedronIsWatertightUntilAFaceGoes) {
    Mesh m = mesh_fixtures::cornerTetrahedron();
    // The vertex2faces check below depends on this call. Four faces form six pairs, each sharing
    // one edge, which gives six faces2edge entries and three neighbours per face.
    m.fillVertex2faces();
    m.findEdgesFast(true);
    EXPECT_TRUE(m.isWatertight);
    EXPECT_EQ(m.faces2edge.size(), 6u);
    for (const auto& n : m.neighboringFaces) EXPECT_EQ(n.size(), 3u);
    EXPECT_EQ(m.vertex2faces[0], (std::vector<size_t>{0, 1, 2}));

    LogCapture log;
    // Face 3 is the one that does not use vertex 0. Without it three edges have a single face
    // left, and the second run must turn isWatertight from true back to false.
    m.faces.pop_back();
    m.findEdgesFast(true);
    EXPECT_FALSE(m.isWatertight);
    EXPECT_TRUE(log.contains("WARNING!!! This mesh is not watertight!", google::GLOG_WARNING));
}

TEST(MeshAdjacency, SharedEdgeAndNonManifoldEdge) {
    Mesh two;
    two.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    // The faces share the edge between 1 and 2 but walk it in opposite directions. It is stored
    // once, as (1,2), with the smaller vertex first.
    two.faces = {{0, 1, 2}, {2, 1, 3}};
    two.findEdgesFast(false);
    // Must be fatal, since the lines below dereference begin(), which is undefined for an empty
    // map.
    ASSERT_EQ(two.faces2edge.size(), 1u);
    EXPECT_EQ(two.faces2edge.begin()->first, std::make_pair(size_t(0), size_t(1)));
    EXPECT_EQ(two.faces2edge.begin()->second, std::make_pair(size_t(1), size_t(2)));
    EXPECT_EQ(two.neighboringFaces, (std::vector<std::vector<size_t>>{{1}, {0}}));

    Mesh fan;
    fan.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}};
    // Three triangles meet at the edge between 0 and 1. That logs a warning but does not drop the
    // links, so face 0 still has both others as neighbours.
    fan.faces = {{0, 1, 2}, {0, 1, 3}, {0, 1, 4}};
    LogCapture log;
    fan.findEdgesFast(true);
    EXPECT_TRUE(log.contains("WARNING! Edge with 3 faces"));
    EXPECT_EQ(fan.neighboringFaces[0], (std::vector<size_t>{1, 2}));
}

TEST(MeshAdjacency, FastFormMatchesTheEdgeMapOnAwkwardFaces) {
    Mesh m = mesh_fixtures::icosphere(2);
    m.faces.push_back({0, 1, 2, 3});           // a quad with diagonals
    m.faces.push_back({5, 5, 6});              // a repeated corner
    // The copy shares three edges with face 3, so faces2edge has to settle on the same one as the
    // reference, the last in order. The surface was closed before, so these edges now have at
    // least three faces.
    m.faces.push_back(m.faces[3]);             // a duplicate face
    m.faces.push_back({});                     // an empty face
    m.findEdgesFast(false);
    const Adjacency ref = referenceAdjacency(m.faces);
    // Equality covers order and repeats, so the fast form must also list a neighbour once per
    // shared edge.
    EXPECT_EQ(m.neighboringFaces, ref.neighbours);
    EXPECT_EQ(m.faces2edge, ref.faces2edge);
    EXPECT_EQ(m.isWatertight, ref.watertight);

    // A vertex with many edges (long runs in the sort) and indices far above the face count.
    Mesh odd;
    // The modulo closes the ring: k = 1 gives {0,1,2}, k = 39 gives {0,39,40} and k = 40 gives
    // {0,40,1}. Vertex 0 thus has forty edges with two faces on each. No vertices are set, so the
    // search has to work from the faces alone.
    for (size_t k = 1; k <= 40; ++k) odd.faces.push_back({0, k, k % 40 + 1});
    // Vertex indices of seven million against 42 faces rule out tables sized by the face count.
    // The next face has the same three corners in rotated order, so the pair shares three edges.
    odd.faces.push_back({7000000, 7000001, 3});
    odd.faces.push_back({7000001, 3, 7000000});
    odd.findEdgesFast(false);
    const Adjacency oddRef = referenceAdjacency(odd.faces);
    EXPECT_EQ(odd.neighboringFaces, oddRef.neighbours);
    EXPECT_EQ(odd.faces2edge, oddRef.faces2edge);
    EXPECT_EQ(odd.isWatertight, oddRef.watertight);

    // The exhaustive form agrees on a plain closed triangle mesh.
    Mesh ico = mesh_fixtures::icosphere(1);
    ico.findEdgesFast(false);
    Mesh slow = ico;
    slow.findEdges();
    EXPECT_EQ(slow.neighboringFaces, ico.neighboringFaces);
    EXPECT_EQ(slow.faces2edge, ico.faces2edge);
}

TEST(MeshAdjacency, EdgeMapOfAQuadHoldsItsDiagonals) {
    std::map<std::pair<size_t, size_t>, std::vector<size_t>> map;
    // Every pair of corners counts as an edge, so four corners give 4 * 3 / 2 = 6: four sides and
    // the diagonals (0,2) and (1,3).
    korvilan::computeEdgeToFacesMap({{0, 1, 2, 3}}, map);
    EXPECT_EQ(map.size(), 6u);
    EXPECT_EQ(map.count({0, 2}), 1u);
    EXPECT_EQ(map.count({1, 3}), 1u);
}

TEST(MeshGrowing, AddMeshShiftsFacesAndExtendsBlendshapes) {
    Mesh a;
    a.vertices.assign(5, cv::Point3f(1, 1, 1));
    a.blendshapes["smile"] = std::vector<cv::Point3f>(5, cv::Point3f(2, 2, 2));
    Mesh b;
    b.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    b.faces = {{0, 1, 2}};
    b.blendshapes["blink"] = std::vector<cv::Point3f>(3, cv::Point3f(9, 9, 9));
    // The five vertices already present shift b's face {0,1,2} to {5,6,7}. Each mesh lacks the
    // other's blendshape, and the gap is filled with base positions, so both shapes end with eight
    // entries, one per vertex.
    a.addMesh(b);
    EXPECT_EQ(a.faces.back(), (std::vector<size_t>{5, 6, 7}));
    ASSERT_EQ(a.blendshapes["smile"].size(), 8u);
    EXPECT_EQ(a.blendshapes["smile"][5], cv::Point3f(0, 0, 0));  // b's base position
    ASSERT_EQ(a.blendshapes["blink"].size(), 8u);
    EXPECT_EQ(a.blendshapes["blink"][0], cv::Point3f(1, 1, 1));  // a's own position
    EXPECT_EQ(a.blendshapes["blink"][7], cv::Point3f(9, 9, 9));

    // A blendshape that does not match its vertices is refused before anything changes.
    Mesh bad = b;
    bad.blendshapes["blink"].pop_back();
    // The shape has two entries for three vertices. The check must come before any append, or a
    // would be left half merged; its count stays at eight.
    EXPECT_CHECK_FAILURE(a.addMesh(bad), "blendshape blink");
    EXPECT_EQ(a.vertices.size(), 8u);

    Mesh self = b;
    // Source and target are the same object, so the old sizes must be taken before growing.
    // Otherwise the copy would chase its own end or read through references that reallocation made
    // invalid.
    self.addMesh(self);
    EXPECT_EQ(self.vertices.size(), 6u);
    EXPECT_EQ(self.faces[1], (std::vector<size_t>{3, 4, 5}));
}

TEST(MeshGrowing, AddMeshKeepsEveryCoordinateListWithItsFace) {
    using Uv = std::vector<std::vector<cv::Point2d>>;
    Mesh textured;
    textured.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    textured.faces = {{0, 1, 2}};
    textured.parametrization.uvMapping = {{{1, 1}, {2, 2}, {3, 3}}};
    Mesh plain;
    plain.vertices = textured.vertices;
    plain.faces = {{0, 1, 2}, {2, 1, 0, 0}};
    // Padding for faces without coordinates: one zero point per corner. The plain mesh mixes a
    // triangle and a four-corner face, so the length has to follow the individual face.
    const Uv zeros3(1, std::vector<cv::Point2d>(3)), zeros4(1, std::vector<cv::Point2d>(4));

    Mesh a = plain;
    a.addMesh(textured);  // the appended mesh's lists belong to its own face, the third
    EXPECT_EQ(a.parametrization.uvMapping, (Uv{zeros3[0], zeros4[0], textured.parametrization.uvMapping[0]}));
    Mesh b = textured;
    b.addMesh(plain);
    EXPECT_EQ(b.parametrization.uvMapping, (Uv{textured.parametrization.uvMapping[0], zeros3[0], zeros4[0]}));
    Mesh c = plain;
    // With no coordinates on either side the mapping stays empty instead of being padded with
    // zeros.
    c.addMesh(plain);
    EXPECT_TRUE(c.parametrization.uvMapping.empty());
}

TEST(MeshCopying, SwapAndClearKeepPerVertexDataWithItsGeometry) {
    Mesh a = mesh_fixtures::cornerTetrahedron();
    a.blendshapes["x"] = a.vertices;
    a.verticesWeights.assign(4, 0.5f);
    a.textureNames = {"a.png"};
    a.facesTextureIndices.assign(4, 0);
    a.units = PHYSICAL_UNITS_MILLIMETERS;
    Mesh b = mesh_fixtures::unitCube();
    a.swap(b);
    EXPECT_EQ(a.vertices.size(), 8u);
    EXPECT_TRUE(a.blendshapes.empty());
    // If the swap had lost the shape, operator[] would insert an empty one and the size 0 would
    // differ from the four vertices.
    EXPECT_EQ(b.blendshapes["x"].size(), b.vertices.size());
    EXPECT_EQ(b.textureNames, (std::vector<std::string>{"a.png"}));
    EXPECT_EQ(b.units, PHYSICAL_UNITS_MILLIMETERS);

    b.parametrization.texture = cv::Mat(2, 2, CV_8UC3);
    // Clearing drops geometry, texture and whatever is indexed by vertex or face, but keeps the
    // units and the texture names.
    b.clear();
    EXPECT_TRUE(b.vertices.empty());
    EXPECT_TRUE(b.parametrization.texture.empty());
    EXPECT_EQ(b.units, PHYSICAL_UNITS_MILLIMETERS);
    EXPECT_EQ(b.textureNames, (std::vector<std::string>{"a.png"}));
    // Per-vertex and per-face data go with the geometry they described.
    EXPECT_TRUE(b.verticesWeights.empty());
    EXPECT_TRUE(b.blendshapes.empty());
    EXPECT_TRUE(b.facesTextureIndices.empty());

    // Copies share texture pixels; patches are deep.
    Mesh c;
    c.parametrization.texture = cv::Mat(4, 4, CV_8UC1, cv::Scalar(1));
    korvilan::Patch patch;
    patch.image = cv::Mat(2, 2, CV_8UC1, cv::Scalar(3));
    c.parametrization.patches.push_back(patch);
    LogCapture log;
    // Copying a cv::Mat shares its pixel buffer, so writing into d's texture also changes c's. A
    // patch image gets its own buffer and can be edited independently.
    Mesh d(c);
    EXPECT_TRUE(log.contains("Mesh object copied"));
    EXPECT_EQ(d.parametrization.texture.data, c.parametrization.texture.data);
    EXPECT_NE(d.parametrization.patches[0].image.data, c.parametrization.patches[0].image.data);
}

TEST(MeshTextureCoordinates, NormaliseDenormaliseRoundTripAndEmptyTexture) {
    std::vector<std::vector<cv::Point2d>> uv = {{{0, 0}, {4095.5, 17.25}, {1234.0, 4096.0}}};
    const auto original = uv;
    const cv::Mat texture(4096, 4096, CV_8UC1);
    korvilan::normalizeMapping(uv, texture);
    // The value 4096 lies on the far border of the texture and becomes 4096 / 4096 = 1, so the
    // upper limit is inclusive.
    EXPECT_LE(uv[0][2].y, 1.0);
    korvilan::denormalizeMapping(uv, texture);
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_NEAR(uv[0][k].x, original[0][k].x, 1e-3);
        EXPECT_NEAR(uv[0][k].y, original[0][k].y, 1e-3);
    }
    EXPECT_CHECK_FAILURE(korvilan::normalizeMapping(uv, cv::Mat()), "texture.cols && texture.rows");
    EXPECT_CHECK_FAILURE(korvilan::denormalizeMapping(uv, cv::Mat()), "texture.cols && texture.rows");
    std::vector<std::vector<cv::Point2d>> none;
    korvilan::denormalizeMapping(none, cv::Mat());  // nothing to scale: no failure
}

// Supplies tmp, whose file() turns a bare name into a path inside the temporary directory.
class MeshFiles : public testing_support::TempDirTest {};

TEST_F(MeshFiles, LoadingWithoutNormalsRecomputesThem) {
    const Mesh cube = mesh_fixtures::unitCube();
    const std::string path = tmp.file("cube.ply");
    cube.write(path);
    LogCapture log;
    // The constructor also fills vertex2faces and the adjacency, so no separate fill or find call
    // is needed before these checks.
    const Mesh loaded(path);
    EXPECT_TRUE(log.contains("Normals were recomputed!", google::GLOG_WARNING));
    EXPECT_EQ(loaded.verticesNormals.size(), 8u);
    EXPECT_TRUE(loaded.isWatertight);
    EXPECT_EQ(loaded.vertex2faces.size(), 8u);
    EXPECT_EQ(loaded.units, PHYSICAL_UNITS_METERS);
}

TEST_F(MeshFiles, DegenerateNormalsAreRepairedOrRecomputed) {
    Mesh m = mesh_fixtures::icosphere(0);
    m.vertices.resize(10);  // keep ten vertices, drop faces that leave them
    m.faces.clear();
    m.verticesNormals.assign(10, cv::Point3f(0, 0, 1));
    m.verticesNormals[3] = cv::Point3f(0, 0, 0);
    // Not exactly zero, yet counted together with vertex 3 in the "2 (out of 10)" message. The
    // test for a degenerate normal therefore uses a length threshold.
    m.verticesNormals[7] = cv::Point3f(1e-8f, 0, 0);
    const std::string path = tmp.file("n.ply");
    m.save(path, "", true, true);
    {
        // The inner block ends this capture before the later one starts. The mesh has no faces, so
        // the replacement normal cannot come from the geometry.
        LogCapture log;
        const Mesh loaded(path);
        EXPECT_TRUE(log.contains("zero normals count: 2 (out of 10)"));
        EXPECT_EQ(loaded.verticesNormals[3], cv::Point3f(0, 0, 1));
    }
    // All degenerate, with faces: the normals come from the faces instead of vanishing.
    Mesh tet = mesh_fixtures::cornerTetrahedron();
    tet.verticesNormals.assign(4, cv::Point3f(0, 0, 0));
    tet.save(path, "", true, true);
    const Mesh loaded(path);
    ASSERT_EQ(loaded.verticesNormals.size(), 4u);
    EXPECT_NEAR(cv::norm(loaded.verticesNormals[0]), 1.0, 1e-6);
    // All degenerate and nothing to recompute from: cleared, with an error.
    Mesh dots = m;
    dots.verticesNormals.assign(10, cv::Point3f(0, 0, 0));
    dots.save(path, "", true, true);
    LogCapture log;
    EXPECT_TRUE(Mesh(path).verticesNormals.empty());
    EXPECT_TRUE(log.contains("is degenerate", google::GLOG_ERROR));
}

TEST_F(MeshFiles, SaveNormalisesACopyAndTexturedLoadScalesBack) {
    Mesh m = mesh_fixtures::cornerTetrahedron();
    // cv::Mat takes rows first, so this texture is 40 wide and 20 high.
    m.parametrization.texture = cv::Mat(20, 40, CV_8UC3, cv::Scalar(10, 20, 30));
    for (size_t f = 0; f < m.faces.size(); ++f) m.parametrization.uvMapping.push_back({{4, 2}, {40, 20}, {20, 10}});
    const std::string path = tmp.file("tex.ply");
    m.save(path, tmp.file("tex.png"), true, false);
    EXPECT_EQ(m.parametrization.uvMapping[0][1], cv::Point2d(40, 20));  // unchanged

    std::vector<std::vector<cv::Point2d>> uv;
    // Reads the stored values without the scaling that Mesh applies: (4,2) was saved as 4 / 40 and
    // 2 / 20, both 0.1. The constructor below multiplies them back into pixels.
    morvane::loadModel(path, nullptr, nullptr, nullptr, &uv, nullptr, nullptr, nullptr);
    EXPECT_NEAR(uv[0][0].x, 0.1, 1e-6);
    EXPECT_NEAR(uv[0][0].y, 0.1, 1e-6);

    std::string textureName;
    Mesh loaded(path, false, false, true, &textureName);
    // Compared as text, so the double slash counts even though it names the same file.
    EXPECT_EQ(textureName, tmp.path() + "//tex.png");
    ASSERT_EQ(loaded.parametrization.texture.size(), cv::Size(40, 20));
    EXPECT_NEAR(loaded.parametrization.uvMapping[0][1].x, 40, 1e-4);
    EXPECT_NEAR(loaded.parametrization.uvMapping[0][1].y, 20, 1e-4);

    // Without a texture name neither coordinates nor texture are written.
    m.save(path, "", true, false);
    LogCapture log;
    Mesh bare(path, false, false, true, nullptr);
    EXPECT_TRUE(bare.parametrization.uvMapping.empty());
    EXPECT_TRUE(log.contains("requsted to read uvMapping but it is empty in a mesh from"));
}

TEST_F(MeshFiles, EncryptedTextSaveReadsBackThroughTheSameConstructor) {
    Mesh m = mesh_fixtures::icosphere(1);
    m.units = PHYSICAL_UNITS_CENTIMETRES;
    m.isEncrypted = true;
    const std::string path = tmp.file("text.ply");
    m.save(path, "", false, false);
    // A plain PLY file starts with the word ply, so not finding it shows that the header is
    // encrypted too.
    EXPECT_EQ(testing_support::TempDir::read(path).find("ply"), std::string::npos);  // whole file encrypted
    // No argument says that the file is encrypted; the constructor has to find out itself.
    // Centimetres differ from the default metres, so the units must have come from the file.
    const Mesh loaded(path);
    EXPECT_EQ(loaded.faces, m.faces);
    EXPECT_EQ(loaded.units, PHYSICAL_UNITS_CENTIMETRES);
    for (size_t i = 0; i < m.vertices.size(); ++i) expectNear(loaded.vertices[i], m.vertices[i], 1e-7);
}

TEST_F(MeshFiles, StreamConstructorReadsBinaryPly) {
    const Mesh cube = mesh_fixtures::unitCube();
    const std::string path = tmp.file("s.ply");
    cube.write(path);
    // Binary mode keeps the platform from translating line ends inside the vertex data.
    std::ifstream in(path, std::ios::binary);
    LogCapture log;
    // A texture requested from a stream is reported in the log and skipped, while the geometry
    // still loads.
    const Mesh loaded(&in, "resource.ply", false, true, true, nullptr);
    EXPECT_TRUE(log.contains("Could not read texture, use filesystem version to load texture"));
    EXPECT_EQ(loaded.faces, cube.faces);
    EXPECT_TRUE(loaded.faces2edge.empty());
}
