/*
 * Checks plane, line and triangle helpers with inputs small enough to work out by hand. A plane is
 * four numbers (a, b, c, d) standing for ax + by + cz + d = 0, and whether its normal must have
 * unit length differs between the helpers. Results are compared exactly where float arithmetic
 * gives exact values, and with a tolerance where square roots or tilted planes bring rounding. The
 * tests share no state and can run in any order.
 */
#include "core/geometry/plane_geometry.h"

#include "support/log_capture.h"
#include "support/matchers.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using cv::Point3f;
using cv::Vec4f;

void expectNear(const Point3f& actual, const Point3f& expected, float tolerance = 1e-6f) {
    EXPECT_NEAR(actual.x, expected.x, tolerance) << actual;
    EXPECT_NEAR(actual.y, expected.y, tolerance) << actual;
    EXPECT_NEAR(actual.z, expected.z, tolerance) << actual;
}

TEST(PlaneGeometry, PlaneNormalAndValue) {
    EXPECT_EQ(getPlaneNormal(Vec4f(0, 0, 2, 1), true), Point3f(0, 0, 1));
    EXPECT_EQ(getPlaneNormal(Vec4f(0, 0, 2, 1), false), Point3f(0, 0, 2));
    {
        testing_support::LogCapture log;
        // A zero normal cannot be normalised, so the result stays zero and the problem is logged
        // instead of stopping the program.
        EXPECT_EQ(getPlaneNormal(Vec4f(0, 0, 0, 1), true), Point3f(0, 0, 0));
        EXPECT_TRUE(log.contains("zero plane normal:[0, 0, 0]")) << log.text();
    }
    EXPECT_EQ(distFromPointToPlane(Point3f(0, 0, 3), Vec4f(0, 0, 1, -1)), 2.0f);
    // Not divided by the normal's length.
    EXPECT_EQ(distFromPointToPlane(Point3f(0, 0, 3), Vec4f(0, 0, 2, -1)), 5.0f);
}

TEST(PlaneGeometry, PlanarBasis) {
    const float h = static_cast<float>(1 / std::sqrt(2.0));
    Point3f u, v;
    getPlanarBasis(Point3f(0, 0, 1), u, v);
    expectNear(u, Point3f(h, h, 0));
    expectNear(v, Point3f(-h, h, 0));
    // Equal candidate lengths: the second wins.
    getPlanarBasis(Point3f(1, 0, 0), u, v);
    EXPECT_EQ(u, Point3f(0, -1, 0));
    expectNear(v, Point3f(0, 0, -1));
    // Any normal gives an orthonormal basis without an error log.
    testing_support::LogCapture log;
    // These normals are not unit length, so the dot product with n scales the rounding error and
    // gets a looser bound. The triple product equals the length of n for a right-handed basis,
    // hence only its sign is tested.
    for (const Point3f& n : {Point3f(1, 2, 3), Point3f(-1, 1, 0), Point3f(0.3f, -5, 0.01f)}) {
        getPlanarBasis(n, u, v);
        EXPECT_NEAR(cv::norm(u), 1, 1e-6);
        EXPECT_NEAR(cv::norm(v), 1, 1e-6);
        EXPECT_NEAR(u.dot(v), 0, 1e-6);
        EXPECT_NEAR(u.dot(n), 0, 1e-5);
        EXPECT_GT(n.dot(u.cross(v)), 0) << "right-handed";
    }
    EXPECT_FALSE(log.contains("Incorrect basis", google::GLOG_ERROR));
    // Unlike getPlaneNormal, which logs a zero normal and goes on, the basis has no direction to
    // start from and must fail.
    EXPECT_CHECK_FAILURE(getPlanarBasis(Point3f(0, 0, 0), u, v), "Check failed");
}

TEST(PlaneGeometry, ThreePlanes) {
    EXPECT_EQ(intersectPlanes(Vec4f(1, 0, 0, -1), Vec4f(0, 1, 0, -2), Vec4f(0, 0, 1, -3)),
              Point3f(1, 2, 3));
    // Tilted planes through (1, -2, 0.5).
    const Point3f p(1, -2, 0.5f);
    Vec4f planes[3];
    const Point3f normals[3] = {Point3f(1, 1, 0) * (1 / std::sqrt(2.0f)), Point3f(0, 0.6f, 0.8f),
                                Point3f(0, 0, 1)};
    for (int i = 0; i < 3; ++i) {
        // Choosing d = -n.p puts p on the plane. For the second normal, n.p = 0.6 * -2 + 0.8 * 0.5
        // = -0.8, so d = 0.8.
        planes[i] = Vec4f(normals[i].x, normals[i].y, normals[i].z, -normals[i].dot(p));
    }
    expectNear(intersectPlanes(planes[0], planes[1], planes[2]), p, 1e-5f);
    // Parallel planes have no common point: a clear failure, not (0, 0, 0).
    EXPECT_CHECK_FAILURE(
        intersectPlanes(Vec4f(0, 0, 1, -1), Vec4f(0, 0, 1, -2), Vec4f(1, 0, 0, 0)),
        "Check failed: solved");
}

