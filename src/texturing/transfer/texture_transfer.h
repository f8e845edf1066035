// Moving a texture from one mesh's texture layout into another's over the same surface: each
// destination vertex takes the texture position of its closest source point, each destination
// texel maps through its face into the source texture, and texels left without a colour are
// inpainted. Texture coordinates of both meshes are in pixels of their main textures.
#pragma once

#include "core/mesh/mesh.h"
#include "plenmor_2/export.h"

#include <opencv2/core.hpp>

#include <cstddef>
#include <string>
#include <vector>

// Repaints the destination's main texture (8-bit, 3 channels) and each additional texture
// whose name and type match one of the source's, in place. `inputMask` (CV_8UC1, the main
// texture's size) per texel: 0 cleared and inpainted from sampled texels at full size, 85 kept
// as it is, 170 and above sampled and, where nothing was sampled, inpainted at a longer side of
// 256, any other level sampled only. `outputMask` gets 255 where colours were sampled.
// `wrapRect` (null: none) is the source texture's horizontal span that closes around the head.
// Wrong mask type or size, an empty destination texture or a non-8-bit source texture fail a
// check before anything changes; a same-named pair of other type or size is skipped with
// "Mismatched additional textures!".
void transferTexture(const korvilan::Mesh& source, const cv::Mat& inputMask, korvilan::Mesh& destination,
                     cv::Mat& outputMask, const cv::Rect* wrapRect);

// The same over files: both meshes are loaded with their textures; the region mask is read
// unchanged when its file exists, else all 255. Writes the destination's main texture and, if
// `outputMaskPath` is not empty, the output mask. An output that cannot be written (no such
// folder, a file name OpenCV has no writer for) fails "cannot write <path>".
PLENMOR_EXPORT void transferTexture(const std::string& sourcePath, const std::string& maskPath,
                                    const std::string& destinationPath, const std::string& outputTexturePath,
                                    const std::string& outputMaskPath);

// The face that covers each texel of `size`, row-major (index y * width + x); SIZE_MAX where
// none does, and the later face where several do. Faces are rasterised with their corners
// rounded to the nearest texel; a face with a non-finite coordinate covers nothing.
void computePixels2faces(const korvilan::Mesh& mesh, const cv::Size& size, std::vector<size_t>& pixels2faces);
// Every covering face per texel, in face order; then up to `iterations` (>= 0) passes each give
// an uncovered texel the union of its covered 4-neighbours' lists (left, right, up, down).
// A negative size or `iterations` fails a check with `pixels2faces` left as it was.
// The lists are filled in parallel over pixels2facesFillBlock's blocks, one per OpenCV thread,
// so each block's small blocks come from one allocator arena.
void computePixels2faces(const korvilan::Mesh& mesh, const cv::Size& size,
                         std::vector<std::vector<size_t>>& pixels2faces, int iterations);
// The rows of fill block `block` of `blocks` (> 0) over `height` rows: whole stripes of eight
// rows, the blocks in row order, together all the rows. A caller that frees the lists block by
// block, one thread per block, frees into one arena per thread.
cv::Range pixels2facesFillBlock(int block, int blocks, int height);
