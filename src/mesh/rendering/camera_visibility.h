// Per-face visibility from one camera, from what renderMesh produced for the same mesh,
// camera and pose (face-index image, mask, depth and rectangle).
#pragma once

#include "core/geometry/articulated_pose.h"
#include "core/geometry/pinhole_camera.h"
#include "core/mesh/mesh.h"

#include <opencv2/core.hpp>

#include <vector>

// Fills one flag per face (255 visible, 0 not; entries present before keep their values,
// appended ones start at 255) in `visibleFaces`; `secondVisibleFaces` is the same with
// `secondNormalThreshold`. A face is cleared when the rendered images show less than
// `minVisibleRatio` of its projected polygon (with `depthTolerance` > 0 pixels of a nearer
// face count by depth difference), when a corner projects within 4 pixels of the image edge
// or lies nearer than 0.1 (a NaN projection or depth clears it too), when a unit corner
// normal's local z is below the threshold, and with `filterBorderFaces` when its projection
// touches a depth edge (`depthEdgeThreshold`, dilated `borderDilation` times). `mask`
// (optional, CV_8UC1 of the camera's size) narrows the rendered mask. An empty rectangle
// gives all-0 flags. Without depth, every polygon pixel counts and border filtering logs an
// ERROR and is skipped. The mesh needs one normal per vertex; images of another size or type
// than the rectangle's fail checks.
void computeVisibility(const korvilan::Mesh& mesh, const PinholeCamera& camera, const Pose& pose,
                       const cv::Mat& faceIndices, const cv::Mat& renderedMask, const cv::Mat& renderedDepth,
                       cv::Rect renderedRect, std::vector<unsigned char>& visibleFaces,
                       std::vector<unsigned char>& secondVisibleFaces, float normalThreshold,
                       float secondNormalThreshold, float depthTolerance, float minVisibleRatio, bool filterBorderFaces,
                       float depthEdgeThreshold, int borderDilation, const cv::Mat& mask = cv::Mat());
