// Images decoded from resources and from byte buffers.
#pragma once

#include "foundation/resources/resource.h"

#include <opencv2/core.hpp>

#include <string>

namespace korvilan {

// Decodes the resource's bytes (taken with extractData(), so an in-memory resource is drained)
// with OpenCV read flags (-1 unchanged, 1 three-channel colour, ...). A resource that is not
// good fails its check.
cv::Mat resourceToImage(Resource& resource, int flags);

}  // namespace korvilan

// Decodes an image file held in `buffer` without copying it. An empty buffer raises
// cv::Exception (-215); bytes that are no decodable image give an empty matrix, logged at
// WARNING with `name`. Buffers of 2 GiB or more fail a check.
cv::Mat bufferToImage(const std::string& name, const std::string& buffer, int flags);
