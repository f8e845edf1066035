/*
 * Checks the predicates and the plane computation for texture triangles, using tables of
 * hand-picked cases and a randomized comparison. The tables fix the expected answers for shared
 * edges and corners, containment, contact and flat shapes, while other tests cover rejected input
 * and which output slots may change. For the randomized part, small integer triangles go through a
 * separate int64 separating-axis check, and its answer is compared with triTriOverlapTest2D on the
 * same triangles scaled to doubles. Pairs on which the two may legitimately differ are filtered
 * out first, and the counts at the end make sure that enough pairs remain.
 */
#include "foundation/texture_triangle_tests.h"

#include "support/matchers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>

namespace {

using Tri = std::vector<cv::Point2d>;

// One pair of triangles with the expected answer of three predicates. In the table, intersect is
// true exactly where overlap is true and neighbours is false: folding the third corner from (1, 1)
// to (0.2, 0.2) over the same shared edge flips neighbours to false and so intersect to true.
struct PairCase {
    const char* name;
    Tri a;
    Tri b;
    // True does not always mean common points: the row with edges on the line y = 0, spanning x 0
    // to 1 and 3 to 4, expects true although the triangles are apart.
    bool overlap;     // triTriOverlapTest2D
    bool neighbours;  // areFacesNeighbours
    bool intersect;   // doUVTrianglesIntersect
};

TEST(TextureTriangleTests, PairTable) {
    const PairCase cases[] = {
        {"shared edge, opposite sides", {{0, 0}, {1, 0}, {0, 1}}, {{1, 0}, {0, 1}, {1, 1}},
         true, true, false},
        {"shared edge, folded over", {{0, 0}, {1, 0}, {0, 1}}, {{1, 0}, {0, 1}, {0.2, 0.2}},
         true, false, true},
        {"shared edge, third corner on the edge line", {{0, 0}, {1, 0}, {0, 1}},
         {{0, 0}, {1, 0}, {2, 0}}, true, false, true},
        {"shared corner, separate angles", {{0, 0}, {1, 0}, {1, 1}}, {{0, 0}, {-1, 0}, {-1, -1}},
         true, true, false},
        {"shared corner, corner inside the angle", {{0, 0}, {2, 0}, {0, 2}},
         {{0, 0}, {1, 1}, {-1, 3}}, true, false, true},
        {"shared corner, own corner inside the other's angle", {{0, 0}, {1, 1}, {1, 3}},
         {{0, 0}, {2, 0}, {0, 2}}, true, false, true},
        {"shared corner, corners on the same rays", {{0, 0}, {1, 0}, {0, 1}},
         {{0, 0}, {2, 0}, {0, 2}}, true, true, false},
        {"small inside large", {{0, 0}, {10, 0}, {0, 10}}, {{1, 1}, {2, 1}, {1, 2}}, true, false,
         true},
        {"large around small", {{1, 1}, {2, 1}, {1, 2}}, {{0, 0}, {10, 0}, {0, 10}}, true, false,
         true},
        {"collinear edges, disjoint segments", {{0, 0}, {1, 0}, {0, 1}}, {{3, 0}, {4, 0}, {3, -1}},
         true, false, true},
        {"disjoint", {{0, 0}, {1, 0}, {0, 1}}, {{3, 3}, {4, 3}, {3, 5}}, false, false, false},
        {"crossing edges", {{0, 0}, {4, 0}, {0, 4}}, {{1, -1}, {3, 5}, {5, -1}}, true, false,
         true},
        {"identical", {{0, 0}, {1, 0}, {0, 1}}, {{0, 0}, {1, 0}, {0, 1}}, true, false, true},
        {"touching at a corner of one on an edge of the other", {{0, 0}, {2, 0}, {0, 2}},
         {{1, 1}, {3, 1}, {1, 3}}, true, false, true},
        {"repeated corner matching a shared one", {{0, 0}, {1, 0}, {0, 1}},
         {{0, 0}, {0, 0}, {-1, -1}}, true, false, true},
    };
    for (const PairCase& c : cases) {
        EXPECT_EQ(triTriOverlapTest2D(c.a, c.b), c.overlap) << c.name;
        // Only the overlap test is also run with its arguments exchanged; the other two predicates
        // are checked in the listed order alone.
        EXPECT_EQ(triTriOverlapTest2D(c.b, c.a), c.overlap) << c.name << " (swapped)";
        EXPECT_EQ(areFacesNeighbours(c.a, c.b), c.neighbours) << c.name;
        EXPECT_EQ(doUVTrianglesIntersect(c.a, c.b), c.intersect) << c.name;
    }
}

// NaN compares unequal even to itself, so the two (nan, 0) corners do not match. The remaining
// corners differ as well, which leaves no shared corner to make the faces neighbours.
TEST(TextureTriangleTests, NaNCornersAreNeverShared) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Tri a{{nan, 0}, {1, 0}, {0, 1}};
    const Tri b{{nan, 0}, {-1, 0}, {0, -1}};
    EXPECT_FALSE(areFacesNeighbours(a, b));
}

