#include "mesh/texture/texture_space_mapping.h"
#include "mesh/texture/uv_vertex_split.h"

#include "mesh_fixtures.h"
#include "support/log_capture.h"
#include "support/matchers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>

namespace {

using mesh_fixtures::Faces;
using mesh_fixtures::Vertices;
using P2 = cv::Point_<double>;
using P3 = cv::Point3_<float>;
using Uv = std::vector<std::vector<P2>>;

bool allNan(const P3& p) { return std::isnan(p.x) && std::isnan(p.y) && std::isnan(p.z); }
bool allNan(const P2& p) { return std::isnan(p.x) && std::isnan(p.y); }

// One tilted triangle in space with an affine, non-uniform texture triangle.
korvilan::Mesh tiltedTriangle() {
    korvilan::Mesh mesh;
    mesh.vertices = {{0.1f, 0.2f, 1.0f}, {1.3f, 0.1f, 1.4f}, {0.2f, 1.1f, 0.7f}};
    mesh.faces = {{0, 1, 2}};
    mesh.parametrization.uvMapping = {{{10, 20}, {90, 25}, {15, 70}}};
    return mesh;
}

TEST(TextureSpaceMapping, PixelToPointIsBarycentricAndExtrapolates) {
    const korvilan::Mesh mesh = tiltedTriangle();
    const std::vector<P2>& t = mesh.parametrization.uvMapping[0];
    const Vertices& p = mesh.vertices;
    EXPECT_EQ(pixel2point(mesh, 0, t[0]), p[0]);
    const P3 mid = pixel2point(mesh, 0, (t[1] + t[2]) * 0.5);
    EXPECT_LT(cv::norm(mid - (p[1] + p[2]) * 0.5f), 1e-5);
    // Outside the texture triangle: 2 t1 - t0 maps to 2 p1 - p0.
    EXPECT_LT(cv::norm(pixel2point(mesh, 0, t[1] * 2.0 - t[0]) - (p[1] * 2.0f - p[0])), 1e-4);
}

TEST(TextureSpaceMapping, PointToPixelInvertsPixelToPointAndIgnoresHeightAboveFace) {
    const korvilan::Mesh mesh = tiltedTriangle();
    const P3 normal = (mesh.vertices[1] - mesh.vertices[0]).cross(mesh.vertices[2] - mesh.vertices[0]);
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> coordinate(0.0, 1.0);
    for (int i = 0; i < 20; ++i) {
        const P2 uv(10 + 80 * coordinate(rng), 20 + 50 * coordinate(rng));
        const P3 point = pixel2point(mesh, 0, uv);
        EXPECT_LT(cv::norm(point2pixel(mesh, 0, point) - uv), 1e-3) << i;
        const P3 lifted = point + normal * (0.3f / static_cast<float>(cv::norm(normal)));
        EXPECT_LT(cv::norm(point2pixel(mesh, 0, lifted) - uv), 1e-3) << i;
    }
}

TEST(TextureSpaceMapping, PixelToPixelMapsBetweenTextureTriangles) {
    const std::vector<P2> source{{0, 0}, {10, 0}, {0, 10}}, target{{100, 100}, {100, 140}, {60, 100}};
    EXPECT_LT(cv::norm(pixel2pixel(source, target, {5, 5}) - P2(80, 120)), 1e-9);
    EXPECT_LT(cv::norm(pixel2pixel(source, target, {20, 0}) - P2(100, 180)), 1e-9);  // extrapolated
}

TEST(TextureSpaceMapping, FailuresGiveNanAndLogOnlyForSingularSystems) {
    korvilan::Mesh mesh = tiltedTriangle();
    const double nan = std::nan("");
    {
        testing_support::LogCapture log;
        EXPECT_TRUE(allNan(pixel2point(mesh, 1, {10, 20})));  // face index == face count
        EXPECT_TRUE(allNan(pixel2point(mesh, 0, {nan, 20})));
        EXPECT_TRUE(allNan(point2pixel(mesh, 0, P3(0, std::nanf(""), 0))));
        EXPECT_TRUE(allNan(point2pixel(mesh, 5, P3(0, 0, 0))));
        EXPECT_TRUE(allNan(pixel2pixel({{0, 0}, {1, 0}, {0, 1}}, {{0, 0}, {1, 0}, {0, 1}}, {nan, 0})));
        EXPECT_EQ(log.count("Wrong system: "), 0u);
    }
    {
        // Collinear corners, in texture space and in space.
        korvilan::Mesh collinear = mesh;
        collinear.parametrization.uvMapping = {{{0, 0}, {1, 1}, {2, 2}}};
        testing_support::LogCapture log;
        EXPECT_TRUE(allNan(pixel2point(collinear, 0, {0.5, 0.5})));
        EXPECT_EQ(log.count("Wrong system: "), 1u);
        EXPECT_TRUE(allNan(pixel2pixel({{0, 0}, {1, 1}, {2, 2}}, {{0, 0}, {1, 0}, {0, 1}}, {1, 1})));
        EXPECT_EQ(log.count("Wrong system: "), 2u);
        collinear.vertices = {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}};
        EXPECT_TRUE(allNan(point2pixel(collinear, 0, P3(1, 1, 1))));
        EXPECT_EQ(log.count("Wrong system: "), 3u);
    }
    // A face or coordinate list too short to hold a triangle, a corner past the vertices.
    korvilan::Mesh broken = mesh;
    broken.faces = {{0, 1}, {0, 1, 7}};
    broken.parametrization.uvMapping = {{{0, 0}, {1, 0}, {0, 1}}, {{0, 0}, {1, 0}, {0, 1}}};
    for (size_t f : {0, 1}) {
        EXPECT_TRUE(allNan(pixel2point(broken, f, {0.2, 0.2}))) << f;
        EXPECT_TRUE(allNan(point2pixel(broken, f, P3(0, 0, 0)))) << f;
    }
    EXPECT_TRUE(allNan(pixel2pixel({{0, 0}, {1, 0}}, {{0, 0}, {1, 0}, {0, 1}}, {0, 0})));
}

