// The packed layout of convolution weights and the way back to plain floats.
//
// A matrix of R rows (output channels, R a multiple of 8) and n columns is cut into column
// blocks of width b (the last one narrower) stored one after another; inside a block of width
// w the groups of 8 rows follow one another, w*8 elements each, and inside a group the 8
// values of one column are adjacent: element (row, c) sits at
// R*A + (row - row%8)*w + 8*(c - A) + row%8 with A = c - c%b and w = min(b, n - A).
#pragma once

#include <opencv2/core.hpp>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvilan {

// The smallest multiple of 8*kernelArea above 255 (256 for 1x1, 288 for 3x3, 400 for 5x5);
// kernelArea must be positive.
int64_t packedBlockWidth(int64_t kernelArea);

// True for the element sizes the layout handles: 1, 2 and 4 bytes.
bool packableElementSize(size_t elemSize);

// Places the 8 rows starting at row g (held row-major, 8*n elements, in `rows8`) into the
// packed matrix `dst` of R rows and n columns.
void packRowGroup(const void* rows8, void* dst, size_t elemSize, uint64_t R, uint64_t n, uint64_t g,
                  uint64_t b);

// Whole-matrix forms: row-major to packed and back. src and dst must not overlap.
void packRows(const void* src, void* dst, size_t elemSize, uint64_t R, uint64_t n, uint64_t b);
void unpackRows(const void* src, void* dst, size_t elemSize, uint64_t R, uint64_t n, uint64_t b);

// The weights as plain row-major floats of blob 0's shape: unpacked when columnBlock > 0,
// decoded with the last blob's range {lo, hi} (at least 3 blobs) as q*((hi - lo)*(1/L)) + lo
// for dataFormat 2 (L = 256) or 3 (L = 65536), and for a convolution multiplied per output
// channel by its scale blob (blob count - 1 - q with q = 1 when quantised, present with more
// than 2 + q blobs). A storage that does not fit its blobs raises cv::Exception -215.
cv::Mat plainWeights(const std::vector<cv::Mat>& blobs, int dataFormat, int64_t columnBlock,
                     bool isConvolution);

// Index of a convolution's scale blob, or -1 without one.
int scaleBlobIndex(size_t blobCount, int dataFormat);

}  // namespace korvilan
