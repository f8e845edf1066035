/*
 * Checks mesh refinement by edge splitting on meshes small enough to work out by hand, and on one
 * stretched closed sphere. divideMeshFaces changes the vertex, face and optional texture
 * coordinate arrays in place, so the tests hand it fresh arrays and compare them afterwards. An
 * edge is long when it exceeds the mean edge length of the input mesh times the length factor; it
 * then gets a midpoint vertex appended to the array, and the faces on it are cut in two.
 * checkFaceFlip is tested separately on bare points.
 */
#include "mesh/refinement/face_subdivision.h"

#include "core/mesh/mesh_geometry.h"
#include "mesh_fixtures.h"
#include "support/matchers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

namespace {

using mesh_fixtures::Faces;
using mesh_fixtures::Vertices;
using P2 = cv::Point_<double>;
using P3 = cv::Point3_<float>;
using Uv = std::vector<std::vector<P2>>;

// The sides are 3, 4 and 5, so the mean and, with factor 1, the limit are 4. The side of 4 is not
// above the limit and stays; the 5 is halved at (1.5, 2). The new edges are all 2.5 long, so the
// work ends there, which also shows that the limit is not recomputed from the refined mesh.
TEST(DivideMeshFaces, RightTriangleSplitsItsHypotenuseOnce) {
    Vertices vertices{{0, 0, 0}, {3, 0, 0}, {0, 4, 0}};
    Faces faces{{0, 1, 2}};
    Uv uv{{{0, 0}, {30, 0}, {0, 40}}};
    divideMeshFaces(vertices, faces, &uv, 1.0f, 100, false);
    ASSERT_EQ(vertices.size(), 4u);
    EXPECT_EQ(vertices[3], P3(1.5f, 2, 0));
    EXPECT_EQ(faces, (Faces{{0, 1, 3}, {0, 3, 2}}));
    EXPECT_EQ(uv, (Uv{{{0, 0}, {30, 0}, {15, 20}}, {{0, 0}, {15, 20}, {0, 40}}}));

    // A budget already reached changes nothing.
    vertices = {{0, 0, 0}, {3, 0, 0}, {0, 4, 0}};
    faces = {{0, 1, 2}};
    // The budget of 1 equals the number of faces already present. The null pointer stands for a
    // mesh without texture coordinates.
    divideMeshFaces(vertices, faces, nullptr, 1.0f, 1, false);
    EXPECT_EQ(vertices.size(), 3u);
    EXPECT_EQ(faces, (Faces{{0, 1, 2}}));
}

TEST(DivideMeshFaces, ThinConvexPairIsSplitAndFlipped) {
    const Vertices quad{{0, 0, 0}, {5, 0, 0}, {2, 1, 0}, {2, -1, 0}};
    const Faces pair{{0, 1, 2}, {1, 0, 3}};
    struct Case {
        const char* name;
        bool allowFlip;
        float lift;  // height of vertex 3 out of the plane
        Faces expected;
    };
    const Case cases[] = {
        {"flip", true, 0, {{0, 3, 2}, {4, 2, 3}, {4, 1, 2}, {1, 4, 3}}},
        {"no flip", false, 0, {{0, 4, 2}, {4, 0, 3}, {4, 1, 2}, {1, 4, 3}}},
        {"not coplanar", true, 1.0f, {{0, 4, 2}, {4, 0, 3}, {4, 1, 2}, {1, 4, 3}}},
    };
    for (const Case& c : cases) {
        Vertices vertices = quad;
        // Lifting vertex 3 folds the pair along 0-1. A flip would now change the surface, so the
        // expected faces equal those of the case without flips.
        vertices[3].z = c.lift;
        Faces faces = pair;
        // Coordinates are stored per face corner, in the order of the face's indices: the second
        // face starts with vertex 1, hence (50, 0) comes first.
        Uv uv{{{0, 0}, {50, 0}, {20, 10}}, {{50, 0}, {0, 0}, {20, -10}}};
        divideMeshFaces(vertices, faces, &uv, 1.0f, 100, c.allowFlip);
        ASSERT_EQ(vertices.size(), 5u) << c.name;
        EXPECT_EQ(vertices[4], P3(2.5f, 0, 0)) << c.name;
        EXPECT_EQ(faces, c.expected) << c.name;
        // Same winding as the source faces; coordinates follow every corner.
        for (const auto& f : faces) {
            EXPECT_GT(korvilan::computeFaceNormal(vertices, f).z, 0.0f) << c.name;
        }
        // Both faces give a shared vertex the same coordinate, so one entry per vertex is enough
        // to check any corner. Vertex 4 gets the mean of (0, 0) and (50, 0).
        const std::map<size_t, P2> uvOf{{0, {0, 0}}, {1, {50, 0}}, {2, {20, 10}}, {3, {20, -10}}, {4, {25, 0}}};
        for (size_t f = 0; f < faces.size(); ++f) {
            ASSERT_EQ(uv[f].size(), 3u);
            for (size_t k = 0; k < 3; ++k) EXPECT_EQ(uv[f][k], uvOf.at(faces[f][k])) << c.name << " " << f;
        }
    }
}

TEST(DivideMeshFaces, ClosedMeshStaysClosedWithNoLongEdgeLeft) {
    Vertices vertices;
    Faces faces;
    mesh_fixtures::makeIcosphere(1, vertices, faces);
    // Stretch it so that edge lengths vary.
    for (P3& p : vertices) p.x *= 3.0f;
    double sum = 0;
    for (const auto& f : faces)
        for (int k = 0; k < 3; ++k) sum += cv::norm(vertices[f[k]] - vertices[f[(k + 1) % 3]]);
    // Each edge of the closed mesh is counted from both of its faces, in the sum as well as in the
    // divisor, so this is the plain mean edge length times the factor 0.8 passed below.
    const double threshold = sum / (3.0 * faces.size()) * 0.8;
    for (bool allowFlip : {false, true}) {
        Vertices v = vertices;
        Faces f = faces;
        float volumeBefore = 0, volumeAfter = 0;
        P3 centre;
        korvilan::calcCenterOfMass(v, f, centre, &volumeBefore);
        // The budget has to be large enough for the length limit to end the run; stopping early on
        // the budget would leave long edges behind.
        divideMeshFaces(v, f, nullptr, 0.8f, 100000, allowFlip);
        EXPECT_GT(f.size(), faces.size() * 2) << allowFlip;
        EXPECT_TRUE(korvilan::isMeshWatertight(f)) << allowFlip;
        std::map<std::pair<size_t, size_t>, int> edgeFaces;
        for (const auto& face : f) {
            for (int k = 0; k < 3; ++k) {
                const size_t a = face[k], b = face[(k + 1) % 3];
                // Neighbouring faces run along a shared edge in opposite directions; sorting the
                // ends makes both count under one key.
                ++edgeFaces[{std::min(a, b), std::max(a, b)}];
                EXPECT_LE(cv::norm(v[a] - v[b]), threshold * 1.0001) << allowFlip;
            }
        }
        // A count of 1 would be a crack, as when an edge is split in one of its faces but not in
        // the other; more than 2 would be faces piled on one edge.
        for (const auto& e : edgeFaces) EXPECT_EQ(e.second, 2) << allowFlip;
        korvilan::calcCenterOfMass(v, f, centre, &volumeAfter);
        // Splits keep the surface; flips only happen across flat quadrilaterals.
        EXPECT_NEAR(volumeAfter, volumeBefore, 1e-4 * volumeBefore) << allowFlip;
    }
}

// a-b is the shared edge, c and d the corners opposite it. The accepted case has a-b = 5 against
// c-d = 2, the short one 3 against 2. In "not convex" c-d passes x = 6, beyond b at 5. Raising d
// by 0.5 tilts its face so that the cosine between the normals is about 0.89. With c on a-b one
// triangle has no area, hence no normal.
TEST(CheckFaceFlip, AcceptsOnlyLongEdgesOfFlatConvexQuadrilaterals) {
    struct Case {
        const char* name;
        P3 a, b, c, d;
        bool flip;
    };
    const Case cases[] = {
        {"thin convex", {0, 0, 0}, {5, 0, 0}, {2, 1, 0}, {2, -1, 0}, true},
        {"edge too short", {0, 0, 0}, {3, 0, 0}, {1, 1, 0}, {1, -1, 0}, false},
        {"not convex", {0, 0, 0}, {5, 0, 0}, {6, 1, 0}, {6, -1, 0}, false},
        {"folded", {0, 0, 0}, {5, 0, 0}, {2, 1, 0}, {2, -1, 0.5f}, false},
        {"degenerate side", {0, 0, 0}, {5, 0, 0}, {2, 0, 0}, {2, -1, 0}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(checkFaceFlip(c.a, c.b, c.c, c.d, 2.0f, 0.99f, 1e-6f), c.flip) << c.name;
}

TEST(DivideMeshFaces, InputOutsideTheContractFailsChecks) {
    Vertices vertices{{0, 0, 0}, {3, 0, 0}, {0, 4, 0}, {1, 1, 1}};
    struct Case {
        const char* message;
        Faces faces;
        Uv uv;
    };
    const Uv one{{{0, 0}, {1, 0}, {0, 1}}};
    // Each case breaks one rule and keeps the others, so the expected text identifies the check
    // that fired. Index 4 is the first one past the four vertices.
    const Case cases[] = {
        {"faces[i].size() == 3", {{0, 1, 2, 3}}, one},
        {"index < vertexCount", {{0, 1, 4}}, one},
        {"uvMapping->size() == faces.size()", {{0, 1, 2}, {0, 2, 3}}, one},
        {"(*uvMapping)[i].size() == 3", {{0, 1, 2}}, Uv{{{0, 0}, {1, 0}}}},
    };
    for (const Case& c : cases) {
        Vertices v = vertices;
        Faces f = c.faces;
        Uv uv = c.uv;
        EXPECT_CHECK_FAILURE(divideMeshFaces(v, f, &uv, 1.0f, 100, true), c.message);
        EXPECT_EQ(f, c.faces) << c.message;
        EXPECT_EQ(v, vertices) << c.message;
    }
}

TEST(DivideMeshFaces, EdgeQueuedTwiceIsSplitOnce) {
    // A fin on the diagonal 2-3 of the thin pair: the flip makes that diagonal again, so it is
    // queued a second time; the second entry finds the edge already split.
    Vertices vertices{{0, 0, 0}, {5, 0, 0}, {2, 1, 0}, {2, -1, 0}, {2, 0, 1}};
    Faces faces{{0, 1, 2}, {1, 0, 3}, {2, 3, 4}};
    divideMeshFaces(vertices, faces, nullptr, 0.5f, 100, true);
    std::vector<bool> used(vertices.size(), false);
    for (const auto& f : faces)
        for (size_t v : f) used[v] = true;
    // Splitting an edge that is no longer in any face would append a midpoint that no face refers
    // to, so an unused vertex reveals a second split.
    EXPECT_EQ(std::count(used.begin(), used.end(), false), 0) << vertices.size() << " vertices";
}

TEST(DivideMeshFaces, FacesRepeatingACornerAreLeftAsTheyAre) {
    // The right triangle of area 6 beside one face that repeats a corner: the triangle is
    // refined, the other face has no third corner to split towards and keeps its corners.
    const Vertices triangle{{0, 0, 0}, {3, 0, 0}, {0, 4, 0}};
    const Faces repeated{{1, 2, 2}, {2, 1, 2}, {0, 0, 1}, {2, 2, 2}};
    for (const std::vector<size_t>& degenerate : repeated) {
        for (const float lengthFactor : {0.5f, -1.0f}) {  // -1: every edge is long, (a, a) keys too
            for (const bool allowFlip : {false, true}) {
                Vertices vertices = triangle;
                Faces faces{degenerate, {0, 1, 2}};
                Uv uv{{{0, 0}, {1, 0}, {0, 1}}, {{0, 0}, {1, 0}, {0, 1}}};
                // With the factor -1 the limit is negative and even an edge of length zero exceeds
                // it, so the budget of 40 has to end the run.
                divideMeshFaces(vertices, faces, &uv, lengthFactor, 40, allowFlip);
                ASSERT_EQ(uv.size(), faces.size());
                EXPECT_EQ(faces[0], degenerate);
                EXPECT_GT(faces.size(), 2u);
                double area = 0;
                // Face 0 is the one with the repeated corner, so the sum covers just the pieces of
                // the right triangle.
                for (size_t f = 1; f < faces.size(); ++f) {
                    for (size_t v : faces[f]) ASSERT_LT(v, vertices.size());
                    const P3 n = (vertices[faces[f][1]] - vertices[faces[f][0]])
                                     .cross(vertices[faces[f][2]] - vertices[faces[f][0]]);
                    EXPECT_GT(n.z, 0.0f);  // winding kept
                    // The triangle lies in the xy plane, so z of the cross product is twice the
                    // signed area. The pieces must add up to 3 * 4 / 2 = 6; an overlap or a hole
                    // would change the sum.
                    area += 0.5 * n.z;
                }
                EXPECT_NEAR(area, 6.0, 1e-4);
            }
        }
    }
}

}  // namespace
