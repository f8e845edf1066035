// Based on: Ericson. Real-Time Collision Detection, ch. 5 (segment and triangle tests). 2005
#include "foundation/texture_triangle_tests.h"

#include "foundation/check.h"

#include <cmath>
#include <utility>

namespace {

using Point = cv::Point_<double>;

inline double cross(const Point& p, const Point& q) { return p.x * q.y - p.y * q.x; }

// NaN gives 0 like zero does, since both comparisons are then false.
inline int sign(double x) { return (x > 0) - (x < 0); }

// Flips the three values together so that the determinant d is not negative.
inline void makeDeterminantNonNegative(double& d, double& a, double& b) {
    // Callers test a ratio a/d by comparing a with d instead of dividing, which holds only for d
    // >= 0; negating all three keeps each ratio.
    if (d < 0) {
        d = -d;
        a = -a;
        b = -b;
    }
}

// Closed segments p0-p1 and q0-q1 meet; collinear segments always do (D = t = u = 0).
inline bool edgesMeet(const Point& p0, const Point& p1, const Point& q0, const Point& q1) {
    const Point s = p1 - p0;
    const Point r = q1 - q0;
    const Point w = p0 - q0;
    // Solves p0 + (t/d)s = q0 + (u/d)r, so both fractions must lie in 0..1. For (0,0)-(2,0) and
    // (1,-1)-(1,1), d = 4 and t = u = 2: they cross at both midpoints. Parallel edges on different
    // lines have d = 0 but t non-zero, and fail.
    double d = cross(s, r);
    double t = cross(r, w);
    double u = cross(s, w);
    makeDeterminantNonNegative(d, t, u);
    return 0 <= t && t <= d && 0 <= u && u <= d;
}

// X in the closed triangle v0 v1 v2; a degenerate triangle holds only X with beta = gamma = 0.
inline bool pointInTriangle(const Point& x, const Point& v0, const Point& v1, const Point& v2) {
    const Point e1 = v1 - v0;
    const Point e2 = v2 - v0;
    const Point d = x - v0;
    // Writes x as v0 + (beta/det)e1 + (gamma/det)e2. In (0,0), (4,0), (0,4), det is 16: point
    // (1,1) gives 4 + 4 <= 16, inside, while (3,3) gives 12 + 12 > 16, outside.
    double det = cross(e1, e2);
    double beta = cross(d, e2);
    double gamma = cross(e1, d);
    makeDeterminantNonNegative(det, beta, gamma);
    return beta >= 0 && gamma >= 0 && beta + gamma <= det;
}

}  // namespace

bool triTriOverlapTest2D(const std::vector<Point>& a, const std::vector<Point>& b) {
    static const int kEdges[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    for (const auto& ea : kEdges) {
        for (const auto& eb : kEdges) {
            if (edgesMeet(a[ea[0]], a[ea[1]], b[eb[0]], b[eb[1]])) return true;
        }
    }
    // With no edges meeting, the triangles are either apart or one lies wholly within the other,
    // so one corner of each is enough to tell.
    return pointInTriangle(b[0], a[0], a[1], a[2]) || pointInTriangle(a[0], b[0], b[1], b[2]);
}

bool isPointInsideCone(const Point& apex, const Point& a, const Point& b, const Point& point) {
    const Point u = a - apex;
    const Point v = b - apex;
    const Point g = point - apex;
    // Makes the result independent of the order of a and b unless the two rays are collinear:
    // swapping them flips the sign of all three cross products.
    const double orientation = cross(u, v) < 0 ? -1.0 : 1.0;
    return orientation * cross(u, g) > 0 && orientation * cross(g, v) > 0;
}

bool areFacesNeighbours(const std::vector<Point>& a, const std::vector<Point>& b) {
    CHECK(a.size() >= 3 && b.size() >= 3) << "Triangles need three corners";
    std::vector<std::pair<int, int>> shared;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            if (a[i] == b[j]) shared.emplace_back(i, j);
        }
    }
    if (shared.size() == 1) {
        const int i = shared[0].first;
        const int j = shared[0].second;
        const Point& p = a[i];
        // Picks the two corners other than i in ascending order: i = 0 gives 1 and 2, i = 1 gives
        // 0 and 2, i = 2 gives 0 and 1.
        const Point& h = a[i == 0 ? 1 : 0];
        const Point& e = a[i == 2 ? 1 : 2];
        const Point& g = b[j == 0 ? 1 : 0];
        const Point& k = b[j == 2 ? 1 : 2];
        return !(isPointInsideCone(p, h, e, g) || isPointInsideCone(p, h, e, k) ||
                 isPointInsideCone(p, g, k, h));
    }
    if (shared.size() == 2) {
        const auto [i0, j0] = shared[0];
        const auto [i1, j1] = shared[1];
        // One corner matching two corners of the other triangle is a repeated corner, not an
        // edge, and would leave no third corner to index.
        if (i0 == i1 || j0 == j1) return false;
        const Point& f = a[i0];
        const Point edge = a[i1] - f;
        // The indices 0, 1 and 2 sum to 3, so 3 minus the two shared ones is the third corner: 0
        // and 2 shared leave 1. A third corner on the edge's line gives sign 0, so the product is
        // not -1 and the faces are not neighbours.
        const int sideOfB = sign(cross(edge, b[3 - j0 - j1] - f));
        const int sideOfA = sign(cross(edge, a[3 - i0 - i1] - f));
        return sideOfB * sideOfA == -1;
    }
    // Identical triangles end here with three matches, so doUVTrianglesIntersect goes on to report
    // them as overlapping.
    return false;
}

