/*
 * Answers small geometric questions about planes, lines and triangles: signed distances, in-plane
 * axes, intersections, projections and areas. The functions keep no state and return results by
 * value or through reference arguments. Both intersections solve a small linear system in double
 * with LU and round the answer to float. Geometry without a usable answer ends in a failed check,
 * while slight inaccuracies of a basis or projection are logged and kept.
 */
#include "core/geometry/plane_geometry.h"

#include "foundation/check.h"
#include "foundation/string_utils.h"

#include <cmath>

using cv::norm;
using cv::Point3f;

namespace {

// The single-precision 1e-6 that the length tests compare against in double.
const double kZeroLength = 1e-6f;

// The caller passes the length it has already measured; it must be non-zero, because its
// reciprocal is taken here without a test.
Point3f scaledToUnit(const Point3f& p, double length) {
    const double inv = 1.0 / length;
    return Point3f(static_cast<float>(p.x * inv), static_cast<float>(p.y * inv),
                   static_cast<float>(p.z * inv));
}

}  // namespace

Point3f getPlaneNormal(const cv::Vec<float, 4>& plane, bool normalize) {
    const Point3f n(plane[0], plane[1], plane[2]);
    if (!normalize) return n;
    const double length = norm(n);
    if (length > kZeroLength) return scaledToUnit(n, length);
    LOG(INFO) << "zero plane normal:" << n;
    return n;
}

float distFromPointToPlane(const Point3f& point, const cv::Vec<float, 4>& plane) {
    return plane[2] * point.z + (plane[0] * point.x + plane[1] * point.y) + plane[3];
}

void getPlanarBasis(Point3f normal, Point3f& u, Point3f& v) {
    // Each candidate is orthogonal to the normal because the products cancel: z*x + z*y - z*(x +
    // y) = 0. Taking the longer one avoids dividing by a tiny length. For normal (0, 0, 1) they
    // are (1, 1, 0) and (0, -1, 0), so u is (0.707, 0.707, 0) and v is (-0.707, 0.707, 0).
    const Point3f c1(normal.z, normal.z, -normal.x - normal.y);
    const Point3f c2(normal.y, -normal.x - normal.z, normal.y);
    const double l1 = norm(c1);
    const double l2 = norm(c2);
    // Both candidates vanish only for a zero normal, which has no plane.
    CHECK(l1 > 0 || l2 > 0) << "zero normal has no planar basis";
    u = l1 > l2 ? scaledToUnit(c1, l1) : scaledToUnit(c2, l2);
    const Point3f w = normal.cross(u);
    v = scaledToUnit(w, norm(w));
    if (std::fabs(u.dot(normal)) > 0.001f || std::fabs(normal.dot(v)) > 0.001f ||
        std::fabs(u.dot(v)) > 0.001f) {
        LOG(ERROR) << "Incorrect basis: " << normal << " " << u << " " << v;
    }
}

Point3f intersectPlanes(const cv::Vec<float, 4>& plane_1, const cv::Vec<float, 4>& plane_2,
                        const cv::Vec<float, 4>& plane_3) {
    cv::Mat normals(3, 3, CV_64FC1);
    cv::Mat rhs(3, 1, CV_64FC1);
    const cv::Vec<float, 4>* planes[] = {&plane_1, &plane_2, &plane_3};
    for (int i = 0; i < 3; ++i) {
        const Point3f n = getPlaneNormal(*planes[i], true);
        normals.at<double>(i, 0) = n.x;
        normals.at<double>(i, 1) = n.y;
        normals.at<double>(i, 2) = n.z;
        // The offset is used undivided although the normal was rescaled, so the two agree for
        // planes that arrive with unit normals.
        rhs.at<double>(i) = -(*planes[i])[3];
    }
    cv::Mat x;
    const bool solved = cv::solve(normals, rhs, x, cv::DECOMP_LU);
    CHECK(solved) << "the three planes have no single common point";
    return Point3f(static_cast<float>(x.at<double>(0)), static_cast<float>(x.at<double>(1)),
                   static_cast<float>(x.at<double>(2)));
}

