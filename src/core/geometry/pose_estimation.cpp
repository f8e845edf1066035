// Based on: Kabsch. A solution for the best rotation to relate two sets of vectors. 1976
#include "core/geometry/pose_estimation.h"

#include "core/geometry/pose_conversions.h"
#include "foundation/projective_matrix.h"
#include "foundation/check.h"

#include <algorithm>
#include <cmath>

using cv::Point2f;
using cv::Point3f;

namespace {

// A source set whose spread (or, for an affine map, whose thinner direction) is below this
// fraction of its extent leaves the normal equations singular.
const double kDegenerateSpreadRatio = 1e-10;

// Both lists must have the same non-zero length; estimatePose gets here after its own emptiness
// checks and the size check in estimateRotation.
double meanDistance(const std::vector<Point3f>& a, const std::vector<Point3f>& b) {
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) sum += cv::norm(a[i] - b[i]);
    return sum / static_cast<double>(a.size());
}

// True when the source points fix the fitted map: enough spread around their centroid,
// and for an affine map spread in two directions. NaN counts as degenerate.
bool determinesMap(const Point2f* a, int count, bool fullAffine) {
    double mx = 0, my = 0, total = 0;
    for (int i = 0; i < count; ++i) {
        mx += a[i].x;
        my += a[i].y;
        total += static_cast<double>(a[i].x) * a[i].x + static_cast<double>(a[i].y) * a[i].y;
    }
    if (count == 0) return false;
    mx /= count;
    my /= count;
    double sxx = 0, sxy = 0, syy = 0;
    for (int i = 0; i < count; ++i) {
        const double dx = a[i].x - mx, dy = a[i].y - my;
        sxx += dx * dx;
        sxy += dx * dy;
        syy += dy * dy;
    }
    const double spread = sxx + syy;
    // Comparing the spread with the squared distances from the origin makes the test independent
    // of units. Points (0, 0) and (2, 0) give spread 2 and total 4, which passes; a single point
    // gives spread 0 and fails. The negated form is what turns NaN into a failure.
    if (!(spread > kDegenerateSpreadRatio * total)) return false;
    // The left side is the determinant of the scatter matrix, zero for collinear points. Points
    // (0, 0) and (2, 0) have syy = 0, so they fix a similarity but not an affine map.
    return !fullAffine || sxx * syy - sxy * sxy > kDegenerateSpreadRatio * spread * spread;
}

