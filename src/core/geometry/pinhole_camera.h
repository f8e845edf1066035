// Pinhole camera: intrinsics, distortion, image size and an optional extrinsic pose.
#pragma once

#include "core/geometry/pose_rt.h"

#include <opencv2/core.hpp>

#include <ostream>
#include <string>
#include <vector>

// Points are moved by their own pose, then by `extrinsics`, then projected. The last three
// members are derived from `extrinsics` by the pose constructor and read(); code that writes
// `extrinsics` directly must derive them again. Copies are deep; the matrix constructor
// shares K and D with the caller when they need no conversion.
class PinholeCamera {
public:
    // Tolerance of the distortion and ray checks: 1e-4 rounded to float.
    static constexpr float eps = 1e-4f;

    cv::Mat cameraMatrix;           // 3x3 [fx s cx; 0 fy cy; 0 0 1]
    cv::Mat distCoeffs;             // OpenCV order k1, k2, p1, p2, k3, ...; default 5x1 CV_32F zeros
    cv::Size imageSize;             // pixels
    PoseRT extrinsics;              // identity when the camera has none
    PoseRT inverseExtrinsics;       // extrinsics.inv()
    cv::Mat inverseRotationMatrix;  // 4x4 CV_64F: rotation of inverseExtrinsics alone
    bool areExtrinsicsSet;          // !extrinsics.isIdentityPose(1e-15)

    // Reads the camera from an OpenCV file storage (see read).
    explicit PinholeCamera(const std::string& filename);
    // K of another type is converted to CV_64F; an empty D becomes 5x1 CV_32F zeros.
    PinholeCamera(const cv::Mat& K, const cv::Mat& D, const PoseRT& pose, const cv::Size& size);
    // Horizontal field of view `fov` in degrees: f = fov2focal(fov, width), principal point
    // at ((width - 1) / 2, (height - 1) / 2), no distortion, no extrinsics.
    PinholeCamera(float fov, cv::Size size);
    PinholeCamera(const PinholeCamera& other);
    PinholeCamera& operator=(const PinholeCamera& other);
    ~PinholeCamera();

    // cameraMatrix becomes a new 3x3 CV_64F [fx 0 cx; 0 fy cy; 0 0 1].
    void setIntrinsicParameters(double fx, double fy, double cx, double cy);
    // Writes fx, fy, cx, cy through the non-null pointers; cameraMatrix must be CV_64FC1.
    void getIntrinsicParameters(double* fx, double* fy, double* cx, double* cy) const;

    // Projects the points moved by `pose` (and then by the extrinsics) with distortion.
    // An empty list logs an error and gives an empty result. `jacobian` as cv::projectPoints.
    void projectPoints(const std::vector<cv::Point3f>& points, const PoseRT& pose,
                       std::vector<cv::Point2f>& projectedPoints, cv::OutputArray jacobian = cv::noArray()) const;
    cv::Point2f projectPoints(cv::Point3f point, const PoseRT& pose, cv::OutputArray jacobian = cv::noArray()) const;

    // Rays K^-1 (u, v, 1) rotated into the frame that `extrinsics` maps from, and the camera
    // centre there; the point of ray i at s is origin + s rays[i] (rays not normalised).
    // Distortion must be zero (norm below eps).
    void reprojectPoints(const std::vector<cv::Point2f>& points, std::vector<cv::Point3f>& rays,
                         cv::Point3f& origin) const;
    // The same for a camera without distortion and extrinsics: every ray has z = 1.
    void reprojectPoints(const std::vector<cv::Point2f>& points, std::vector<cv::Point3f>& rays) const;
    cv::Point3f reprojectPoints(cv::Point2f point) const;
    // Intersections of the rays with the plane a X + b Y + c Z + d = 0 in camera coordinates.
    // A ray parallel to the plane gives a NaN point; a NaN coefficient gives NaN points only.
    // Points behind the camera are returned as they are.
    void reprojectPointsOnTable(const std::vector<cv::Point2f>& points, const cv::Vec4f& plane,
                                std::vector<cv::Point3f>& points3d) const;
    cv::Point3f reprojectPointsOnTable(cv::Point2f point, const cv::Vec4f& plane) const;

    // Scales row 0 of cameraMatrix by the width ratio and row 1 by the height ratio, in place
    // (a shared matrix changes for both holders). The same size is a no-op; otherwise the
    // current size must be positive.
    void resize(cv::Size newSize);

    // Map "camera" with "K", "D", "width", "height" and "pose" ("rvec", "tvec" of extrinsics).
    // A file that cannot be opened raises cv::Exception (code -5).
    void write(const std::string& filename) const;
    void write(cv::FileStorage& fs) const;
    void read(const std::string& filename);
    // Missing keys give empty matrices and a zero size; a missing or incomplete pose keeps
    // the current extrinsics. A stored K that is not 3x3 fails a check.
    void read(const cv::FileNode& node);

private:
    void deriveFromExtrinsics();
};

// Six lines: "cameraMatrix:", K, "distCoeffs:", D, "imageSize:", "[w x h]".
std::ostream& operator<<(std::ostream& os, const PinholeCamera& camera);
