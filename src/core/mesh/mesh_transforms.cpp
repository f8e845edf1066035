// Rigid transformations of a whole mesh: by a pose, into a canonic pose, into the viewer's frame.
#include "core/mesh/mesh.h"

#include "core/geometry/plane_geometry.h"
#include "core/geometry/pose_conversions.h"
#include "foundation/check.h"

#include <cmath>

namespace korvilan {
namespace {

// Normals are directions, so only the rotation may act on them; with the translation left in, each
// normal would be shifted and lose its length and direction.
PoseRT rotationOnly(const PoseRT& pose) { return PoseRT(pose.rvec, cv::Mat::zeros(3, 1, CV_64F)); }

PoseRT translationOnly(const cv::Point3_<double>& t) {
    return PoseRT(cv::Mat::zeros(3, 1, CV_64F), cv::Mat(cv::Vec<double, 3>(t.x, t.y, t.z)));
}

cv::Point3_<double> unitPlaneNormal(const cv::Vec<float, 4>& plane) {
    return cv::Point3_<double>(getPlaneNormal(plane, true));
}

}  // namespace

// Works in place: the vertices are both input and output. Empty normals are skipped, so a mesh
// without them stays without them.
void Mesh::project3d(const PoseRT& pose) {
    project3dPoints(vertices, pose, vertices);
    if (!verticesNormals.empty()) project3dPoints(verticesNormals, rotationOnly(pose), verticesNormals);
}

// The copy is skipped when the target is this mesh itself; the in-place overload then does the
// work in both cases.
void Mesh::project3d(const PoseRT& pose, Mesh& transformed) const {
    if (&transformed != this) transformed = *this;
    transformed.project3d(pose);
}

// Builds the pose that moves the centroid to the origin and then turns the current vertical onto
// the canonic one; the mesh is not changed. For v = (0, 1, 0) and w = (0, 0, 1) the axis is (1, 0,
// 0), the angle pi/2 and rvec (pi/2, 0, 0).
PoseRT Mesh::getCanonicPose(cv::Point3_<double> currentVerticalDirection,
                            cv::Point3_<double> canonicVerticalDirection) const {
    const cv::Point3_<float> c = getCentroid(true);
    const double eps = 1e-6;
    CV_Assert(cv::norm(currentVerticalDirection) > eps);
    const cv::Point3_<double> v = currentVerticalDirection / cv::norm(currentVerticalDirection);
    // The angle needs the canonic direction's unit vector too: a longer one would give a
    // wrong angle, or NaN once v.w exceeds 1.
    const double canonicLength = cv::norm(canonicVerticalDirection);
    // A near-zero canonic direction is not divided by its length. An exact zero makes cross and
    // dot product 0, so rvec stays zero and the pose only translates.
    const cv::Point3_<double> w =
        canonicLength > eps ? canonicVerticalDirection / canonicLength : canonicVerticalDirection;
    const cv::Point3_<double> axis = v.cross(w);
    const double axisLength = cv::norm(axis);
    // Rounding can push the dot product of two unit vectors just past 1 or -1, where acos returns
    // NaN; the clamp prevents that.
    const double angle = std::acos(std::max(-1.0, std::min(1.0, v.dot(w))));
    cv::Point3_<double> rvec(0, 0, 0);
    if (axisLength > 1e-12) {
        rvec = axis * (angle / axisLength);
    } else if (v.dot(w) < 0) {
        // Opposite directions: half a turn about any axis perpendicular to v.
        cv::Point3_<double> other = std::abs(v.x) < 0.9 ? cv::Point3_<double>(1, 0, 0) : cv::Point3_<double>(0, 1, 0);
        // The helper axis is never nearly parallel to v, so this length is well above zero. For v
        // = (0, 1, 0) it gives (0, 0, -1) and rvec (0, 0, -pi).
        const cv::Point3_<double> perpendicular = v.cross(other);
        rvec = perpendicular * (CV_PI / cv::norm(perpendicular));
    }
    const PoseRT R(cv::Mat(cv::Vec<double, 3>(rvec.x, rvec.y, rvec.z)), cv::Mat::zeros(3, 1, CV_64F));
    const PoseRT T = translationOnly(-cv::Point3_<double>(c));
    return R * T;
}

PoseRT Mesh::projectToCanonicPose(cv::Point3_<double> currentVerticalDirection,
                                  cv::Point3_<double> canonicVerticalDirection) {
    const PoseRT pose = getCanonicPose(currentVerticalDirection, canonicVerticalDirection);
    project3d(pose);
    return pose;
}

// Works in two moves: the pose from the normals first, then a shift along the carried normal that
// brings the plane to its offset. The returned pose combines both.
PoseRT Mesh::projectToCanonicPose(const cv::Vec<float, 4>& currentPlane, const cv::Vec<float, 4>& canonicPlane) {
    const PoseRT P = getCanonicPose(unitPlaneNormal(currentPlane), unitPlaneNormal(canonicPlane));
    project3d(P);
    const cv::Vec<float, 4> carried = transformPlane(currentPlane, P.getRotationMatrix(CV_64F), P.tvec);
    // In the form n.x + d = 0 with unit n, moving by s n lowers d by s: a carried d of 5 and a
    // canonic d of 2 give s = 3.
    const float s = carried[3] - canonicPlane[3];
    const PoseRT S = translationOnly(unitPlaneNormal(carried) * double(s));
    project3d(S);
    const PoseRT result = S * P;
    const cv::Vec<float, 4> reached = transformPlane(currentPlane, result);
    // A mismatch is only logged; the mesh has already been moved and the pose is still returned.
    if (cv::norm(reached - canonicPlane) > 1e-6f) {
        LOG(ERROR) << "Invalid transform to canonic plane: " << currentPlane << " --> " << reached << " instead of "
                   << canonicPlane;
    }
    return result;
}

// Both pointers may be null. A given plane is read and overwritten with its transformed value,
// while the pose is output only.
void Mesh::projectToMeshlabSystem(const DeviceOrientation& orientation, cv::Vec<float, 4>* plane, PoseRT* pose) {
    PoseRT M;
    getMeshlabPose(orientation, M);
    const cv::Point3_<float> c = getCentroid(false);
    cv::Point3_<float> moved;
    project3dPoints(c, M, moved);
    // Replaces the translation with minus the carried centroid, so when the pose from
    // getMeshlabPose is a pure rotation the centroid lands at the origin.
    M.setTvec(-moved.x, -moved.y, -moved.z);
    project3d(M);
    if (pose) *pose = M;
    if (plane) *plane = transformPlane(*plane, M);
}

}  // namespace korvilan
