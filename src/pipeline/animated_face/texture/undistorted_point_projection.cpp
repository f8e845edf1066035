/*
 * Projects 3D points to pixels for a distortion-free camera: it screens camera and pose, turns the
 * rotation vector into a matrix, and transforms the points in parallel stripes. A false return
 * comes before `projected` is touched, so the caller can fall back on another projection with its
 * vector unchanged.
 */
#include "pipeline/animated_face/texture/undistorted_point_projection.h"

#include "pipeline/animated_face/texture/parallel_first_touch.h"

#include <opencv2/calib3d.hpp>

#include <algorithm>

namespace korvilan {

bool projectPointsUndistorted(const PinholeCamera& camera, const PoseRT& pose, const std::vector<cv::Point3_<float>>& points,
                        std::vector<cv::Point_<float>>& projected) {
    if (camera.areExtrinsicsSet || camera.cameraMatrix.type() != CV_64FC1 || camera.cameraMatrix.size() != cv::Size(3, 3) ||
        (!camera.distCoeffs.empty() && cv::countNonZero(camera.distCoeffs.reshape(1)) != 0) || points.empty()) {
        return false;
    }
    cv::Mat rvec, tvec;
    // Converting into local matrices lets the pose hold floats or doubles and makes the at<double>
    // reads below valid.
    pose.rvec.convertTo(rvec, CV_64F);
    pose.tvec.convertTo(tvec, CV_64F);
    if (rvec.total() != 3 || tvec.total() != 3) {
        return false;
    }
    cv::Matx33d rotation;
    cv::Rodrigues(rvec, rotation);
    const double* R = rotation.val;
    const double t[3] = {tvec.at<double>(0), tvec.at<double>(1), tvec.at<double>(2)};
    const double* a = camera.cameraMatrix.ptr<double>();
    const double fx = a[0], fy = a[4], cx = a[2], cy = a[5];
    const double k[12] = {0.0};
    reserveTouched(projected, points.size());
    projected.resize(points.size());
    constexpr int kStripe = 16384;
    // Rounded up so that a remainder gets its own stripe: 16385 points make 2 stripes, the second
    // with one point. Stripes write disjoint indices of `projected`, so they need no lock.
    const int stripes = static_cast<int>((points.size() + kStripe - 1) / kStripe);
    cv::parallel_for_(cv::Range(0, stripes), [&](const cv::Range& range) {
        const size_t begin = size_t(range.start) * kStripe, end = std::min(points.size(), size_t(range.end) * kStripe);
        for (size_t i = begin; i < end; ++i) {
            const double X = points[i].x, Y = points[i].y, Z = points[i].z;
            double x = R[0] * X + R[1] * Y + R[2] * Z + t[0];
            double y = R[3] * X + R[4] * Y + R[5] * Z + t[1];
            double z = R[6] * X + R[7] * Y + R[8] * Z + t[2];
            // A depth of exactly 0 keeps a factor of 1 instead of dividing by zero. A negative
            // depth is not rejected: such a point still gets a pixel.
            z = z ? 1. / z : 1;
            x *= z;
            y *= z;
            const double r2 = x * x + y * y, r4 = r2 * r2, r6 = r4 * r2;
            const double a1 = 2 * x * y, a2 = r2 + 2 * x * x, a3 = r2 + 2 * y * y;
            const double cdist = 1 + k[0] * r2 + k[1] * r4 + k[4] * r6;
            const double icdist2 = 1. / (1 + k[5] * r2 + k[6] * r4 + k[7] * r6);
            const double xd0 = x * cdist * icdist2 + k[2] * a1 + k[3] * a2 + k[8] * r2 + k[9] * r4;
            const double yd0 = y * cdist * icdist2 + k[2] * a3 + k[3] * a1 + k[10] * r2 + k[11] * r4;
            // The identity tilt, product by product.
            const double tilt0 = 0.0 + 1.0 * xd0 + 0.0 * yd0 + 0.0 * 1.0;
            const double tilt1 = 0.0 + 0.0 * xd0 + 1.0 * yd0 + 0.0 * 1.0;
            const double tilt2 = 0.0 + 0.0 * xd0 + 0.0 * yd0 + 1.0 * 1.0;
            const double invProj = tilt2 ? 1. / tilt2 : 1;
            const double xd = invProj * tilt0, yd = invProj * tilt1;
            // With zero distortion and no tilt, x = 0.1, fx = 1000 and cx = 500 give 600.
            // Narrowing to float waits until here, after the double arithmetic.
            projected[i] = cv::Point_<float>(static_cast<float>(xd * fx + cx), static_cast<float>(yd * fy + cy));
        }
    });
    return true;
}

}  // namespace korvilan
