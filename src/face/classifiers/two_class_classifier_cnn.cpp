#include "face/classifiers/two_class_classifier_cnn.h"

#include "core/params/resource_names.h"
#include "face/classifiers/age_classifier_cnn.h"
#include "face/classifiers/gender_classifier_cnn.h"
#include "face/classifiers/landmark_crop_classifier.h"
#include "foundation/check.h"
#include "foundation/file_system.h"

namespace korvilan {

struct AgeClasses {
    static constexpr const char* folder = resourceNames::ageClassificationFolder;
    static constexpr const char* networkFolder = resourceNames::ageNetworkFolder;
    static constexpr const char* network = resourceNames::ageNetwork;
    static constexpr const char* landmarks = resourceNames::ageCanonicLandmarks;
    static std::vector<std::string> names() { return {"child", "not_child"}; }
    static void checkChannels(const cv::Mat& imageROINormalized) { CHECK(imageROINormalized.channels() == 3); }
};

struct GenderClasses {
    static constexpr const char* folder = resourceNames::genderClassificationFolder;
    static constexpr const char* networkFolder = resourceNames::genderNetworkFolder;
    static constexpr const char* network = resourceNames::genderNetwork;
    static constexpr const char* landmarks = resourceNames::genderCanonicLandmarks;
    static std::vector<std::string> names() { return {"female", "male"}; }
    static void checkChannels(const cv::Mat& imageROINormalized) {
        classifier_detail::checkColorChannels(imageROINormalized);
    }
};

namespace {
constexpr int resolution = 128;
}  // namespace

template <typename Classes>
TwoClassClassifierCNN<Classes>::TwoClassClassifierCNN()
    : TwoClassClassifierCNN(pathJoin(Classes::folder, pathJoin(Classes::networkFolder, Classes::network)),
                            pathJoin(Classes::folder, Classes::landmarks), true) {}

template <typename Classes>
TwoClassClassifierCNN<Classes>::TwoClassClassifierCNN(const std::string& cnnPath, const std::string& landmarksPath,
                                                      bool fromResources)
    : classNames(Classes::names()) {
    classifier_detail::readNetworkAndLandmarks(net, canonicLandmarks, cnnPath, landmarksPath, fromResources,
                                               resolution);
}

template <typename Classes>
int TwoClassClassifierCNN<Classes>::predict(const cv::Mat& image, const std::vector<cv::Point2f>& landmarks,
                                            cv::Mat& imageROI, cv::Ptr<cv::Vec2f> scores,
                                            cv::Ptr<cv::Mat> transform) {
    return classifier_detail::predictOnAlignedCrop(
        image, landmarks, canonicLandmarks, resolution, imageROI, scores, transform, cv::makePtr<cv::Vec2f>(0.f, 0.f),
        [this](const cv::Mat& roi, cv::Ptr<cv::Vec2f> local) { return predictROI(roi, local); });
}

template <typename Classes>
int TwoClassClassifierCNN<Classes>::predictROI(const cv::Mat& imageROI, cv::Ptr<cv::Vec2f> holder) {
    cv::Mat scores;
    const int index = classifier_detail::runOnCrop(
        net, imageROI, resolution, Classes::checkChannels,
        [](const cv::Mat& scores) { CHECK(scores.size() == cv::Size(2, 1)); }, scores);
    if (holder) *holder = cv::Vec2f(scores.at<float>(0), scores.at<float>(1));
    return index;
}

template class TwoClassClassifierCNN<AgeClasses>;
template class TwoClassClassifierCNN<GenderClasses>;

namespace {

// Its store-built instance's class name under `key`, that class's output under `confidenceKey`.
template <typename Classifier>
void classifyInto(const cv::Mat& image, const std::vector<cv::Point2f>& landmarks, Json::Value& json,
                  const char* key, const char* confidenceKey) {
    Classifier classifier;
    cv::Ptr<cv::Vec2f> scores = cv::makePtr<cv::Vec2f>(0.f, 0.f);
    cv::Mat imageROI;
    const int index = classifier.predict(image, landmarks, imageROI, scores, cv::Ptr<cv::Mat>());
    json[key] = classifier.getClassNames()[index];
    json[confidenceKey] = static_cast<double>((*scores)[index]);
}

}  // namespace

void classifyAge(const cv::Mat& image, const std::vector<cv::Point2f>& landmarks, Json::Value& json) {
    classifyInto<AgeClassifierCNN>(image, landmarks, json, "age", "age_confidence");
}

void classifyGender(const cv::Mat& image, const std::vector<cv::Point2f>& landmarks, Json::Value& json) {
    classifyInto<GenderClassifierCNN>(image, landmarks, json, "gender", "gender_confidence");
}

}  // namespace korvilan
