// The race, age and gender classifiers on stand-in networks of fixed or colour-fed outputs.
#include "face/classifiers/age_classifier_cnn.h"
#include "face/classifiers/gender_classifier_cnn.h"
#include "face/classifiers/race_classifier_cnn.h"
#include "face/landmarks/canonical_landmarks.h"
#include "support/face_networks.h"
#include "support/matchers.h"
#include "support/resource_folder.h"

#include <gtest/gtest.h>
#include <opencv2/core/utility.hpp>

#include <limits>
#include <vector>

namespace {

using korvilan::AgeClassifierCNN;
using korvilan::GenderClassifierCNN;
using korvilan::RaceClassifierCNN;
using testing_support::attributeClassifier;
using testing_support::canonicLandmarksText;
using testing_support::putAttributeClassifier;

// The age and gender stand-in canonical set: the face framing of a 128 x 128 frame.
cv::Mat faceLandmarks128() { return korvilan::getCanonicLandmarks_face(cv::Size(128, 128)); }
std::string landmarksText(float width, float height, double scale = 1.0) {
    return canonicLandmarksText(width, height, faceLandmarks128() * scale);
}

// A photo whose landmarks are the race classifier's canonical ones: the crop is the photo.
const std::vector<cv::Point2f>& headLandmarks256() {
    static const std::vector<cv::Point2f> points =
        testing_support::landmarkPoints(korvilan::getCanonicLandmarks_head(cv::Size(256, 256)));
    return points;
}

class AttributeClassifiers : public ::testing::Test {
protected:
    void putRace(const std::vector<float>& outputs, const cv::Mat& weights = cv::Mat()) {
        putAttributeClassifier(folder_, "race_classification", attributeClassifier(outputs, weights));
    }
    void putAge(const std::vector<float>& outputs, const std::string& landmarks = landmarksText(128, 128)) {
        putAttributeClassifier(folder_, "age_classification", attributeClassifier(outputs), landmarks);
    }
    void putGender(const std::vector<float>& outputs, const std::string& landmarks = landmarksText(128, 128)) {
        putAttributeClassifier(folder_, "gender_classification", attributeClassifier(outputs), landmarks);
    }

