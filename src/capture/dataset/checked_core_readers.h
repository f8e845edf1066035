// The core readers of cameras and poses, with the stored matrices of the file checked first:
// OpenCV allocates a stored matrix by its stated size before it counts the values, so a
// capture file could otherwise ask for any amount of memory.
#pragma once

#include "core/geometry/articulated_pose.h"
#include "core/geometry/pinhole_camera.h"
#include "core/geometry/pose_rt.h"

#include <string>

// PinholeCamera::read, PoseRT::read and Pose::read of the file, after every matrix these read
// ("camera" "K", "D" and "pose" "rvec", "tvec"; "rvec", "tvec", "pose"; "rigidPoses",
// "separatingPlanes", "meanRigidPose" and the rigid forms) has passed readStoredMatrix's shape
// check (cv::Exception -212). A file that does not open fails as the core reader says.
void readCheckedCamera(const std::string& fileName, PinholeCamera& camera);
void readCheckedRigidPose(const std::string& fileName, PoseRT& pose);
void readCheckedPose(const std::string& fileName, Pose& pose);
