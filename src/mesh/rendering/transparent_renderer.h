// Software rendering of a mesh whose texture carries an alpha channel: every surface that
// covers a pixel is composited front to back, so surfaces show through one another.
//
// Same camera model, rendered rectangle and ray-face intersection as renderMesh
// (mesh_renderer.h); faces are drawn from both sides. The per-pixel face lists are bounded by
// a memory budget, a process-wide setting.
#pragma once

#include "core/geometry/pinhole_camera.h"
#include "core/geometry/pose_rt.h"
#include "core/mesh/mesh.h"

#include "plenmor_2/export.h"

#include <opencv2/core.hpp>

#include <cstddef>

// How the composited colours are shaded by the angle between surface and viewing ray.
enum ShadingParam : int {
    SHADING_NONE = 0,            // texture colours as they are
    SHADING_FACE_NORMAL = 1,     // by the face's unit normal
    SHADING_VERTEX_NORMALS = 2,  // by the vertex normals interpolated over the face
};

// Renders `mesh` (triangles; one texture-coordinate list of at least three corners, in texture
// pixels, per face) through `camera` (no distortion, no extrinsics: cv::Exception otherwise)
// after moving it by `pose`. With a CV_8UC4 texture: `mask` CV_8UC1 is 255 wherever the pixel
// box of a drawable face reaches, `texture` CV_8UC4 holds the colour of every face hit at the
// pixel centre, composited front to back with the texture's alpha and premultiplied, and
// 255 (1 - transmittance) as alpha (0 where nothing is hit); a face without a texture position
// at a pixel (NaN coordinates there) is clear there. With any other texture type it
// logs a WARNING and returns renderMesh's mask and CV_8UC3 colour. An empty rectangle logs
// "Empty rendered rect!" at ERROR and leaves the outputs untouched. Wrong faces or texture
// coordinates, and face lists beyond the memory budget, fail checks.
PLENMOR_EXPORT void renderMeshWithTransparency(const korvilan::Mesh& mesh, const PinholeCamera& camera,
                                               const PoseRT& pose, cv::Rect& renderedRect, cv::Mat& mask,
                                               cv::Mat& texture, ShadingParam shading);

// The CV_8UC4 case, with per-pixel face indices of type T (unsigned short for fewer than
// 65536 faces, unsigned int otherwise; larger counts fail a check). The result is the same
// for both types and for every thread count.
template <typename T>
void renderMeshWithTransparencyImpl(const korvilan::Mesh& mesh, const PinholeCamera& camera, const PoseRT& pose,
                                    cv::Rect& renderedRect, cv::Mat& mask, cv::Mat& texture, ShadingParam shading);

// The largest total size in bytes that the per-pixel face lists of one call may take (the
// "Used RAM: " of its log): a call that needs more fails before allocating them. Default 1 GiB.
PLENMOR_EXPORT size_t getTransparentRenderingMemoryBudget();
PLENMOR_EXPORT void setTransparentRenderingMemoryBudget(size_t bytes);
