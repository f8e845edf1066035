#include "mesh/cutting/plane_cut_modifier.h"

#include "cap_checks.h"
#include "core/mesh_fixtures.h"
#include "mesh/measures/mesh_measures.h"
#include "support/log_capture.h"
#include "support/matchers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>

namespace {

using Meshing::CutMeshPlaneModifier;
using cap_checks::Triangles;
using Params = CutMeshPlaneModifier::Parameters;

// The head pipeline's settings: no pedestal, cap facing -z, scalars 5.0 and 1.5.
Params headParams(float cutZ) {
    Params p;
    p.cutZ = cutZ;
    p.shapeFactor = 0.3;
    p.capUv = {0.5, 0.5};
    return p;
}

// Faces whose corners all lie on the plane z = cutZ.
size_t capFaceCount(const korvilan::Mesh& m, float cutZ) {
    size_t count = 0;
    for (const auto& f : m.faces) {
        bool onPlane = true;
        for (size_t v : f) onPlane = onPlane && m.vertices[v].z == cutZ;
        count += onPlane;
    }
    return count;
}

// Volume of the part of the unit ball above z = h.
double ballCapVolume(double h) {
    const double height = 1.0 - h;
    return CV_PI * height * height * (3.0 - height) / 3.0;
}

TEST(PlaneCutModifier, CutsAClosedMeshIntoAClosedCappedOne) {
    korvilan::Mesh mesh = mesh_fixtures::icosphere(2);
    mesh.verticesNormals.assign(mesh.vertices.size(), {0, 0, 1});
    mesh.blendshapes["smile"] = mesh.vertices;
    const size_t vertexCount = mesh.vertices.size();
    CutMeshPlaneModifier cut(mesh, headParams(0.1f), 5.0, 1.5);
    EXPECT_FALSE(cut.isCuttingSuccessfully);  // defined before run
    cut.run();
    ASSERT_TRUE(cut.isCuttingSuccessfully);
    for (const auto& v : mesh.vertices) EXPECT_GE(v.z, 0.1f);
    EXPECT_EQ(cap_checks::openOrMisorientedEdge(mesh.faces), "");
    EXPECT_GT(calcVolume(mesh.vertices, mesh.faces), 0.0f);
    // The cap faces -z and is marked as such; every other face is surface.
    ASSERT_EQ(cut.surfaceFaces.size(), mesh.faces.size());
    size_t capFaces = 0;
    for (size_t f = 0; f < mesh.faces.size(); ++f) {
        const bool onPlane = mesh.vertices[mesh.faces[f][0]].z == 0.1f && mesh.vertices[mesh.faces[f][1]].z == 0.1f &&
                             mesh.vertices[mesh.faces[f][2]].z == 0.1f;
        EXPECT_EQ(cut.surfaceFaces[f], !onPlane) << f;
        if (onPlane) {
            ++capFaces;
            EXPECT_LT(cap_checks::signedArea(mesh.vertices, mesh.faces[f]), 0.0) << f;
        }
    }
    EXPECT_GT(capFaces, 0u);
    // Only vertices, faces and uv change.
    EXPECT_EQ(mesh.verticesNormals.size(), vertexCount);
    EXPECT_EQ(mesh.blendshapes["smile"].size(), vertexCount);
}

TEST(PlaneCutModifier, CappedIcosphereHoldsTheVolumeOfTheBallCap) {
    for (float h : {-0.6f, -0.2f, 0.13f, 0.5f}) {
        korvilan::Mesh mesh = mesh_fixtures::icosphere(4);
        CutMeshPlaneModifier cut(mesh, headParams(h), 5.0, 1.5);
        cut.run();
        ASSERT_TRUE(cut.isCuttingSuccessfully) << h;
        EXPECT_EQ(cap_checks::openOrMisorientedEdge(mesh.faces), "") << h;
        const double expected = ballCapVolume(h);
        EXPECT_NEAR(calcVolume(mesh.vertices, mesh.faces), expected, 0.01 * expected) << h;
    }
}

TEST(PlaneCutModifier, VertexOnThePlaneIsReplacedAtItsPositionAndFailsTheCap) {
    // The icosahedron has four vertices at z = 0. Each is removed, and every kept edge to it
    // gets a new vertex at its position; the two loop points that meet there coincide, which
    // makes the cap (and with it the cut) fail, so that callers try another height.
    korvilan::Mesh mesh = mesh_fixtures::icosphere(0);
    std::set<std::pair<float, float>> onPlane;
    for (const auto& v : mesh.vertices) {
        if (v.z == 0.0f) onPlane.insert({v.x, v.y});
    }
    ASSERT_EQ(onPlane.size(), 4u);
    CutMeshPlaneModifier cut(mesh, headParams(0.0f), 5.0, 1.5);
    std::vector<cv::Point3f> newVertices;
    Triangles newFaces;
    std::vector<bool> surface;
    testing_support::LogCapture log;
    EXPECT_FALSE(cut.cutMeshZ2(mesh.vertices, mesh.faces, nullptr, newVertices, newFaces, nullptr, surface));
    EXPECT_TRUE(log.contains("point removed!", google::GLOG_ERROR));
    std::set<std::pair<float, float>> after;
    for (const auto& v : newVertices) {
        EXPECT_GE(v.z, 0.0f);
        if (v.z == 0.0f) after.insert({v.x, v.y});
    }
    for (const auto& p : onPlane) EXPECT_TRUE(after.count(p)) << p.first << " " << p.second;

    const korvilan::Mesh before = mesh;
    cut.run();
    EXPECT_FALSE(cut.isCuttingSuccessfully);
    EXPECT_EQ(mesh.faces, before.faces);
    EXPECT_EQ(cut.surfaceFaces, std::vector<bool>(before.faces.size(), true));
}

TEST(PlaneCutModifier, PlaneOutsideTheMesh) {
    struct Case {
        const char* name;
        float cutZ;
        bool succeeds;
    };
    // Below: nothing crosses, the mesh is kept as it was. Above: nothing is kept, which is no
    // success (the mesh stays, every face surface).
    const Case cases[] = {{"below", -2.0f, true}, {"above", 2.0f, false}};
    for (const Case& c : cases) {
        testing_support::LogCapture log;
        korvilan::Mesh mesh = mesh_fixtures::icosphere(1);
        const korvilan::Mesh before = mesh;
        CutMeshPlaneModifier cut(mesh, headParams(c.cutZ), 5.0, 1.5);
        cut.run();
        EXPECT_EQ(cut.isCuttingSuccessfully, c.succeeds) << c.name;
        EXPECT_TRUE(log.contains("No contours found!")) << c.name;
        EXPECT_EQ(log.contains("Cut mesh by plane failed!", google::GLOG_WARNING), !c.succeeds) << c.name;
        EXPECT_EQ(mesh.vertices, before.vertices) << c.name;
        EXPECT_EQ(mesh.faces, before.faces) << c.name;
        EXPECT_EQ(cut.surfaceFaces.size(), c.succeeds ? 0u : before.faces.size()) << c.name;
    }
}

TEST(PlaneCutModifier, OpenMeshIsClippedWithoutCap) {
    // A tilted grid whose border crosses the plane: the cut chain ends at the border.
    korvilan::Mesh mesh;
    const int n = 8;
    for (int j = 0; j <= n; ++j) {
        for (int i = 0; i <= n; ++i) {
            const float x = float(i) / n - 0.5f, y = float(j) / n - 0.5f;
            mesh.vertices.emplace_back(x, y, x + 0.25f * y);
        }
    }
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            const size_t a = j * (n + 1) + i, b = a + 1, c = a + n + 1, d = c + 1;
            mesh.faces.push_back({a, b, d});
            mesh.faces.push_back({a, d, c});
        }
    }
    testing_support::LogCapture log;
    CutMeshPlaneModifier cut(mesh, headParams(0.2f), 5.0, 1.5);
    cut.run();
    EXPECT_TRUE(cut.isCuttingSuccessfully);
    EXPECT_TRUE(log.contains("No contours found!"));
    EXPECT_EQ(capFaceCount(mesh, 0.2f), 0u);
    for (const auto& v : mesh.vertices) EXPECT_GE(v.z, 0.2f);
}