// The barycentric solve as cv::solve does it, for the comparison below.
bool referenceSolve(float aa, float ab, float bb, float da, float db, float& s, float& t) {
    cv::Vec2f solution;
    if (!cv::solve(cv::Matx22f(aa, ab, ab, bb), cv::Vec2f(da, db), solution, cv::DECOMP_LU)) return false;
    s = solution[0], t = solution[1];
    return true;
}

P2 referencePixelToPixel(const std::vector<P2>& from, const std::vector<P2>& to, const P2& uv) {
    const P2 a = from[1] - from[0], b = from[2] - from[0], d = uv - from[0];
    float s = 0, t = 0;
    if (!referenceSolve(float(a.dot(a)), float(a.dot(b)), float(b.dot(b)), float(d.dot(a)), float(d.dot(b)), s, t)) {
        return {std::nan(""), std::nan("")};
    }
    return to[0] + double(s) * (to[1] - to[0]) + double(t) * (to[2] - to[0]);
}

P2 referencePointToPixel(const korvilan::Mesh& mesh, const P3& point) {
    const P3 a = mesh.vertices[1] - mesh.vertices[0], b = mesh.vertices[2] - mesh.vertices[0];
    const P3 d = point - mesh.vertices[0];
    float s = 0, t = 0;
    if (!referenceSolve(a.dot(a), a.dot(b), b.dot(b), d.dot(a), d.dot(b), s, t)) return {std::nan(""), std::nan("")};
    const std::vector<P2>& uv = mesh.parametrization.uvMapping[0];
    return uv[0] + double(s) * (uv[1] - uv[0]) + double(t) * (uv[2] - uv[0]);
}

P3 referencePixelToPoint(const korvilan::Mesh& mesh, const P2& uv) {
    const std::vector<P2>& t = mesh.parametrization.uvMapping[0];
    const auto f = [](const P2& p) { return cv::Point2f(float(p.x), float(p.y)); };
    const cv::Point2f a = f(t[1] - t[0]), b = f(t[2] - t[0]), d = f(uv - t[0]);
    float s = 0, w = 0;
    if (!referenceSolve(a.dot(a), a.dot(b), b.dot(b), d.dot(a), d.dot(b), s, w)) return {NAN, NAN, NAN};
    const Vertices& p = mesh.vertices;
    return p[0] + s * (p[1] - p[0]) + w * (p[2] - p[0]);
}

