#include "face/classifiers/race_classifier_cnn.h"

#include "core/params/resource_names.h"
#include "face/classifiers/landmark_crop_classifier.h"
#include "face/landmarks/canonical_landmarks.h"
#include "foundation/check.h"
#include "foundation/file_system.h"

namespace korvilan {

namespace {
constexpr int resolution = 256;
}  // namespace

RaceClassifierCNN::RaceClassifierCNN()
    : RaceClassifierCNN(pathJoin(resourceNames::raceClassificationFolder,
                                 pathJoin(resourceNames::raceNetworkFolder, resourceNames::raceNetwork)),
                        true) {}

RaceClassifierCNN::RaceClassifierCNN(const std::string& cnnPath, bool fromResources)
    : classNames{"white", "black", "asian"} {
    classifier_detail::readNetwork(net, cnnPath, fromResources);
    canonicLandmarks = getCanonicLandmarks_head(cv::Size(resolution, resolution));
}

int RaceClassifierCNN::predict(const cv::Mat& image, const std::vector<cv::Point2f>& landmarks, cv::Mat& imageROI,
                               cv::Ptr<cv::Mat> scores, cv::Ptr<cv::Mat> transform) {
    return classifier_detail::predictOnAlignedCrop(
        image, landmarks, canonicLandmarks, resolution, imageROI, scores, transform,
        cv::makePtr<cv::Mat>(1, static_cast<int>(classNames.size()), CV_32F),
        [this](const cv::Mat& roi, cv::Ptr<cv::Mat> local) { return predictROI(roi, local); });
}

int RaceClassifierCNN::predictROI(const cv::Mat& imageROI, cv::Ptr<cv::Mat> holder) {
    cv::Mat scores;
    const int index = classifier_detail::runOnCrop(
        net, imageROI, resolution, classifier_detail::checkColorChannels,
        [this](const cv::Mat& scores) { CHECK(scores.size() == cv::Size(classNames.size(), 1)); }, scores);
    if (holder) {
        CHECK(scores.type() == CV_32FC1);
        CHECK(scores.rows == 1);
        CHECK(static_cast<size_t>(scores.cols) == classNames.size());
        *holder = scores;
    }
    return index;
}

void classifyRace(const cv::Mat& image, const std::vector<cv::Point2f>& landmarks, Json::Value& json) {
    RaceClassifierCNN classifier;
    cv::Ptr<cv::Mat> scores = cv::makePtr<cv::Mat>(1, 3, CV_32F);
    cv::Mat imageROI;
    const int index = classifier.predict(image, landmarks, imageROI, scores, cv::Ptr<cv::Mat>());
    const std::vector<std::string>& names = classifier.getClassNames();
    // Written into a copy: a "race_confidences" that is no object throws after "race" is set.
    Json::Value described = json;
    described["race"] = names[index];
    for (size_t i = 0; i < names.size(); ++i)
        described["race_confidences"][names[i]] = static_cast<double>(scores->at<float>(static_cast<int>(i)));
    json.swap(described);
}

}  // namespace korvilan
