#include "foundation/resources/resource_image.h"

#include "foundation/check.h"
#include "foundation/resources/encoded_image_size.h"

#include <opencv2/imgcodecs.hpp>

#include <atomic>
#include <climits>

namespace korvilan {
namespace {

std::atomic<int64_t>& pixelLimit() {
    static std::atomic<int64_t> limit{int64_t(1) << 26};
    return limit;
}

}  // namespace

cv::Mat resourceToImage(Resource& resource, int flags) {
    const std::string bytes = resource.extractData();
    return bufferToImage(resource.name, bytes, flags);
}

int64_t maxDecodedImagePixels() { return pixelLimit().load(); }

void setMaxDecodedImagePixels(int64_t pixels) {
    CHECK_GT(pixels, 0) << "the decoded image pixel limit must be positive";
    pixelLimit().store(pixels);
}

void checkEncodedImageSize(const std::string& name, const void* data, size_t size) {
    int64_t width = 0, height = 0;
    if (!encodedImageSize(data, size, width, height)) return;
    const int64_t limit = maxDecodedImagePixels();
    // Divided, as two sides of up to 2^32 - 1 would overflow their product.
    CHECK(height == 0 || width <= limit / height) << "image " << name << " claims " << width << " x " << height
                                                  << " pixels, beyond the limit of " << limit;
}

}  // namespace korvilan

cv::Mat bufferToImage(const std::string& name, const std::string& buffer, int flags) {
    CHECK_LE(buffer.size(), static_cast<size_t>(INT_MAX)) << "image too large: " << name;
    korvilan::checkEncodedImageSize(name, buffer.data(), buffer.size());
    const cv::Mat bytes(1, static_cast<int>(buffer.size()), CV_8UC1, const_cast<char*>(buffer.data()));
    cv::Mat image = cv::imdecode(bytes, flags);
    if (image.empty()) LOG(WARNING) << "Could not decode image: " << name;
    return image;
}