TEST(TextureTriangleTests, TooFewCornersFailACheck) {
    const Tri a{{0, 0}, {1, 0}};
    const Tri b{{0, 0}, {1, 0}, {0, 1}};
    EXPECT_CHECK_FAILURE(doUVTrianglesIntersect(a, b), "Check failed: a.size() >= 3");
}

TEST(TextureTriangleTests, PointInsideCone) {
    struct Case {
        const char* name;
        // a and b are points on the two rays, not directions, which is why the shifted call below
        // moves them together with the apex.
        cv::Point2d a, b, point;
        bool inside;
    };
    // The cone is open: its rays and apex count as outside. Rays in one direction enclose nothing,
    // and opposite rays leave a half-plane, of which the side to the left of the first ray is
    // expected to be inside.
    const Case cases[] = {
        {"inside", {1, 0}, {0, 1}, {0.5, 0.5}, true},
        {"inside, rays swapped", {0, 1}, {1, 0}, {0.5, 0.5}, true},
        {"on a ray", {1, 0}, {0, 1}, {1, 0}, false},
        {"on the other ray", {1, 0}, {0, 1}, {0, 3}, false},
        {"apex", {1, 0}, {0, 1}, {0, 0}, false},
        {"opposite quadrant", {1, 0}, {0, 1}, {-1, -1}, false},
        {"rays in one direction", {1, 0}, {2, 0}, {1, 1}, false},
        {"opposite rays, left of u", {1, 0}, {-1, 0}, {0, 1}, true},
        {"opposite rays, right of u", {1, 0}, {-1, 0}, {0, -1}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isPointInsideCone({0, 0}, c.a, c.b, c.point), c.inside) << c.name;
        // The predicate is translation-invariant.
        const cv::Point2d o(7, -3);
        // Shifting by whole numbers keeps these coordinates exact, for example 0.5 + 7 = 7.5, so
        // rounding cannot change the answer.
        EXPECT_EQ(isPointInsideCone(o, c.a + o, c.b + o, c.point + o), c.inside) << c.name;
    }
}

TEST(TextureTriangleTests, Degeneracy) {
    // Nearly flat is enough, zero area is not required: the sides are about 1, 1.00005 and
    // 2.000025, so the two short ones exceed the long one by only about 0.000025.
    EXPECT_TRUE(checkIsTriangleDegenerative({{0, 0}, {1, 0}, {2, 0.01}}));
    EXPECT_FALSE(checkIsTriangleDegenerative({{0, 0}, {1, 0}, {0, 1}}));
    EXPECT_TRUE(checkIsTriangleDegenerative({{3, 4}, {3, 4}, {3, 4}}));
    // The long side may be any of the three.
    EXPECT_TRUE(checkIsTriangleDegenerative({{1, 0}, {0, 0}, {2, 0.01}}));
    EXPECT_TRUE(checkIsTriangleDegenerative({{2, 0.01}, {0, 0}, {1, 0}}));
    EXPECT_CHECK_FAILURE(checkIsTriangleDegenerative({{0, 0}, {1, 0}}),
                         "Check failed: triangleVertexCoordinates.size() == 3 This function "
                         "works only with triangles: checkIsTriangleDegenerative");
}

