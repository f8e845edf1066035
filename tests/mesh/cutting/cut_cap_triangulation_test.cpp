/*
 * Builds linked loops of cut points from plain polygons and checks how they are turned into a
 * planar cap. Most tests call fillHole as a whole, while two call its steps directly in the order
 * sort, tie-break, typing, split cuts, merge cuts and triangulation, each step reading what the
 * one before left in the points and the order array. Results are judged by geometry rather than by
 * exact triangle lists: signed area, winding, overlaps and Delaunay edges from cap_checks. Outer
 * loops run clockwise and holes counter-clockwise.
 */
#include "mesh/cutting/cut_cap_triangulation.h"

#include "cap_checks.h"
#include "support/log_capture.h"
#include "support/matchers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>

namespace {

using Meshing::CutPoint;
using Params = Meshing::CutMeshPlaneModifier::Parameters;
using cap_checks::Triangles;
using cap_checks::Vertices;
using Polygon = std::vector<cv::Point2d>;

// In a fresh set from makeLoops, point i refers to vertex i, so the tests use loop positions
// directly as vertex numbers. Links between points are indices into `points`, not pointers.
struct Loops {
    Vertices vertices;
    std::vector<CutPoint> points;
};

// One point and one vertex (at height z) per polygon corner, each polygon linked in its order.
Loops makeLoops(const std::vector<Polygon>& polygons, float z = 0.0f) {
    Loops l;
    for (const Polygon& polygon : polygons) {
        // Links count from the start of the whole point list, so each loop is offset by the points
        // before it. In a second loop of four corners, base is 4 and its first point gets next 5
        // and prev 7. A loop of one corner links to itself both ways.
        const int base = int(l.points.size()), m = int(polygon.size());
        for (int k = 0; k < m; ++k) {
            CutPoint p;
            p.x = float(polygon[k].x);
            p.y = float(polygon[k].y);
            p.vertexIndex = int(l.vertices.size());
            p.next = base + (k + 1) % m;
            p.prev = base + (k + m - 1) % m;
            l.points.push_back(p);
            l.vertices.emplace_back(p.x, p.y, z);
        }
    }
    return l;
}

// No edge is longer than infinity, so edge length never asks for new points and the cap uses the
// loop corners alone.
Params withoutRefinement(bool capFacesUp) {
    Params p;
    p.capFacesUp = capFacesUp;
    p.maxEdge = p.refineEdge = std::numeric_limits<double>::infinity();
    p.shapeFactor = 0.3;
    return p;
}

double absArea(const Polygon& p) { return std::abs(cap_checks::shoelaceArea(p)); }

// A star-shaped polygon around `center` on a 1/256 grid, clockwise (or counter-clockwise).
Polygon starPolygon(std::mt19937& rng, cv::Point2d center, double rMin, double rMax, int corners, bool clockwise) {
    // Jitter is a fraction of the angular step, so neighbouring corners stay at least 0.4 steps
    // apart and keep their order round the center. With 12 corners the step is 30 degrees and the
    // smallest gap 12. The grid rounding makes the coordinates exact as floats, so areas computed
    // from the polygon and from the vertices can be compared closely.
    std::uniform_real_distribution<double> radius(rMin, rMax), jitter(-0.3, 0.3);
    Polygon p;
    for (int k = 0; k < corners; ++k) {
        const double angle = (clockwise ? -1 : 1) * 2 * CV_PI * (k + jitter(rng)) / corners;
        const double r = radius(rng);
        p.emplace_back(std::round((center.x + r * std::cos(angle)) * 256) / 256,
                       std::round((center.y + r * std::sin(angle)) * 256) / 256);
    }
    return p;
}

TEST(CutCapTriangulation, ConvexLoopBecomesTwoTrianglesInTheAskedWinding) {
    const Polygon quad{{0, 0}, {-1, 1}, {0.25, 2}, {1.5, 0.75}};  // clockwise
    for (bool up : {true, false}) {
        Loops l = makeLoops({quad});
        Triangles faces;
        ASSERT_TRUE(Meshing::fillHole(withoutRefinement(up), l.points, l.vertices, faces, nullptr, nullptr, nullptr));
        ASSERT_EQ(faces.size(), 2u);
        int positive = 0, negative = 0;
        const double area = cap_checks::capArea(l.vertices, faces, &positive, &negative);
        // Both triangles must have the requested sign; a flat triangle would count for neither and
        // fail here.
        EXPECT_EQ(up ? positive : negative, 2) << up;
        EXPECT_DOUBLE_EQ(std::abs(area), absArea(quad));
    }
}

TEST(CutCapTriangulation, TieBreakMakesHeightsStrictlyIncreasing) {
    // y = 0, 1, 1, 3: the later of the tied points in the sorted order is raised by
    // max(1e-6 * range, 2^-23).
    Loops l = makeLoops({{{0, 0}, {0, 1}, {1, 3}, {1, 1}}});
    std::vector<int> order{0, 1, 2, 3};
    Meshing::SortPoints(l.points, order, 0, 3);
    Meshing::fixPoints(l.points, order);
    EXPECT_EQ(order.front(), 0);
    EXPECT_EQ(order.back(), 2);
    // Points 1 and 3 tie at y = 1 and either may sort first, so the raised one is looked up
    // through the order. The range is 3, which gives a raise of 3e-6.
    const float raised = l.points[order[2]].y;
    EXPECT_EQ(raised, 1.0f + 3e-6f);
    EXPECT_EQ(l.points[order[1]].y, 1.0f);

    // Far from the origin the raise is below the float spacing: the next float up is taken.
    Loops far = makeLoops({{{0, 1000}, {0, 1001}, {1, 1001}, {1, 1000}}});
    order = {0, 1, 2, 3};
    Meshing::SortPoints(far.points, order, 0, 3);
    Meshing::fixPoints(far.points, order);
    // Both pairs tie here, at 1000 and at 1001. The range of 1 asks for a raise of 1e-6, but
    // floats near 1000 are about 6e-5 apart, so a plain addition would round back to the tied
    // value.
    for (int k = 1; k < 4; ++k) EXPECT_GT(far.points[order[k]].y, far.points[order[k - 1]].y) << k;

    // And that square is capped in full.
    far = makeLoops({{{0, 1000}, {0, 1001}, {1, 1001}, {1, 1000}}});
    // The loops are rebuilt because fixPoints has changed the heights in the points. The area is
    // measured on the vertices, which hold the unraised square.
    Triangles faces;
    ASSERT_TRUE(Meshing::fillHole(withoutRefinement(false), far.points, far.vertices, faces, nullptr, nullptr, nullptr));
    EXPECT_DOUBLE_EQ(std::abs(cap_checks::capArea(far.vertices, faces)), 1.0);
}

TEST(CutCapTriangulation, PointWithoutDistinctNeighboursFailsTheFill) {
    struct Case {
        const char* name;
        std::vector<Polygon> loops;
    };
    // The second case shows that one bad loop fails the whole call, even beside a square that
    // could be capped.
    const Case cases[] = {{"one-point loop", {{{0.5, 0.5}}}},
                          {"square and a lone point", {{{0, 0}, {0, 2}, {2, 2.5}, {2.5, 0.25}}, {{1, 1}}}}};
    for (const Case& c : cases) {
        testing_support::LogCapture log;
        Loops l = makeLoops(c.loops);
        Triangles faces;
        EXPECT_FALSE(Meshing::fillHole(withoutRefinement(false), l.points, l.vertices, faces, nullptr, nullptr, nullptr))
            << c.name;
        EXPECT_TRUE(log.contains("Wrong point type!", google::GLOG_ERROR)) << c.name;
    }
}

TEST(CutCapTriangulation, HoleGetsOneSplitAndOneMergeCut) {
    const Polygon outer{{0, -0.25}, {-2, 1}, {0.25, 3}, {2.25, 1.25}};  // clockwise
    const Polygon hole{{0.125, 0.5}, {0.625, 1.25}, {-0.125, 2}, {-0.5, 1.125}};  // counter-clockwise
    Loops l = makeLoops({outer, hole});
    const size_t n = l.points.size();
    std::vector<int> order{0, 1, 2, 3, 4, 5, 6, 7};
    Meshing::SortPoints(l.points, order, 0, int(n) - 1);
    Meshing::fixPoints(l.points, order);
    // Points 3 and 5 both lie at y = 1.25, so the types are determined only after fixPoints has
    // separated such heights.
    Meshing::determinePointsTypes(l.points);
    EXPECT_EQ(l.points[4].type, CutPoint::SPLIT);  // the hole's lowest point
    EXPECT_EQ(l.points[6].type, CutPoint::MERGE);  // and its highest
    ASSERT_TRUE(Meshing::addSplitCuts(l.points, order));
    EXPECT_EQ(l.points.size(), n + 2);
    ASSERT_TRUE(Meshing::addMergeCuts(l.points, order));
    EXPECT_EQ(l.points.size(), n + 4);
    // The first cut joins the hole to the outer loop and the second divides that single loop in
    // two, so each resulting piece has its own START point.
    int starts = 0;
    for (const CutPoint& p : l.points) starts += p.type == CutPoint::START;
    EXPECT_EQ(starts, 2);

    Triangles cap;
    ASSERT_TRUE(Meshing::getBaseTriangulation(l.points, cap, true));
    int positive = 0;
    // The expected area is 6.875 - 0.859375 = 6.015625. The cuts added points but no vertices, so
    // the triangles still index the eight original corners.
    EXPECT_DOUBLE_EQ(cap_checks::capArea(l.vertices, cap, &positive), absArea(outer) - absArea(hole));
    EXPECT_EQ(positive, int(cap.size()));
    EXPECT_EQ(cap_checks::overlappingPairs(l.vertices, cap), 0);
}

TEST(CutCapTriangulation, RandomRegionsAreCoveredOnceAndImprovedToDelaunay) {
    // The fixed seed repeats the same shapes on each run. Over 24 trials, the remainders by 2, 3
    // and 4 pair each hole count (0 to 2) with both windings, refined and unrefined, twice.
    std::mt19937 rng(18);
    for (int trial = 0; trial < 24; ++trial) {
        std::vector<Polygon> loops{starPolygon(rng, {0, 0}, 2.5, 4.0, 12 + trial, true)};
        double expected = absArea(loops[0]);
        for (int h = 0; h < trial % 3; ++h) {
            // Holes reach at most about 2.0 from the origin and stay on their own side of x = 0,
            // so they touch neither each other nor the outline, whose corners lie at least about
            // 2.5 out.
            loops.push_back(starPolygon(rng, {h == 0 ? -1.2 : 1.2, h == 0 ? 0.1 : -0.1}, 0.3, 0.8, 5 + trial % 4, false));
            expected -= absArea(loops.back());
        }
        const bool refine = trial % 2 == 1;
        Params params = withoutRefinement(trial % 4 < 2);
        if (refine) params.maxEdge = params.refineEdge = 0.6;
        Loops l = makeLoops(loops);
        Triangles faces;
        ASSERT_TRUE(Meshing::fillHole(params, l.points, l.vertices, faces, nullptr, nullptr, nullptr)) << trial;
        int positive = 0, negative = 0;
        const double area = cap_checks::capArea(l.vertices, faces, &positive, &negative);
        EXPECT_NEAR(std::abs(area), expected, 1e-9 * expected) << trial;
        EXPECT_EQ(params.capFacesUp ? negative : positive, 0) << trial;
        EXPECT_EQ(cap_checks::overlappingPairs(l.vertices, faces), 0) << trial;
        EXPECT_EQ(cap_checks::nonDelaunayEdges(l.vertices, faces), 0) << trial;
        if (!refine) continue;
        double longest = 0.0;
        for (const auto& t : faces) {
            for (int k = 0; k < 3; ++k) {
                const cv::Point3f d = l.vertices[t[k]] - l.vertices[t[(k + 1) % 3]];
                longest = std::max(longest, std::hypot(double(d.x), double(d.y)));
            }
        }
        // Only refined trials get this far; without refinement an edge may span the whole region.
        EXPECT_LE(longest, 0.6 + 1e-9) << trial;
    }
}

TEST(CutCapTriangulation, SurfaceMaskAndTextureCoordinatesFollowTheFaces) {
    Loops l = makeLoops({{{0, 0}, {-1, 1}, {0.25, 2}, {1.5, 0.75}}});
    // Vertex 4 belongs to no loop; it is the apex of the two faces that exist before the fill.
    l.vertices.emplace_back(0, 0, 5);
    Triangles faces{{0, 1, 4}, {1, 2, 4}};
    std::vector<std::vector<cv::Point2d>> uv{{{1, 1}, {2, 2}, {3, 3}}, {{4, 4}, {5, 5}, {6, 6}}};
    std::vector<bool> surface;
    Params params = withoutRefinement(false);
    params.capUv = {0.5, 0.25};
    ASSERT_TRUE(Meshing::fillHole(params, l.points, l.vertices, faces, nullptr, &uv, &surface));
    ASSERT_EQ(faces.size(), 4u);
    // The mask starts empty, so the fill must also mark the two earlier faces as surface. Cap
    // faces are false, and their texture corners all take capUv, while earlier entries keep their
    // place and values.
    EXPECT_EQ(surface, (std::vector<bool>{true, true, false, false}));
    ASSERT_EQ(uv.size(), 4u);
    EXPECT_EQ(uv[1][2], cv::Point2d(6, 6));
    EXPECT_EQ(uv[3], (std::vector<cv::Point2d>(3, {0.5, 0.25})));
}

TEST(CutCapTriangulation, ThicknessWallsTheLoopAndLiftsTheCap) {
    Loops l = makeLoops({{{0, 0}, {-1, 1}, {0.25, 2}, {1.5, 0.75}}}, 1.0f);
    Triangles faces;
    std::vector<std::vector<cv::Point2d>> uv;
    std::vector<bool> surface;
    Params params = withoutRefinement(false);
    params.cutThickness = 0.5f;
    ASSERT_TRUE(Meshing::fillHole(params, l.points, l.vertices, faces, nullptr, &uv, &surface));
    // Four loop edges give eight wall faces, and the four corners gain lifted copies at z = 1 +
    // 0.5. Walls count as surface in the mask, the cap does not.
    ASSERT_EQ(faces.size(), 8u + 2u);  // two wall faces per loop edge, then the cap
    EXPECT_EQ(l.vertices.size(), 8u);
    for (size_t f = 8; f < 10; ++f) {
        for (size_t v : faces[f]) EXPECT_EQ(l.vertices[v].z, 1.5f);
    }
    EXPECT_EQ(uv.size(), faces.size());
    EXPECT_EQ(std::count(surface.begin(), surface.end(), true), 8);
    // Walls and cap close the ring of the loop: the original corners are the only open edges.
    std::map<std::pair<size_t, size_t>, int> edges;
    for (const auto& f : faces) {
        for (int k = 0; k < 3; ++k) ++edges[{std::min(f[k], f[(k + 1) % 3]), std::max(f[k], f[(k + 1) % 3])}];
    }
    // Keys hold the smaller index first, so a second index below 4 means both ends are original
    // corners. Those edges belong to one wall face; lifted, upright and diagonal edges must be
    // shared by two faces.
    for (const auto& e : edges) EXPECT_EQ(e.second, e.first.second < 4 ? 1 : 2) << e.first.first << "-" << e.first.second;
}

TEST(CutCapTriangulation, BrokenLinksAreAFailedCheck) {
    Loops l = makeLoops({{{0, 0}, {1, 1}, {2, 0}}});
    // With three points only links 0 to 2 are valid. Unlike the lone point, which makes fillHole
    // return false, this is expected to trip a check.
    l.points[1].next = 7;
    Triangles faces;
    EXPECT_CHECK_FAILURE(Meshing::fillHole(withoutRefinement(false), l.points, l.vertices, faces, nullptr, nullptr, nullptr),
                         "cut loop link outside the points");
}

}  // namespace
