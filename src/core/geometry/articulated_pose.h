// Articulated pose: a chain of rigid parts separated by planes, with blended cuts.
#pragma once

#include "core/geometry/pinhole_camera.h"
#include "core/geometry/plane_cut.h"
#include "core/geometry/pose_rt.h"

#include <opencv2/core.hpp>

#include <string>
#include <vector>

// Part k's pose carries its local coordinates into global ones; plane k (global, unit normal
// after init) separates part k (positive side) from part k+1 (the rest, the plane itself
// included). One part and no plane is an ordinary rigid pose, the common case, done as one
// batched transform. After every constructor, read and transformPose there is one more part
// than planes and cuts. Whoever changes rigidPoses or separatingPlanes runs init again.
// Const members only read, so one pose may serve many threads; init, read and
// setMeanRigidPose must not run meanwhile. Stored with OpenCV's file storage under
// "rigidPoses" (parts x 6, CV_64F: rvec, tvec), "separatingPlanes" (planes x 4, CV_32F) and
// "meanRigidPose" (1 x 6, CV_64F).
class Pose {
public:
    Pose(const std::vector<PoseRT>& rigidPoses, const std::vector<cv::Vec<float, 4>>& separatingPlanes);
    // One part with this pose (the identity by default), which is also the mean pose.
    Pose(const PoseRT& pose = PoseRT());
    // Reads the file; see read.
    explicit Pose(const std::string& fileName);

    // Checks "rigidPoses.size() == separatingPlanes.size() + 1", normalises the planes to unit
    // normals and rebuilds planeCuts.
    void init();

    // Replaces the whole pose from the root node of the file, or from a node holding the three
    // keys or a stored PoseRT ("rvec", "tvec" or "pose"), then runs init. A missing file fails
    // "fs.isOpened()"; stored matrices of the wrong shape or type fail a check. A failure
    // leaves the pose partly replaced.
    void read(const std::string& fileName);
    void read(const cv::FileNode& node);
    // Writes the keys at the top level of a new file (failing "fs.isOpened()"), or into the
    // map open in `storage`.
    void write(const std::string& fileName) const;
    void write(cv::FileStorage& storage) const;

    // Each part pose P and the mean pose become (left * P) * right; the planes move by left.
    Pose transformPose(const PoseRT& left, const PoseRT& right) const;
    // transformPose(transform, transform.inv()): the same pose in the frame transform maps into.
    Pose changeCoordinateSystem(const PoseRT& transform) const;
    // Every part pose is the identity within eps (planes and mean pose are not looked at).
    bool isIdentityPose(double eps) const;

    // The one rigid pose standing for the whole object; no point transform uses it.
    PoseRT getMeanRigidPose() const;
    void setMeanRigidPose(const PoseRT& pose);

    // Global points into the local frame of their part (by the nearest plane and its side),
    // blended at the cuts. Points with a NaN coordinate are copied; a point with an infinite
    // coordinate fails "nearestPlaneIndex < separatingPlanes.size()". Outputs are replaced and
    // may be the input vectors.
    void transformPointsFromGlobalToLocalCoordinateSystem(const std::vector<cv::Point3_<float>>& points,
                                                          std::vector<cv::Point3_<float>>& localPoints) const;
    // The same for points with unit normals, moved as tips 0.001 along the normals. Lists of
    // different lengths log "Wrong data size!" at ERROR: the points are still transformed and
    // the normals come back empty.
    void transformPointsWithNormalsFromGlobalToLocalCoordinateSystem(
        const std::vector<cv::Point3_<float>>& points, const std::vector<cv::Point3_<float>>& normals,
        std::vector<cv::Point3_<float>>& localPoints, std::vector<cv::Point3_<float>>& localNormals) const;
    // Global points to local, projected by the camera (with its extrinsics); the local points
    // go to `localPoints` when it is not null.
    void projectPointsFromGlobalCoordinateSystemToLocalCamera(const std::vector<cv::Point3_<float>>& points,
                                                              const PinholeCamera& camera,
                                                              std::vector<cv::Point_<float>>& projections,
                                                              std::vector<cv::Point3_<float>>* localPoints) const;
    // The inverse of the global-to-local transform; points without a nearest cut (NaN or
    // infinite coordinates) take part 0's pose.
    void transformPointsFromLocalToGlobalCoordinateSystem(const std::vector<cv::Point3_<float>>& localPoints,
                                                          std::vector<cv::Point3_<float>>& points) const;
    void transformPointsWithNormalsFromLocalToGlobalCoordinateSystem(
        const std::vector<cv::Point3_<float>>& localPoints, const std::vector<cv::Point3_<float>>& localNormals,
        std::vector<cv::Point3_<float>>& points, std::vector<cv::Point3_<float>>& normals) const;

    // Sends the cloud to local coordinates and back and logs "maxError : " with the largest
    // distance (NaN distances skipped) at INFO.
    void testTransforms(const std::vector<cv::Point3_<float>>& cloud) const;

    std::vector<PoseRT> rigidPoses;                  // part-local to global, by part number
    std::vector<cv::Vec<float, 4>> separatingPlanes;  // plane k between parts k and k+1
    std::vector<PlaneCut> planeCuts;                 // derived by init, one per plane

private:
    PoseRT meanRigidPose;
};
