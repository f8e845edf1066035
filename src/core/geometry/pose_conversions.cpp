/*
 * Moves poses, planes and points between camera frames and converts depth images between
 * millimetres and metres. The pose-list functions build on each other: a cube-based list is first
 * made relative to its first depth frame, then carried over to the colour camera by conjugation
 * with P, and the way back undoes these steps in reverse. The rigid point transforms all end in
 * project3dPointsInternal, which builds its result locally before replacing the output.
 */
#include "core/geometry/pose_conversions.h"

#include "foundation/check.h"
#include "foundation/cv_assert.h"

#include <opencv2/calib3d.hpp>

#include <cmath>
#include <limits>

using cv::Size;

void convert_depth2firstDepth_to_bgr2firstBgr(const std::vector<PoseRT>& input, const PoseRT& P,
                                              std::vector<PoseRT>& output) {
    output.resize(input.size());
    // Read right to left: P.inv() takes colour frame i to depth frame i, the input pose leads to
    // the first depth frame, and P goes on to the first colour frame. Element i depends on
    // input[i] alone, so input and output may be the same vector.
    for (size_t i = 0; i < input.size(); ++i) output[i] = (P * input[i]) * P.inv();
}

void convert_bgr2firstBgr_to_depth2firstDepth(const std::vector<PoseRT>& input, const PoseRT& P,
                                              std::vector<PoseRT>& output) {
    std::vector<PoseRT> converted;
    converted.reserve(input.size());
    for (const PoseRT& bgr2firstBgr : input) converted.push_back((P.inv() * bgr2firstBgr) * P);
    output.swap(converted);
}

void convert_depth2cube_to_bgr2firstBgr(const std::vector<PoseRT>& input, const PoseRT& P,
                                        std::vector<PoseRT>& output) {
    // An empty list has no first pose to serve as reference, so it must leave before input[0] is
    // read.
    if (input.empty()) {
        output.clear();
        return;
    }
    const PoseRT cube2firstDepth = input[0].inv();
    std::vector<PoseRT> depth2firstDepth;
    depth2firstDepth.reserve(input.size());
    for (const PoseRT& depth2cube : input) depth2firstDepth.push_back(cube2firstDepth * depth2cube);
    convert_depth2firstDepth_to_bgr2firstBgr(depth2firstDepth, P, output);
}

void convert_bgr2firstBgr_to_depth2cube(const std::vector<PoseRT>& input, const PoseRT& P, PoseRT Q,
                                        std::vector<PoseRT>& output) {
    std::vector<PoseRT> depth2firstDepth;
    convert_bgr2firstBgr_to_depth2firstDepth(input, P, depth2firstDepth);
    const PoseRT firstDepth2cube = Q.inv();
    output.resize(depth2firstDepth.size());
    for (size_t i = 0; i < depth2firstDepth.size(); ++i) output[i] = firstDepth2cube * depth2firstDepth[i];
}

void getMeshlabPose(const DeviceOrientation& orientation, PoseRT& pose) {
    // Two components of this size give a rotation vector of length sqrt(2) * pi / sqrt(2) = pi, a
    // half turn about a diagonal of the xy plane. The portrait case thus sends x to -y, y to -x
    // and z to -z.
    const double halfTurnAxis = CV_PI / std::sqrt(2.0);
    cv::Mat rvec;
    switch (orientation) {
        case DEVICE_ORIENTATION_PORTRAIT:
            rvec = (cv::Mat_<double>(3, 1) << halfTurnAxis, -halfTurnAxis, 0.0);
            break;
        case DEVICE_ORIENTATION_PORTRAIT_UPSIDE_DOWN:
            rvec = (cv::Mat_<double>(3, 1) << halfTurnAxis, halfTurnAxis, 0.0);
            break;
        case DEVICE_ORIENTATION_LANDSCAPE_LEFT:
        case DEVICE_ORIENTATION_LANDSCAPE_RIGHT:
        case DEVICE_ORIENTATION_FACE_UP:
        case DEVICE_ORIENTATION_FACE_DOWN:
            rvec = (cv::Mat_<double>(3, 1) << CV_PI, 0.0, 0.0);
            break;
        default:
            LOG(ERROR) << "Unknown device orientation";
            rvec = (cv::Mat_<double>(3, 1) << CV_PI, 0.0, 0.0);
            break;
    }
    pose.setRvec(rvec);
}

cv::Mat depth2float(const cv::Mat& srcDepth) {
    if (srcDepth.type() == CV_32FC1) return srcDepth;
    CV_Assert(srcDepth.type() == CV_16UC1);
    cv::Mat metres;
    srcDepth.convertTo(metres, CV_32F, 0.001);
    // The smallest non-zero reading, 1 mm, becomes 0.001, so a zero after scaling still marks a
    // missing measurement. 1500 becomes 1.5 and 0 becomes NaN.
    metres.setTo(std::numeric_limits<float>::quiet_NaN(), metres == 0);
    return metres;
}

cv::Mat depth2ushort(const cv::Mat& depth32F) {
    CV_Assert(depth32F.type() == CV_32FC1);
    // patchNaNs works in place, so the copy keeps the caller's image unchanged. A NaN ends as 0,
    // 1.5 as 1500, and 70 m saturates at 65535.
    cv::Mat metres = depth32F.clone();
    cv::patchNaNs(metres, 0.0);
    cv::Mat millimetres;
    metres.convertTo(millimetres, CV_16U, 1000.0);
    return millimetres;
}

