/*
 * Moves points between global space and the local frames of a chain of rigid parts, choosing the
 * part by the nearest separating plane and letting that plane's cut blend the result. The way in
 * compares points with the global planes, the way back with each cut's middle plane. Normals
 * travel as short steps beside their points. Constructing, loading and transforming a pose all run
 * the same preparation, which normalises the planes and rebuilds the cuts, and the point
 * transforms rely on it having run since the last change.
 */
#include "core/geometry/articulated_pose.h"

#include "core/geometry/plane_geometry.h"
#include "core/geometry/pose_conversions.h"
#include "core/stored_matrix.h"
#include "foundation/check.h"
#include "foundation/regular_files.h"

#include <cmath>
#include <limits>
#include <utility>

using cv::Point3f;

namespace {

using Points = std::vector<Point3f>;

// Length of the tip step that carries a normal through a point transform.
const float kNormalTipLength = 0.001f;

bool hasNaN(const Point3f& p) { return std::isnan(p.x) || std::isnan(p.y) || std::isnan(p.z); }

// Index of the plane with the smallest |plane value| at p, the lowest on ties; `count` when
// none is finite below the largest float (NaN or infinite coordinates).
template <typename PlaneOf>
size_t nearestPlane(const Point3f& p, size_t count, PlaneOf planeOf) {
    float best = std::numeric_limits<float>::max();
    size_t index = count;
    for (size_t k = 0; k < count; ++k) {
        // The plane value is signed, so its size alone ranks the planes; callers work out the side
        // separately.
        const float distance = std::fabs(distFromPointToPlane(p, planeOf(k)));
        if (distance < best) {
            best = distance;
            index = k;
        }
    }
    return index;
}

// A 1 x 6 CV_64F row: rotation vector, then translation.
void poseToRow(const PoseRT& pose, double* row) {
    // at<double> does no conversion, so both vectors of the pose must already be CV_64F.
    for (int i = 0; i < 3; ++i) {
        row[i] = pose.rvec.at<double>(i);
        row[3 + i] = pose.tvec.at<double>(i);
    }
}

PoseRT poseFromRow(const double* row) {
    PoseRT pose;
    pose.setRvec(row[0], row[1], row[2]);
    pose.setTvec(row[3], row[4], row[5]);
    return pose;
}

// The callers below take an empty matrix to mean that nothing is stored under the key.
cv::Mat readMatrix(const cv::FileNode& node, const char* key) {
    cv::Mat matrix;
    readStoredMatrix(node[key], matrix);
    return matrix;
}

// Points and normals through one transform direction. Tips are formed before any output
// is touched, so the outputs may alias the inputs.
template <typename Transform>
void transformWithNormals(const Points& points, const Points& normals, Points& outPoints, Points& outNormals,
                          Transform transform) {
    const bool sizesMatch = points.size() == normals.size();
    Points tips;
    if (sizesMatch) {
        tips.resize(points.size());
        for (size_t j = 0; j < points.size(); ++j) {
            // A NaN normal would make a NaN tip, so the point itself is used instead. Its step
            // then comes to zero, and dividing by the zero length below gives a NaN normal again,
            // while the point is moved as usual.
            tips[j] = hasNaN(normals[j]) ? points[j] : points[j] + normals[j] * kNormalTipLength;
        }
    }
    transform(points, outPoints);
    // Cleared only now because outNormals may be the same vector as normals, which the tips were
    // built from.
    outNormals.clear();
    if (!sizesMatch) {
        LOG(ERROR) << "Wrong data size!";
        return;
    }
    Points movedTips;
    transform(tips, movedTips);
    outNormals.resize(movedTips.size());
    for (size_t j = 0; j < movedTips.size(); ++j) {
        // The moved normal is the difference between moved tip and moved point, so it follows the
        // bending at a cut as well as the rotation. Dividing by the measured length removes the
        // 0.001 scale: a step of (0, 0, 0.001) becomes (0, 0, 1).
        const Point3f step = movedTips[j] - outPoints[j];
        const double length = cv::norm(step);
        outNormals[j] = Point3f(static_cast<float>(step.x / length), static_cast<float>(step.y / length),
                                static_cast<float>(step.z / length));
    }
}

}  // namespace

