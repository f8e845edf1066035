// The lips of a textured avatar mesh: the mesh is rendered from the front, the face found
// in the rendering, and its lips carried back into texture space.
#pragma once

#include "core/geometry/pinhole_camera.h"
#include "core/geometry/pose_rt.h"
#include "core/mesh/mesh.h"
#include "plenmor_2/export.h"

#include <opencv2/core.hpp>

#include <vector>

// Use: construct, precompute(mesh), compute(mesh, regionMap) with the same mesh, then read
// lipsMask and lipsColor. A second compute needs a new precompute. Not to be shared between
// threads while either runs.
class PLENMOR_EXPORT LipsInfoComputer {
public:
    PinholeCamera camera;  // default BGR camera of "iPad5,3" at 2592 x 1936
    PoseRT pose;           // rotation (pi, 0, 0), translation (0, 0, 1)
    cv::Mat renderedImage;
    std::vector<cv::Point_<float>> renderedLandmarks;
    cv::Mat lipsMask;  // CV_8UC1 of the region map's size
    cv::Scalar lipsColor;
    bool enabled = true;  // while false, precompute and compute return at once

    LipsInfoComputer();

    // Renders the textured mesh into a camera-sized image and finds the face and its 68
    // landmarks there. No face fails "Check failed: isFaceDetected ", an empty face rectangle
    // "detectedFace.area() > 0".
    void precompute(const korvilan::Mesh& mesh);

    // `regionMap` (CV_8UC1 of the texture layout; 0 and 85 take no part, 255 keeps the lips)
    // numbers the texels, carries them onto the mesh (ComputePixels3dBody), projects them into
    // the rendering and runs computeLipsMask there; lipsMask is then 0 wherever the map is not
    // 255. Releases the rendering and its landmarks. Without a precompute it fails a check.
    void compute(const korvilan::Mesh& mesh, const cv::Mat& regionMap);
};
