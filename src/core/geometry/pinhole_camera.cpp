/*
 * Maps between 3D points and pixels through K, distortion and an optional extrinsic pose, and
 * stores or loads that state. Projection composes the extrinsics with the caller's pose and leaves
 * the rest to OpenCV; the reverse direction multiplies pixels by the inverse of K and rotates the
 * resulting rays, and the table methods intersect those rays with a plane. The reverse methods
 * rely on values precomputed from the extrinsics, so these must be derived again whenever the
 * extrinsics change. The single-point overloads wrap their argument in a one-element list and call
 * the list versions.
 */
#include "core/geometry/pinhole_camera.h"

#include "core/stored_matrix.h"
#include "foundation/angles.h"
#include "foundation/check.h"
#include "foundation/cv_assert.h"
#include "foundation/regular_files.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include <cmath>
#include <limits>

namespace {

cv::Mat zeroDistortion() { return cv::Mat::zeros(5, 1, CV_32F); }

}  // namespace

// The identity rotation and the cleared flag are needed up front: read() returns without deriving
// them when the file holds no usable pose.
PinholeCamera::PinholeCamera(const std::string& filename)
    : imageSize(0, 0), inverseRotationMatrix(cv::Mat::eye(4, 4, CV_64F)), areExtrinsicsSet(false) {
    read(filename);
}

PinholeCamera::PinholeCamera(const cv::Mat& K, const cv::Mat& D, const PoseRT& pose, const cv::Size& size)
    : imageSize(size), extrinsics(pose), areExtrinsicsSet(false) {
    if (K.type() == CV_64FC1) {
        cameraMatrix = K;
    } else {
        K.convertTo(cameraMatrix, CV_64F);
    }
    distCoeffs = D.empty() ? zeroDistortion() : D;
    deriveFromExtrinsics();
}

// deriveFromExtrinsics() is not run here, so the initialisers set the rotation and the flag to
// what a camera without extrinsics needs.
PinholeCamera::PinholeCamera(float fov, cv::Size size)
    : distCoeffs(zeroDistortion()),
      imageSize(size),
      inverseRotationMatrix(cv::Mat::eye(4, 4, CV_64F)),
      areExtrinsicsSet(false) {
    const float f = fov2focal(fov, size.width);
    const float cx = (size.width - 1) * 0.5f;
    const float cy = (size.height - 1) * 0.5f;
    setIntrinsicParameters(f, f, cx, cy);
}

PinholeCamera::PinholeCamera(const PinholeCamera& other) : areExtrinsicsSet(false) { *this = other; }

PinholeCamera& PinholeCamera::operator=(const PinholeCamera& other) {
    if (this == &other) return *this;
    // Assigning a cv::Mat shares its data, and resize() scales K in place, so without the clones
    // resizing a copy would also change the source camera.
    cameraMatrix = other.cameraMatrix.clone();
    distCoeffs = other.distCoeffs.clone();
    extrinsics = other.extrinsics;
    imageSize = other.imageSize;
    inverseExtrinsics = other.inverseExtrinsics;
    inverseRotationMatrix = other.inverseRotationMatrix.clone();
    areExtrinsicsSet = other.areExtrinsicsSet;
    return *this;
}

PinholeCamera::~PinholeCamera() = default;

// Refreshes the three members computed from extrinsics. The inverse comes first because the
// rotation matrix is built from it.
void PinholeCamera::deriveFromExtrinsics() {
    inverseExtrinsics = extrinsics.inv();
    areExtrinsicsSet = !extrinsics.isIdentityPose(1e-15);
    PoseRT rotationOnly;
    // Only the rotation vector is handed over: rays are directions, and a translation would bend
    // them. The camera centre is taken separately from inverseExtrinsics.tvec.
    rotationOnly.setRvec(inverseExtrinsics.getRvec());
    inverseRotationMatrix = rotationOnly.getProjectiveMatrix(CV_64F);
}

void PinholeCamera::setIntrinsicParameters(double fx, double fy, double cx, double cy) {
    // This replaces the matrix rather than writing into it, so another holder of the old data
    // keeps its values, unlike with resize().
    cameraMatrix = (cv::Mat_<double>(3, 3) << fx, 0.0, cx, 0.0, fy, cy, 0.0, 0.0, 1.0);
}

void PinholeCamera::getIntrinsicParameters(double* fx, double* fy, double* cx, double* cy) const {
    // at<double> does not convert, so reading a float matrix through it would give meaningless
    // numbers.
    CV_Assert(cameraMatrix.type() == CV_64FC1);
    if (fx) *fx = cameraMatrix.at<double>(0, 0);
    if (fy) *fy = cameraMatrix.at<double>(1, 1);
    if (cx) *cx = cameraMatrix.at<double>(0, 2);
    if (cy) *cy = cameraMatrix.at<double>(1, 2);
}

