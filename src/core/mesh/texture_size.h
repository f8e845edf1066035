// Power-of-two texture sizes, and fitting a mesh's texture to one with its coordinates.
#pragma once

#include "core/mesh/mesh.h"

#include <opencv2/core.hpp>

// The smallest power of two that is at least `size`, for 1 <= size <= 2^30 (1 and 2 are
// powers already). Other sizes fail a check: they have no power-of-two size that fits an int.
int roundTextureSize(int size);

// (roundTextureSize(min(a.width, b.width)), roundTextureSize(min(a.height, b.height))); a
// dimension can come out larger than both inputs.
cv::Size_<int> getTextureSize(const cv::Size_<int>& a, const cv::Size_<int>& b);

// Fits the mesh's texture to W x H, the power-of-two sizes of min(texture size, `size`) per
// dimension. A larger texture shrinks bilinearly by s = min(H / rows, W / cols) with its pixel
// texture coordinates scaled by s; a smaller one is never enlarged. With `pad` the result is
// filled with zeros up to W x H on the right and at the bottom, so coordinates stay valid.
// An empty texture or a size below 1 x 1 fails a check and leaves the mesh unchanged.
void resizeTexture(korvilan::Mesh& mesh, const cv::Size_<int>& size, bool pad);
