/*
 * Draws the mesh with one fixed camera and pose, finds face landmarks in that picture, then sends
 * each wanted texel through the same camera to see whether it lands on the lips. precompute leaves
 * the picture and landmarks in members and compute consumes them, so camera, pose and mesh must
 * not change between the two calls. Within compute, pixelIndex gives a texel its slot in both the
 * 3D points and their projections.
 */
#include "texturing/masks/lips_info_computer.h"

#include "core/geometry/default_cameras.h"
#include "face/detection/face_detector_cnn.h"
#include "face/landmarks/danv2_inference.h"
#include "foundation/check.h"
#include "mesh/rendering/mesh_renderer.h"
#include "texturing/masks/lips_mask.h"
#include "texturing/masks/texel_surface_points.h"
#include "texturing/transfer/texture_transfer.h"

#include <cmath>
#include <limits>

LipsInfoComputer::LipsInfoComputer()
    : camera(getDefaultBGRCamera(DEVICE_TYPE_IPAD5_3, imageSize2592x1936)),
      pose(cv::Mat((cv::Mat_<double>(3, 1) << CV_PI, 0.0, 0.0)), cv::Mat((cv::Mat_<double>(3, 1) << 0.0, 0.0, 1.0))) {}

void LipsInfoComputer::precompute(const korvilan::Mesh& mesh) {
    if (!enabled) {
        return;
    }
    cv::Rect renderedRect;
    cv::Mat rendering;
    renderMesh(mesh, camera, pose, renderedRect, nullptr, nullptr, nullptr, &rendering);
    // The rendering covers only renderedRect, so it is pasted into a black frame of full camera
    // size, where pixel positions agree with the projections made in compute.
    renderedImage = cv::Mat::zeros(camera.imageSize, CV_8UC3);
    if (!renderedRect.empty()) {
        rendering.copyTo(renderedImage(renderedRect));
    }

    korvilan::FaceDetectorCNN detector;
    cv::Rect detectedFace;
    const bool isFaceDetected = detector.detectConfidentFace(renderedImage, detectedFace, nullptr);
    CHECK(isFaceDetected);
    CHECK(detectedFace.area() > 0);

    korvilan::DANV2Inference landmarksNet;
    renderedLandmarks.clear();
    landmarksNet.infer(renderedImage, detectedFace, renderedLandmarks, false, true, true, true, nullptr);
}

void LipsInfoComputer::compute(const korvilan::Mesh& mesh, const cv::Mat& regionMap) {
    if (!enabled) {
        return;
    }
    CHECK(!renderedImage.empty() && renderedLandmarks.size() == 68) << "compute needs a precompute first";
    CHECK(!regionMap.empty() && regionMap.type() == CV_8UC1) << "the region map must be 8-bit single-channel, not empty";
    // A clone, because ComputePixels3dBody can write into its levels while the caller's map is
    // still compared with 255 at the end.
    cv::Mat levels = regionMap.clone();
    const cv::Size size = levels.size();
    std::vector<int> pixelIndex;
    const size_t count = numberTexels(levels, pixelIndex);

    std::vector<std::vector<size_t>> pixels2faces;
    computePixels2faces(mesh, size, pixels2faces, 0);
    const std::vector<unsigned char> visibility(mesh.faces.size(), 255);
    cv::Mat projectedMask = cv::Mat::zeros(size, CV_8UC1);
    // Slots start as NaN, so a texel without a usable face stays NaN through the projection and is
    // skipped by computeLipsMask.
    std::vector<cv::Point3_<float>> points(count, cv::Point3_<float>(std::numeric_limits<float>::quiet_NaN(), 0, 0));
    checkTexelSurfacePointInputs(mesh, visibility, pixels2faces, size, levels, projectedMask, points, pixelIndex);
    cv::parallel_for_(cv::Range(0, size.height),
                      ComputePixels3dBody(mesh, visibility, pixels2faces, size, levels, projectedMask, points, pixelIndex));
    releaseTexelFaceLists(pixels2faces);

    std::vector<cv::Point_<float>> projected;
    projectTexelPoints(camera, pose, points, projected);
    computeLipsMask(renderedImage, renderedLandmarks, size, projected, pixelIndex, lipsMask, lipsColor);
    // A texel at level 170, for example, helps to shape the smoothed weights but ends at 0 here.
    lipsMask.setTo(0, regionMap != 255);

    renderedImage.release();
    renderedLandmarks.clear();
}
