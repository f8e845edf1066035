#include "pipeline/animated_face/outputs/cartoonish_texture.h"

#include "core/params/resource_names.h"
#include "face/hair/hair_colors.h"
#include "foundation/check_expanded.h"
#include "foundation/file_system.h"
#include "foundation/resources/resource_image.h"
#include "foundation/resources/resource_manager.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace korvilan {
namespace {

constexpr char kCartoonFolder[] = "parametric_cartoonish";

cv::Mat readImage(const std::string& name) {
    const std::unique_ptr<Resource> resource = ResourceManager::getInstance()->getResource(name);
    CHECK(resource && resource->good()) << "no resource " << name;
    const cv::Mat image = resourceToImage(*resource, -1);
    CHECK(!image.empty()) << "the resource " << name << " is no image";
    return image;
}

double clamp01(double v) {
    return std::min(1.0, std::max(0.0, v));
}

// a x (1 - w) + b x w per channel, rounded and clamped.
void blendPixel(cv::Vec3b& pixel, const cv::Scalar_<double>& a, const cv::Scalar_<double>& b, double w) {
    for (int c = 0; c < 3; ++c) pixel[c] = cv::saturate_cast<uchar>(std::round(a[c] * (1 - w) + b[c] * w));
}

}  // namespace

cv::Mat makeStrongCartoonishTexture(const cv::Mat& sourceTexture, const cv::Mat& lipsMask, const cv::Rect& mainRect,
                                    const cv::Scalar_<double>& skinColor, const cv::Scalar_<double>& lipsColor,
                                    const cv::Mat& photo, const std::vector<cv::Point_<float>>& landmarks,
                                    const std::string& templatesFolder) {
    cv::Mat texture = sourceTexture.clone();
    CHECK_EXPANDED(texture.type() == CV_8UC3);
    CHECK(lipsMask.size() == texture.size());
    CHECK_EXPANDED(lipsMask.type() == CV_8UC1);
    const cv::Rect rect = mainRect & cv::Rect(0, 0, texture.cols, texture.rows);
    for (int y = rect.y; y < rect.y + rect.height; ++y) {
        cv::Vec3b* row = texture.ptr<cv::Vec3b>(y);
        const uchar* lips = lipsMask.ptr<uchar>(y);
        for (int x = rect.x; x < rect.x + rect.width; ++x)
            blendPixel(row[x], skinColor, lipsColor, clamp01(2.0 * lips[x] / 255.0));
    }

    const std::string cartoonFolder = pathJoin(templatesFolder, kCartoonFolder);
    const cv::Mat browsMask = readImage(pathJoin(cartoonFolder, resourceNames::browsMask));
    CHECK(browsMask.size() == texture.size());
    CHECK_EXPANDED(browsMask.type() == CV_8UC1);
    CHECK_EXPANDED(texture.type() == CV_8UC3);
    const cv::Scalar_<double> brows = estimateBrowsColor(photo, landmarks);
    for (int y = 0; y < texture.rows; ++y) {
        cv::Vec3b* row = texture.ptr<cv::Vec3b>(y);
        const uchar* mask = browsMask.ptr<uchar>(y);
        for (int x = 0; x < texture.cols; ++x) {
            const cv::Vec3b& p = row[x];
            blendPixel(row[x], brows, cv::Scalar_<double>(p[0], p[1], p[2]), clamp01(mask[x] / 255.0));
        }
    }

    const cv::Mat ambientOcclusion = readImage(pathJoin(cartoonFolder, resourceNames::templateAmbientOcclusion));
    cv::multiply(texture, ambientOcclusion, texture, 1.0 / 255.0);
    return texture;
}

}  // namespace korvilan
