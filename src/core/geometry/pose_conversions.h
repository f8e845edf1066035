// Pose-list conversions between depth- and colour-camera frames, the viewer pose, depth-image
// encodings, and rigid transforms of planes and point sets.
//
// A pose named a2b maps frame a into frame b. P, the depth-to-colour extrinsic, maps depth
// camera coordinates to colour camera coordinates of the same capture frame. Planes are
// (a, b, c, d) with a x + b y + c z + d = 0 and a unit normal. Point arithmetic is single
// precision. Violated preconditions raise cv::Exception (code -215).
#pragma once

#include "core/enumerations.h"
#include "core/geometry/pose_rt.h"

#include <opencv2/core.hpp>

#include <vector>

// depth i -> firstDepth  into  bgr i -> firstBgr: element i is (P * D[i]) * P.inv().
void convert_depth2firstDepth_to_bgr2firstBgr(const std::vector<PoseRT>& input, const PoseRT& P,
                                              std::vector<PoseRT>& output);
// bgr i -> firstBgr  into  depth i -> firstDepth: element i is (P.inv() * B[i]) * P.
void convert_bgr2firstBgr_to_depth2firstDepth(const std::vector<PoseRT>& input, const PoseRT& P,
                                              std::vector<PoseRT>& output);
// depth i -> cube  into  bgr i -> firstBgr, relative to input[0]; output[0] is the identity.
void convert_depth2cube_to_bgr2firstBgr(const std::vector<PoseRT>& input, const PoseRT& P,
                                        std::vector<PoseRT>& output);
// bgr i -> firstBgr  into  depth i -> cube, with Q mapping cube to firstDepth: element i is
// Q.inv() * (P.inv() * B[i]) * P. With Q = D[0].inv() it undoes the conversion above.
void convert_bgr2firstBgr_to_depth2cube(const std::vector<PoseRT>& input, const PoseRT& P, PoseRT Q,
                                        std::vector<PoseRT>& output);

// Sets only the rotation of `pose` to the half turn that shows a model of a device held in
// `orientation` in MeshLab's viewing convention; the translation is kept. "unknown" and
// values out of range log an error and use the rotation (pi, 0, 0) of the landscape cases.
void getMeshlabPose(const DeviceOrientation& orientation, PoseRT& pose);

// CV_16UC1 millimetres (0: no measurement) to a new CV_32FC1 image of metres (NaN: none).
// A CV_32FC1 input is returned as a header sharing its pixels.
cv::Mat depth2float(const cv::Mat& srcDepth);
// CV_32FC1 metres (NaN: none) to a new CV_16UC1 image of millimetres, rounded and saturated.
cv::Mat depth2ushort(const cv::Mat& depth32F);

// The plane the points of `plane` lie on after X -> R X + T (R 3x3, T 3x1, CV_64FC1). The
// rotated normal m is normalised; the offset d - m.T is not rescaled. A zero normal fails.
cv::Vec<float, 4> transformPlane(const cv::Vec<float, 4>& plane, const cv::Mat& R, const cv::Mat& T);
cv::Vec<float, 4> transformPlane(const cv::Vec<float, 4>& plane, const PoseRT& pose);

// Each vertex X becomes R^T X: the inverse of the rotation of `rvec` (3x1 CV_32F or CV_64F).
void rotateVertices(std::vector<cv::Point3_<float>>& vertices, const cv::Mat& rvec);
void rotateVertex(cv::Point3_<float>& vertex, const cv::Mat& rvec);

// projected[i] = R points[i] + tvec in float, row by row ((r0 x + r1 y) + r2 z) + t. R is 3x3
// and tvec holds three values, both CV_64FC1. `projected` is replaced; it may be `points`.
// Despite the name nothing is divided: these apply a rigid motion.
void project3dPointsInternal(const std::vector<cv::Point3_<float>>& points, const cv::Mat& R, const cv::Mat& tvec,
                             std::vector<cv::Point3_<float>>& projected);
void project3dPoints(const std::vector<cv::Point3_<float>>& points, const PoseRT& pose,
                     std::vector<cv::Point3_<float>>& projected);
void project3dPoints(const cv::Point3_<float>& point, const PoseRT& pose, cv::Point3_<float>& projected);
// R (scale X) + t, the scaling in float first.
void project3dPoints(const std::vector<cv::Point3_<float>>& points, float scale, const PoseRT& pose,
                     std::vector<cv::Point3_<float>>& projected);
void project3dPoints(const cv::Point3_<float>& point, float scale, const PoseRT& pose, cv::Point3_<float>& projected);
// With rvec and tvec 3x1 CV_64FC1.
void project3dPoints(const std::vector<cv::Point3_<float>>& points, const cv::Mat& rvec, const cv::Mat& tvec,
                     std::vector<cv::Point3_<float>>& projected);

// (x, y, z, 1) times the 4x4 CV_64FC1 matrix, divided by the fourth component; (0, 0, 0)
// when that component is within FLT_EPSILON of zero (cv::perspectiveTransform).
void transformPoint(const cv::Mat& transformation, const cv::Point3_<double>& point, cv::Point3_<double>& transformed);
