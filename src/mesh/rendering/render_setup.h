// Internal to the renderers: the camera-frame vertices, their projections, the rendered
// rectangle and the pixel rays that every software renderer starts from.
#pragma once

#include "core/geometry/pinhole_camera.h"
#include "core/geometry/pose_rt.h"
#include "mesh/rendering/pixel_box.h"

#include <opencv2/core.hpp>

#include <vector>

namespace mesh_detail {

// `transformed` gets R v + t per vertex, `projected` its pixel position through the camera's
// intrinsics (identity pose); the projection runs in parallel chunks.
void projectMeshVertices(const std::vector<cv::Point3_<float>>& vertices, const PinholeCamera& camera,
                         const PoseRT& pose, std::vector<cv::Point3_<float>>& transformed,
                         std::vector<cv::Point_<float>>& projected);

// floor of the smallest and ceil of the largest projected coordinates, clamped to the image;
// zero width or height when nothing lies inside.
cv::Rect renderedRectangle(const std::vector<cv::Point_<float>>& projected, const cv::Size& imageSize);

// One ray (z = 1) per pixel centre of the rectangle, row-major. A camera with distortion or
// extrinsics raises cv::Exception here, on the calling thread.
void computePixelRays(const PinholeCamera& camera, const cv::Rect& rect, std::vector<cv::Point3_<float>>& rays);

// The plane (face2plane) of a triangle worth drawing; false when an edge is shorter than 1e-8
// (in double) or the plane is undefined.
bool drawablePlane(const std::vector<cv::Point3_<float>>& vertices, const std::vector<size_t>& face,
                   cv::Vec<float, 4>& plane);

// Faces sorted into bands of `bandRows` rows: band b lists, in increasing index, every face
// whose pixel box reaches one of its rows, at faces[start[b]] up to faces[start[b + 1]].
struct FaceBands {
    int bandRows = 1;
    std::vector<size_t> start;
    std::vector<size_t> faces;
    int count() const { return static_cast<int>(start.size()) - 1; }
};

// Bins the first `faceCount` boxes (empty ones are left out) over an image of `height` rows,
// in parallel chunks of faces; the result does not depend on the thread count.
FaceBands binFacesIntoBands(const std::vector<PixelBox>& boxes, size_t faceCount, int height, int bandRows);

}  // namespace mesh_detail