TEST(PlaneCutModifier, TextureCoordinatesStayInStepWithTheFaces) {
    // Every corner's uv is its vertex's (x, y): interpolation along crossing edges keeps that.
    korvilan::Mesh mesh = mesh_fixtures::icosphere(2);
    for (const auto& f : mesh.faces) {
        mesh.parametrization.uvMapping.push_back({});
        for (size_t v : f) mesh.parametrization.uvMapping.back().emplace_back(mesh.vertices[v].x, mesh.vertices[v].y);
    }
    Params params = headParams(0.3f);
    params.capUv = {7, 7};
    CutMeshPlaneModifier cut(mesh, params, 5.0, 1.5);
    cut.run();
    ASSERT_TRUE(cut.isCuttingSuccessfully);
    const auto& uv = mesh.parametrization.uvMapping;
    ASSERT_EQ(uv.size(), mesh.faces.size());
    for (size_t f = 0; f < mesh.faces.size(); ++f) {
        for (size_t k = 0; k < 3; ++k) {
            const cv::Point3f& p = mesh.vertices[mesh.faces[f][k]];
            if (!cut.surfaceFaces[f]) {
                EXPECT_EQ(uv[f][k], cv::Point2d(7, 7));
            } else {
                EXPECT_NEAR(uv[f][k].x, p.x, 1e-6) << f;
                EXPECT_NEAR(uv[f][k].y, p.y, 1e-6) << f;
            }
        }
    }

    // A list that does not match the faces cannot follow the cut: it is dropped, not left stale.
    korvilan::Mesh mismatched = mesh_fixtures::icosphere(2);
    mismatched.parametrization.uvMapping.assign(mismatched.faces.size() - 1, std::vector<cv::Point2d>(3));
    CutMeshPlaneModifier second(mismatched, headParams(0.3f), 5.0, 1.5);
    second.run();
    ASSERT_TRUE(second.isCuttingSuccessfully);
    EXPECT_TRUE(mismatched.parametrization.uvMapping.empty());
}

