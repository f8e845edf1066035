// Hair, brow and skin analysis and the classifiers once on a real photo (scikit-image's
// astronaut, from Debian's python3-skimage), with stand-in networks: the steps must cope with
// a real face and give plausible, finite answers.
#include "face/classifiers/age_classifier_cnn.h"
#include "face/classifiers/gender_classifier_cnn.h"
#include "face/classifiers/race_classifier_cnn.h"
#include "face/hair/hair_colors.h"
#include "face/hair/hair_segmenter_cnn.h"
#include "face/landmarks/canonical_landmarks.h"
#include "face/masks/face_masks.h"
#include "network_fixtures/hair_network_fixtures.h"
#include "support/face_networks.h"
#include "support/resource_folder.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <vector>

namespace {

const char kAstronaut[] = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";

// The face canonical set moved onto the astronaut's face (jaw from x 180 to 271, brows near
// y 97, chin near y 191 of the 512 x 512 photo).
std::vector<cv::Point2f> astronautLandmarks() {
    std::vector<cv::Point2f> points =
        testing_support::landmarkPoints(korvilan::getCanonicLandmarks_face(cv::Size(256, 256)));
    for (cv::Point2f& p : points) p += cv::Point2f(97.f, 5.f);
    return points;
}

TEST(RealPhoto, HairBrowsSkinAndClassesOfTheAstronaut) {
    const cv::Mat photo = cv::imread(kAstronaut, cv::IMREAD_COLOR);
    if (photo.empty()) GTEST_SKIP() << kAstronaut << " is not installed (python3-skimage)";
    const std::vector<cv::Point2f> landmarks = astronautLandmarks();

    testing_support::TempResourceFolder folder(false);
    network_fixtures::Network seg =
        network_fixtures::segmenterNetwork(network_fixtures::uniformSegmenterWidths(3, 256));
    network_fixtures::fillRandom(seg, 11, 0.5f);
    testing_support::putHairSegmenter(
        folder, network_fixtures::networkBytes(seg, 2),
        testing_support::canonicLandmarksText(256, 256, korvilan::getCanonicLandmarks_head(cv::Size(256, 256))));
    const cv::Mat eye = cv::Mat::eye(3, 3, CV_32F);
    testing_support::putAttributeClassifier(folder, "race_classification",
                                            testing_support::attributeClassifier({0.f, 0.f, 0.f}, eye));
    const std::string table =
        testing_support::canonicLandmarksText(128, 128, korvilan::getCanonicLandmarks_face(cv::Size(128, 128)));
    testing_support::putAttributeClassifier(
        folder, "age_classification", testing_support::attributeClassifier({0.f, 0.f}, eye.rowRange(0, 2)), table);
    testing_support::putAttributeClassifier(
        folder, "gender_classification", testing_support::attributeClassifier({0.f, 0.f}, eye.rowRange(1, 3)), table);

    // Hair: a random segmenter marks what it marks; its colour is a colour or "not found".
    cv::Mat roi, mask;
    korvilan::HairSegmenterCNN().segment(photo, landmarks, roi, mask, nullptr, false);
    const cv::Scalar hair = korvilan::estimateHairColor(roi, mask, true);
    for (int c = 0; c < 3; ++c) EXPECT_TRUE(hair[c] == -1 || (hair[c] >= 1 && hair[c] <= 255)) << hair;

    // The brows are darker than the face around them.
    const cv::Scalar brows = korvilan::estimateBrowsColor(photo, landmarks);
    cv::Mat grey;
    cv::cvtColor(photo, grey, cv::COLOR_BGR2GRAY);
    const double cheek = cv::mean(grey(cv::Rect(200, 140, 20, 20)))[0];
    EXPECT_LT(0.114 * brows[0] + 0.587 * brows[1] + 0.299 * brows[2], cheek) << brows;

    // Most of the inner face is skin by the three rules.
    std::vector<cv::Point> points;
    for (const cv::Point2f& p : landmarks) points.emplace_back(cvRound(p.x), cvRound(p.y));
    cv::Mat face = cv::Mat::zeros(photo.size(), CV_8UC1);
    fillInternalFaceMask(face, points, 8);
    cv::Mat skin = face.clone();
    updateSkinMask(photo, skin);
    const int inner = cv::countNonZero(face), kept = cv::countNonZero(skin);
    EXPECT_GT(inner, 3000);
    EXPECT_GT(kept, inner / 2) << kept << " of " << inner;
    EXPECT_EQ(cv::countNonZero(skin & ~face), 0);

    // Colour-fed classifiers answer with real numbers.
    Json::Value json;
    korvilan::classifyGender(photo, landmarks, json);
    korvilan::classifyRace(photo, landmarks, json);
    korvilan::classifyAge(photo, landmarks, json);
    for (const char* key : {"gender_confidence", "age_confidence"}) EXPECT_TRUE(std::isfinite(json[key].asDouble()));
    for (const char* name : {"white", "black", "asian"})
        EXPECT_TRUE(std::isfinite(json["race_confidences"][name].asDouble())) << name;
    EXPECT_EQ(json.size(), 6u);
}

}  // namespace
