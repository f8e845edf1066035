// Cameras and meshes for the renderer and visibility tests.
#pragma once

#include "core/geometry/pinhole_camera.h"
#include "core/geometry/pose_rt.h"
#include "core/mesh/mesh.h"

#include <opencv2/core.hpp>

namespace mesh_fixtures {

// A distortion-free camera without extrinsics.
inline PinholeCamera makeCamera(double fx, double fy, double cx, double cy, cv::Size size) {
    const cv::Mat K = (cv::Mat_<double>(3, 3) << fx, 0, cx, 0, fy, cy, 0, 0, 1);
    return PinholeCamera(K, cv::Mat(), PoseRT(), size);
}

inline PoseRT makePose(double rx, double ry, double rz, double tx, double ty, double tz) {
    PoseRT pose;
    pose.setRvec(rx, ry, rz);
    pose.setTvec(tx, ty, tz);
    return pose;
}

// A mesh of the given vertices and faces, nothing else.
inline korvilan::Mesh makeMesh(std::vector<cv::Point3_<float>> vertices, std::vector<std::vector<size_t>> faces) {
    korvilan::Mesh mesh;
    mesh.vertices = std::move(vertices);
    mesh.faces = std::move(faces);
    return mesh;
}

}  // namespace mesh_fixtures