void intersectPlanes(const cv::Vec<float, 4>& plane_1, const cv::Vec<float, 4>& plane_2,
                     Point3f& linePoint, Point3f& lineTangentVector) {
    const Point3f n1 = getPlaneNormal(plane_1, true);
    const Point3f n2 = getPlaneNormal(plane_2, true);
    lineTangentVector = n1.cross(n2);
    // Each tangent component is, for unit normals and up to sign, the determinant of the other two
    // coordinates' columns, so fixing the largest one's coordinate at 0 leaves the
    // best-conditioned 2x2 system. Planes (1, 0, 0, -2) and (0, 1, 0, -3) have tangent (0, 0, 1),
    // so z is fixed and the point is (2, 3, 0).
    const int k = argmax(std::fabs(lineTangentVector.x), std::fabs(lineTangentVector.y),
                         std::fabs(lineTangentVector.z));
    // The two coordinates other than k, in increasing order.
    int first = 0, second = 0;
    switch (k) {
        case 0: first = 1, second = 2; break;
        case 1: first = 0, second = 2; break;
        case 2: first = 0, second = 1; break;
        default: CHECK(false);
    }
    const cv::Mat a = (cv::Mat_<double>(2, 2) << plane_1[first], plane_1[second], plane_2[first],
                       plane_2[second]);
    const cv::Mat rhs = (cv::Mat_<double>(2, 1) << -plane_1[3], -plane_2[3]);
    cv::Mat s;
    const bool solved = cv::solve(a, rhs, s, cv::DECOMP_LU);
    // A failed solve leaves the solution unset; zeros keep the distance checks meaningful.
    if (!solved) s = cv::Mat::zeros(2, 1, CV_64FC1);
    float point[3] = {0, 0, 0};
    point[first] = static_cast<float>(s.at<double>(0));
    point[second] = static_cast<float>(s.at<double>(1));
    linePoint = Point3f(point[0], point[1], point[2]);

    // After a failed solve the point is the origin, whose distance to a plane is just its offset
    // d, so parallel planes with an offset of 1e-4 or more stop here.
    const float eps = 1e-4f;
    CHECK_LT(fabs(distFromPointToPlane(linePoint, plane_1)), eps);
    CHECK_LT(fabs(distFromPointToPlane(linePoint, plane_2)), eps);
    // Coincident planes pass the distance checks but have no single common line.
    CHECK(solved) << "the two planes are parallel";
}

void projectPointsToLine(const std::vector<Point3f>& points, Point3f linePoint,
                         Point3f lineTangentVector, std::vector<Point3f>& projections) {
    CHECK_GT(norm(lineTangentVector), 1e-8);
    const Point3f t = scaledToUnit(lineTangentVector, norm(lineTangentVector));
    const Point3f& l = linePoint;
    std::vector<Point3f> result(points.size());
    for (size_t i = 0; i < points.size(); ++i) {
        const Point3f& p = points[i];
        const float s = ((p.y - l.y) * t.y + (p.x - l.x) * t.x) + (p.z - l.z) * t.z;
        result[i] = l + t * s;
    }
    projections = std::move(result);
}

void projectPointsToPlane(const std::vector<Point3f>& points, const cv::Vec<float, 4>& plane,
                          std::vector<Point3f>& projections) {
    const float eps = 1e-6f;
    CHECK_LT(fabs(norm(Point3f(plane[0], plane[1], plane[2])) - 1.0), eps);
    const float a = plane[0], b = plane[1], c = plane[2], d = plane[3];
    const Point3f n = getPlaneNormal(plane, true);
    std::vector<Point3f> result;
    result.reserve(points.size());
    for (const Point3f& p : points) {
        // The negated signed distance, so adding n * w reaches the plane from either side: for
        // plane (0, 0, 1, -2) and point (5, 5, 5), w is -3 and q is (5, 5, 2).
        const float w = -(a * p.x) - b * p.y - c * p.z - d;
        const Point3f q = p + n * w;
        result.push_back(q);
        const float residual = std::fabs(a * q.x + b * q.y + c * q.z + d);
        if (residual > 1e-6f) LOG(ERROR) << residual;
    }
    projections = std::move(result);
}

Point3f projectPointsToPlane(Point3f point, const cv::Vec<float, 4>& plane) {
    std::vector<Point3f> projections;
    projectPointsToPlane(std::vector<Point3f>{point}, plane, projections);
    return projections[0];
}

float calcTriangleArea(const cv::Point_<float>& a, const cv::Point_<float>& b,
                       const cv::Point_<float>& c) {
    // Corners (0, 0), (2, 0) and (0, 3) give a cross product of 6 and area 3; collinear corners
    // give 0.
    return 0.5f * std::fabs((b.y - a.y) * (a.x - c.x) - (c.y - a.y) * (a.x - b.x));
}

Point3f triangleNormal(const Point3f& a, const Point3f& b, const Point3f& c) {
    // Collinear or repeated points give the zero vector, and swapping b and c flips the sign, so
    // the vertex order matters.
    return (b - a).cross(c - a);
}