Pose::Pose(const std::vector<PoseRT>& rigidPoses_, const std::vector<cv::Vec<float, 4>>& separatingPlanes_)
    : rigidPoses(rigidPoses_), separatingPlanes(separatingPlanes_) {
    // Runs before rigidPoses[0] is read: its size check demands one more pose than planes, so at
    // least one pose exists afterwards.
    init();
    meanRigidPose = rigidPoses[0];
}

Pose::Pose(const PoseRT& pose) : rigidPoses{pose}, meanRigidPose(pose) { init(); }

Pose::Pose(const std::string& fileName) { read(fileName); }

void Pose::init() {
    // Guards the rigidPoses[k + 1] access below as well as the layout of the chain.
    CHECK(rigidPoses.size() == separatingPlanes.size() + 1);
    planeCuts.assign(separatingPlanes.size(), PlaneCut());
    for (size_t k = 0; k < separatingPlanes.size(); ++k) {
        cv::Vec<float, 4>& plane = separatingPlanes[k];
        const double length = cv::norm(Point3f(plane[0], plane[1], plane[2]));
        // All four coefficients are divided, the offset too, so the plane stays where it was: (0,
        // 0, 2, 4) has length 2 and becomes (0, 0, 1, 2). Plane values then are distances, which
        // makes them comparable between planes. The cut below must receive the plane in this form.
        for (int i = 0; i < 4; ++i) plane[i] = static_cast<float>(plane[i] / length);
        planeCuts[k].init({rigidPoses[k], rigidPoses[k + 1]}, plane);
    }
}

void Pose::read(const std::string& fileName) {
    cv::FileStorage fs = openStorageForReading(fileName);
    CHECK(fs.isOpened()) << "cannot open the file " << fileName;
    // File nodes refer to data held by fs, so all reading has to finish before the release.
    read(fs.root());
    fs.release();
}

void Pose::read(const cv::FileNode& node) {
    rigidPoses.clear();
    separatingPlanes.clear();
    const cv::Mat rigidPosesMat = readMatrix(node, "rigidPoses");
    if (!rigidPosesMat.empty()) {
        CHECK_EQ(rigidPosesMat.cols, 6);
        CHECK_EQ(rigidPosesMat.type(), CV_64FC1);
        for (int i = 0; i < rigidPosesMat.rows; ++i) rigidPoses.push_back(poseFromRow(rigidPosesMat.ptr<double>(i)));
    }
    // With no matrix of part poses, the node is read as one stored PoseRT. The planes were cleared
    // above and stay empty here, so the size check in init holds with one part and no plane.
    if (rigidPoses.empty()) {
        PoseRT pose;
        pose.read(node);
        rigidPoses.push_back(pose);
    } else {
        const cv::Mat separatingPlanesMat = readMatrix(node, "separatingPlanes");
        if (!separatingPlanesMat.empty()) {
            CHECK_EQ(separatingPlanesMat.cols, 4);
            CHECK_EQ(separatingPlanesMat.type(), CV_32FC1);
            for (int i = 0; i < separatingPlanesMat.rows; ++i) {
                const float* row = separatingPlanesMat.ptr<float>(i);
                separatingPlanes.emplace_back(row[0], row[1], row[2], row[3]);
            }
        }
    }
    // Part 0 stands in as the mean pose unless the node stores its own, which then replaces it
    // below.
    meanRigidPose = rigidPoses[0];
    const cv::Mat meanRigidPoseMat = readMatrix(node, "meanRigidPose");
    if (!meanRigidPoseMat.empty()) {
        // cv::Size takes width first, so this asks for 6 columns and 1 row.
        CHECK_EQ(meanRigidPoseMat.size(), cv::Size(6, 1));
        CHECK_EQ(meanRigidPoseMat.type(), CV_64FC1);
        meanRigidPose = poseFromRow(meanRigidPoseMat.ptr<double>());
    }
    // Comes last because it needs the poses and the planes in place; the cuts are not stored and
    // exist only after this call.
    init();
}

void Pose::write(const std::string& fileName) const {
    cv::FileStorage fs(fileName, cv::FileStorage::WRITE);
    CHECK(fs.isOpened());
    write(fs);
    fs.release();
}