// Equal bits, NaN equal to NaN.
bool same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

TEST(TextureSpaceMapping, ClosedFormSolveGivesTheBitsOfTheGeneralSolver) {
    struct Case {
        const char* name;
        std::vector<P2> uv;
        Vertices corners;
    };
    const double tiny = 1e-4;
    const std::vector<Case> cases{
        {"ordinary", {{10, 20}, {90, 25}, {15, 70}}, {{0.1f, 0.2f, 1.0f}, {1.3f, 0.1f, 1.4f}, {0.2f, 1.1f, 0.7f}}},
        {"far from the origin", {{2040.3, 2047.9}, {2047.1, 2030.2}, {2031.7, 2033.3}},
         {{100.1f, 200.2f, 50.0f}, {100.3f, 200.1f, 50.4f}, {100.2f, 200.9f, 50.7f}}},
        {"sliver", {{0, 0}, {100, 0}, {50, tiny}}, {{0, 0, 0}, {1, 0, 0}, {0.5f, 1e-4f, 0}}},
        {"collinear", {{0, 0}, {1, 1}, {2, 2}}, {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}}},
        {"repeated corner", {{5, 5}, {5, 5}, {9, 1}}, {{1, 1, 1}, {1, 1, 1}, {2, 0, 1}}},
        {"one point", {{3, 3}, {3, 3}, {3, 3}}, {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
        {"infinite corner", {{0, 0}, {INFINITY, 0}, {0, 1}}, {{0, 0, 0}, {INFINITY, 0, 0}, {0, 1, 0}}},
    };
    const std::vector<P2> target{{100, 100}, {100, 140}, {60, 103}};
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> coordinate(-0.5, 1.5);
    testing_support::LogCapture log;  // the singular cases log
    for (const Case& c : cases) {
        korvilan::Mesh mesh;
        mesh.vertices = c.corners;
        mesh.faces = {{0, 1, 2}};
        mesh.parametrization.uvMapping = {c.uv};
        for (int i = 0; i < 50; ++i) {
            // Points inside and around the triangle, in its own barycentric frame.
            const double s = coordinate(rng), t = coordinate(rng);
            const P2 uv = c.uv[0] + s * (c.uv[1] - c.uv[0]) + t * (c.uv[2] - c.uv[0]) + P2(0.25, -0.5);
            const P3 point = c.corners[0] + float(s) * (c.corners[1] - c.corners[0]) +
                             float(t) * (c.corners[2] - c.corners[0]) + P3(0.01f, -0.02f, 0.03f);
            const P2 got = pixel2pixel(c.uv, target, uv), want = referencePixelToPixel(c.uv, target, uv);
            EXPECT_TRUE(same(got.x, want.x) && same(got.y, want.y)) << c.name << " " << i << " " << got << want;
            const P2 pixel = point2pixel(mesh, 0, point), wantPixel = referencePointToPixel(mesh, point);
            EXPECT_TRUE(same(pixel.x, wantPixel.x) && same(pixel.y, wantPixel.y)) << c.name << " " << i;
            const P3 lifted = pixel2point(mesh, 0, uv), wantPoint = referencePixelToPoint(mesh, uv);
            EXPECT_TRUE(same(lifted.x, wantPoint.x) && same(lifted.y, wantPoint.y) && same(lifted.z, wantPoint.z))
                << c.name << " " << i;
        }
    }
}

// Checks what every split must give: one coordinate per vertex, unchanged corner positions,
// copies after the former vertices, per-vertex arrays and the index map in step.
void expectConsistentSplit(const Vertices& before, const Faces& facesBefore, const Vertices& after,
                           const Faces& facesAfter, const Uv& uv, const std::vector<size_t>& newToOld) {
    ASSERT_EQ(facesAfter.size(), facesBefore.size());
    ASSERT_EQ(newToOld.size(), after.size());
    std::vector<std::set<std::pair<double, double>>> coordinates(after.size());
    for (size_t f = 0; f < facesAfter.size(); ++f) {
        for (size_t c = 0; c < facesAfter[f].size(); ++c) {
            const size_t v = facesAfter[f][c];
            EXPECT_EQ(newToOld[v], facesBefore[f][c]);
            EXPECT_EQ(after[v], before[facesBefore[f][c]]);
            coordinates[v].insert({uv[f][c].x, uv[f][c].y});
        }
    }
    for (size_t v = 0; v < after.size(); ++v) {
        if (v < before.size()) {
            EXPECT_EQ(newToOld[v], v);
            EXPECT_LE(coordinates[v].size(), 1u) << v;
        } else {
            EXPECT_EQ(coordinates[v].size(), 1u) << "copy " << v;
        }
    }
}

TEST(SplitVerticesByUvMapping, SeamVerticesGainCopiesInSourceOrder) {
    // Vertex 1 is used by three faces with three coordinates, vertex 0 by two with two,
    // vertex 2 by two with the same coordinate; vertex 4 is used by no face.
    Vertices vertices{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {9, 9, 9}};
    Faces faces{{0, 1, 2}, {1, 3, 2}, {1, 0, 3}};
    const Uv uv{{{0, 0}, {1, 0}, {0, 1}}, {{5, 0}, {1, 1}, {0, 1}}, {{7, 7}, {3, 3}, {1, 1}}};
    std::vector<std::vector<P3>> arrays{{{10, 0, 0}, {11, 0, 0}, {12, 0, 0}, {13, 0, 0}, {14, 0, 0}}};
    std::vector<size_t> newToOld{42};
    const Vertices before = vertices;
    const Faces facesBefore = faces;
    splitVerticesByUvMapping(vertices, faces, uv, &arrays, &newToOld);

    EXPECT_EQ(newToOld, (std::vector<size_t>{0, 1, 2, 3, 4, 0, 1, 1}));
    EXPECT_EQ(faces, (Faces{{0, 1, 2}, {6, 3, 2}, {7, 5, 3}}));
    ASSERT_EQ(arrays[0].size(), vertices.size());
    for (size_t v = 0; v < vertices.size(); ++v) EXPECT_EQ(arrays[0][v], P3(10.0f + newToOld[v], 0, 0)) << v;
    expectConsistentSplit(before, facesBefore, vertices, faces, uv, newToOld);
}

TEST(SplitVerticesByUvMapping, ExactComparisonAndRandomSeams) {
    Vertices vertices{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    Faces faces{{0, 1, 2}, {1, 3, 2}};
    const double u = 0.3;
    Uv uv{{{0, 0}, {u, 0}, {0, 1}}, {{std::nextafter(u, 1.0), 0}, {1, 1}, {0, 1}}};
    splitVerticesByUvMapping(vertices, faces, uv);
    EXPECT_EQ(vertices.size(), 5u);  // the last bit splits vertex 1
    EXPECT_EQ(faces[1], (std::vector<size_t>{4, 3, 2}));

    // A grid whose faces take one of three coordinates at random per corner.
    mesh_fixtures::makeGrid(6, 5, 0.1f, vertices, faces);
    std::mt19937 rng(5);
    uv.assign(faces.size(), {});
    for (size_t f = 0; f < faces.size(); ++f) {
        for (size_t v : faces[f]) uv[f].push_back(P2(double(v), double(rng() % 3)));
    }
    const Vertices before = vertices;
    const Faces facesBefore = faces;
    std::vector<size_t> newToOld;
    splitVerticesByUvMapping(vertices, faces, uv, nullptr, &newToOld);
    EXPECT_GT(vertices.size(), before.size());
    expectConsistentSplit(before, facesBefore, vertices, faces, uv, newToOld);
}

TEST(SplitVerticesByUvMapping, FlatArraysReturnPerVertexIndexLists) {
    std::vector<float> vertices{0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
    Faces faces{{0, 1, 2}, {1, 3, 2}};
    const std::vector<float> uv{0, 0, 1, 0, 0, 1, /**/ 1, 0.5f, 1, 1, 0, 2};
    std::vector<std::vector<float>> arrays{{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}};
    const std::vector<std::vector<size_t>> indices = splitVerticesByUvMapping(vertices, faces, uv, &arrays);
    EXPECT_EQ(indices, (std::vector<std::vector<size_t>>{{0}, {1, 4}, {2, 5}, {3}}));
    EXPECT_EQ(faces, (Faces{{0, 1, 2}, {4, 3, 5}}));
    EXPECT_EQ(vertices, (std::vector<float>{0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 1, 0, 0, 0, 1, 0}));
    EXPECT_EQ(arrays[0], (std::vector<float>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 3, 4, 5, 6, 7, 8}));
    std::vector<float> none;
    Faces noFaces;
    EXPECT_TRUE(splitVerticesByUvMapping(none, noFaces, {}).empty());
}

TEST(SplitVerticesByUvMapping, InconsistentInputFailsBeforeAnythingChanges) {
    const Vertices vertices{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const Faces faces{{0, 1, 2}, {2, 1, 0}};
    const Uv uv{{{0, 0}, {1, 0}, {0, 1}}, {{5, 5}, {6, 6}, {7, 7}}};
    struct Case {
        const char* message;
        Faces faces;
        Uv uv;
        size_t arrayLength;
    };
    const Case cases[] = {
        {"faces.size() == uvMapping.size()", faces, Uv(1, uv[0]), 3},
        {"(*verticesArray)[j].size() == vertices.size()", faces, uv, 2},
        {"index < vertexCount", Faces{{0, 1, 3}, {2, 1, 0}}, uv, 3},
        {"uvMapping[i].size() >= faces[i].size()", faces, Uv{uv[0], {{5, 5}, {6, 6}}}, 3},
    };
    for (const Case& c : cases) {
        Vertices v = vertices;
        Faces f = c.faces;
        std::vector<std::vector<P3>> arrays{Vertices(c.arrayLength, P3(1, 2, 3))};
        std::vector<size_t> map{7};
        EXPECT_CHECK_FAILURE(splitVerticesByUvMapping(v, f, c.uv, &arrays, &map), c.message);
        EXPECT_EQ(v, vertices) << c.message;
        EXPECT_EQ(f, c.faces) << c.message;
        EXPECT_EQ(arrays[0].size(), c.arrayLength) << c.message;
        EXPECT_EQ(map, std::vector<size_t>{7}) << c.message;
    }

    struct FlatCase {
        const char* message;
        std::vector<float> vertices;
        Faces faces;
        size_t uvCount;
        size_t arrayLength;
    };
    const std::vector<float> flat{0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
    const FlatCase flatCases[] = {
        {"faces[i].size() == 3", flat, Faces{{0, 1, 2, 3}}, 6, 12},
        {"faces[i].size() == 3", flat, Faces{{0, 1, 2, 3}}, 6, 11},  // faces are checked first
        {"(*verticesArray)[j].size() == vertices.size()", flat, Faces{{0, 1, 2}}, 6, 11},
        {"vertices.size() % 3 == 0", std::vector<float>(flat.begin(), flat.end() - 1), Faces{{0, 1, 2}}, 6, 11},
        {"uvMapping.size() >= 6 * faces.size()", flat, Faces{{0, 1, 2}}, 5, 12},
        {"index < vertexCount", flat, Faces{{0, 1, 4}}, 6, 12},
    };
    for (const FlatCase& c : flatCases) {
        std::vector<float> v = c.vertices;
        Faces f = c.faces;
        std::vector<std::vector<float>> arrays{std::vector<float>(c.arrayLength, 1.0f)};
        EXPECT_CHECK_FAILURE(splitVerticesByUvMapping(v, f, std::vector<float>(c.uvCount, 0.5f), &arrays), c.message);
        EXPECT_EQ(v, c.vertices) << c.message;
        EXPECT_EQ(f, c.faces) << c.message;
        EXPECT_EQ(arrays[0].size(), c.arrayLength) << c.message;
    }
}

}  // namespace
