/*
 * Exercises the border clean-up of triangle meshes: closing narrow holes, smoothing the borders
 * that stay open, collapsing spikes and dropping unused vertices. Most tests build a flat ring
 * with makeRing, whose inner border is the hole under test and whose outer border is too wide to
 * close, then run refineBorders with a limit just above or below the hole's diagonal. Face counts,
 * orientation and exact positions show which step acted. The last two tests call the contour
 * helpers directly, on hand-written neighbour lists and point chains.
 */
#include "mesh/refinement/border_refinement.h"

#include "core/mesh/mesh.h"
#include "cancel_on_log.h"
#include "mesh_fixtures.h"
#include "support/log_capture.h"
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

class RefineBorders : public testing_support::CancelFlagTest {};

// A flat ring of `sides` triangle pairs between a regular inner polygon (vertices 0 ..
// sides - 1) and an outer one, counter-clockwise seen from +z. `square` uses the unit square
// and the square from -5 to 6 instead.
void makeRing(int sides, float inner, float outer, bool square, float scale, Vertices& v, Faces& f) {
    // The square form ignores inner and outer and needs sides to be 4, the number of corners in
    // the table. The polygon form ignores scale.
    v.clear();
    f.clear();
    const float squareCorners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int ring = 0; ring < 2; ++ring) {
        for (int i = 0; i < sides; ++i) {
            if (square) {
                // Corners are o + s * c: the inner ring runs from 0 to 1, the outer one from -5 to
                // -5 + 11 = 6, both before scaling.
                const float s = ring == 0 ? 1.0f : 11.0f, o = ring == 0 ? 0.0f : -5.0f;
                v.emplace_back(scale * (o + s * squareCorners[i][0]), scale * (o + s * squareCorners[i][1]), 0.0f);
            } else {
                const double a = 2 * CV_PI * i / sides;
                const float r = ring == 0 ? inner : outer;
                v.emplace_back(float(r * std::cos(a)), float(r * std::sin(a)), 0.0f);
            }
        }
    }
    const size_t n = static_cast<size_t>(sides);
    for (size_t i = 0; i < n; ++i) {
        const size_t j = (i + 1) % n;
        // For 4 sides and i = 0 this gives {0, 4, 5} and {0, 5, 1}. The ring thus holds the inner
        // edge as 1 to 0, and a face that fills the hole must run it from 0 to 1 to be oriented
        // alike.
        f.push_back({i, n + i, n + j});
        f.push_back({i, n + j, j});
    }
}

// Takes the z part of the cross product, so it is meant for triangles lying flat in the xy plane.
// A positive result means counter-clockwise seen from +z.
double signedArea(const Vertices& v, const std::vector<size_t>& f) {
    const P3 n = (v[f[1]] - v[f[0]]).cross(v[f[2]] - v[f[0]]);
    return 0.5 * n.z;
}

// Each edge held by the faces, counted per direction.
std::map<std::pair<size_t, size_t>, int> directedEdges(const Faces& faces) {
    // In a consistently oriented mesh an inner edge occurs in both directions and a border edge in
    // one.
    std::map<std::pair<size_t, size_t>, int> edges;
    for (const auto& f : faces) {
        for (size_t k = 0; k < f.size(); ++k) ++edges[{f[k], f[(k + 1) % f.size()]}];
    }
    return edges;
}

TEST_F(RefineBorders, NarrowSquareHoleIsClosedLikeItsBorder) {
    Vertices vertices;
    Faces faces;
    makeRing(4, 0, 0, true, 1.0f, vertices, faces);
    const Vertices start = vertices;
    testing_support::LogCapture log;
    refineBorders(vertices, faces, nullptr, 1.5f);  // above the diagonal sqrt(2)
    EXPECT_TRUE(log.contains("Refining borders..."));
    // The ring has 8 faces and a four-cornered hole takes 2 more.
    ASSERT_EQ(faces.size(), 10u);
    for (const auto& f : faces) EXPECT_GT(signedArea(vertices, f), 0.0);   // oriented like the ring
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(vertices[i], start[i]) << i;  // closed, not smoothed
    const auto edges = directedEdges(faces);
    for (size_t i = 0; i < 4; ++i) {
        const size_t j = (i + 1) % 4;
        // count() on a map is 0 or 1 per key, so a sum of 2 needs the edge in both directions: one
        // from the ring, one from the filling.
        EXPECT_EQ(edges.count({i, j}) + edges.count({j, i}), 2u) << "inner edge " << i << " has both sides";
    }
    EXPECT_NE(vertices[4], start[4]);  // the outer border, too wide to close, is smoothed
}

