// Texels of the template carried onto the fitted face and projected into the photo, with the
// faces the photo camera sees.
#include "pipeline/animated_face/texture/texture_synthesis.h"

#include "core/geometry/articulated_pose.h"
#include "fitting/alignment/largest_face_patch.h"
#include "foundation/check.h"
#include "mesh/mesh_components.h"
#include "mesh/rendering/camera_visibility.h"
#include "mesh/rendering/mesh_renderer.h"
#include "pipeline/animated_face/texture/texel_surface_point_rows.h"
#include "pipeline/animated_face/texture/undistorted_point_projection.h"
#include "texturing/masks/texel_surface_points.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace korvilan {

namespace {

// Of the hidden faces only the region holding the face with the largest vertex y stays hidden:
// the others are seen through by the camera's rendering but belong to the face.
void keepOneHiddenRegion(const Mesh& mesh, std::vector<unsigned char>& visibility) {
    // Both lists grow together, so entry i of hiddenFaces is mesh face hidden[i]. pick and
    // faceComponents index this shorter list, not the mesh's faces.
    std::vector<size_t> hidden;
    std::vector<std::vector<size_t>> hiddenFaces;
    float minimum = std::numeric_limits<float>::max();
    size_t pick = 0;
    for (size_t f = 0; f < visibility.size(); ++f) {
        if (visibility[f] != 0) {
            continue;
        }
        // Starting from the running minimum lets one strict comparison tell whether this face
        // improves on it. With hidden faces whose largest y are 3, 7 and 5, value goes -3, -7, -7,
        // so pick ends at 1; on a tie the earlier face stays picked.
        float value = minimum;
        for (size_t corner : mesh.faces[f]) {
            value = std::min(value, -mesh.vertices[corner].y);
        }
        if (value < minimum) {
            pick = hidden.size();
        }
        minimum = value;
        hidden.push_back(f);
        hiddenFaces.push_back(mesh.faces[f]);
    }
    // pick is meaningful only when at least one face is hidden.
    if (hidden.empty()) {
        return;
    }
    // Every hidden face is shown first, then the picked face's region is hidden again through
    // hidden[i]. Faces that were already visible keep their flags.
    for (size_t f : hidden) {
        visibility[f] = 255;
    }
    std::vector<std::vector<std::vector<size_t>>> components;
    std::vector<size_t> faceComponents;
    findMeshConnectedComponents(mesh.vertices.size(), hiddenFaces, components, &faceComponents);
    for (size_t i = 0; i < hidden.size(); ++i) {
        if (faceComponents[i] == faceComponents[pick]) {
            visibility[hidden[i]] = 0;
        }
    }
}

// Works on its own copy of the vertices and faces, so the negated normals never reach
// faceRegionMesh. Besides filling visibility it narrows the caller's photoMask to the rendered
// face inside rect.
void computeFaceVisibility(const Mesh& faceRegionMesh, const PinholeCamera& camera, const PoseRT& headPose,
                           cv::Mat& photoMask, float visibilityThreshold, std::vector<unsigned char>& visibility) {
    LOG(INFO) << "Computing visibility...";
    Mesh shape;
    shape.vertices = faceRegionMesh.vertices;
    shape.faces = faceRegionMesh.faces;
    computeVerticesNormals(shape.vertices, shape.faces, shape.verticesNormals);
    for (cv::Point3_<float>& normal : shape.verticesNormals) {
        normal = -normal;
    }
    cv::Rect rect;
    cv::Mat renderedMask, faceIndices, depth;
    renderMesh(shape, camera, headPose, rect, &renderedMask, &faceIndices, &depth);
    cv::Mat photoMaskPart;
    if (!rect.empty()) {
        CHECK((rect & cv::Rect(0, 0, photoMask.cols, photoMask.rows)) == rect)
            << "the camera's image is larger than the photo";
        // photoMaskPart is a view into photoMask, not a copy: the AND below changes the caller's
        // mask, and pixels outside rect stay as they were. With an empty rect the part stays empty
        // and the mask is untouched.
        photoMaskPart = photoMask(rect);
        cv::bitwise_and(photoMaskPart, renderedMask, photoMaskPart);
    }
    std::vector<unsigned char> secondVisibility;
    visibility.clear();
    computeVisibility(shape, camera, Pose(headPose.inv()), faceIndices, photoMaskPart, depth, rect, visibility,
                      secondVisibility, visibilityThreshold, 1.0f, 0.0f, 0.2f, false, 0.05f, 4, cv::Mat());
    // Must come before markConnectedFaces, which then works on flags with a single hidden region
    // left.
    keepOneHiddenRegion(shape, visibility);
    markConnectedFaces(shape.faces, visibility, 255, 0);
    LOG(INFO) << "done.";
}

}  // namespace

// Leaves pixelIndex, projectedMask and projectedPixels in state for fillPhotoTexture, which reads
// all three. pixels2faces is used up and ends empty.
void projectTexturePixels(const Mesh& faceRegionMesh, cv::Mat& initialTextureMask,
                          std::vector<std::vector<size_t>>& pixels2faces, const PinholeCamera& camera,
                          const PoseRT& headPose, cv::Mat& photoMask, const TexturingParams& texturingParams,
                          TextureSynthesisState& state) {
    LOG(INFO) << "Projecting pixels...";
    CHECK(initialTextureMask.type() == CV_8UC1) << "the texture mask must be 8-bit single-channel";
    CHECK(photoMask.type() == CV_8UC1) << "the photo mask must be 8-bit single-channel";
    const cv::Size textureSize = initialTextureMask.size();
    // Texels of level 0 or 85 get index -1 and the rest count up row by row: levels 0, 170, 85,
    // 255 give -1, 0, -1, 1 and a count of 2. Points and projections are stored by these indices,
    // not by texel position.
    const size_t count = numberTexelRows(initialTextureMask, state.pixelIndex);

    std::vector<unsigned char> visibility;
    if (texturingParams.withVisibility) {
        computeFaceVisibility(faceRegionMesh, camera, headPose, photoMask, texturingParams.visibilityThreshold,
                              visibility);
    } else {
        // The surface point step needs one flag per face, so without the test all are marked
        // visible, and photoMask is not narrowed.
        visibility.assign(faceRegionMesh.faces.size(), 255);
    }

    // An x that is not a number marks a texel that has no surface point yet.
    std::vector<cv::Point3_<float>> texturePoints3d(count,
                                                    cv::Point3_<float>(std::numeric_limits<float>::quiet_NaN(), 0, 0));
    state.projectedMask = cv::Mat::zeros(textureSize, CV_8UC1);
    computeTexelSurfacePointRows(faceRegionMesh, visibility, pixels2faces, initialTextureMask, state.projectedMask,
                                 texturePoints3d, state.pixelIndex, [&] {
                                     // Runs once all points are computed. The second projection is
                                     // used only when the first returns false.
                                     if (!projectPointsUndistorted(camera, headPose, texturePoints3d, state.projectedPixels)) {
                                         projectTexelPoints(camera, headPose, texturePoints3d, state.projectedPixels);
                                     }
                                 });
    std::vector<unsigned char>().swap(visibility);
    std::vector<cv::Point3_<float>>().swap(texturePoints3d);
    LOG(INFO) << "done.";
}

}  // namespace korvilan
