// Planes, lines and triangles in single precision.
//
// A plane is (a, b, c, d) for a*x + b*y + c*z + d = 0 with a unit normal (a, b, c); its value
// at a point is the signed distance, positive on the side the normal points to. A line is a
// point on it and a tangent vector. Output vectors are written through a local copy, so they
// may be the input vector itself.
#pragma once

#include <opencv2/core.hpp>

#include <vector>

// (a, b, c); with `normalize`, scaled to unit length unless the length is 1e-6 or less, which
// logs "zero plane normal:[a, b, c]" at INFO and returns (a, b, c) unchanged.
cv::Point3_<float> getPlaneNormal(const cv::Vec<float, 4>& plane, bool normalize);

// a*x + b*y + c*z + d, not divided by the normal's length.
float distFromPointToPlane(const cv::Point3_<float>& point, const cv::Vec<float, 4>& plane);

// Unit axes u, v orthogonal to `normal` (any length) with v = normal x u normalised; u is the
// longer of (z, z, -x - y) and (y, -x - z, y), the second on a tie. A basis that comes out
// non-orthogonal by more than 0.001 is logged at ERROR and kept. A zero or NaN normal fails
// a check.
void getPlanarBasis(cv::Point3_<float> normal, cv::Point3_<float>& u, cv::Point3_<float>& v);

// The common point of three planes. Planes whose normals do not span space (two parallel
// planes, for instance) fail the check "solved" instead of giving a made-up point.
cv::Point3_<float> intersectPlanes(const cv::Vec<float, 4>& plane_1,
                                   const cv::Vec<float, 4>& plane_2,
                                   const cv::Vec<float, 4>& plane_3);

// The line common to two planes: tangent n1 x n2 of the unit normals (its length is the sine
// of their angle) and the point of the line whose coordinate of the tangent's largest
// component is 0. Parallel planes fail a check: the point's distance check
// "fabs(distFromPointToPlane(linePoint, plane_1)) < eps" (or plane_2) when they are
// distinct, else "solved".
void intersectPlanes(const cv::Vec<float, 4>& plane_1, const cv::Vec<float, 4>& plane_2,
                     cv::Point3_<float>& linePoint, cv::Point3_<float>& lineTangentVector);

// Orthogonal projections of the points onto the line. A tangent of length 1e-8 or less fails
// the check "norm(lineTangentVector) > 1e-8".
void projectPointsToLine(const std::vector<cv::Point3_<float>>& points,
                         cv::Point3_<float> linePoint, cv::Point3_<float> lineTangentVector,
                         std::vector<cv::Point3_<float>>& projections);

// Orthogonal projections onto the plane, whose normal must be unit length within 1e-6 (else
// a check fails). A projection left off the plane by more than 1e-6 is logged at ERROR.
void projectPointsToPlane(const std::vector<cv::Point3_<float>>& points,
                          const cv::Vec<float, 4>& plane,
                          std::vector<cv::Point3_<float>>& projections);
cv::Point3_<float> projectPointsToPlane(cv::Point3_<float> point, const cv::Vec<float, 4>& plane);

// Area of the 2D triangle: half the absolute cross product of two sides.
float calcTriangleArea(const cv::Point_<float>& a, const cv::Point_<float>& b,
                       const cv::Point_<float>& c);

// (b - a) x (c - a), not normalised: length twice the area, pointing to the side from which
// a, b, c run counter-clockwise.
cv::Point3_<float> triangleNormal(const cv::Point3_<float>& a, const cv::Point3_<float>& b,
                                  const cv::Point3_<float>& c);
