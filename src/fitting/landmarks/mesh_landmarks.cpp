/*
 * Finds face landmarks on a mesh by searching a picture of it and lifting the 2-D hits back into
 * the mesh's own space. The main overload renders colour and depth, asks the two search callbacks
 * for a face square and its landmarks, turns each landmark pixel into a camera-space point by its
 * depth, and undoes the pose. Snapping comes last because it compares the points with the unposed
 * mesh vertices. The other overload only wraps the two networks as callbacks and calls the main
 * one.
 */
#include "fitting/landmarks/mesh_landmarks.h"

#include "core/geometry/pose_conversions.h"
#include "fitting/closest_point/closest_point_finder.h"
#include "foundation/check.h"
#include "mesh/rendering/mesh_renderer.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {
using P3 = cv::Point3_<float>;
}  // namespace

void getMeshLandmarks(const korvilan::Mesh& mesh, const PoseRT& pose, const PinholeCamera& camera,
                      const FaceLandmarkSearch& search, std::vector<cv::Point3_<float>>& landmarks, bool snapToMesh) {
    // Tested before rendering, since calling an empty std::function would throw.
    CHECK(search.detectFace && search.findLandmarks) << "The face search needs a detector and a landmark network.";
    // Offset and size of the rendered crop within the camera image: landmark pixels are relative
    // to the crop, while rays need full image coordinates.
    cv::Rect rect;
    cv::Mat depth, image;
    renderMesh(mesh, camera, pose, rect, nullptr, nullptr, &depth, &image);
    CHECK(!image.empty());

    cv::Rect detectedFace;
    if (!search.detectFace(image, detectedFace)) {
        // A render of 480 rows and 640 columns gives side 480 and the square at x = 80, y = 0.
        const int side = std::min(image.rows, image.cols);
        detectedFace = cv::Rect((image.cols - side) / 2, (image.rows - side) / 2, side, side);
    }
    CHECK(detectedFace.area() > 0);
    std::vector<cv::Point2f> landmarks2d;
    search.findLandmarks(image, detectedFace, landmarks2d);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<P3> points;
    points.reserve(landmarks2d.size());
    for (const cv::Point2f& landmark : landmarks2d) {
        // Rounded to nearest, ties to even (the default rounding mode); NaN stays off the image.
        const float u = std::nearbyint(landmark.x), v = std::nearbyint(landmark.y);
        float d = nan;
        // Comparisons with NaN are false, so this also keeps a NaN landmark from reaching the
        // integer conversion below.
        if (u >= 0.0f && u < float(rect.width) && v >= 0.0f && v < float(rect.height)) {
            d = depth.at<float>(int(v), int(u));
        }
        if (std::isnan(d)) {
            points.emplace_back(nan, nan, nan);
            continue;
        }
        // The crop offset is added back: with rect.x = 100, a landmark at 20.3 rounds to column 20
        // and its ray passes through camera column 120. The rounded position is used so that ray
        // and depth belong to the same pixel.
        const cv::Point3f ray = camera.reprojectPoints(cv::Point2f(float(rect.x) + u, float(rect.y) + v));
        // The depth is taken as z, and x and y of the ray are scaled by it, which fits a ray given
        // at z = 1.
        points.emplace_back(d * ray.x, d * ray.y, d);
    }
    project3dPoints(points, pose.inv(), landmarks);

    if (!snapToMesh) return;
    ClosestPointFinderParams params;
    params.mode = 1;
    params.maxDistance = std::numeric_limits<float>::max();
    params.voxelBudget = 100000;
    params.verbose = true;
    const ClosestPointFinder finder(mesh.vertices, mesh.faces, params);
    for (P3& landmark : landmarks) {
        const P3 snapped = finder.getClosestPoint(landmark, nullptr);
        // A NaN answer leaves the landmark as it was, so snapping never removes a point.
        if (!std::isnan(snapped.x) && !std::isnan(snapped.y) && !std::isnan(snapped.z)) landmark = snapped;
    }
}

void getMeshLandmarks(const korvilan::Mesh& mesh, const PoseRT& pose, const PinholeCamera& camera,
                      korvilan::FaceDetectorCNN& detector, korvilan::DANV2Inference& landmarksNet,
                      std::vector<cv::Point3_<float>>& landmarks, bool snapToMesh) {
    // The callbacks hold references to the networks, which is enough because `search` lives no
    // longer than this call.
    FaceLandmarkSearch search;
    search.detectFace = [&detector](const cv::Mat& image, cv::Rect& face) {
        return detector.detectConfidentFace(image, face, nullptr, korvilan::FaceDetectorCNNParams());
    };
    // Both stages (not the first alone), padded where the square leaves the render, averaged
    // over the shifted squares, pyramidal resizing; no deviation wanted.
    search.findLandmarks = [&landmarksNet](const cv::Mat& image, const cv::Rect& face,
                                           std::vector<cv::Point2f>& landmarks2d) {
        landmarksNet.infer(image, face, landmarks2d, false, true, true, true, nullptr);
    };
    getMeshLandmarks(mesh, pose, camera, search, landmarks, snapToMesh);
}
