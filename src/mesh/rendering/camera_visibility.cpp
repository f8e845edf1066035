/*
 * Decides which mesh faces a camera sees by clearing flags in stages: coverage in the rendered
 * images, distance to the image edge and near limit, corner normals, then optionally depth edges.
 * Vertices are transformed and projected once, and all stages share those results. No stage sets a
 * cleared flag again. The second flag list is copied after the first two stages, so it shares
 * their outcome but has its own normal threshold and is not touched by the depth-edge stage.
 */
#include "mesh/rendering/camera_visibility.h"

#include "core/image/depth_masks.h"
#include "core/mesh/mesh_geometry.h"
#include "foundation/check.h"
#include "foundation/check_expanded.h"
#include "mesh/pair_face_table.h"
#include "mesh/rendering/pixel_box.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace {

constexpr unsigned char kVisible = 255;
constexpr unsigned char kHidden = 0;
// Corners this close to the image edge (pixels) or nearer than this (scene units) clear a face.
constexpr float kImageMargin = 4.0f;
constexpr float kMinDepth = 0.1f;
// Normals whose length is further from 1 take no part in the normal test.
constexpr double kUnitNormalTolerance = 0.001;

// Far enough inside the image and in front of the near limit. Written so that a NaN
// projection or depth is not inside: such a corner would keep its face visible.
bool cornerInside(const cv::Point2f& p, float z, const cv::Size& image) {
    // The bounds are strict: in an image 640 wide, x must lie above 4 and below 636. A depth equal
    // to the limit passes.
    return p.x > kImageMargin && p.y > kImageMargin && p.x + kImageMargin < static_cast<float>(image.width) &&
           p.y + kImageMargin < static_cast<float>(image.height) && z >= kMinDepth;
}

void checkRenderedImage(const cv::Mat& image, int type, const cv::Rect& rect, const char* name) {
    CHECK(image.type() == type && image.size() == rect.size())
        << name << " must be of type " << type << " and size " << rect.size() << ", is " << image.type() << " "
        << image.size();
}

// The share of the face's integer polygon, among pixels with a valid depth, that the
// rendering shows as this face (or, with a depth tolerance, as a surface not in front of it).
// False when its depth plane cannot be solved or its box is empty: the face then stays.
// A face with a corner outside the image is cleared by the margin test whatever its ratio, and
// its polygon may not be drawable in integers: it is not counted either.
bool coverageRatio(size_t faceIndex, const std::vector<size_t>& face, const std::vector<cv::Point2f>& projections,
                   const std::vector<cv::Point3f>& localPoints, const cv::Rect& rect, const cv::Size& image,
                   const cv::Mat& faceIndices, const cv::Mat& workingMask, const cv::Mat& depth, float depthTolerance,
                   float& ratio) {
    cv::Matx33f system;
    cv::Vec3f depths;
    cv::Point2f corners[3];
    cv::Point polygon[3];
    for (int k = 0; k < 3; ++k) {
        // Corners are shifted to the rectangle's origin, because the rendered images start there
        // and the plane is later evaluated at their columns and rows.
        corners[k] = cv::Point2f(projections[face[k]].x - static_cast<float>(rect.x),
                                 projections[face[k]].y - static_cast<float>(rect.y));
        // Each corner gives one equation a*x + b*y + c = depth; the solution describes the face's
        // depth as linear across the image.
        system(k, 0) = corners[k].x;
        system(k, 1) = corners[k].y;
        system(k, 2) = 1.0f;
        depths[k] = localPoints[face[k]].z;
        polygon[k] = cv::Point(cvRound(corners[k].x), cvRound(corners[k].y));
    }
    cv::Vec3f plane;
    // Corners on one line, as in a face seen edge-on, make the system singular. The coverage test
    // then gives no verdict.
    if (!cv::solve(system, depths, plane, cv::DECOMP_LU)) {
        LOG(WARNING) << "Wrong system: " << cv::Mat(system) << " " << cv::Mat(depths);
        return false;
    }
    for (size_t v : face) {
        if (!cornerInside(projections[v], localPoints[v].z, image)) return false;
    }
    const mesh_detail::PixelBox box = mesh_detail::triangleBox(corners[0], corners[1], corners[2], rect.size());
    if (box.empty()) return false;

    // The polygon is drawn in a small mask covering just its box, so its points move to the box's
    // origin first. The fill includes the outline, so pixels on a shared side count for both
    // neighbouring faces although the rendering shows one of them.
    cv::Mat inside(box.y1 - box.y0, box.x1 - box.x0, CV_8UC1, cv::Scalar(0));
    for (cv::Point& p : polygon) p -= cv::Point(box.x0, box.y0);
    cv::fillConvexPoly(inside, polygon, 3, cv::Scalar(255), cv::LINE_8, 0);

    float total = 0.0f, score = 0.0f;
    for (int row = 0; row < inside.rows; ++row) {
        const int y = box.y0 + row;
        const unsigned char* in = inside.ptr<unsigned char>(row);
        for (int column = 0; column < inside.cols; ++column) {
            if (in[column] == 0) continue;
            const int x = box.x0 + column;
            const float rendered = depth.empty() ? 0.0f : depth.at<float>(y, x);
            if (std::isnan(rendered)) continue;
            // Counted before the mask is tested, so masked pixels lower the ratio: with 20 polygon
            // pixels, 5 of them masked and 15 showing this face, it is 0.75.
            total += 1.0f;
            if (workingMask.at<unsigned char>(y, x) == 0) continue;
            if (faceIndices.at<int>(y, x) == static_cast<int>(faceIndex)) {
                score += 1.0f;
            } else if (depthTolerance > 0.0f && !depth.empty()) {
                // Example with a tolerance of 0.1: a face at 2.05 behind a surface at 2.0 scores
                // 0.5, and one at 2.1 or deeper scores 0. A rendered surface behind the face gives
                // the full 1.
                const float planeDepth = plane[0] * static_cast<float>(x) + plane[1] * static_cast<float>(y) + plane[2];
                score += std::min(1.0f, std::max(0.0f, 1.0f - (planeDepth - rendered) / depthTolerance));
            }
        }
    }
    // With no valid pixel there is nothing to judge by, so the face counts as fully shown.
    ratio = total == 0.0f ? 1.0f : score / total;
    return true;
}

}  // namespace