// Least-squares fit of the map from a to b through its normal equations.
void getRTMatrix(const Point2f* a, const Point2f* b, int count, cv::Mat& M, bool fullAffine) {
    CV_Assert(M.isContinuous());
    // DECOMP_EIG answers a singular system with a pseudo-solution instead of reporting failure, so
    // unusable points have to be stopped before the solve.
    CHECK(determinesMap(a, count, fullAffine))
        << "source points do not determine the " << (fullAffine ? "affine map" : "similarity");
    bool solved = false;
    if (fullAffine) {
        double sa[6][6] = {}, sb[6] = {};
        cv::Mat A(6, 6, CV_64F, &sa[0][0]), B(6, 1, CV_64F, sb);
        // MM is M's own storage seen as a 6x1 column, so the solve writes the six coefficients
        // straight into M, row by row. This is why M must be continuous.
        cv::Mat MM = M.reshape(1, 6);
        for (int i = 0; i < count; ++i) {
            sa[0][0] += a[i].x * a[i].x;
            sa[0][1] += a[i].y * a[i].x;
            sa[0][2] += a[i].x;
            sa[1][1] += a[i].y * a[i].y;
            sa[1][2] += a[i].y;
            sb[0] += a[i].x * b[i].x;
            sb[1] += a[i].y * b[i].x;
            sb[2] += b[i].x;
            sb[3] += a[i].x * b[i].y;
            sb[4] += a[i].y * b[i].y;
            sb[5] += b[i].y;
        }
        // DECOMP_EIG needs a symmetric matrix, but the loop sums just one triangle of the first
        // 3x3 block. The second block repeats the first because both output coordinates are fitted
        // from the same source coordinates.
        sa[3][4] = sa[4][3] = sa[1][0] = sa[0][1];
        sa[3][5] = sa[5][3] = sa[2][0] = sa[0][2];
        sa[4][5] = sa[5][4] = sa[2][1] = sa[1][2];
        sa[3][3] = sa[0][0];
        sa[4][4] = sa[1][1];
        sa[5][5] = sa[2][2] = count;
        solved = cv::solve(A, B, MM, cv::DECOMP_EIG);
    } else {
        // The unknowns are x' = m0 x - m1 y + m2 and y' = m1 x + m0 y + m3. Mapping (0, 0) to (1,
        // 1) and (1, 0) to (1, 3) gives m = (0, 2, 1, 1), a quarter turn with scale 2.
        double sa[4][4] = {}, sb[4] = {}, m[4];
        cv::Mat A(4, 4, CV_64F, sa), B(4, 1, CV_64F, sb), MM(4, 1, CV_64F, m);
        for (int i = 0; i < count; ++i) {
            sa[0][0] += a[i].x * a[i].x + a[i].y * a[i].y;
            sa[0][2] += a[i].x;
            sa[0][3] += a[i].y;
            sb[0] += a[i].x * b[i].x + a[i].y * b[i].y;
            sb[1] += a[i].x * b[i].y - a[i].y * b[i].x;
            sb[2] += b[i].x;
            sb[3] += b[i].y;
        }
        sa[1][1] = sa[0][0];
        sa[2][1] = sa[1][2] = -sa[0][3];
        sa[3][1] = sa[1][3] = sa[2][0] = sa[0][2];
        sa[2][2] = sa[3][3] = count;
        sa[3][0] = sa[0][3];
        solved = cv::solve(A, B, MM, cv::DECOMP_EIG);
        double* om = M.ptr<double>();
        om[0] = om[4] = m[0];
        om[1] = -m[1];
        om[3] = m[1];
        om[2] = m[2];
        om[5] = m[3];
    }
    CHECK(solved) << "singular normal equations";
}

}  // namespace

cv::Mat estimateRotation(const std::vector<Point3f>& points_1,
                         const std::vector<Point3f>& points_2) {
    const int dim = 3;
    CV_Assert(points_1.size() == points_2.size());
    CV_Assert(!points_1.empty());
    const cv::Mat pointsMat_1 = cv::Mat(points_1).reshape(1);
    const cv::Mat pointsMat_2 = cv::Mat(points_2).reshape(1);
    CV_Assert(pointsMat_1.cols == dim && pointsMat_2.cols == dim);

    // Both sets must already be centred, as estimatePose does, because a common offset would enter
    // this sum and distort the rotation. The conversion to double makes the returned R CV_64F.
    cv::Mat covariance = pointsMat_1.t() * pointsMat_2;
    covariance.convertTo(covariance, CV_64F);
    cv::Mat w, u, vt;
    cv::SVD::compute(covariance, w, u, vt);
    CV_Assert(u.rows == dim && u.cols == dim);
    CV_Assert(vt.rows == dim && vt.cols == dim);
    CV_Assert(isRotationMatrixOrthogonal(u));
    CV_Assert(isRotationMatrixOrthogonal(vt));

    cv::Mat v = vt.t();
    cv::Mat R = v * u.t();
    // A negative determinant means the product mirrors the points. Singular values come in
    // descending order, so flipping the last column of V restores a proper rotation at the least
    // cost in fit.
    if (cv::determinant(R) < 0) {
        v.col(2) *= -1;
        R = v * u.t();
    }
    CV_Assert(isRotationMatrixOrthogonal(R));
    return R;
}