TEST_F(RefineBorders, WideSquareHoleIsSmoothedOnceInContourOrder) {
    Vertices vertices;
    Faces faces;
    makeRing(4, 0, 0, true, 1.0f, vertices, faces);
    // The limit lies below the diagonal of about 1.414, so the hole stays open and is smoothed
    // instead.
    refineBorders(vertices, faces, nullptr, 1.0f);
    EXPECT_EQ(faces.size(), 8u);
    // The contour runs 0, 1, 2, 3; each vertex sees its predecessor's new position.
    const P3 expected[4] = {{0.2f, 0.2f, 0}, {0.84f, 0.24f, 0}, {0.768f, 0.848f, 0}, {0.1936f, 0.8096f, 0}};
    for (size_t i = 0; i < 4; ++i) EXPECT_LT(cv::norm(vertices[i] - expected[i]), 1e-6) << i;
}

TEST_F(RefineBorders, NotchesOf135DegreesStayOpen) {
    Vertices vertices;
    Faces faces;
    makeRing(8, 1.0f, 3.0f, false, 1.0f, vertices, faces);
    // With so large a limit the distance cannot be what keeps the octagon open, so its 135 degree
    // corners must be.
    refineBorders(vertices, faces, nullptr, 1e6f);
    EXPECT_EQ(faces.size(), 16u);
}

TEST_F(RefineBorders, NewTrianglesTakeTheLastCornerCoordinatesOfTheirVertices) {
    Vertices vertices;
    Faces faces;
    makeRing(4, 0, 0, true, 1.0f, vertices, faces);
    Uv uv;
    // Each corner gets its own coordinate (face, corner), so a copied value reveals where it came
    // from.
    for (size_t f = 0; f < faces.size(); ++f) uv.push_back({P2(f, 0), P2(f, 1), P2(f, 2)});
    // Later faces overwrite earlier ones. Vertex 0 is last used by face 7, {3, 4, 0}, as its third
    // corner and so ends with (7, 2).
    std::map<size_t, P2> lastUv;
    for (size_t f = 0; f < faces.size(); ++f)
        for (size_t c = 0; c < 3; ++c) lastUv[faces[f][c]] = uv[f][c];
    const Uv before = uv;
    refineBorders(vertices, faces, &uv, 1.5f);
    ASSERT_EQ(uv.size(), faces.size());
    for (size_t f = 0; f < 8; ++f) EXPECT_EQ(uv[f], before[f]);
    for (size_t f = 8; f < faces.size(); ++f) {
        for (size_t c = 0; c < 3; ++c) EXPECT_EQ(uv[f][c], lastUv[faces[f][c]]) << f << " " << c;
    }
}

TEST_F(RefineBorders, SpikesCollapseAndTheirVerticesGo) {
    // A triangle sticking out of the ring's outer border (a border vertex of one face only).
    Vertices vertices;
    Faces faces;
    makeRing(4, 0, 0, true, 1.0f, vertices, faces);
    const size_t ringVertices = vertices.size(), ringFaces = faces.size();
    vertices.emplace_back(0.5f, -6.0f, 0.0f);
    // Runs the outer edge from 5 to 4, against the 4 to 5 of face {0, 4, 5}, so the spike is
    // oriented like the ring. Its tip has the index of the vertex just appended, 8.
    faces.push_back({5, 4, ringVertices});
    refineBorders(vertices, faces, nullptr, 1.0f);
    EXPECT_EQ(faces.size(), ringFaces);
    EXPECT_EQ(vertices.size(), ringVertices);
    for (const auto& f : faces) EXPECT_GT(signedArea(vertices, f), 0.0);
}