bool doUVTrianglesIntersect(const std::vector<Point>& a, const std::vector<Point>& b) {
    // Must come first: a shared corner already makes edgesMeet true. Its size check also covers
    // the unchecked indexing in triTriOverlapTest2D.
    if (areFacesNeighbours(a, b)) return false;
    return triTriOverlapTest2D(a, b);
}

bool checkIsTriangleDegenerative(const std::vector<Point>& triangleVertexCoordinates) {
    CHECK(triangleVertexCoordinates.size() == 3)
        << "This function works only with triangles: checkIsTriangleDegenerative";
    const Point& p0 = triangleVertexCoordinates[0];
    const Point& p1 = triangleVertexCoordinates[1];
    const Point& p2 = triangleVertexCoordinates[2];
    const double d01 = cv::norm(p0 - p1);
    const double d12 = cv::norm(p1 - p2);
    const double d02 = cv::norm(p0 - p2);
    // The ratio does not depend on scale. Sides 1, 1 and 1.99 count as degenerate (1.99 >= 1.98);
    // sides 3, 4 and 5 do not (5 < 6.93). Each side is tried because any may be the longest.
    return d02 >= 0.99 * (d01 + d12) || d12 >= 0.99 * (d01 + d02) ||
           d01 >= 0.99 * (d12 + d02);
}

void computePlaneCoeffForTriangles(const std::vector<cv::Point3_<float>>& vertices,
                                   const std::vector<std::vector<std::size_t>>& faces,
                                   const std::vector<int>& faceNotCulledIndex2initialIndex,
                                   std::vector<bool>& isFaceDegenerate,
                                   std::vector<cv::Vec<float, 4>>& planeCoefficient) {
    CHECK(isFaceDegenerate.size() == faceNotCulledIndex2initialIndex.size());
    CHECK(planeCoefficient.size() == faceNotCulledIndex2initialIndex.size());
    // Validate every index before the first write, so a bad map leaves the outputs untouched.
    for (const int faceIndex : faceNotCulledIndex2initialIndex) {
        CHECK(faceIndex >= 0 && static_cast<std::size_t>(faceIndex) < faces.size())
            << "face index " << faceIndex;
        const std::vector<std::size_t>& face = faces[faceIndex];
        CHECK(face.size() >= 3) << "face " << faceIndex;
        for (int c = 0; c < 3; ++c) {
            CHECK(face[c] < vertices.size()) << "face " << faceIndex;
        }
    }
    // Outputs are indexed by position i in the map, not by face index. Flags in a vector<bool>
    // share storage, so splitting this loop over threads would race on them.
    for (std::size_t i = 0; i < faceNotCulledIndex2initialIndex.size(); ++i) {
        const std::vector<std::size_t>& face = faces[faceNotCulledIndex2initialIndex[i]];
        const cv::Vec3f p0(vertices[face[0]]);
        const cv::Vec3f p1(vertices[face[1]]);
        const cv::Vec3f p2(vertices[face[2]]);
        const cv::Vec3f n = cv::normalize(cv::Vec3f((p1 - p0).cross(p2 - p0)));
        const double length = cv::norm(n);
        // cv::normalize returns a zero vector for zero input, so a face without area has length 0
        // here; NaN fails the comparison too. Both go to the else branch.
        if (std::abs(length - 1.0) < 0.01) {
            // Corners (0,0,2), (1,0,2), (0,1,2) give the normal (0,0,1) and the plane (0,0,1,-2).
            // Reversing the corner order negates all four values.
            planeCoefficient[i] = cv::Vec<float, 4>(n[0], n[1], n[2], -n.dot(p0));
        } else {
            isFaceDegenerate[i] = true;
        }
    }
}