TEST(PlaneCutModifier, EdgeBoundsComeFromTheMeanCornerEdge) {
    korvilan::Mesh mesh;
    mesh.vertices = {{0, 0, 0}, {3, 0, 0}, {0, 4, 0}, {3, 4, 0}};
    mesh.faces = {{0, 1, 2}, {1, 3, 2}};  // edge 1-2 (length 5) counted twice
    double minEdge = 0, maxEdge = 0, refineEdge = 0;
    CutMeshPlaneModifier::caclModifParams(mesh, 2.0, 0.5, minEdge, maxEdge, refineEdge);
    EXPECT_DOUBLE_EQ(minEdge, 3.0);
    EXPECT_DOUBLE_EQ(maxEdge, 2.0 * 24.0 / 6.0);
    EXPECT_DOUBLE_EQ(refineEdge, 0.5 * 24.0 / 6.0);
    const korvilan::Mesh empty;
    CutMeshPlaneModifier::caclModifParams(empty, 2.0, 0.5, minEdge, maxEdge, refineEdge);
    EXPECT_EQ(minEdge, 0.0);
    EXPECT_TRUE(std::isinf(maxEdge) && std::isinf(refineEdge));
}

TEST(PlaneCutModifier, PedestalRingIsCappedAndItsOutlineFollowsTheRefinement) {
    const float h = 0.0537f;  // at no vertex's height
    korvilan::Mesh plain = mesh_fixtures::icosphere(3);
    CutMeshPlaneModifier disc(plain, headParams(h), 5.0, 1.5);
    disc.run();
    ASSERT_TRUE(disc.isCuttingSuccessfully);
    double discArea = 0;
    for (size_t f = 0; f < plain.faces.size(); ++f) {
        if (!disc.surfaceFaces[f]) discArea += cap_checks::signedArea(plain.vertices, plain.faces[f]);
    }
    EXPECT_THROW(disc.getPedestalsContour(), std::logic_error);

    // A counter-clockwise square round the cut; reversed loops make the cap cover the ring.
    korvilan::Mesh mesh = mesh_fixtures::icosphere(3);
    Params params = headParams(h);
    params.addPedestal = true;
    params.capFacesUp = true;  // the ring lies outside the cut loop: facing up keeps the winding consistent
    params.pedestalShapes = {{{-2, -2, 5}, {2, -2, 5}, {2, 2, 5}, {-2, 2, 5}}};
    CutMeshPlaneModifier cut(mesh, params, 0.8, 0.5);
    cut.run();
    ASSERT_TRUE(cut.isCuttingSuccessfully);
    double ringArea = 0;
    for (size_t f = 0; f < mesh.faces.size(); ++f) {
        if (!cut.surfaceFaces[f]) ringArea += cap_checks::signedArea(mesh.vertices, mesh.faces[f]);
    }
    EXPECT_NEAR(ringArea, 16.0 + discArea, 1e-5);  // discArea is negative (facing -z)
    EXPECT_EQ(cap_checks::openOrMisorientedEdge(mesh.faces).find("x2"), std::string::npos);

    const auto& outline = cut.getPedestalsContour();
    ASSERT_EQ(outline.size(), 1u);
    EXPECT_GT(outline[0].size(), 4u);  // the refinement inserted points on the outline
    for (size_t k = 0; k < outline[0].size(); ++k) {
        const cv::Point3f& p = mesh.vertices[outline[0][k]];
        const cv::Point3f& q = mesh.vertices[outline[0][(k + 1) % outline[0].size()]];
        EXPECT_EQ(p.z, h);
        EXPECT_GT(p.x * (q.y - p.y) - p.y * (q.x - p.x), 0.0f) << k;  // along the square, counter-clockwise
        EXPECT_TRUE(std::abs(p.x) == 2 || std::abs(p.y) == 2) << k;
    }

    // A pedestal cut that keeps nothing made no outline.
    korvilan::Mesh again = mesh_fixtures::icosphere(1);
    params.cutZ = 3.0f;
    CutMeshPlaneModifier nothing(again, params, 5.0, 1.5);
    nothing.run();
    EXPECT_FALSE(nothing.isCuttingSuccessfully);
    EXPECT_THROW(nothing.getPedestalsContour(), std::exception);
}

