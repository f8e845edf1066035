// Cameras and meshes for the renderer and visibility tests.
#pragma once

#include "core/geometry/pinhole_camera.h"
#include "core/geometry/pose_rt.h"
#include "core/mesh/mesh.h"
#include "mesh/mesh_fixtures.h"

#include <opencv2/core.hpp>

#include <cmath>
#include <random>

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

// Moeller-Trumbore in double: the ray t d from the origin meets the plane of (a, b, c) at
// t = `depth`, at barycentric weights u of b and w of c; false for a ray parallel to it.
inline bool intersectRay(const cv::Vec3d& d, const cv::Vec3d& a, const cv::Vec3d& b, const cv::Vec3d& c, double& u,
                         double& w, double& depth) {
    const cv::Vec3d e1 = b - a, e2 = c - a, p = d.cross(e2);
    const double det = e1.dot(p);
    if (std::fabs(det) < 1e-12) return false;
    const cv::Vec3d s = -a, q = s.cross(e1);
    u = s.dot(p) / det;
    w = d.dot(q) / det;
    depth = e2.dot(q) / det;
    return true;
}

// The level-2 icosphere pierced by 12 random triangles (coordinates within 1.3), so that
// depth is won per pixel, not per face.
inline korvilan::Mesh piercedSphere(unsigned seed) {
    korvilan::Mesh mesh;
    makeIcosphere(2, mesh.vertices, mesh.faces);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> coordinate(-1.3f, 1.3f);
    for (int i = 0; i < 12; ++i) {
        const size_t base = mesh.vertices.size();
        for (int k = 0; k < 3; ++k) mesh.vertices.emplace_back(coordinate(rng), coordinate(rng), coordinate(rng));
        mesh.faces.push_back({base, base + 1, base + 2});
    }
    return mesh;
}

}  // namespace mesh_fixtures
