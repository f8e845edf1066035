#include "core/geometry/plane_cut.h"

#include "core/geometry/plane_geometry.h"
#include "core/geometry/pose_conversions.h"
#include "foundation/check.h"

#include <algorithm>
#include <cmath>
#include <limits>

using cv::Point3f;

namespace {

// Distance from the middle plane at which the blend has faded out, in coordinate units.
const float kBlendWidth = 0.1f;

void checkCoefficient(float coeff) { CHECK(coeff > 0.0f) << "Wrong transform!"; }

}  // namespace

void PlaneCut::init(const std::vector<PoseRT>& poses, const cv::Vec<float, 4>& plane) {
    CHECK(poses.size() == partsCount) << "Wrong data format!";
    partPlanes.resize(partsCount);
    partScales.resize(partsCount);
    for (size_t k = 0; k < partsCount; ++k) partPlanes[k] = transformPlane(plane, poses[k].inv());

    const Point3f n = getPlaneNormal(plane, true);
    Point3f u, v;
    getPlanarBasis(n, u, v);
    const Point3f g0 = n * -plane[3];
    const std::vector<Point3f> global{g0, g0 + u, g0 + v};
    std::vector<Point3f> local0, local1;
    project3dPoints(global, poses[0].inv(), local0);
    project3dPoints(global, poses[1].inv(), local1);
    Point3f middle[3];
    for (int i = 0; i < 3; ++i) middle[i] = (local0[i] + local1[i]) * 0.5f;

    planeOrigin = middle[0];
    const Point3f normal = (middle[1] - middle[0]).cross(middle[2] - middle[0]);
    const double length = cv::norm(normal);
    planeNormal = Point3f(static_cast<float>(normal.x / length), static_cast<float>(normal.y / length),
                          static_cast<float>(normal.z / length));

    float c0 = getPlaneNormal(partPlanes[0], true).dot(planeNormal);
    if (c0 < 0) {
        planeNormal = -planeNormal;
        c0 = -c0;
    }
    checkCoefficient(c0);
    partScales[0] = 1.0f / c0;
    const float c1 = getPlaneNormal(partPlanes[1], true).dot(planeNormal);
    checkCoefficient(c1);
    partScales[1] = 1.0f / c1;

    middlePlane = cv::Vec<float, 4>(planeNormal.x, planeNormal.y, planeNormal.z, -planeNormal.dot(planeOrigin));
    getPlanarBasis(planeNormal, planeAxisU, planeAxisV);

    // Solve for the affine in-plane field that carries part 0's view of the reference points
    // to their middle view.
    cv::Mat A(3, 3, CV_32FC1), B(3, 3, CV_32FC1);
    for (int i = 0; i < 3; ++i) {
        const Point3f offset = local0[i] - planeOrigin;
        A.at<float>(i, 0) = 1.0f;
        A.at<float>(i, 1) = planeAxisU.dot(offset);
        A.at<float>(i, 2) = planeAxisV.dot(offset);
        const Point3f step = middle[i] - local0[i];
        const Point3f inPlane = step - planeNormal * planeNormal.dot(step);
        B.at<float>(i, 0) = inPlane.x;
        B.at<float>(i, 1) = inPlane.y;
        B.at<float>(i, 2) = inPlane.z;
    }
    const bool status = cv::solve(A, B, shiftMatrix);
    CHECK(status) << "Wrong plane transform!";
}

Point3f PlaneCut::getPlaneShift(Point3f point, float distance) const {
    static const float kSide[2] = {-1.0f, 1.0f};
    const Point3f offset = point - planeOrigin;
    const float r[3] = {1.0f, planeAxisU.dot(offset), planeAxisV.dot(offset)};
    const float* m0 = shiftMatrix.ptr<float>(0);
    const float* m1 = shiftMatrix.ptr<float>(1);
    const float* m2 = shiftMatrix.ptr<float>(2);
    const Point3f shift(r[0] * m0[0] + r[1] * m1[0] + r[2] * m2[0],
                        r[0] * m0[1] + r[1] * m1[1] + r[2] * m2[1],
                        r[0] * m0[2] + r[1] * m1[2] + r[2] * m2[2]);
    float fade = std::fabs(distance) / kBlendWidth;
    if (!(fade < 1.0f)) fade = 1.0f;  // also for NaN: no shift
    const float weight = (1.0f - fade) * (1.0f - fade) * kSide[distance > 0];
    return shift * weight;
}

