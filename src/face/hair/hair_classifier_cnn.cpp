#include "face/hair/hair_classifier_cnn.h"

#include "core/params/resource_names.h"
#include "face/network_thread_scope.h"
#include "foundation/check.h"
#include "foundation/file_system.h"
#include "foundation/resources/resource_manager.h"
#include "nn/networks/hair_networks.h"

#include <cfloat>
#include <cmath>
#include <memory>

namespace korvilan {

namespace {

constexpr int resolution = 256;

std::string classificationResource(const std::string& name) {
    return pathJoin(pathJoin(resourceNames::hairResourcesFolder, resourceNames::hairClassificationFolder), name);
}

}  // namespace

HairClassifierCNN::HairClassifierCNN()
    : HairClassifierCNN(classificationResource(pathJoin(resourceNames::hairNetworkFolder, resourceNames::hairNetwork)),
                        classificationResource(resourceNames::hairClassesList)) {}

HairClassifierCNN::HairClassifierCNN(const std::string& networkPath, const std::string& haircutDictionaryPath) {
    std::unique_ptr<Resource> resource = ResourceManager::getInstance()->getResource(haircutDictionaryPath);
    std::istream& stream = resource->getStream();
    haircutDictionary.clear();
    for (std::string word; stream >> word;) haircutDictionary.push_back(word);
    CHECK(!haircutDictionary.empty());
    this->networkPath = networkPath;
}

std::string HairClassifierCNN::classify(const cv::Mat& image, const cv::Mat& hairMask,
                                        cv::Ptr<cv::Mat> scoresOut) const {
    CHECK(!haircutDictionary.empty());
    CHECK(image.rows == resolution && image.cols == resolution) << image.rows << " " << image.cols << " " << resolution;
    CHECK(hairMask.rows == resolution && hairMask.cols == resolution)
        << hairMask.rows << " " << hairMask.cols << " " << resolution;
    CHECK(image.type() == CV_8UC3);
    CHECK(hairMask.type() == CV_8UC1);
    cv::Mat score;
    {
        const NetworkThreadScope oneThread;
        mxnet_classify_haircut(networkPath, image, hairMask, score, nullptr);
    }
    const cv::Size haircutDictionarySize(static_cast<int>(haircutDictionary.size()), 1);
    CHECK(score.size() == haircutDictionarySize) << score.size() << " != " << haircutDictionarySize;
    CHECK(score.type() == CV_32FC1);
    // A score that is not a number would leave no largest one to name.
    CHECK(cv::checkRange(score)) << "the haircut network's scores are not all finite";

    // The largest score names the haircut: below about -104 every exponential is 0 in single
    // precision, and the probabilities alone would name the first haircut.
    cv::Point best;
    cv::minMaxLoc(score, nullptr, nullptr, nullptr, &best);

    float* p = score.ptr<float>();
    double sum = 0.0;
    for (int i = 0; i < score.cols; ++i) {
        p[i] = std::exp(p[i]);
        sum += p[i];
    }
    for (int i = 0; i < score.cols; ++i) p[i] = static_cast<float>(p[i] / (sum + FLT_EPSILON));
    // A score above 88 overflows its exponential: the probabilities, and the largest of them,
    // would be made up.
    CHECK(cv::checkRange(score)) << "the haircut network's scores overflow their probabilities";
    if (scoresOut) *scoresOut = score;
    return haircutDictionary[best.x];
}

}  // namespace korvilan