TEST(PlaneGeometry, TwoPlanes) {
    Point3f point, tangent;
    intersectPlanes(Vec4f(1, 0, 0, -1), Vec4f(0, 1, 0, -2), point, tangent);
    EXPECT_EQ(tangent, Point3f(0, 0, 1));
    EXPECT_EQ(point, Point3f(1, 2, 0));
    // Tangent along x: the point has x = 0.
    intersectPlanes(Vec4f(0, 0, 1, -3), Vec4f(0, 2, 0, 4), point, tangent);
    // The tangent follows the cross product of the normals in argument order: (0, 0, 1) x (0, 2,
    // 0) = (-2, 0, 0), scaled to unit length. Swapping the planes would flip its sign.
    EXPECT_EQ(tangent, Point3f(-1, 0, 0) * 1.0f);
    EXPECT_EQ(point, Point3f(0, -2, 3));

    EXPECT_CHECK_FAILURE(intersectPlanes(Vec4f(0, 0, 1, -1), Vec4f(0, 0, 1, -2), point, tangent),
                         "Check failed: fabs(distFromPointToPlane(linePoint, plane_");
    // Coincident planes through the origin pass the distance checks but have no single line.
    EXPECT_CHECK_FAILURE(intersectPlanes(Vec4f(0, 0, 1, 0), Vec4f(0, 0, 2, 0), point, tangent),
                         "Check failed: solved");
}

TEST(PlaneGeometry, Projections) {
    std::vector<Point3f> out;
    // The tangent has length 2, yet the foot of the perpendicular is still at z = 3, so callers
    // need not normalise it.
    projectPointsToLine({Point3f(1, 2, 3)}, Point3f(0, 0, 0), Point3f(0, 0, 2), out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], Point3f(0, 0, 3));
    EXPECT_CHECK_FAILURE(projectPointsToLine({Point3f(1, 2, 3)}, Point3f(), Point3f(), out),
                         "Check failed: norm(lineTangentVector) > 1e-8");

    EXPECT_EQ(projectPointsToPlane(Point3f(1, 2, 3), Vec4f(0, 0, 1, -1)), Point3f(1, 2, 1));
    // Projection moves the point along the normal by the undivided plane value, which is a
    // distance only for a unit normal. Length 2 is therefore rejected.
    EXPECT_CHECK_FAILURE(
        projectPointsToPlane(Point3f(1, 2, 3), Vec4f(0, 0, 2, -1)),
        "Check failed: fabs(norm(Point3f(plane[0], plane[1], plane[2])) - 1.0) < eps");

    // The output may be the input vector itself.
    std::vector<Point3f> points{Point3f(1, 2, 3), Point3f(-4, 0, 7)};
    projectPointsToPlane(points, Vec4f(0, 0, 1, -1), points);
    EXPECT_EQ(points, (std::vector<Point3f>{Point3f(1, 2, 1), Point3f(-4, 0, 1)}));
    projectPointsToLine(points, Point3f(0, 0, 1), Point3f(1, 0, 0), points);
    EXPECT_EQ(points, (std::vector<Point3f>{Point3f(1, 0, 1), Point3f(-4, 0, 1)}));
}

TEST(PlaneGeometry, Triangles) {
    EXPECT_EQ(calcTriangleArea({0, 0}, {2, 0}, {0, 2}), 2.0f);
    EXPECT_EQ(calcTriangleArea({0, 0}, {0, 2}, {2, 0}), 2.0f);
    EXPECT_EQ(triangleNormal({0, 0, 0}, {1, 0, 0}, {0, 1, 0}), Point3f(0, 0, 1));
    // Swapping two corners reverses the normal, while the area above stays positive for both
    // windings.
    EXPECT_EQ(triangleNormal({0, 0, 0}, {0, 1, 0}, {1, 0, 0}), Point3f(0, 0, -1));
}

}  // namespace