namespace {

// Along the middle normal, a point of part k sits at b from the middle plane and at c from
// its part's plane (both signed, c scaled to the normal), so the part's plane lies at
// D = b - c on the point's normal line; D is the same for every point of that line, and the
// wrap below keeps it. With s = +1 for part 0 and -1 for part 1, the part's side is s * c >= 0
// and f = s * c / (5 |D|) says how far into it the point lies. Below f = 1 the point moves
// by e = -(1 - f)^2 D: the part's plane lands on the middle plane, the move fades out at
// f = 1, and the part's whole side maps one to one onto the middle plane's side s.

double sideOf(size_t partIndex) { return partIndex == 0 ? 1.0 : -1.0; }

double wrapOffset(double b, double c, double side) {
    const double gap = std::fabs(b - c);
    if (!(gap > 0)) return 0;  // planes through this line, or NaN
    const double f = std::max(side * c, 0.0) / (5 * gap);
    return f < 1 ? -(1 - f) * (1 - f) * (b - c) : 0;
}

}  // namespace

Point3f PlaneCut::wrapPoint(Point3f point, size_t partIndex) const {
    CHECK_LT(partIndex, partsCount);
    const float b = distFromPointToPlane(point, middlePlane);
    const float c = distFromPointToPlane(point, partPlanes[partIndex]) * partScales[partIndex];
    const double side = sideOf(partIndex);
    const float e = static_cast<float>(wrapOffset(b, c, side));
    // The middle plane's side tells the part when unwrapping (a point on it goes to part 1):
    // neither rounding nor the shift's sign may carry a wrapped point across.
    float at = b + e;
    if (partIndex == 0 && !(at > 0)) at = std::numeric_limits<float>::min();
    if (partIndex == 1 && at > 0) at = 0;
    Point3f wrapped = point + planeNormal * e + getPlaneShift(point, at);
    float step = std::numeric_limits<float>::min();
    for (int i = 0; i < 160; ++i) {
        const float moved = distFromPointToPlane(wrapped, middlePlane);
        if (std::isnan(moved) || (partIndex == 0 ? moved > 0 : moved <= 0)) break;
        wrapped += planeNormal * static_cast<float>(side * std::max(step, std::fabs(moved)));
        step *= 2;
    }
    return wrapped;
}

Point3f PlaneCut::unwrapPoint(Point3f point, size_t& partIndex) const {
    const float b = distFromPointToPlane(point, middlePlane);
    partIndex = b > 0 ? 0 : 1;
    const Point3f r = point - getPlaneShift(point, b);
    const double c = distFromPointToPlane(r, partPlanes[partIndex]) * partScales[partIndex];
    const double side = sideOf(partIndex);
    const double gap = std::fabs(b - c);
    if (!(gap > 0)) return r;
    // Where the wrapped point lies into its side; the wrap moved it when below 1.
    const double moved = side * c / (5 * gap);
    if (!(moved < 1)) return r;
    // Solve moved = f - t (1 - f)^2 / 5 for g = 1 - f in [0, 1], t = +1 where the part's
    // plane lies on its own side of the middle plane, -1 where it lies across.
    const double rest = 1 - moved;
    double g;
    if (side * (b - c) > 0) {
        g = (-5 + std::sqrt(25 + 20 * std::min(rest, 1.2))) / 2;
    } else {
        g = (5 - std::sqrt(std::max(25 - 20 * rest, 0.0))) / 2;
    }
    g = std::min(std::max(g, 0.0), 1.0);
    return r + planeNormal * static_cast<float>(g * g * (b - c));
}
