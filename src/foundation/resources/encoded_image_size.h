// The size an encoded image claims in its header, read before anything is decoded, so that a
// few bytes claiming a huge image are refused before its pixels are allocated.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvilan {

// The width and height of a PNG (its IHDR chunk) or a baseline, extended, progressive or
// lossless JPEG (its first frame header, past any APP segments); false for other formats and
// for headers cut short.
bool encodedImageSize(const void* data, size_t size, int64_t& width, int64_t& height);

}  // namespace korvilan