TEST_F(RefineBorders, ClosedMeshKeepsItsVerticesButLosesDegenerateFacesAndStrayVertices) {
    Vertices vertices;
    Faces faces;
    mesh_fixtures::makeIcosphere(1, vertices, faces);
    const Vertices sphere = vertices;
    const Faces sphereFaces = faces;
    // The stray vertex is last, so its removal shifts no index. The degenerate face sits in the
    // middle, which also tests that the remaining faces keep their order.
    vertices.emplace_back(5, 5, 5);
    faces.insert(faces.begin() + 3, {0, 0, 1});
    refineBorders(vertices, faces, nullptr, 1.0f);
    EXPECT_EQ(vertices, sphere);
    EXPECT_EQ(faces, sphereFaces);
}

TEST_F(RefineBorders, AMeshThatWouldLoseEveryFaceComesBackEmpty) {
    Vertices vertices{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    Faces faces{{0, 1, 2}};
    // The coordinates must be emptied together with the faces, as the two are parallel arrays.
    Uv uv{{{0, 0}, {1, 0}, {0, 1}}};
    testing_support::LogCapture log;
    refineBorders(vertices, faces, &uv, 0.005f);
    EXPECT_TRUE(log.contains("Empty mesh after refining borders! Refining borders canceled!"));
    EXPECT_TRUE(vertices.empty());
    EXPECT_TRUE(faces.empty());
    EXPECT_TRUE(uv.empty());
}

TEST_F(RefineBorders, CancelFlagAndCoordinateChecks) {
    Vertices vertices;
    Faces faces;
    makeRing(4, 0, 0, true, 1.0f, vertices, faces);
    const Vertices startVertices = vertices;
    const Faces startFaces = faces;
    die_morvane_die = 1;
    EXPECT_THROW(refineBorders(vertices, faces, nullptr, 1.5f), CancelException);
    EXPECT_EQ(vertices, startVertices);
    EXPECT_EQ(faces, startFaces);
    die_morvane_die = 0;
    {
        // Raised at the end: the refined mesh is already in the arguments.
        mesh_fixtures::CancelOnLog cancel("done.");
        EXPECT_THROW(refineBorders(vertices, faces, nullptr, 1.5f), CancelException);
        EXPECT_EQ(faces.size(), 10u);
    }
    // The flag is global; left set, it would cancel the calls below before their checks are
    // reached.
    die_morvane_die = 0;

    Uv short1(startFaces.size() - 1, {{0, 0}, {1, 0}, {0, 1}});
    Uv short2(startFaces.size(), {{0, 0}, {1, 0}, {0, 1}});
    // The outer size is right this time, so the check on the corners of a single face is the one
    // that fires.
    short2[2].pop_back();
    for (const auto& c : {std::make_pair(&short1, "uvMapping->size() == faces.size()"),
                          std::make_pair(&short2, "(*uvMapping)[i].size() == faces[i].size()")}) {
        // The cancelled run above left 10 faces behind. Both uv arrays are sized for the original
        // 8, so the mesh has to be restored before each check.
        vertices = startVertices;
        faces = startFaces;
        EXPECT_CHECK_FAILURE(refineBorders(vertices, faces, c.first, 1.5f), c.second);
        EXPECT_EQ(vertices, startVertices);
        EXPECT_EQ(faces, startFaces);
    }
}

TEST_F(RefineBorders, ConnectedComponentsAreRefinedApartAndKeptInOrder) {
    Vertices a, b;
    Faces fa, fb;
    makeRing(4, 0, 0, true, 0.01f, a, fa);  // hole diagonal 0.014: closed at 0.02
    makeRing(4, 0, 0, true, 0.01f, b, fb);
    // Each ring spans -0.05 to 0.06, so a shift of 1 keeps the two apart.
    for (P3& p : b) p.x += 1.0f;
    Vertices vertices = a;
    vertices.insert(vertices.end(), b.begin(), b.end());
    Faces faces = fa;
    for (auto f : fb) {
        for (size_t& v : f) v += a.size();
        faces.push_back(f);
    }
    Uv uv(faces.size(), {{0, 0}, {1, 0}, {0, 1}});
    refineBordersOnConnectedComponents(vertices, faces, &uv);
    ASSERT_EQ(faces.size(), 20u);
    EXPECT_EQ(uv.size(), 20u);
    EXPECT_EQ(vertices.size(), 16u);
    // The first component keeps the first 10 faces and its own 8 vertices, so the parts are joined
    // again in input order.
    for (size_t f = 0; f < 10; ++f) {
        for (size_t v : faces[f]) EXPECT_LT(v, 8u);
    }
    for (const auto& f : faces) EXPECT_GT(signedArea(vertices, f), 0.0);

    // Lone triangles only: nothing would be left, so nothing changes.
    Vertices lone{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 0, 0}, {6, 0, 0}, {5, 1, 0}};
    Faces loneFaces{{0, 1, 2}, {3, 4, 5}};
    const Vertices loneBefore = lone;
    testing_support::LogCapture log;
    // Unlike refineBorders, which hands back an empty mesh, this call leaves its input as it was.
    refineBordersOnConnectedComponents(lone, loneFaces, nullptr);
    EXPECT_TRUE(log.contains("Empty mesh after refining borders!"));
    EXPECT_EQ(lone, loneBefore);
    EXPECT_EQ(loneFaces, (Faces{{0, 1, 2}, {3, 4, 5}}));
}

