#include "mesh/cutting/cap_triangulation_improvement.h"

#include "cap_checks.h"
#include "mesh/measures/mesh_measures.h"
#include "support/log_capture.h"
#include "support/matchers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

namespace {

using cap_checks::Triangles;
using cap_checks::Vertices;
using Uv = std::vector<std::vector<cv::Point2d>>;

constexpr double kInf = std::numeric_limits<double>::infinity();

bool hasEdge(const Triangles& triangles, size_t a, size_t b) {
    for (const auto& t : triangles) {
        if (std::count(t.begin(), t.end(), a) && std::count(t.begin(), t.end(), b)) return true;
    }
    return false;
}

double longestCapEdge(const Vertices& v, const Triangles& cap) {
    double longest = 0.0;
    for (const auto& t : cap) {
        for (int k = 0; k < 3; ++k) {
            const cv::Point3f d = v[t[k]] - v[t[(k + 1) % 3]];
            longest = std::max(longest, std::hypot(double(d.x), double(d.y)));
        }
    }
    return longest;
}

// A square pyramid: base (0,0)-(4,4) at z = 0 as the cap (two triangles facing -z), four side
// faces up to (2, 2, 3); closed and wound outwards. Side faces carry uv = (x, y) / 4 at the
// base and (0.5, 0.5) at the apex.
struct Pyramid {
    Vertices vertices{{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}, {2, 2, 3}};
    Triangles sides{{0, 1, 4}, {1, 2, 4}, {2, 3, 4}, {3, 0, 4}};
    Triangles cap{{0, 2, 1}, {0, 3, 2}};
    Uv uv;
    Pyramid() {
        for (const auto& f : sides) {
            uv.push_back({});
            for (size_t v : f) uv.back().push_back(v == 4 ? cv::Point2d(0.5, 0.5) : baseUv(vertices[v]));
        }
    }
    static cv::Point2d baseUv(const cv::Point3f& p) { return {float(p.x / 4.0), float(p.y / 4.0)}; }
};

TEST(CapTriangulationImprovement, EmptyCapChangesNothing) {
    Pyramid py;
    Triangles none;
    const Vertices before = py.vertices;
    EXPECT_TRUE(Meshing::ModifyTriangulation(py.vertices, py.sides, &py.uv, none, nullptr, 0, 1, 1, 0.3));
    EXPECT_EQ(py.vertices, before);
    EXPECT_EQ(py.sides.size(), 4u);
    EXPECT_TRUE(none.empty());
}

TEST(CapTriangulationImprovement, FlipTestIsTheInCircleTestOfConvexQuadrilaterals) {
    // (a, p, q) = (-1,0), (0,-1), (0,1) counter-clockwise on the unit circle.
    struct Case {
        const char* name;
        cv::Point3d b;
        bool flips;
    };
    const Case cases[] = {{"inside", {0.5, 0, 0}, true},
                          {"on the circle", {1, 0, 0}, true},
                          {"outside", {1.5, 0, 0}, false}};
    for (const Case& c : cases) {
        std::vector<cv::Point3d> points{{-1, 0, 0}, {0, -1, 0}, {0, 1, 0}, c.b};
        EXPECT_EQ(Meshing::NeedFlip(points, 0, 1, 2, 3, -1), c.flips) << c.name;
        // The mirror image: clockwise triangles, sign +1.
        for (auto& p : points) p.x = -p.x;
        EXPECT_EQ(Meshing::NeedFlip(points, 0, 1, 2, 3, +1), c.flips) << c.name << " mirrored";
    }
}

TEST(CapTriangulationImprovement, CocircularEdgeFlipsUnlessBothEndsShareANeighbour) {
    // t = (a, p, q), n = (b, q, p) on the unit circle; x and y sit outside on edges q-a, a-p.
    const Vertices v{{-1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {1, 0, 0}, {-2, 2, 0}, {-2, -2, 0}};
    struct Case {
        const char* name;
        Triangles cap;
        bool flipped;
    };
    const Case cases[] = {{"with outer neighbours", {{0, 1, 2}, {3, 2, 1}, {0, 2, 4}, {1, 0, 5}}, true},
                          {"pair alone (border edges at both ends)", {{0, 1, 2}, {3, 2, 1}}, false}};
    for (const Case& c : cases) {
        Vertices vertices = v;
        Triangles faces, cap = c.cap;
        ASSERT_TRUE(Meshing::ModifyTriangulation(vertices, faces, nullptr, cap, nullptr, 0, kInf, kInf, 0.3)) << c.name;
        EXPECT_EQ(hasEdge(cap, 0, 3), c.flipped) << c.name;
        EXPECT_EQ(hasEdge(cap, 1, 2), !c.flipped) << c.name;
        EXPECT_EQ(cap_checks::overlappingPairs(vertices, cap), 0) << c.name;
    }
}

TEST(CapTriangulationImprovement, RepeatingCocircularFlipsEnd) {
    // Eight points on the circle of radius sqrt(5), fanned from the first: every interior edge
    // is cocircular, so flips would go on without the per-edge visit limit.
    const Vertices v{{2, 1, 0}, {1, 2, 0}, {-1, 2, 0}, {-2, 1, 0}, {-2, -1, 0}, {-1, -2, 0}, {1, -2, 0}, {2, -1, 0}};
    Triangles cap;
    for (size_t k = 1; k + 1 < v.size(); ++k) cap.push_back({0, k, k + 1});
    Vertices vertices = v;
    Triangles faces;
    ASSERT_TRUE(Meshing::ModifyTriangulation(vertices, faces, nullptr, cap, nullptr, 0, kInf, kInf, 0.3));
    EXPECT_EQ(cap.size(), 6u);
    EXPECT_DOUBLE_EQ(cap_checks::capArea(vertices, cap), 14.0);
    EXPECT_EQ(cap_checks::overlappingPairs(vertices, cap), 0);
}

TEST(CapTriangulationImprovement, RefinementSplitsBorderFacesAndKeepsTheSurfaceClosed) {
    Pyramid py;
    std::vector<std::vector<size_t>> contours{{0, 1, 2, 3}};
    ASSERT_TRUE(Meshing::ModifyTriangulation(py.vertices, py.sides, &py.uv, py.cap, &contours, 0, 2.5, 2.5, 0.3));
    EXPECT_GT(py.sides.size(), 4u);
    ASSERT_EQ(py.uv.size(), py.sides.size());
    EXPECT_LE(longestCapEdge(py.vertices, py.cap), 2.5);
    EXPECT_DOUBLE_EQ(cap_checks::capArea(py.vertices, py.cap), -16.0);
    EXPECT_EQ(cap_checks::overlappingPairs(py.vertices, py.cap), 0);
    EXPECT_EQ(cap_checks::nonDelaunayEdges(py.vertices, py.cap), 0);

    // Split side faces keep their winding: cap and sides still form a closed, outward surface.
    Triangles all = py.sides;
    all.insert(all.end(), py.cap.begin(), py.cap.end());
    EXPECT_EQ(cap_checks::openOrMisorientedEdge(all), "");
    EXPECT_NEAR(calcVolume(py.vertices, all), 16.0, 1e-5);

    // The new corners of split faces carry the single-precision midpoint of the edge's uv.
    for (size_t f = 0; f < py.sides.size(); ++f) {
        for (size_t k = 0; k < 3; ++k) {
            const cv::Point3f& p = py.vertices[py.sides[f][k]];
            if (p.z == 0.0f) {
                EXPECT_EQ(py.uv[f][k], Pyramid::baseUv(p)) << f << " " << k;
            }
        }
    }

    // The base outline gained every point inserted on it, in loop order.
    std::set<size_t> onOutline;
    for (size_t i = 0; i < py.vertices.size(); ++i) {
        const cv::Point3f& p = py.vertices[i];
        if (p.z == 0.0f && (p.x == 0 || p.x == 4 || p.y == 0 || p.y == 4)) onOutline.insert(i);
    }
    ASSERT_EQ(contours.size(), 1u);
    const std::vector<size_t>& loop = contours[0];
    EXPECT_GT(onOutline.size(), 4u);
    EXPECT_EQ(std::set<size_t>(loop.begin(), loop.end()), onOutline);
    EXPECT_EQ(loop.size(), onOutline.size());
    for (size_t k = 0; k < loop.size(); ++k) {
        const cv::Point3f d = py.vertices[loop[(k + 1) % loop.size()]] - py.vertices[loop[k]];
        EXPECT_TRUE((d.x == 0) != (d.y == 0)) << "step " << k << " leaves the outline";
        const cv::Point3f r = py.vertices[loop[k]] - cv::Point3f(2, 2, 0);
        EXPECT_GT(r.x * d.y - r.y * d.x, 0.0f)  // counter-clockwise like the outline
            << "step " << k << " runs against the outline";
    }
}

TEST(CapTriangulationImprovement, WalkEndingAtItsFirstTriangleSplitsItsOwnLongestEdge) {
    // Triangle 0-1-2 has three exactly equal squared x-y lengths (4 d^2 in double), cap
    // neighbours across 2-0 and 0-1 and a mesh face across 1-2: the longest-edge walk stops at
    // its first triangle, with no previous one, and splits that triangle's edge 1-2.
    const float d = 408855776.0f, n = 708158976.0f;
    Vertices v{{0, -1, 0}, {2 * d, -1, 0}, {d, n, 0}, {d, -n, 0}, {-d, 2 * n, 0}, {d, 0.5f * n, 1}};
    Triangles cap{{1, 0, 3}, {0, 2, 4}, {0, 1, 2}};
    Triangles faces{{2, 1, 5}};
    Uv uv{{{0, 0}, {1, 0}, {0, 1}}};
    const double area = cap_checks::capArea(v, cap);
    ASSERT_TRUE(Meshing::ModifyTriangulation(v, faces, &uv, cap, nullptr, 0, 1.9 * d, 1.9 * d, 0.3));
    ASSERT_GT(v.size(), 6u);
    EXPECT_EQ(v[6], cv::Point3f((cv::Point3d(v[1]) + cv::Point3d(v[2])) * 0.5));  // the first point inserted
    EXPECT_EQ(faces, (Triangles{{6, 1, 5}, {2, 6, 5}}));
    EXPECT_EQ(uv, (Uv{{{0.5, 0}, {1, 0}, {0, 1}}, {{0, 0}, {0.5, 0}, {0, 1}}}));
    EXPECT_NEAR(cap_checks::capArea(v, cap), area, 1e-6 * area);  // points written back as floats
    EXPECT_EQ(cap_checks::overlappingPairs(v, cap), 0);
    EXPECT_LE(longestCapEdge(v, cap), 1.9 * d);
    Triangles all = faces;
    all.insert(all.end(), cap.begin(), cap.end());
    EXPECT_EQ(cap_checks::openOrMisorientedEdge(all).find("x2"), std::string::npos);
    EXPECT_TRUE(hasEdge(cap, 1, 6) && hasEdge(cap, 6, 2));
}

TEST(CapTriangulationImprovement, ShortestEdgeBelowMinEdgeIsNeverRefined) {
    Pyramid py;
    ASSERT_TRUE(Meshing::ModifyTriangulation(py.vertices, py.sides, &py.uv, py.cap, nullptr, 4.5, 0.1, 0.1, 0.3));
    EXPECT_EQ(py.cap.size(), 2u);
    EXPECT_EQ(py.sides.size(), 4u);
    EXPECT_EQ(py.vertices.size(), 5u);
}

TEST(CapTriangulationImprovement, RejectsBrokenInput) {
    {
        Pyramid py;
        py.uv.pop_back();
        EXPECT_CHECK_FAILURE(
            Meshing::ModifyTriangulation(py.vertices, py.sides, &py.uv, py.cap, nullptr, 0, 2.5, 2.5, 0.3),
            "uvMapping->size() == faces.size()");
    }
    {
        testing_support::LogCapture log;
        Vertices v{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {1, 1, 0}};
        Triangles faces, cap{{0, 1, 2}, {1, 0, 3}, {0, 1, 4}};  // edge 0-1 in three triangles
        EXPECT_FALSE(Meshing::ModifyTriangulation(v, faces, nullptr, cap, nullptr, 0, kInf, kInf, 0.3));
        EXPECT_TRUE(log.contains("Bad triangulation topology.", google::GLOG_WARNING));
    }
    {
        // A cap wound like the faces beyond its border: splitting a border edge would pair
        // the halves wrongly, so the refinement stops instead.
        testing_support::LogCapture log;
        Pyramid py;
        Triangles cap{{0, 1, 2}, {0, 2, 3}};
        EXPECT_FALSE(Meshing::ModifyTriangulation(py.vertices, py.sides, &py.uv, cap, nullptr, 0, 2.5, 2.5, 0.3));
        EXPECT_TRUE(log.contains("Bad triangulation topology.", google::GLOG_WARNING));
        for (const auto& f : py.sides) {
            for (size_t v : f) EXPECT_LT(v, 14u);
        }
    }
}

TEST(CapTriangulationImprovement, RunawayRefinementStopsAtABoundedStack) {
    // With a vanishing maxEdge every triangle stays bad: the work stacks grow until their bound,
    // which must come long before gigabytes are spent.
    testing_support::LogCapture log;
    Pyramid py;
    const size_t vertexCount = py.vertices.size();
    EXPECT_FALSE(Meshing::ModifyTriangulation(py.vertices, py.sides, &py.uv, py.cap, nullptr, 0, 1e-30, 0, 0.3));
    EXPECT_TRUE(log.contains("Unsuspected error in ModifyTriangulation", google::GLOG_ERROR));
    EXPECT_EQ(py.vertices.size(), vertexCount);  // nothing written back
    EXPECT_LT(py.sides.size(), size_t(1) << 20);
    EXPECT_EQ(py.uv.size(), py.sides.size());
}

}  // namespace