TEST(TextureTriangleTests, PlaneCoefficients) {
    const std::vector<cv::Point3f> vertices{{0, 0, 2}, {1, 0, 2}, {0, 1, 2}, {1, 0, 2}, {0, 0, 0}};
    // Face 1 uses different indices, but vertices 1 and 3 have the same position, so it has no
    // area. Face 2 has four corners and the opposite winding to face 0.
    const std::vector<std::vector<std::size_t>> faces{{0, 1, 2}, {0, 1, 3}, {0, 2, 1, 4}};
    // Output slot i describes face map[i], so face 0 lands in slot 2 and face 2 in slot 0.
    const std::vector<int> map{2, 1, 0};
    const cv::Vec4f untouched(9, 9, 9, 9);
    std::vector<bool> degenerate(3, false);
    std::vector<cv::Vec4f> planes(3, untouched);
    computePlaneCoeffForTriangles(vertices, faces, map, degenerate, planes);
    // The edges (1, 0, 0) and (0, 1, 0) give the normal (0, 0, 1); the last coefficient is -2
    // because the plane must evaluate to zero at z = 2.
    EXPECT_EQ(planes[2], cv::Vec4f(0, 0, 1, -2));
    EXPECT_EQ(planes[0], cv::Vec4f(0, 0, -1, 2));  // clockwise from +z; fourth corner unused
    EXPECT_EQ(planes[1], untouched);
    EXPECT_EQ(degenerate, (std::vector<bool>{false, true, false}));

    // A degenerate flag already set stays set: nothing is reset.
    std::vector<bool> preset(3, true);
    computePlaneCoeffForTriangles(vertices, faces, map, preset, planes);
    EXPECT_EQ(preset, (std::vector<bool>{true, true, true}));
}

