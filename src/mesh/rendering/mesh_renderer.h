// Software z-buffer rendering of a triangle mesh through a pinhole camera.
//
// Images cover only the rendered rectangle: the bounding box of every projected vertex
// (referenced or not), clipped to the camera image. Pixel (row r, column c) is camera pixel
// (rect.x + c, rect.y + r), sampled at its centre. A pixel shows the covering face of least
// camera-frame depth, the lower face index on a tie; faces are drawn from both sides.
#pragma once

#include "core/geometry/pinhole_camera.h"
#include "core/geometry/pose_rt.h"
#include "core/mesh/mesh.h"

#include <opencv2/core.hpp>

#include <vector>

// Renders `mesh` (triangles; vertices mapped into the camera frame by `pose`) through
// `camera` (no distortion, no extrinsics: cv::Exception otherwise). Optional outputs (null:
// not wanted), all of the rectangle's size: `mask` CV_8UC1 255/0, `faceIndices` CV_32SC1 (-1:
// none), `depth` CV_32FC1 camera-frame z >= 0 (NaN: none), `texture` CV_8UC3 colour sampled
// bicubically from the mesh's texture (black: none). An empty rectangle logs a WARNING
// "Empty rendered rect!" and leaves the outputs untouched. A face that is not a triangle (or
// names a vertex past the list) fails a check after the faces before it are drawn.
void renderMesh(const korvilan::Mesh& mesh, const PinholeCamera& camera, const PoseRT& pose, cv::Rect& renderedRect,
                cv::Mat* mask = nullptr, cv::Mat* faceIndices = nullptr, cv::Mat* depth = nullptr,
                cv::Mat* texture = nullptr);

// The colour pass of renderMesh, over rows of the rendered rectangle: every covered pixel
// gets the texture colour at the texture position of its surface point (camera frame, one per
// pixel, row-major) on its visible face. Holds references only. The constructor checks one
// transformed vertex per vertex, one coordinate list per face and an 8-bit 3-channel texture.
class ComputeTextureBody : public cv::ParallelLoopBody {
public:
    ComputeTextureBody(const korvilan::Mesh& mesh, const std::vector<cv::Point3_<float>>& transformedVertices,
                       const cv::Rect& rect, const cv::Mat& mask, const cv::Mat& faceIndices,
                       const std::vector<cv::Point3_<float>>& points, cv::Mat& texture);
    void operator()(const cv::Range& rows) const override;

private:
    const korvilan::Mesh& mesh_;
    const std::vector<cv::Point3_<float>>& transformedVertices_;
    const cv::Rect& rect_;
    const cv::Mat& mask_;
    const cv::Mat& faceIndices_;
    const std::vector<cv::Point3_<float>>& points_;
    cv::Mat& texture_;
};