void PinholeCamera::projectPoints(const std::vector<cv::Point3f>& points, const PoseRT& pose,
                                  std::vector<cv::Point2f>& projectedPoints, cv::OutputArray jacobian) const {
    projectedPoints.clear();
    if (points.empty()) {
        LOG(ERROR) << "Trying to project an empty vector of points";
        return;
    }
    // The product applies its right operand first: pose, then the extrinsics. Without extrinsics
    // the pose is used exactly as given.
    const PoseRT fullPose = areExtrinsicsSet ? extrinsics * pose : pose;
    // Wraps the vector's memory without copying, so the matrix is valid only while points is alive
    // and not resized.
    const cv::Mat pointsMat(points, false);
    cv::projectPoints(pointsMat, fullPose.rvec, fullPose.tvec, cameraMatrix, distCoeffs, projectedPoints, jacobian,
                      0.0);
}

cv::Point2f PinholeCamera::projectPoints(cv::Point3f point, const PoseRT& pose, cv::OutputArray jacobian) const {
    std::vector<cv::Point2f> projected;
    projectPoints(std::vector<cv::Point3f>(1, point), pose, projected, jacobian);
    return projected[0];
}

void PinholeCamera::reprojectPoints(const std::vector<cv::Point2f>& points, std::vector<cv::Point3f>& rays,
                                    cv::Point3f& origin) const {
    // The inverse of K is linear and cannot undo lens distortion, so a distorted camera is refused
    // instead of giving bent rays.
    CV_Assert(norm(distCoeffs) < eps);
    // The inverse extrinsics carry the camera's own origin to their translation, which makes that
    // translation the camera centre.
    const cv::Mat& centre = inverseExtrinsics.tvec;
    origin = cv::Point3f(static_cast<float>(centre.at<double>(0)), static_cast<float>(centre.at<double>(1)),
                         static_cast<float>(centre.at<double>(2)));
    // OpenCV's point conversions refuse an empty list; no points simply give no rays.
    if (points.empty()) {
        rays.clear();
        return;
    }
    cv::Mat homogeneous;
    cv::convertPointsToHomogeneous(points, homogeneous);
    // The conversion gives one three-channel element per point; the product below needs an N x 3
    // single-channel matrix.
    homogeneous = homogeneous.reshape(1, static_cast<int>(points.size()));
    cv::Mat K;
    cameraMatrix.convertTo(K, CV_32F);
    const cv::Mat Kinv = K.inv(cv::DECOMP_LU);
    // Points are rows here, so K^-1 p becomes p^T K^-T. With fx = fy = 500 and centre (319.5,
    // 239.5), pixel (569.5, 239.5) gives the ray (0.5, 0, 1).
    const cv::Mat reprojectedRaysMat = homogeneous * Kinv.t();
    CV_Assert(reprojectedRaysMat.type() == CV_32FC1);
    std::vector<cv::Point3f> rotated;
    // The 4x4 matrix holds just a rotation, with last row 0 0 0 1, so the perspective divide is by
    // 1 and the rays keep their length.
    cv::perspectiveTransform(reprojectedRaysMat.reshape(3, 1), rotated, inverseRotationMatrix);
    rays.swap(rotated);
}

void PinholeCamera::reprojectPoints(const std::vector<cv::Point2f>& points, std::vector<cv::Point3f>& rays) const {
    CV_Assert(norm(distCoeffs) < eps);
    CV_Assert(!areExtrinsicsSet);
    cv::Point3f origin;
    reprojectPoints(points, rays, origin);
    CV_Assert(norm(origin) < eps);
    // K^-1 keeps the third coordinate at 1 if the last row of K is (0, 0, 1), and no rotation
    // follows, so another z means a malformed K.
    for (size_t i = 0; i < rays.size(); ++i) CV_Assert(fabs(rays[i].z - 1.0) < eps);
}

cv::Point3f PinholeCamera::reprojectPoints(cv::Point2f point) const {
    std::vector<cv::Point3f> rays;
    reprojectPoints(std::vector<cv::Point2f>(1, point), rays);
    return rays[0];
}

// Puts the point t * ray into the plane equation, which gives t = -d / (n . ray). For the plane
// (0, 0, 1, -2) and the ray (0.5, 0, 1), the dot product is 1, t is 2 and the point is (1, 0, 2).
void PinholeCamera::reprojectPointsOnTable(const std::vector<cv::Point2f>& points, const cv::Vec4f& plane,
                                           std::vector<cv::Point3f>& points3d) const {
    if (points.empty()) {
        points3d.clear();
        return;
    }
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const cv::Point3f nanPoint(nan, nan, nan);
    if (std::isnan(plane[0]) || std::isnan(plane[1]) || std::isnan(plane[2]) || std::isnan(plane[3])) {
        // One NaN point per pixel keeps the output aligned with the input. This return comes
        // before the distortion and extrinsics checks, which are then not made.
        points3d.assign(points.size(), nanPoint);
        return;
    }
    std::vector<cv::Point3f> rays;
    reprojectPoints(points, rays);
    points3d.clear();
    points3d.reserve(points.size());
    for (const cv::Point3f& ray : rays) {
        const float dot = (plane[0] * ray.x + plane[1] * ray.y) + plane[2] * ray.z;
        const double denominator = dot;
        // The bound is on the raw dot product, not on an angle, so which rays count as parallel
        // depends on the scale of the plane's coefficients.
        if (fabs(denominator) < eps) {
            points3d.push_back(nanPoint);
            continue;
        }
        // A NaN product, such as an infinite coefficient times a zero ray component, is not caught
        // by the test above, since comparisons with NaN are false. It fails here.
        CV_Assert(fabs(denominator) > eps);
        const double t = -static_cast<double>(plane[3]) / denominator;
        points3d.emplace_back(static_cast<float>(ray.x * t), static_cast<float>(ray.y * t),
                              static_cast<float>(ray.z * t));
    }
}

