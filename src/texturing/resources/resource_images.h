// Images of the texturing resources (watermarks, additional textures), read from the
// process-wide resource store.
#pragma once

#include <opencv2/core.hpp>

#include <string>

// The resource `name` decoded with its channels unchanged. A missing resource fails the store's
// read check; bytes that decode to no image fail "cannot decode the image resource <name>".
cv::Mat readResourceImage(const std::string& name);
