// Images decoded from resources and from byte buffers.
#pragma once

#include "foundation/resources/resource.h"

#include <opencv2/core.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

namespace korvilan {

// Decodes the resource's bytes (taken with extractData(), so an in-memory resource is drained)
// with OpenCV read flags (-1 unchanged, 1 three-channel colour, ...). A resource that is not
// good fails its check.
cv::Mat resourceToImage(Resource& resource, int flags);

// The most pixels a PNG or JPEG decoded by the library may claim, checked from its header
// before decoding; other formats keep OpenCV's own limit of 2^30. Default 1 << 26, an 8192 x
// 8192 texture.
int64_t maxDecodedImagePixels();
void setMaxDecodedImagePixels(int64_t pixels);

// Fails a check ("image <name> claims W x H pixels, beyond the limit of N") when the PNG or
// JPEG in `data` claims more than maxDecodedImagePixels().
void checkEncodedImageSize(const std::string& name, const void* data, size_t size);

}  // namespace korvilan

// Decodes an image file held in `buffer` without copying it. An empty buffer raises
// cv::Exception (-215); bytes that are no decodable image give an empty matrix, logged at
// WARNING with `name`. Buffers of 2 GiB or more, and images beyond maxDecodedImagePixels(),
// fail a check.
cv::Mat bufferToImage(const std::string& name, const std::string& buffer, int flags);