void Pose::write(cv::FileStorage& storage) const {
    if (!rigidPoses.empty()) {
        cv::Mat rigidPosesMat(static_cast<int>(rigidPoses.size()), 6, CV_64FC1);
        for (size_t i = 0; i < rigidPoses.size(); ++i) poseToRow(rigidPoses[i], rigidPosesMat.ptr<double>(i));
        storage << "rigidPoses" << rigidPosesMat;
    }
    // A pose without planes leaves the key out, and read takes the missing matrix as no planes.
    if (!separatingPlanes.empty()) {
        cv::Mat separatingPlanesMat(static_cast<int>(separatingPlanes.size()), 4, CV_32FC1);
        for (size_t k = 0; k < separatingPlanes.size(); ++k) {
            float* row = separatingPlanesMat.ptr<float>(static_cast<int>(k));
            for (int i = 0; i < 4; ++i) row[i] = separatingPlanes[k][i];
        }
        storage << "separatingPlanes" << separatingPlanesMat;
    }
    // Written even for a single part, since setMeanRigidPose can make it differ from part 0.
    cv::Mat meanRigidPoseMat(1, 6, CV_64FC1);
    poseToRow(meanRigidPose, meanRigidPoseMat.ptr<double>());
    storage << "meanRigidPose" << meanRigidPoseMat;
}

Pose Pose::transformPose(const PoseRT& left, const PoseRT& right) const {
    Pose result;
    // A default Pose already holds one identity part, which would otherwise stay in front as an
    // extra part and fail the size check in init.
    result.rigidPoses.clear();
    for (const PoseRT& pose : rigidPoses) result.rigidPoses.push_back((left * pose) * right);
    result.meanRigidPose = (left * meanRigidPose) * right;
    const cv::Mat R = left.getRotationMatrix(CV_64F);
    const cv::Mat t = left.getTvec();
    // The planes lie in global space, which only left changes; right acts on the local side of
    // each part and so does not touch them.
    for (const cv::Vec<float, 4>& plane : separatingPlanes) result.separatingPlanes.push_back(transformPlane(plane, R, t));
    // The copied planes and poses are new, so the cuts have to be built from them before the
    // result can move points.
    result.init();
    return result;
}

// An identity part stays the identity up to rounding, since the transform and its inverse cancel
// around it.
Pose Pose::changeCoordinateSystem(const PoseRT& transform) const { return transformPose(transform, transform.inv()); }

bool Pose::isIdentityPose(double eps) const {
    for (const PoseRT& pose : rigidPoses) {
        if (!pose.isIdentityPose(eps)) return false;
    }
    return true;
}

PoseRT Pose::getMeanRigidPose() const { return meanRigidPose; }

// No init is needed afterwards, because the planes and cuts do not depend on the mean pose.
void Pose::setMeanRigidPose(const PoseRT& pose) { meanRigidPose = pose; }

void Pose::transformPointsFromGlobalToLocalCoordinateSystem(const Points& points, Points& localPoints) const {
    if (separatingPlanes.empty()) {
        project3dPoints(points, rigidPoses[0].inv(), localPoints);
        return;
    }
    std::vector<Points> batches(rigidPoses.size());
    // Each part's inverse pose is applied to the whole cloud in one batch, and the loop below
    // picks one result per point. Time and memory therefore grow with parts times points.
    for (size_t i = 0; i < rigidPoses.size(); ++i) project3dPoints(points, rigidPoses[i].inv(), batches[i]);
    Points result(points.size());
    for (size_t j = 0; j < points.size(); ++j) {
        const Point3f& p = points[j];
        // Handled before the plane search, which finds no nearest plane for NaN and would make the
        // check below fail.
        if (hasNaN(p)) {
            result[j] = p;
            continue;
        }
        const size_t nearestPlaneIndex =
            nearestPlane(p, separatingPlanes.size(), [this](size_t k) { return separatingPlanes[k]; });
        CHECK_LT(nearestPlaneIndex, separatingPlanes.size());
        // Side 0 is part k and side 1 is part k + 1. If plane 2 is nearest and the point's value
        // is negative or zero, side is 1, so the point is taken from batches[3] and blended by cut
        // 2.
        const size_t side = distFromPointToPlane(p, separatingPlanes[nearestPlaneIndex]) > 0 ? 0 : 1;
        result[j] = planeCuts[nearestPlaneIndex].wrapPoint(batches[nearestPlaneIndex + side][j], side);
    }
    // The result is built apart and moved in at the end because localPoints may be the vector
    // still being read as points.
    localPoints = std::move(result);
}