TEST(PlaneCutModifier, CoincidingLoopPointsFailTheCut) {
    std::vector<Meshing::CutPoint> points(3);
    const float xs[3] = {0, 1, 1};
    for (int i = 0; i < 3; ++i) {
        points[i].x = xs[i];
        points[i].y = float(i == 2);
        points[i].next = (i + 1) % 3;
        points[i].prev = (i + 2) % 3;
    }
    points[2].x = 1.0f + 1e-9f;
    points[2].y = 0.0f;  // the same position as point 1
    testing_support::LogCapture log;
    CutMeshPlaneModifier::removeExactSamePoints(points);
    EXPECT_TRUE(log.contains("point removed!", google::GLOG_ERROR));
    EXPECT_EQ(points[1].next, 1);
    EXPECT_EQ(points[1].y, 1e10f);
    EXPECT_EQ(points[0].next, 2);
    EXPECT_EQ(points[2].prev, 0);
}

TEST(PlaneCutModifier, InconsistentFacesDoNotBreakTheCut) {
    // One face wound the other way gives its crossing points two successors: the loop through
    // it is dropped rather than followed, and the cut still ends cleanly.
    korvilan::Mesh mesh = mesh_fixtures::icosphere(2);
    for (auto& f : mesh.faces) {
        const float z0 = mesh.vertices[f[0]].z, z1 = mesh.vertices[f[1]].z, z2 = mesh.vertices[f[2]].z;
        if (std::min({z0, z1, z2}) < 0.0537f && std::max({z0, z1, z2}) > 0.0537f) {
            std::swap(f[1], f[2]);
            break;
        }
    }
    CutMeshPlaneModifier cut(mesh, headParams(0.0537f), 5.0, 1.5);
    cut.run();
    for (const auto& f : mesh.faces) {
        for (size_t v : f) EXPECT_LT(v, mesh.vertices.size());
    }
    EXPECT_TRUE(cut.surfaceFaces.empty() || cut.surfaceFaces.size() == mesh.faces.size());
}

TEST(PlaneCutModifier, FacesWithoutThreeCornersAreAFailedCheck) {
    korvilan::Mesh mesh = mesh_fixtures::icosphere(0);
    mesh.faces[3].pop_back();
    CutMeshPlaneModifier cut(mesh, headParams(0.0f), 5.0, 1.5);
    EXPECT_CHECK_FAILURE(cut.run(), "fewer than three corners");
    EXPECT_FALSE(cut.isCuttingSuccessfully);
}

}  // namespace
