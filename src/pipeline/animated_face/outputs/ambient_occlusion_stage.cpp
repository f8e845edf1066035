#include "pipeline/animated_face/outputs/ambient_occlusion_stage.h"

#include "core/params/resource_names.h"
#include "foundation/check.h"
#include "foundation/file_system.h"
#include "foundation/resources/resource_image.h"
#include "foundation/resources/resource_manager.h"
#include "pipeline/animated_face/outputs/layered_texture.h"

#include <cmath>
#include <memory>

namespace korvilan {
namespace {

// Colour 0, alpha 255 minus the occlusion: the layer darkens what lies below it.
cv::Mat ambientOcclusionLayer(const cv::Mat& ambientOcclusion) {
    cv::Mat first;
    cv::extractChannel(ambientOcclusion, first, 0);
    CHECK(first.depth() == CV_8U) << "the ambient-occlusion image is not 8-bit";
    cv::Mat layer = cv::Mat::zeros(ambientOcclusion.size(), CV_8UC4);
    cv::Mat alpha = 255 - first;
    cv::insertChannel(alpha, layer, 3);
    return layer;
}

// base = face x a + base x (1 - a) with a = face alpha / 255, in place.
void compositeOver(const cv::Mat& face, cv::Mat& base) {
    const int channels = std::min(base.channels(), 3);
    for (int y = 0; y < base.rows; ++y) {
        const cv::Vec4b* top = face.ptr<cv::Vec4b>(y);
        uchar* row = base.ptr<uchar>(y);
        for (int x = 0; x < base.cols; ++x) {
            const double a = top[x][3] / 255.0;
            uchar* pixel = row + size_t(x) * size_t(base.channels());
            for (int c = 0; c < channels; ++c)
                pixel[c] = cv::saturate_cast<uchar>(std::round(top[x][c] * a + pixel[c] * (1 - a)));
        }
    }
}

}  // namespace

void applyTemplateAmbientOcclusion(cv::Mat& texture, std::vector<cv::Mat>& sourceTextures,
                                   const std::string& templatesFolder, const std::string& outputFolder,
                                   bool rgbaTexture, const std::string& tool) {
    const std::string name = pathJoin(templatesFolder, resourceNames::templateAmbientOcclusion);
    const std::unique_ptr<Resource> resource = ResourceManager::getInstance()->getResource(name);
    CHECK(resource && resource->good()) << "no resource " << name;
    const cv::Mat ambientOcclusion = resourceToImage(*resource, -1);
    CHECK(!ambientOcclusion.empty()) << "the resource " << name << " is no image";

    if (rgbaTexture) {
        CHECK(sourceTextures.size() >= 2) << "the layered texture needs the template and the photo texture";
        const cv::Mat& faceSkin = sourceTextures[1];
        CHECK(faceSkin.type() == CV_8UC4 && faceSkin.size() == sourceTextures[0].size())
            << "the photo texture is not an 8-bit BGRA image of the template texture's size";
        CHECK(sourceTextures[0].depth() == CV_8U && sourceTextures[0].channels() >= 3)
            << "the template texture is not an 8-bit colour image";
        const TextureLayers layers = {{"AO", ambientOcclusionLayer(ambientOcclusion)},
                                      {"face_skin", faceSkin},
                                      {"base_skin", sourceTextures[0]}};
        writeLayeredTexture(layers, outputFolder, tool);
        compositeOver(faceSkin, sourceTextures[0]);
    }
    cv::multiply(texture, ambientOcclusion, texture, 1.0 / 255.0);
}

}  // namespace korvilan