TEST(FindInitialHoleContours, SplitsLoopsThatShareAVertex) {
    // Two triangles touching at vertex 0 and one lone edge pair too short to be a contour.
    std::vector<std::vector<size_t>> graph{{1, 2, 3, 4}, {0, 2}, {0, 1}, {0, 4}, {0, 3}, {6}, {5}};
    std::vector<std::vector<size_t>> contours;
    findInitialHoleContours(graph, contours, 3);
    ASSERT_EQ(contours.size(), 2u);
    std::vector<std::vector<size_t>> sorted = contours;
    for (auto& c : sorted) std::sort(c.begin(), c.end());
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<std::vector<size_t>>{{0, 1, 2}, {0, 3, 4}}));

    // A simple loop starts at its lowest vertex towards its first neighbour.
    graph = {{3, 1}, {0, 2}, {1, 3}, {2, 0}};
    contours.clear();
    findInitialHoleContours(graph, contours, 3);
    EXPECT_EQ(contours, (std::vector<std::vector<size_t>>{{0, 3, 2, 1}}));
}

TEST(ContourScales, ScalesAndRefindingAlongAChain) {
    const Vertices line{{0, 0, 0}, {1, 0, 0}, {3, 0, 0}, {3, 0, 0}};
    // A scale is the length walked so far over the whole length: steps of 1 and 2 give 0, 1/3 and
    // 3/3. When all points coincide this is 0 / 0, hence the NaN below.
    EXPECT_EQ(getScales({0, 1, 2}, line), (std::vector<float>{0, 1.0f / 3, 1}));
    EXPECT_EQ(getScales({1}, line), std::vector<float>{0});
    EXPECT_TRUE(getScales({}, line).empty());
    EXPECT_TRUE(std::isnan(getScales({2, 3}, line)[1]));

    // The same chain: nothing moves. A target with other spacing takes the reference's.
    const Vertices reference{{0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {4, 1, 0}};
    Vertices target = reference;
    refindAlongContour({0, 1, 2, 3}, reference, target);
    for (size_t i = 0; i < 4; ++i) EXPECT_LT(cv::norm(target[i] - reference[i]), 1e-6) << i;
    // The reference has scales 0, 0.25, 0.75 and 1. The target is also 4 long, so its inner points
    // move to 1 and 3 along its own line.
    const Vertices straight{{0, 0, 0}, {1, 0, 0}, {3, 0, 0}, {4, 0, 0}};
    const Vertices even{{0, 0, 0}, {2, 0, 0}, {2.5f, 0, 0}, {4, 0, 0}};
    target = even;
    refindAlongContour({0, 1, 2, 3}, straight, target);
    EXPECT_LT(cv::norm(target[1] - P3(1, 0, 0)), 1e-6);
    EXPECT_LT(cv::norm(target[2] - P3(3, 0, 0)), 1e-6);

    // A reference whose tail has zero length puts an inner point at scale 1.
    const Vertices tail{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 0, 0}};
    target = even;
    EXPECT_CHECK_FAILURE(refindAlongContour({0, 1, 2, 3}, tail, target), "Check failed: flag ");
}

}  // namespace
