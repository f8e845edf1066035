// The 68 face landmarks found on a textured mesh: the mesh is rendered through a camera, the
// face networks search the render, and each 2-D landmark is lifted back through the depth.
#pragma once

#include "core/geometry/pinhole_camera.h"
#include "core/geometry/pose_rt.h"
#include "core/mesh/mesh.h"
#include "face/detection/face_detector_cnn.h"
#include "face/landmarks/danv2_inference.h"

#include "plenmor_2/export.h"

#include <opencv2/core.hpp>

#include <functional>
#include <vector>

// The face search run on the render (8-bit, three channels). `detectFace` writes the most
// confident face square of the image and returns true, or returns false when it finds none.
// `findLandmarks` writes the landmarks of a face square (which may leave the image) in image
// coordinates, in the 68-point layout.
struct FaceLandmarkSearch {
    std::function<bool(const cv::Mat& image, cv::Rect& face)> detectFace;
    std::function<void(const cv::Mat& image, const cv::Rect& face, std::vector<cv::Point2f>& landmarks)> findLandmarks;
};

// Renders `mesh` through `camera` (no distortion, no extrinsics) after `pose`, searches the
// render (the centred square of side min(rows, cols) when no face is found) and lifts each
// landmark: its pixel, rounded to the nearest (ties to even), is cast as a ray through the
// pixel's integer position and cut at the rendered depth there; off the rendered surface the
// landmark is (NaN, NaN, NaN). The points are moved back by pose.inv() into `landmarks`, one
// per landmark found; with `snapToMesh` each available one is replaced by its closest point of
// the mesh (kd-tree finder). A mesh that renders empty (outside the image) fails the check
// "!image.empty()", an empty face square the check "detectedFace.area() > 0".
void getMeshLandmarks(const korvilan::Mesh& mesh, const PoseRT& pose, const PinholeCamera& camera,
                      const FaceLandmarkSearch& search, std::vector<cv::Point3_<float>>& landmarks, bool snapToMesh);

// The same search with the face networks: the most confident face of `detector` (default
// parameters, so a square) and the two stages of `landmarksNet`, padded and averaged. Both
// networks are used in place, by the calling thread only.
PLENMOR_EXPORT void getMeshLandmarks(const korvilan::Mesh& mesh, const PoseRT& pose, const PinholeCamera& camera,
                                     korvilan::FaceDetectorCNN& detector, korvilan::DANV2Inference& landmarksNet,
                                     std::vector<cv::Point3_<float>>& landmarks, bool snapToMesh);
