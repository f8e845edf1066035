// Moving finished textures (the face texture and its companions) from the avatar mesh's
// texture layout to that of the transfer template, a second template with the same vertices
// and another layout. Each destination texel maps through its template faces into the source
// textures; in the lower neck the destination's existing colour stays; small holes next to
// the transferred area are inpainted.
#pragma once

#include "core/mesh/mesh.h"

#include <opencv2/core.hpp>

#include <cstddef>
#include <string>
#include <vector>

namespace korvilan {

// Transfers inputTextures[k] (8-bit, 1 to 4 channels, in the pixels of sourceMesh's texture
// coordinates) into outputTextures[k], which arrive filled (the fill stays where nothing is
// transferred or inpainted) and change in place (pixels, not headers). The template is the
// resource templatesFolder/"template_transfer_texture.ply" (uv in 0..1). Fails a check: list
// lengths differ, an output of another size than output 0 or another type than its input, a
// template vertex count other than the source's, a template face that is not a triangle of
// its vertices, a source face or uv list that does not match. Empty lists: nothing is read.
void transferTextureForTavrel(const Mesh& sourceMesh, const std::vector<cv::Mat>& inputTextures,
                              std::vector<cv::Mat>& outputTextures, const std::string& templatesFolder);

// The same with the template given: vertices, triangle faces and uv per face corner in 0..1.
void transferTextureForTavrel(const Mesh& sourceMesh, const std::vector<cv::Mat>& inputTextures,
                              std::vector<cv::Mat>& outputTextures, const Mesh& transferTemplate);

// The row loop body over destination rows [rows.start, rows.end): for each texel with faces
// in pixels2faces (row-major, the outputs' size), the template uv (pixels) of each face gives
// barycentric (s, t); the template heights (rotated y per vertex) give the neck weight, the
// source uv per vertex the read position. Writes only those rows of the outputs and of
// `coverage` (255 where a face counted). Face indices must be valid (checked by the caller).
void transferTexturesParallelBody(const cv::Range& rows, const std::vector<cv::Mat>& inputTextures,
                                  const std::vector<std::vector<size_t>>& pixels2faces,
                                  const std::vector<std::vector<size_t>>& templateFaces,
                                  const std::vector<std::vector<cv::Point_<double>>>& templateUv,
                                  const std::vector<float>& templateHeights,
                                  const std::vector<cv::Point_<double>>& sourceUv,
                                  std::vector<cv::Mat>& outputTextures, cv::Mat& coverage);

}  // namespace korvilan