void Pose::transformPointsFromLocalToGlobalCoordinateSystem(const Points& localPoints, Points& points) const {
    if (separatingPlanes.empty()) {
        project3dPoints(localPoints, rigidPoses[0], points);
        return;
    }
    Points unwrapped(localPoints.size());
    std::vector<size_t> parts(localPoints.size(), 0);
    for (size_t j = 0; j < localPoints.size(); ++j) {
        const Point3f& q = localPoints[j];
        // The global planes cannot be used here, since these points are in local coordinates; the
        // middle planes of the cuts take their place.
        const size_t k = nearestPlane(q, planeCuts.size(), [this](size_t i) { return planeCuts[i].middlePlane; });
        if (k == planeCuts.size()) {
            unwrapped[j] = q;
            continue;
        }
        size_t side = 0;
        // The blending is undone in local space first. The side is read back from this call to
        // choose the part: cut 1 with side 1 gives part 2.
        unwrapped[j] = planeCuts[k].unwrapPoint(q, side);
        parts[j] = k + side;
    }
    std::vector<Points> batches(rigidPoses.size());
    // Has to follow the unwrapping, because a part's rigid pose is valid only for points without
    // the blend.
    for (size_t i = 0; i < rigidPoses.size(); ++i) project3dPoints(unwrapped, rigidPoses[i], batches[i]);
    Points result(localPoints.size());
    for (size_t j = 0; j < localPoints.size(); ++j) result[j] = batches[parts[j]][j];
    points = std::move(result);
}

void Pose::transformPointsWithNormalsFromGlobalToLocalCoordinateSystem(const Points& points, const Points& normals,
                                                                        Points& localPoints,
                                                                        Points& localNormals) const {
    // Points and tips go through the same transform in two separate calls, so a tip near a cut
    // picks its plane and side on its own.
    transformWithNormals(points, normals, localPoints, localNormals, [this](const Points& in, Points& out) {
        transformPointsFromGlobalToLocalCoordinateSystem(in, out);
    });
}

void Pose::transformPointsWithNormalsFromLocalToGlobalCoordinateSystem(const Points& localPoints,
                                                                        const Points& localNormals, Points& points,
                                                                        Points& normals) const {
    transformWithNormals(localPoints, localNormals, points, normals, [this](const Points& in, Points& out) {
        transformPointsFromLocalToGlobalCoordinateSystem(in, out);
    });
}

void Pose::projectPointsFromGlobalCoordinateSystemToLocalCamera(const Points& points, const PinholeCamera& camera,
                                                                std::vector<cv::Point_<float>>& projections,
                                                                Points* localPoints) const {
    Points local;
    transformPointsFromGlobalToLocalCoordinateSystem(points, local);
    // The points are already local, so an identity pose is passed and no object motion is applied
    // twice.
    camera.projectPoints(local, PoseRT(), projections, cv::noArray());
    // Moved out only after the projection, since the move gives up the contents of local.
    if (localPoints != nullptr) *localPoints = std::move(local);
}

void Pose::testTransforms(const Points& cloud) const {
    Points wrappedPoints, unwrappedPoints;
    transformPointsFromGlobalToLocalCoordinateSystem(cloud, wrappedPoints);
    CHECK(cloud.size() == wrappedPoints.size());
    transformPointsFromLocalToGlobalCoordinateSystem(wrappedPoints, unwrappedPoints);
    CHECK(cloud.size() == unwrappedPoints.size());
    // The error is only logged, with no limit to fail on; the size checks are what can stop this
    // method. An empty cloud logs 0.
    double maxError = 0;
    for (size_t i = 0; i < cloud.size(); ++i) {
        const double error = cv::norm(cloud[i] - unwrappedPoints[i]);
        if (error > maxError) maxError = error;  // NaN never compares greater
    }
    LOG(INFO) << "maxError : " << maxError;
}