void computeVisibility(const korvilan::Mesh& mesh, const PinholeCamera& camera, const Pose& pose,
                       const cv::Mat& faceIndices, const cv::Mat& renderedMask, const cv::Mat& renderedDepth,
                       cv::Rect renderedRect, std::vector<unsigned char>& visibleFaces,
                       std::vector<unsigned char>& secondVisibleFaces, float normalThreshold,
                       float secondNormalThreshold, float depthTolerance, float minVisibleRatio, bool filterBorderFaces,
                       float depthEdgeThreshold, int borderDilation, const cv::Mat& mask) {
    const size_t faceCount = mesh.faces.size();
    // Nothing was rendered, so this returns before the image checks, which empty images could
    // fail.
    if (renderedRect.width <= 0 || renderedRect.height <= 0) {
        visibleFaces.resize(faceCount, kHidden);
        secondVisibleFaces.resize(faceCount, kHidden);
        return;
    }
    // The per-pixel and per-vertex reads below stay inside these.
    checkRenderedImage(faceIndices, CV_32SC1, renderedRect, "faceIndices");
    checkRenderedImage(renderedMask, CV_8UC1, renderedRect, "renderedMask");
    if (!renderedDepth.empty()) checkRenderedImage(renderedDepth, CV_32FC1, renderedRect, "renderedDepth");
    CHECK_EQ(mesh.verticesNormals.size(), mesh.vertices.size());
    mesh_detail::checkFaceIndices(mesh.faces, mesh.vertices.size());

    // Cloned because the mask is combined in place below and the caller's image must stay
    // unchanged.
    cv::Mat workingMask = renderedMask.clone();
    if (!mask.empty()) {
        CHECK_EQ(mask.size(), camera.imageSize);
        CHECK_EXPANDED(mask.type() == CV_8UC1);
        // The optional mask covers the whole camera image, so the rendered rectangle is cut out of
        // it and must lie inside that image.
        cv::bitwise_and(workingMask, mask(renderedRect), workingMask);
    }

    std::vector<cv::Point3f> localPoints, localNormals;
    pose.transformPointsWithNormalsFromGlobalToLocalCoordinateSystem(mesh.vertices, mesh.verticesNormals, localPoints,
                                                                     localNormals);
    std::vector<cv::Point2f> projections;
    // The points are already in the camera's local system, hence the default pose.
    camera.projectPoints(localPoints, PoseRT(), projections);

    // Only appended entries start visible. A face the caller passes in as 0 stays 0 through all
    // stages.
    visibleFaces.resize(faceCount, kVisible);
    for (size_t faceIndex = 0; faceIndex < faceCount; ++faceIndex) {
        const std::vector<size_t>& face = mesh.faces[faceIndex];
        // Must come before coverageRatio, which reads three corners and fills arrays of three.
        CHECK_EQ(mesh.faces[faceIndex].size(), 3);
        float ratio = 1.0f;
        // The ratio is read only when it could be computed; a ratio equal to the minimum keeps the
        // face.
        if (coverageRatio(faceIndex, face, projections, localPoints, renderedRect, camera.imageSize, faceIndices,
                          workingMask, renderedDepth, depthTolerance, ratio) &&
            ratio < minVisibleRatio) {
            visibleFaces[faceIndex] = kHidden;
        }
    }

    // A pass of its own, because coverageRatio gives no verdict on faces reaching outside and
    // would leave them visible. One such corner clears the face.
    for (size_t faceIndex = 0; faceIndex < faceCount; ++faceIndex) {
        for (size_t v : mesh.faces[faceIndex]) {
            if (!cornerInside(projections[v], localPoints[v].z, camera.imageSize)) visibleFaces[faceIndex] = kHidden;
        }
    }

    // Copied here so that both lists start the normal test from the same state.
    secondVisibleFaces = visibleFaces;
    for (size_t faceIndex = 0; faceIndex < faceCount; ++faceIndex) {
        for (size_t v : mesh.faces[faceIndex]) {
            // The length is taken from the mesh normal, so a zero normal, for instance, does not
            // hide its faces. A length of 1.0005 is tested, 1.002 is skipped.
            if (std::fabs(cv::norm(mesh.verticesNormals[v]) - 1.0) > kUnitNormalTolerance) continue;
            const float nz = localNormals[v].z;
            // One corner below the threshold is enough to clear the face.
            if (nz < normalThreshold) visibleFaces[faceIndex] = kHidden;
            if (nz < secondNormalThreshold) secondVisibleFaces[faceIndex] = kHidden;
        }
    }

    if (!filterBorderFaces) return;
    // The results of the earlier stages stand when this stage is skipped.
    if (renderedDepth.empty()) {
        LOG(ERROR) << "cannot filter border faces without rendered depth";
        return;
    }
    cv::Mat edges;
    findDepthEdges(renderedDepth, depthEdgeThreshold, edges);
    const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3));
    // Each pass widens the edges by one pixel in every direction, so 3 passes turn a single pixel
    // into a 7 by 7 square; 0 leaves them as found.
    for (int i = 0; i < borderDilation; ++i) {
        cv::dilate(edges, edges, kernel, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::morphologyDefaultBorderValue());
    }
    cv::Mat faceMask;
    cv::Point offset;
    std::vector<cv::Point> inside;
    for (size_t faceIndex = 0; faceIndex < faceCount; ++faceIndex) {
        // Faces still visible here have all corners inside the image, so their projection masks
        // stay within its bounds.
        if (visibleFaces[faceIndex] == kHidden) continue;
        korvilan::computeFaceProjectionMask(mesh.faces[faceIndex], projections, faceMask, offset, nullptr);
        cv::findNonZero(faceMask, inside);
        for (const cv::Point& p : inside) {
            // Mask pixel to image by the offset, then to the rectangle: column 3 with offset 100
            // and rectangle start 90 is column 13 of the edge image.
            const int x = p.x + offset.x - renderedRect.x;
            const int y = p.y + offset.y - renderedRect.y;
            // A projection may reach past the rendered rectangle; those pixels have no depth edge
            // to read and are skipped.
            if (x >= 0 && x < renderedRect.width && y >= 0 && y < renderedRect.height &&
                edges.at<unsigned char>(y, x) != 0) {
                visibleFaces[faceIndex] = kHidden;
                break;
            }
        }
    }
}