cv::Vec<float, 4> transformPlane(const cv::Vec<float, 4>& plane, const cv::Mat& R, const cv::Mat& T) {
    CV_Assert(R.size() == Size(3,3) && R.type() == CV_64FC1);
    CV_Assert(T.size() == Size(1,3) && T.type() == CV_64FC1);
    const double n[3] = {plane[0], plane[1], plane[2]};
    double m[3];
    for (int i = 0; i < 3; ++i) {
        m[i] = (R.at<double>(i, 0) * n[0] + R.at<double>(i, 1) * n[1]) + R.at<double>(i, 2) * n[2];
    }
    const double length = std::sqrt((m[0] * m[0] + m[1] * m[1]) + m[2] * m[2]);
    // A zero normal describes no plane; dividing by it would hand NaN planes downstream.
    CV_Assert(length > 0);
    // A moved point X' satisfies m.(X' - T) + d = 0, hence the subtraction of m.T. Plane z = 2,
    // stored as (0, 0, 1, -2) and shifted by T = (0, 0, 3), gets offset -5, which is z = 5.
    const double offset =
        plane[3] - ((m[0] * T.at<double>(0) + m[1] * T.at<double>(1)) + m[2] * T.at<double>(2));
    return cv::Vec<float, 4>(static_cast<float>(m[0] / length), static_cast<float>(m[1] / length),
                             static_cast<float>(m[2] / length), static_cast<float>(offset));
}

cv::Vec<float, 4> transformPlane(const cv::Vec<float, 4>& plane, const PoseRT& pose) {
    return transformPlane(plane, pose.getRotationMatrix(CV_64F), pose.getTvec());
}

void rotateVertices(std::vector<cv::Point3_<float>>& vertices, const cv::Mat& rvec) {
    PoseRT rotation;
    rotation.setRvec(rvec);
    std::vector<cv::Point3_<float>> rotated;
    project3dPoints(vertices, rotation.inv(), rotated);
    vertices = rotated;
}

void rotateVertex(cv::Point3_<float>& vertex, const cv::Mat& rvec) {
    std::vector<cv::Point3_<float>> vertices(1, vertex);
    rotateVertices(vertices, rvec);
    vertex = vertices[0];
}

void project3dPointsInternal(const std::vector<cv::Point3_<float>>& points, const cv::Mat& R, const cv::Mat& tvec,
                             std::vector<cv::Point3_<float>>& projected) {
    CV_Assert(R.type() == CV_64FC1);
    CV_Assert(tvec.type() == CV_64FC1);
    CV_Assert(R.rows == 3 && R.cols == 3);
    CV_Assert(tvec.total() == 3);
    cv::Matx33f r;
    cv::Matx31f t;
    // The Mat headers wrap r and t without copying, and convertTo writes through them as long as
    // size and type already match. The reshape turns a tvec that arrives as a row into a 3x1
    // column; otherwise convertTo would allocate a new buffer and t would stay unfilled.
    cv::Mat(R).convertTo(cv::Mat(r, false), CV_32F);
    tvec.reshape(1, 3).convertTo(cv::Mat(t, false), CV_32F);
    std::vector<cv::Point3_<float>> result(points.size());
    for (size_t i = 0; i < points.size(); ++i) {
        const cv::Point3_<float>& p = points[i];
        result[i].x = ((r(0, 0) * p.x + r(0, 1) * p.y) + r(0, 2) * p.z) + t(0);
        result[i].y = ((r(1, 0) * p.x + r(1, 1) * p.y) + r(1, 2) * p.z) + t(1);
        result[i].z = ((r(2, 0) * p.x + r(2, 1) * p.y) + r(2, 2) * p.z) + t(2);
    }
    projected.swap(result);
}

void project3dPoints(const std::vector<cv::Point3_<float>>& points, const PoseRT& pose,
                     std::vector<cv::Point3_<float>>& projected) {
    project3dPointsInternal(points, pose.getRotationMatrix(CV_64F), pose.getTvec(), projected);
}

void project3dPoints(const cv::Point3_<float>& point, const PoseRT& pose, cv::Point3_<float>& projected) {
    std::vector<cv::Point3_<float>> result;
    project3dPoints(std::vector<cv::Point3_<float>>(1, point), pose, result);
    projected = result[0];
}

void project3dPoints(const std::vector<cv::Point3_<float>>& points, float scale, const PoseRT& pose,
                     std::vector<cv::Point3_<float>>& projected) {
    std::vector<cv::Point3_<float>> scaled(points.size());
    for (size_t i = 0; i < points.size(); ++i) {
        // Scaling comes before the pose, so the translation is not scaled: (1, 0, 0) with scale 2,
        // no rotation and translation (0, 0, 5) ends at (2, 0, 5).
        scaled[i] = cv::Point3_<float>(points[i].x * scale, points[i].y * scale, points[i].z * scale);
    }
    project3dPoints(scaled, pose, projected);
}

void project3dPoints(const cv::Point3_<float>& point, float scale, const PoseRT& pose, cv::Point3_<float>& projected) {
    std::vector<cv::Point3_<float>> result;
    project3dPoints(std::vector<cv::Point3_<float>>(1, point), scale, pose, result);
    projected = result[0];
}

void project3dPoints(const std::vector<cv::Point3_<float>>& points, const cv::Mat& rvec, const cv::Mat& tvec,
                     std::vector<cv::Point3_<float>>& projected) {
    cv::Mat R(3, 3, CV_64F);
    // cv::Rodrigues gives its output the depth of rvec, so a CV_32F rvec replaces the preallocated
    // R and then fails the CV_64FC1 assertion in project3dPointsInternal.
    cv::Rodrigues(rvec, R);
    project3dPointsInternal(points, R, tvec, projected);
}

void transformPoint(const cv::Mat& transformation, const cv::Point3_<double>& point, cv::Point3_<double>& transformed) {
    std::vector<cv::Point3_<double>> in(1, point), out;
    cv::perspectiveTransform(in, out, transformation);
    transformed = out[0];
}