    testing_support::TempResourceFolder folder_{false};
};

// Output i is the crop's mean of RGB channel i: a red BGR photo must score red first, which
// only a photo turned to RGB order does.
TEST_F(AttributeClassifiers, RedPhotoIsTheFirstRaceClass) {
    putRace({0.f, 0.f, 0.f}, cv::Mat::eye(3, 3, CV_32F));
    const cv::Mat red(256, 256, CV_8UC3, cv::Scalar(0, 0, 255));
    RaceClassifierCNN classifier;
    EXPECT_EQ(classifier.getClassNames(), (std::vector<std::string>{"white", "black", "asian"}));
    EXPECT_EQ(classifier.getResolution(), 256);
    cv::Mat roi;
    cv::Ptr<cv::Mat> scores = cv::makePtr<cv::Mat>();
    cv::Ptr<cv::Mat> transform = cv::makePtr<cv::Mat>();
    EXPECT_EQ(classifier.predict(red, headLandmarks256(), roi, scores, transform), 0);
    ASSERT_EQ(scores->size(), cv::Size(3, 1));
    EXPECT_FLOAT_EQ(scores->at<float>(0), 1.f);
    EXPECT_FLOAT_EQ(scores->at<float>(1), -1.f);
    EXPECT_FLOAT_EQ(scores->at<float>(2), -1.f);
    EXPECT_EQ(roi.size(), cv::Size(256, 256));
    ASSERT_EQ(transform->size(), cv::Size(3, 2));
    EXPECT_LT(cv::norm(*transform, cv::Mat::eye(2, 3, CV_64F), cv::NORM_INF), 1e-6);
    const cv::Mat blue(256, 256, CV_8UC3, cv::Scalar(255, 0, 0));
    EXPECT_EQ(classifier.predictROI(blue, nullptr), 2);

    Json::Value json;
    json["race"] = "unknown";
    json["race_confidences"]["other"] = 0.5;
    korvilan::classifyRace(red, headLandmarks256(), json);
    EXPECT_EQ(json["race"].asString(), "white");
    EXPECT_EQ(json["race_confidences"]["white"].asDouble(), scores->at<float>(0));
    EXPECT_EQ(json["race_confidences"]["black"].asDouble(), scores->at<float>(1));
    EXPECT_EQ(json["race_confidences"]["asian"].asDouble(), scores->at<float>(2));
    EXPECT_EQ(json["race_confidences"]["other"].asDouble(), 0.5);
}

// A description whose "race_confidences" is no object cannot take the confidences: it is
// refused whole, "race" included, instead of being left half written.
TEST_F(AttributeClassifiers, RaceIsWrittenWholeOrNotAtAll) {
    putRace({0.f, 0.f, 1.f});
    const cv::Mat photo(200, 200, CV_8UC3, cv::Scalar::all(60));
    Json::Value json;
    json["race"] = "kept";
    json["race_confidences"] = "not an object";
    const Json::Value before = json;
    EXPECT_THROW(korvilan::classifyRace(photo, headLandmarks256(), json), Json::LogicError);
    EXPECT_EQ(json, before);
}

// Scores handed out stay as they were when the same classifier runs again.
TEST_F(AttributeClassifiers, ScoresOfOneRunOutliveTheNext) {
    putRace({0.f, 0.f, 0.f}, cv::Mat::eye(3, 3, CV_32F));
    RaceClassifierCNN classifier;
    cv::Ptr<cv::Mat> red = cv::makePtr<cv::Mat>(), blue = cv::makePtr<cv::Mat>();
    classifier.predictROI(cv::Mat(256, 256, CV_8UC3, cv::Scalar(0, 0, 255)), red);
    classifier.predictROI(cv::Mat(256, 256, CV_8UC3, cv::Scalar(255, 0, 0)), blue);
    EXPECT_FLOAT_EQ(red->at<float>(0), 1.f);
    EXPECT_FLOAT_EQ(blue->at<float>(0), -1.f);
}

TEST_F(AttributeClassifiers, EqualLargestScoresChooseTheFirstClass) {
    const cv::Mat photo(300, 300, CV_8UC3, cv::Scalar::all(100));
    const std::vector<cv::Point2f> landmarks = headLandmarks256();
    putRace({0.25f, 0.75f, 0.75f});
    putAge({0.6f, 0.6f});
    putGender({0.3f, 0.3f});
    Json::Value json;
    korvilan::classifyGender(photo, landmarks, json);
    korvilan::classifyRace(photo, landmarks, json);
    korvilan::classifyAge(photo, landmarks, json);
    EXPECT_EQ(json["race"].asString(), "black");
    EXPECT_EQ(json["age"].asString(), "child");
    EXPECT_FLOAT_EQ(static_cast<float>(json["age_confidence"].asDouble()), 0.6f);
    EXPECT_EQ(json["gender"].asString(), "female");
    EXPECT_FLOAT_EQ(static_cast<float>(json["gender_confidence"].asDouble()), 0.3f);

    putAge({-1.f, 2.5f});
    putGender({-1.f, 2.5f});
    korvilan::classifyAge(photo, landmarks, json);
    korvilan::classifyGender(photo, landmarks, json);
    EXPECT_EQ(json["age"].asString(), "not_child");
    EXPECT_EQ(json["age_confidence"].asDouble(), 2.5);
    EXPECT_EQ(json["gender"].asString(), "male");
    EXPECT_EQ(json["gender_confidence"].asDouble(), 2.5);
}

TEST_F(AttributeClassifiers, AgeAndGenderLandmarksAreRescaledTo128) {
    const struct {
        const char* name;
        std::string text;
        double scale;
    } cases[] = {
        {"128", landmarksText(128, 128), 1.0},
        {"512", landmarksText(512, 512, 4.0), 1.0},
        {"127.6 and 128.4 round to 128", landmarksText(127.6f, 128.4f), 1.0},
        {"64", landmarksText(64, 64), 2.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        putAge({0.f, 1.f}, c.text);
        putGender({0.f, 1.f}, c.text);
        const AgeClassifierCNN age;
        const GenderClassifierCNN gender;
        EXPECT_LT(cv::norm(age.getCanonicLandmarks(), faceLandmarks128() * c.scale, cv::NORM_INF), 1e-4);
        EXPECT_LT(cv::norm(gender.getCanonicLandmarks(), faceLandmarks128() * c.scale, cv::NORM_INF), 1e-4);
        EXPECT_EQ(age.getResolution(), 128);
        EXPECT_EQ(gender.getClassNames(), (std::vector<std::string>{"female", "male"}));
    }
    const struct {
        const char* name;
        std::string text;
        const char* message;
    } failures[] = {
        {"not square", landmarksText(128, 129),
         "Check failed: width == height Relolution of canonic landmarks is supposed to be square"},
        {"no frame", landmarksText(0, 0), "Check failed: width > 0"},
        {"commas", "128, 128, 1, 2", "Check failed: stream.good()"},
    };
    for (const auto& c : failures) {
        SCOPED_TRACE(c.name);
        putAge({0.f, 1.f}, c.text);
        EXPECT_CHECK_FAILURE(AgeClassifierCNN(), c.message);
    }
}

TEST_F(AttributeClassifiers, NetworksAndTablesThatCannotBeRead) {
    putAttributeClassifier(folder_, "race_classification", "");
    EXPECT_CHECK_FAILURE(RaceClassifierCNN(),
                         "Check failed: net.read(nnBuf.c_str(), nnBuf.size()) Could not load the net from "
                         "race_classification/network/model_rounded.bin");
    // The table is read before the network is parsed: its failure comes first.
    putAttributeClassifier(folder_, "gender_classification", "", "128 128");
    EXPECT_CHECK_FAILURE(GenderClassifierCNN(), "Check failed: stream.good()");
    putGender({0.f, 1.f});
    EXPECT_CHECK_FAILURE(
        GenderClassifierCNN("gender_classification/none.bin", "gender_classification/canonic_landmarks.csv", true),
        "Could not open file for reading");
}

// From plain files: the race classifier needs its network only, age and gender their table too.
TEST_F(AttributeClassifiers, ReadFromPlainFiles) {
    testing_support::TempDir dir;
    const std::string race = dir.write("race.bin", attributeClassifier({0.f, 0.f, 1.f}));
    const std::string age = dir.write("age.bin", attributeClassifier({1.f, 0.f}));
    const std::string table = dir.write("age.csv", landmarksText(256, 256, 2.0));
    const cv::Mat photo(200, 200, CV_8UC3, cv::Scalar::all(60));
    const std::vector<cv::Point2f> landmarks = headLandmarks256();
    cv::Mat roi;
    EXPECT_EQ(RaceClassifierCNN(race, false).predict(photo, landmarks, roi, nullptr, nullptr), 2);
    EXPECT_EQ(roi.size(), cv::Size(256, 256));
    AgeClassifierCNN fromFiles(age, table, false);
    EXPECT_LT(cv::norm(fromFiles.getCanonicLandmarks(), faceLandmarks128(), cv::NORM_INF), 1e-4);
    cv::Ptr<cv::Vec2f> scores = cv::makePtr<cv::Vec2f>(7.f, 7.f);
    EXPECT_EQ(fromFiles.predict(photo, landmarks, roi, scores, nullptr), 0);
    EXPECT_EQ(*scores, cv::Vec2f(1.f, 0.f));
    EXPECT_EQ(roi.size(), cv::Size(128, 128));

    EXPECT_CHECK_FAILURE(RaceClassifierCNN(dir.file("none.bin"), false),
                         "Check failed: net.read(fullCNNPath.c_str()) Could not load the net from ");
    EXPECT_CHECK_FAILURE(AgeClassifierCNN(age, dir.file("none.csv"), false), "Check failed: fin.is_open()");
}

TEST_F(AttributeClassifiers, PhotosAndCropsThatDoNotFit) {
    putRace({0.f, 0.f, 1.f});
    putAge({1.f, 0.f});
    RaceClassifierCNN race;
    AgeClassifierCNN age;
    const cv::Mat photo(200, 200, CV_8UC3, cv::Scalar::all(60));
    std::vector<cv::Point2f> more = headLandmarks256();
    more.push_back(more.back());
    cv::Mat roi;
    const char* const count = "Check failed: static_cast<int>(landmarks.size()) == canonicLandmarks.rows";
    for (const std::vector<cv::Point2f>& points :
         {std::vector<cv::Point2f>(more.begin(), more.begin() + 67), more, std::vector<cv::Point2f>()}) {
        SCOPED_TRACE(points.size());
        EXPECT_CHECK_FAILURE(race.predict(photo, points, roi, nullptr, nullptr), count);
        EXPECT_CHECK_FAILURE(age.predict(photo, points, roi, nullptr, nullptr), count);
    }
    for (int type : {CV_8UC1, CV_8UC4}) {
        EXPECT_CHECK_FAILURE(race.predict(cv::Mat(200, 200, type), headLandmarks256(), roi, nullptr, nullptr),
                             "Check failed: image.type() == CV_8UC3");
    }
    // Landmarks spread over a hundred times the photo would have the crop warped at gigabytes.
    std::vector<cv::Point2f> spread = headLandmarks256();
    for (cv::Point2f& p : spread) p *= 100.f;
    EXPECT_CHECK_FAILURE(race.predict(photo, spread, roi, nullptr, nullptr), "getLandmarksROI: the crop would cover");
    EXPECT_CHECK_FAILURE(age.predict(photo, spread, roi, nullptr, nullptr), "getLandmarksROI: the crop would cover");
    EXPECT_CHECK_FAILURE(race.predict(cv::Mat(), headLandmarks256(), roi, nullptr, nullptr),
                         "Check failed: !image.empty()");
    EXPECT_CHECK_FAILURE(race.predictROI(cv::Mat(128, 128, CV_8UC3), nullptr),
                         "Check failed: imageROI.size() == sz imageROI must be resized to [256 x 256]");
    EXPECT_CHECK_FAILURE(age.predictROI(cv::Mat(256, 256, CV_8UC3), nullptr),
                         "Check failed: imageROI.size() == sz imageROI must be resized to [128 x 128]");
    EXPECT_CHECK_FAILURE(age.predictROI(cv::Mat(128, 128, CV_8UC4), nullptr),
                         "Check failed: imageROI.type() == CV_8UC3");
}

// Outputs of another count or not all numbers fail with OpenCV on one thread; the count
// comes back and the description stays as it was.
TEST_F(AttributeClassifiers, WrongOutputsFailAndPutTheThreadCountBack) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const cv::Mat photo(200, 200, CV_8UC3, cv::Scalar::all(60));
    const int before = cv::getNumThreads();
    cv::setNumThreads(3);
    Json::Value json;
    json["race"] = "kept";
    putRace({0.f, 1.f, 2.f, 3.f});
    EXPECT_CHECK_FAILURE(korvilan::classifyRace(photo, headLandmarks256(), json),
                         "Check failed: scores.size() == cv::Size(classNames.size(), 1)");
    EXPECT_EQ(cv::getNumThreads(), 3);
    putAge({0.f, 1.f, 2.f});
    EXPECT_CHECK_FAILURE(korvilan::classifyAge(photo, headLandmarks256(), json),
                         "Check failed: scores.size() == cv::Size(2, 1)");
    EXPECT_EQ(cv::getNumThreads(), 3);
    putRace({nan, nan, nan});
    EXPECT_CHECK_FAILURE(korvilan::classifyRace(photo, headLandmarks256(), json), "scores are not all finite");
    putGender({nan, 1.f});
    EXPECT_CHECK_FAILURE(korvilan::classifyGender(photo, headLandmarks256(), json), "scores are not all finite");
    EXPECT_EQ(cv::getNumThreads(), 3);
    EXPECT_EQ(json.getMemberNames(), std::vector<std::string>{"race"});
    EXPECT_EQ(json["race"].asString(), "kept");
    cv::setNumThreads(before);
}

}  // namespace
