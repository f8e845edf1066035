// Power-of-two texture sizes, and fitting a mesh's texture to one with its coordinates.
#pragma once

#include "core/mesh/mesh.h"

#include <opencv2/core.hpp>

// The smallest power of two that is at least `size`; sizes below 3 (0 and negative ones too)
// come back unchanged. Above 2^30 the power would not fit an int: a failed check.
int roundTextureSize(int size);

// (roundTextureSize(min(a.width, b.width)), roundTextureSize(min(a.height, b.height))); a
// dimension can come out larger than both inputs.
cv::Size_<int> getTextureSize(const cv::Size_<int>& a, const cv::Size_<int>& b);

// Fits the mesh's texture to W x H, the power-of-two sizes of min(texture size, `size`) per
// dimension. A larger texture shrinks bilinearly by s = min(H / rows, W / cols) with its pixel
// texture coordinates scaled by s; a smaller one is never enlarged. With `pad` the result is
// filled with zeros up to W x H on the right and at the bottom, so coordinates stay valid.
// An empty texture is left alone. A size of 0 or below on a texture gives no scale, and
// OpenCV's resize raises its own cv::Exception before the mesh changes.
void resizeTexture(korvilan::Mesh& mesh, const cv::Size_<int>& size, bool pad);