void estimatePose(const std::vector<Point3f>& srcPoints, const std::vector<Point3f>& dstPoints,
                  PoseRT& pose, double* initialError, double* finalError) {
    CV_Assert(!srcPoints.empty());
    CV_Assert(!dstPoints.empty());
    // Means in double, kept in double for the translation.
    double cs[3] = {0, 0, 0}, cd[3] = {0, 0, 0};
    for (const Point3f& p : srcPoints) cs[0] += p.x, cs[1] += p.y, cs[2] += p.z;
    for (const Point3f& p : dstPoints) cd[0] += p.x, cd[1] += p.y, cd[2] += p.z;
    for (int k = 0; k < 3; ++k) {
        cs[k] /= static_cast<double>(srcPoints.size());
        cd[k] /= static_cast<double>(dstPoints.size());
    }
    std::vector<Point3f> centredSrc(srcPoints), centredDst(dstPoints);
    for (Point3f& p : centredSrc) p = Point3f(p.x - cs[0], p.y - cs[1], p.z - cs[2]);
    for (Point3f& p : centredDst) p = Point3f(p.x - cd[0], p.y - cd[1], p.z - cd[2]);

    const cv::Mat R = estimateRotation(centredSrc, centredDst);
    // This choice sends the source centroid onto the destination centroid. With R the identity, cs
    // = (1, 0, 0) and cd = (0, 0, 5), t is (-1, 0, 5).
    const cv::Mat t = cv::Mat(3, 1, CV_64F, cd) - R * cv::Mat(3, 1, CV_64F, cs);
    pose = PoseRT(R, t);

    if (initialError == nullptr && finalError == nullptr) return;
    std::vector<Point3f> transformed;
    project3dPoints(srcPoints, pose, transformed);
    if (initialError != nullptr) *initialError = meanDistance(srcPoints, dstPoints);
    if (finalError != nullptr) *finalError = meanDistance(transformed, dstPoints);
}

cv::Mat estimateAffineTransform(cv::InputArray srcPoints, cv::InputArray dstPoints,
                                bool fullAffine) {
    cv::Mat M(2, 3, CV_64F);
    cv::Mat srcPointsMat = srcPoints.getMat();
    cv::Mat dstPointsMat = dstPoints.getMat();
    CHECK_EQ(srcPointsMat.depth(), CV_32F);
    CHECK_EQ(dstPointsMat.depth(), CV_32F);
    // Counts (x, y) pairs in either layout: a 5x2 single-channel matrix and a 5x1 two-channel one
    // both hold 10 floats, hence 5 points.
    const int srcNumberOfPoints = static_cast<int>(srcPointsMat.total()) * srcPointsMat.channels() / 2;
    const int dstNumberOfPoints = static_cast<int>(dstPointsMat.total()) * dstPointsMat.channels() / 2;
    CHECK_EQ(srcNumberOfPoints, dstNumberOfPoints);
    // The fit reads consecutive (x, y) pairs; a view with gaps is packed first.
    if (!srcPointsMat.isContinuous()) srcPointsMat = srcPointsMat.clone();
    if (!dstPointsMat.isContinuous()) dstPointsMat = dstPointsMat.clone();
    getRTMatrix(srcPointsMat.ptr<Point2f>(), dstPointsMat.ptr<Point2f>(), srcNumberOfPoints, M,
                fullAffine);
    return M;
}

PoseRT getPoseFromCorrespondingVectors(Point3f from, Point3f to) {
    PoseRT pose;
    // Equal inputs leave before the length check, so two zero vectors also return the untouched
    // pose.
    if (from == to) return pose;
    const double lengths = cv::norm(from) * cv::norm(to);
    CHECK(lengths > 0) << "a direction of zero length has no rotation";
    const Point3f axis = from.cross(to);
    const double axisLength = cv::norm(axis);
    // Rounding can push the cosine of nearly parallel vectors just past 1.
    const double cosine = std::max(-1.0, std::min(1.0, from.ddot(to) / lengths));
    if (axisLength == 0) {
        CHECK(cosine > 0) << "opposite directions leave the rotation axis open";
        return pose;
    }
    // The cross product has the axis direction but not the angle as its length, so it is rescaled.
    // From (1, 0, 0) to (0, 2, 0) the axis is (0, 0, 2), the cosine 0 and the scale pi/4, giving
    // the rotation vector (0, 0, pi/2).
    const double scale = std::acos(cosine) / axisLength;
    pose.setRvec(static_cast<float>(axis.x * scale), static_cast<float>(axis.y * scale),
                 static_cast<float>(axis.z * scale));
    return pose;
}