TEST(TextureTriangleTests, PlaneCoefficientsRejectBadInputBeforeWriting) {
    const std::vector<cv::Point3f> vertices{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const std::vector<std::vector<std::size_t>> faces{{0, 1, 2}, {0, 1}, {0, 1, 7}};
    std::vector<bool> degenerate(2, false);
    std::vector<cv::Vec4f> planes(2, cv::Vec4f::all(9));
    std::vector<bool> shortFlags(1, false);
    std::vector<cv::Vec4f> shortPlanes(1);
    EXPECT_CHECK_FAILURE(
        computePlaneCoeffForTriangles(vertices, faces, {0, 0}, shortFlags, planes),
        "Check failed: isFaceDegenerate.size() == faceNotCulledIndex2initialIndex.size()");
    EXPECT_CHECK_FAILURE(
        computePlaneCoeffForTriangles(vertices, faces, {0, 0}, degenerate, shortPlanes),
        "Check failed: planeCoefficient.size() == faceNotCulledIndex2initialIndex.size()");
    // The entries fail for different reasons: -1 and 3 are outside the three faces, face 1 has two
    // corners, and face 2 refers to vertex 7 of three. Slot 0 always maps to the valid face 0, yet
    // it is expected to keep its nines.
    for (const int bad : {-1, 3, 1, 2}) {
        EXPECT_CHECK_FAILURE(
            computePlaneCoeffForTriangles(vertices, faces, {0, bad}, degenerate, planes),
            "Check failed");
    }
    EXPECT_EQ(planes[0], cv::Vec4f::all(9));
    EXPECT_EQ(degenerate, (std::vector<bool>{false, false}));
}

// Exact reference on integer corners: two closed triangles are disjoint exactly when the
// normal of some edge separates them (separating axis theorem, int64 arithmetic).
using IPoint = std::pair<std::int64_t, std::int64_t>;

std::int64_t icross(IPoint p, IPoint q) { return p.first * q.second - p.second * q.first; }
IPoint isub(IPoint p, IPoint q) { return {p.first - q.first, p.second - q.second}; }

bool separatedByEdgesOf(const IPoint (&t)[3], const IPoint (&o)[3]) {
    for (int i = 0; i < 3; ++i) {
        const IPoint p = t[i];
        const IPoint edge = isub(t[(i + 1) % 3], p);
        // The sign tells on which side of the edge the triangle itself lies, so either winding
        // works. It must not be zero, hence flat triangles have to be filtered out by the caller.
        const std::int64_t inner = icross(edge, isub(t[(i + 2) % 3], p));
        bool allOutside = true;
        for (const IPoint& q : o) {
            const std::int64_t side = icross(edge, isub(q, p));
            // The comparisons are strict, so contact counts as overlap. For the edge (0, 0) to (4,
            // 0) with third corner (0, 4), inner is 16; a corner (1, -1) gives side -4 and is
            // outside, while (1, 0) gives 0 and is not.
            allOutside = allOutside && (inner > 0 ? side < 0 : side > 0);
        }
        if (allOutside) return true;
    }
    return false;
}

bool referenceOverlap(const IPoint (&a)[3], const IPoint (&b)[3]) {
    // Both calls are needed, because the separating line may run along an edge of only one of the
    // triangles.
    return !separatedByEdgesOf(a, b) && !separatedByEdgesOf(b, a);
}

// Some edge of a and some edge of b lie on one line.
bool haveCollinearEdges(const IPoint (&a)[3], const IPoint (&b)[3]) {
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            const IPoint p0 = a[i], p1 = a[(i + 1) % 3], q0 = b[j], q1 = b[(j + 1) % 3];
            const IPoint s = isub(p1, p0);
            // Both ends of b's edge must lie on the line through a's edge; the segments themselves
            // may be far apart. A zero-length s would match everything, so the corners of a must
            // differ.
            if (icross(s, isub(q0, p0)) == 0 && icross(s, isub(q1, p0)) == 0) return true;
        }
    }
    return false;
}

TEST(TextureTriangleTests, OverlapMatchesExactReferenceOnRandomPairs) {
    std::mt19937 rng(12345);
    // A grid of only 13 by 13 points makes shared corners and corners lying on edges frequent.
    std::uniform_int_distribution<int> coord(-6, 6);
    int compared = 0, overlapping = 0;
    for (int iter = 0; iter < 200000; ++iter) {
        IPoint a[3], b[3];
        for (auto& p : a) p = {coord(rng), coord(rng)};
        for (auto& p : b) p = {coord(rng), coord(rng)};
        // Degenerate triangles have no interior side for the reference.
        if (icross(isub(a[1], a[0]), isub(a[2], a[0])) == 0) continue;
        if (icross(isub(b[1], b[0]), isub(b[2], b[0])) == 0) continue;
        const bool expected = referenceOverlap(a, b);
        // Separate triangles with edges on one line may still be reported as overlapping, as a row
        // of the pair table expects. Pairs that truly overlap are kept even if they have such
        // edges.
        if (!expected && haveCollinearEdges(a, b)) continue;
        // A quarter scale keeps every product exact while leaving the integer grid.
        Tri ta, tb;
        for (const auto& p : a) ta.emplace_back(0.25 * p.first, 0.25 * p.second);
        for (const auto& p : b) tb.emplace_back(0.25 * p.first, 0.25 * p.second);
        ASSERT_EQ(triTriOverlapTest2D(ta, tb), expected)
            << "a " << cv::Mat(ta).t() << " b " << cv::Mat(tb).t();
        ++compared;
        overlapping += expected;
    }
    // Guards against a pass that compared too little, since the loop skips pairs. The next two
    // bounds demand a mix of answers: with 150000 compared pairs, between 15001 and 134999 must
    // overlap.
    EXPECT_GT(compared, 100000);
    EXPECT_GT(overlapping, compared / 10);
    EXPECT_LT(overlapping, compared - compared / 10);
}

}  // namespace