cv::Point3f PinholeCamera::reprojectPointsOnTable(cv::Point2f point, const cv::Vec4f& plane) const {
    std::vector<cv::Point3f> points3d;
    reprojectPointsOnTable(std::vector<cv::Point2f>(1, point), plane, points3d);
    return points3d[0];
}

// The principal point is scaled like the focal length: halving 640x480 turns cx = 319.5 into
// 159.75, not the 159.5 of a centred 320-wide image. A caller that wants the exact centre must set
// it afterwards.
void PinholeCamera::resize(cv::Size newSize) {
    if (newSize == imageSize) return;
    CHECK(imageSize.width > 0 && imageSize.height > 0);
    const double xRatio = static_cast<double>(newSize.width) / imageSize.width;
    const double yRatio = static_cast<double>(newSize.height) / imageSize.height;
    // row() returns a view on the matrix data, so the scaling below writes straight into
    // cameraMatrix.
    cv::Mat firstRow = cameraMatrix.row(0);
    firstRow *= xRatio;
    cv::Mat secondRow = cameraMatrix.row(1);
    secondRow *= yRatio;
    imageSize = newSize;
}

void PinholeCamera::write(const std::string& filename) const {
    cv::FileStorage fs(filename, cv::FileStorage::WRITE);
    if (!fs.isOpened()) {
        cv::error(cv::Error::StsBadArg, "Cannot open pinhole camera file: " + filename, "write", __FILE__, __LINE__);
    }
    write(fs);
    fs.release();
}

// Of the pose, only the extrinsics are stored; read() recomputes the members derived from them.
void PinholeCamera::write(cv::FileStorage& fs) const {
    fs << "camera"
       << "{";
    fs << "K" << cameraMatrix << "D" << distCoeffs;
    fs << "width" << imageSize.width << "height" << imageSize.height;
    fs << "pose"
       << "{"
       << "rvec" << extrinsics.rvec << "tvec" << extrinsics.tvec << "}";
    fs << "}";
}

void PinholeCamera::read(const std::string& filename) {
    cv::FileStorage fs = openStorageForReading(filename);
    if (!fs.isOpened()) {
        cv::error(cv::Error::StsBadArg, "Cannot open pinhole camera file: " + filename, "read", __FILE__, __LINE__);
    }
    read(fs.root());
    fs.release();
}

void PinholeCamera::read(const cv::FileNode& node) {
    // A node that is not a map is replaced by an empty one, so it takes the same path as a missing
    // "camera" key.
    const cv::FileNode camera = node.isMap() ? node["camera"] : cv::FileNode();
    const bool hasCamera = camera.isMap();
    // The old intrinsics are dropped before the key is tested, so input without a camera map
    // leaves K, D and the size empty and raises no error here.
    cameraMatrix.release();
    distCoeffs.release();
    imageSize = cv::Size(0, 0);
    if (!hasCamera) return;
    readStoredMatrix(camera["K"], cameraMatrix);
    readStoredMatrix(camera["D"], distCoeffs);
    // Everything downstream indexes K as 3x3.
    CHECK(cameraMatrix.empty() || (cameraMatrix.rows == 3 && cameraMatrix.cols == 3 && cameraMatrix.channels() == 1))
        << "camera matrix must be 3x3, got " << cameraMatrix.rows << "x" << cameraMatrix.cols;
    camera["width"] >> imageSize.width;
    camera["height"] >> imageSize.height;
    const cv::FileNode pose = camera["pose"];
    if (!pose.isMap()) return;
    cv::Mat r, t;
    readStoredMatrix(pose["rvec"], r);
    readStoredMatrix(pose["tvec"], t);
    if (r.empty() || t.empty()) return;
    // reprojectPoints() reads the inverse translation as doubles, so a pose stored in another type
    // is converted before it is used.
    r.convertTo(r, CV_64F);
    t.convertTo(t, CV_64F);
    extrinsics = PoseRT(r, t);
    deriveFromExtrinsics();
}

// The extrinsics are not printed, so cameras that differ only in pose give the same text.
std::ostream& operator<<(std::ostream& os, const PinholeCamera& camera) {
    os << "cameraMatrix:" << std::endl;
    os << camera.cameraMatrix << std::endl;
    os << "distCoeffs:" << std::endl;
    os << camera.distCoeffs << std::endl;
    os << "imageSize:" << std::endl;
    os << "[" << camera.imageSize.width << " x " << camera.imageSize.height << "]" << std::endl;
    return os;
}
