#include "texturing/resources/resource_images.h"

#include "foundation/check.h"
#include "foundation/resources/resource_image.h"
#include "foundation/resources/resource_manager.h"

#include <opencv2/imgcodecs.hpp>

#include <memory>

cv::Mat readResourceImage(const std::string& name) {
    std::unique_ptr<korvilan::Resource> resource = korvilan::ResourceManager::getInstance()->getResource(name);
    cv::Mat image = korvilan::resourceToImage(*resource, cv::IMREAD_UNCHANGED);
    // An undecodable file would otherwise reach the checks and OpenCV calls below as an empty image.
    CHECK(!image.empty()) << "cannot decode the image resource " << name;
    return image;
}
