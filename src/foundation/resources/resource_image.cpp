#include "foundation/resources/resource_image.h"

#include "foundation/check.h"

#include <opencv2/imgcodecs.hpp>

#include <climits>

namespace korvilan {

cv::Mat resourceToImage(Resource& resource, int flags) {
    const std::string bytes = resource.extractData();
    return bufferToImage(resource.name, bytes, flags);
}

}  // namespace korvilan

cv::Mat bufferToImage(const std::string& name, const std::string& buffer, int flags) {
    CHECK_LE(buffer.size(), static_cast<size_t>(INT_MAX)) << "image too large: " << name;
    const cv::Mat bytes(1, static_cast<int>(buffer.size()), CV_8UC1, const_cast<char*>(buffer.data()));
    cv::Mat image = cv::imdecode(bytes, flags);
    if (image.empty()) LOG(WARNING) << "Could not decode image: " << name;
    return image;
}
