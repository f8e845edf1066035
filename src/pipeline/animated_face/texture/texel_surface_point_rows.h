// The texel numbering and the surface points of the texture synthesis over rows in parallel,
// with the per-texel face lists freed by the stripes that read them: at the pipeline's texture
// sizes the lists are millions of small blocks, too many to free on one thread beside the rows.
#pragma once

#include "core/mesh/mesh.h"

#include <opencv2/core.hpp>

#include <cstddef>
#include <functional>
#include <vector>

namespace korvilan {

// numberTexels over rows in parallel: the same indices (row-major, levels other than 0 and 85),
// the count returned. `levels` is CV_8UC1.
size_t numberTexelRows(const cv::Mat& levels, std::vector<int>& pixelIndex);

// ComputePixels3dBody (default constants) over the rows of `initialTextureMask`, each stripe
// checking its own face lists (inside the mesh) before it reads them, then freeing them; the
// mesh's faces are checked to be triangles inside its vertices, pixels2faces to hold one list
// per texel, visibility one flag per face, pixelIndex (numbered by numberTexelRows, so below
// texturePoints3d's size) one index per texel. `meanwhile` runs after the points are done, with
// more than one OpenCV thread beside a thread that frees the lists' array. pixels2faces ends
// empty, also when a check fails.
void computeTexelSurfacePointRows(const Mesh& mesh, const std::vector<unsigned char>& visibility,
                                  std::vector<std::vector<size_t>>& pixels2faces, cv::Mat& initialTextureMask,
                                  cv::Mat& projectedMask, std::vector<cv::Point3_<float>>& texturePoints3d,
                                  const std::vector<int>& pixelIndex, const std::function<void()>& meanwhile);

}  // namespace korvilan
