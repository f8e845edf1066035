// A textured square tilted in front of a pinhole camera, with a smooth photo: the texel-to-
// photo map is a plane homography known in closed form, so the synthesised texture has an
// independent reference in cv::warpPerspective.
#pragma once

#include "core/geometry/pinhole_camera.h"
#include "core/geometry/pose_rt.h"
#include "core/mesh/mesh.h"
#include "core/params/texturing_params.h"
#include "texturing/transfer/texture_transfer.h"

#include <opencv2/core.hpp>

#include <cmath>
#include <vector>

namespace flat_quad {

struct Scene {
    int textureSide = 0;
    float halfSide = 0.1f;  // the square spans [-halfSide, halfSide]^2 at z = 0 of its frame
    cv::Mat photo, photoMask;
    PinholeCamera camera{60.0f, cv::Size(64, 48)};
    PoseRT headPose;
    korvilan::Mesh mesh;  // also the face-region mesh: two triangles facing the camera
    cv::Mat initialTextureMask;
    std::vector<std::vector<size_t>> pixels2faces;
    std::vector<cv::Point3_<float>> meshLandmarks;  // 68 points on the square
    std::vector<cv::Point_<float>> landmarks;       // their exact projections

    // The model point of texel (x, y) of the texture (index coordinates, centre at +0.5).
    cv::Point3_<float> texelPoint(double x, double y) const {
        const double s = 2.0 * halfSide / textureSide;
        return cv::Point3_<float>(float(-halfSide + (x + 0.5) * s), float(-halfSide + (y + 0.5) * s), 0.0f);
    }

    // Texel index coordinates to photo index coordinates: K' [r1 r2 t] A, K' the camera with
    // its principal point moved by -0.5 (photo positions carry pixel centres at +0.5).
    cv::Matx33d homography() const {
        double fx, fy, cx, cy;
        camera.getIntrinsicParameters(&fx, &fy, &cx, &cy);
        const cv::Matx33d K(fx, 0, cx - 0.5, 0, fy, cy - 0.5, 0, 0, 1);
        const cv::Matx33d R(headPose.getRotationMatrix());
        const cv::Vec3d t(headPose.tvec);
        const cv::Matx33d M(R(0, 0), R(0, 1), t[0], R(1, 0), R(1, 1), t[1], R(2, 0), R(2, 1), t[2]);
        const double s = 2.0 * halfSide / textureSide;
        const cv::Matx33d A(s, 0, -halfSide + 0.5 * s, 0, s, -halfSide + 0.5 * s, 0, 0, 1);
        return K * M * A;
    }
};

// A colour field of about ten levels per pixel, smooth enough that bicubic and bilinear
// sampling agree on it to well under a level, steep enough that half a pixel shows.
inline cv::Mat smoothPhoto(cv::Size size) {
    cv::Mat photo(size, CV_8UC3);
    for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) {
            photo.at<cv::Vec3b>(y, x) = cv::Vec3b(
                cv::saturate_cast<uchar>(128 + 60 * std::sin(x / 6.0) * std::cos(y / 7.0)),
                cv::saturate_cast<uchar>(120 + 50 * std::cos(x / 8.0 + y / 9.0)),
                cv::saturate_cast<uchar>(40 + 150.0 * (x + y) / (size.width + size.height)));
        }
    }
    return photo;
}

// The square seen from 0.5 in front, turned by `tilt` radians about the vertical axis, its
// texture `textureSide` texels wide, in a photo of `photoSize` with focal length `focal`.
inline Scene makeScene(int textureSide, cv::Size photoSize, double focal, double tilt = 0.35) {
    Scene scene;
    scene.textureSide = textureSide;
    scene.camera = PinholeCamera(60.0f, photoSize);
    scene.camera.setIntrinsicParameters(focal, focal, (photoSize.width - 1) / 2.0, (photoSize.height - 1) / 2.0);
    scene.headPose.setRvec(0.0, tilt, 0.0);
    scene.headPose.setTvec(0.0, 0.0, 0.5);
    scene.photo = smoothPhoto(photoSize);
    scene.photoMask = cv::Mat(photoSize, CV_8UC1, cv::Scalar(255));

    const float a = scene.halfSide;
    const double T = textureSide;
    korvilan::Mesh& mesh = scene.mesh;
    mesh.vertices = {{-a, -a, 0}, {-a, a, 0}, {a, -a, 0}, {a, a, 0}};
    // Both triangles turn their normal (by the corner order) towards the camera, along -z.
    mesh.faces = {{0, 1, 2}, {2, 1, 3}};
    mesh.parametrization.uvMapping = {{{0, 0}, {0, T}, {T, 0}}, {{T, 0}, {0, T}, {T, T}}};
    mesh.parametrization.texture = cv::Mat(textureSide, textureSide, CV_8UC3, cv::Scalar(90, 90, 90));
    scene.initialTextureMask = cv::Mat(textureSide, textureSide, CV_8UC1, cv::Scalar(255));
    computePixels2faces(mesh, scene.initialTextureMask.size(), scene.pixels2faces, 0);

    for (int i = 0; i < 68; ++i) {
        const float u = float(i % 9) / 8.0f, v = float(i / 9) / 7.0f;
        scene.meshLandmarks.emplace_back(-0.8f * a + 1.6f * a * u, -0.8f * a + 1.6f * a * v, 0.0f);
    }
    scene.camera.projectPoints(scene.meshLandmarks, scene.headPose, scene.landmarks);
    return scene;
}

// The texturing constants for a texture of this size: its whole area is the main region.
inline TexturingParams sceneTexturing(const Scene& scene) {
    TexturingParams params(ANIMATED_FACE_PIPELINE_SUBTYPE_BROLT_LEGACY, MESH_FORMAT_PLY);
    params.mainTextureRect = cv::Rect(0, 0, scene.textureSide, scene.textureSide);
    params.secondaryTextureRect = cv::Rect();
    params.blendingLevelSize = 64;
    return params;
}

}  // namespace flat_quad
