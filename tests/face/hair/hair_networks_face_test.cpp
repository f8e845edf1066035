// The hair segmenter and the haircut classifier on stand-in networks of the CPU engine.
#include "face/hair/hair_classifier_cnn.h"
#include "face/hair/hair_colors.h"
#include "face/hair/hair_segmenter_cnn.h"
#include "face/landmarks/canonical_landmarks.h"
#include "network_fixtures/hair_network_fixtures.h"
#include "support/face_networks.h"
#include "support/matchers.h"
#include "support/resource_folder.h"

#include <gtest/gtest.h>
#include <opencv2/core/utility.hpp>

#include <cmath>
#include <vector>

namespace {

using korvilan::HairClassifierCNN;
using korvilan::HairSegmenterCNN;
using namespace network_fixtures;

// The width and height only go into the text as the frame; the points stay those of a 256 x 256
// head whatever frame is given. That lets a test change the declared frame alone: the same points
// under a 512 frame must be read back at half size, since 256 / 512 = 0.5.
std::string headLandmarksText(float width, float height) {
    return testing_support::canonicLandmarksText(width, height, korvilan::getCanonicLandmarks_head(cv::Size(256, 256)));
}

// A segmenter whose mask byte is about 4 * red: hair wherever red is above 62, so the test
// photo's hair is what it paints with much red.
std::string redHairSegmenter() {
    Network net = segmenterNetwork(uniformSegmenterWidths(2, 256));
    // With this wiring a red of 120 comes to about 480 and saturates at 255, while a red of 10
    // stays near 40, so the two paints of the photo test fall far apart on either side of the
    // limit.
    setSegmenterWiring(net, 2.f);
    return networkBytes(net, 0);
}

class HairNetworks : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so the folder lives for one test body. A test
    // puts its files here before it constructs the segmenter or classifier that reads them, and
    // puts them again when it needs other contents.
    testing_support::TempResourceFolder folder_{false};
};

TEST_F(HairNetworks, SegmenterCanonicalLandmarksAreRescaledTo256) {
    const cv::Mat stored = korvilan::getCanonicLandmarks_head(cv::Size(256, 256));
    // The scale is 256 over the frame's side once that side is cut to an int. If 256.9 were kept
    // as a fraction, the frame would not be square against its height of 256, and the points would
    // shrink by 256 / 256.9, about 0.9965, far outside the tolerance below.
    const struct {
        const char* name;
        std::string text;
        double scale;
    } cases[] = {
        {"256", headLandmarksText(256, 256), 1.0},
        {"512", headLandmarksText(512, 512), 0.5},
        {"256.9 truncates to 256", headLandmarksText(256.9f, 256), 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::putHairSegmenter(folder_, "", c.text);
        const HairSegmenterCNN segmenter;
        // cv::Size is width first, so this is 68 rows of x and y.
        ASSERT_EQ(segmenter.getCanonicLandmarks().size(), cv::Size(2, 68));
        EXPECT_LT(cv::norm(segmenter.getCanonicLandmarks(), stored * c.scale, cv::NORM_INF), 1e-4);
        EXPECT_EQ(segmenter.getResolution(), 256);
    }
    // Each text breaks one rule, so the message shows which check stopped the constructor. A frame
    // of 0 x 0 is square and gets as far as the width check; the short text has a valid frame but
    // only 3 of the 136 coordinates.
    const struct {
        const char* name;
        std::string text;
        const char* message;
    } failures[] = {
        {"not square", headLandmarksText(256, 255), "Check failed: width == height"},
        {"no frame", headLandmarksText(0, 0), "Check failed: width > 0"},
        // Beyond an int the truncation is undefined (it read -2147483648 here).
        {"no int", headLandmarksText(1e10f, 1e10f), "the canonical landmarks' frame 1e+10 x 1e+10 is no size"},
        {"short", "256 256 1 2 3", "Check failed: stream.good()"},
    };
    for (const auto& c : failures) {
        SCOPED_TRACE(c.name);
        testing_support::putHairSegmenter(folder_, "", c.text);
        EXPECT_CHECK_FAILURE(HairSegmenterCNN(), c.message);
    }
}

// A photo twice the crop's size, its landmarks the canonical ones doubled: the crop is the
// photo halved, its top 80 rows the red-brown hair, the rest a face of little red.
TEST_F(HairNetworks, SegmentedHairGivesThePaintedHairColour) {
    testing_support::putHairSegmenter(folder_, redHairSegmenter(), headLandmarksText(256, 256));
    // Colours are in BGR order, so the red is the last value: 120 for hair, 10 for face. The
    // face's blue and green are the high ones, so a segmenter that read the wrong channel would
    // mark the face as hair.
    const cv::Scalar hair(30, 60, 120), face(150, 170, 10);
    cv::Mat photo(512, 512, CV_8UC3, face);
    photo.rowRange(0, 160).setTo(hair);
    const std::vector<cv::Point2f> landmarks =
        testing_support::landmarkPoints(korvilan::getCanonicLandmarks_head(cv::Size(512, 512)));

    const HairSegmenterCNN segmenter;
    cv::Mat roi, mask;
    cv::Ptr<cv::Mat> transform = cv::makePtr<cv::Mat>();
    segmenter.segment(photo, landmarks, roi, mask, transform, false);
    ASSERT_EQ(roi.size(), cv::Size(256, 256));
    ASSERT_EQ(roi.type(), CV_8UC3);
    ASSERT_EQ(mask.size(), cv::Size(256, 256));
    ASSERT_EQ(mask.type(), CV_8UC1);
    // The painted edge at photo row 160 lands on crop row 80. Rows 78 to 81 are left out of both
    // checks because pixels next to the edge may mix the two colours.
    EXPECT_EQ(cv::countNonZero(mask.rowRange(0, 78) != 255), 0);
    EXPECT_EQ(cv::countNonZero(mask.rowRange(82, 256) > 250), 0);
    ASSERT_EQ(transform->size(), cv::Size(3, 2));
    // The transform maps photo to crop, so doubled landmarks give a scale of 0.5 with no turn or
    // shift. cv::norm needs two matrices of one type, so this also holds the transform to CV_64F.
    const cv::Mat halving = (cv::Mat_<double>(2, 3) << 0.5, 0, 0, 0, 0.5, 0);
    EXPECT_LT(cv::norm(*transform, halving, cv::NORM_INF), 1e-6);

    // The mask keeps the face's paint out of the estimate, which gives the hair's blue, green and
    // red exactly; the fourth value of the scalar stays 0.
    EXPECT_EQ(korvilan::estimateHairColor(roi, mask, false), cv::Scalar(30, 60, 120, 0));
    cv::Mat floatMask;
    // The last argument selects the float mask in place of the byte mask, and a null transform
    // means the caller does not want it back.
    segmenter.segment(photo, landmarks, roi, floatMask, cv::Ptr<cv::Mat>(), true);
    EXPECT_EQ(floatMask.type(), CV_32FC1);
    EXPECT_EQ(floatMask.size(), cv::Size(256, 256));
    // The expected value is about 1.88, so the float mask is not limited to 1, whereas the byte
    // mask saturates at 255 for the same pixel.
    EXPECT_NEAR(floatMask.at<float>(10, 10), 2.f * 120 * 0.007843138f, 1e-5);
}

TEST_F(HairNetworks, SegmenterRefusesWhatItCannotAlign) {
    testing_support::putHairSegmenter(folder_, redHairSegmenter(), headLandmarksText(256, 256));
    const HairSegmenterCNN segmenter;
    const cv::Mat photo(256, 256, CV_8UC3, cv::Scalar::all(80));
    // The segmenter's own canonical points fit a 256 x 256 photo without any scaling. Each call
    // below spoils one argument and keeps the others valid, so the message can come only from the
    // check under test.
    std::vector<cv::Point2f> landmarks = testing_support::landmarkPoints(segmenter.getCanonicLandmarks());
    cv::Mat roi, mask;
    EXPECT_CHECK_FAILURE(segmenter.segment(photo, std::vector<cv::Point2f>(landmarks.begin(), landmarks.end() - 1), roi,
                                           mask, nullptr, false),
                         "Check failed: static_cast<int>(landmarks.size()) == canonicLandmarks.rows");
    EXPECT_CHECK_FAILURE(segmenter.segment(cv::Mat(), landmarks, roi, mask, nullptr, false),
                         "Check failed: !image.empty()");
    EXPECT_CHECK_FAILURE(segmenter.segment(cv::Mat(256, 256, CV_8UC1), landmarks, roi, mask, nullptr, false),
                         "Check failed: image.type() == CV_8UC3");
    // A face far smaller than a pixel would have the crop warped at gigabytes.
    std::vector<cv::Point2f> speck = landmarks;
    // A face a thousand times smaller needs a scale of about 1000 to fill the crop, which would
    // blow the 256-pixel photo up to some 256,000 pixels a side.
    for (cv::Point2f& p : speck) p *= 1e-3f;
    EXPECT_CHECK_FAILURE(segmenter.segment(photo, speck, roi, mask, nullptr, false),
                         "getLandmarksROI: the crop would cover");
    // segmentROI takes a crop that is already aligned and does not resize it: one missing row is
    // refused.
    EXPECT_CHECK_FAILURE(segmenter.segmentROI(cv::Mat(255, 256, CV_8UC3), mask, false),
                         "Check failed: imageROI.size() == cv::Size(resolution, resolution)");
    EXPECT_CHECK_FAILURE(segmenter.segmentROI(cv::Mat(256, 256, CV_8UC4), mask, false),
                         "Check failed: imageROI.type() == CV_8UC3");
}

TEST_F(HairNetworks, ClassifierDictionaryIsTheFilesWords) {
    // Any run of blanks or newlines separates two words, and the trailing newlines add no empty
    // word. The order matters, because a word's place is the network output it names.
    testing_support::putHairClassifier(folder_, "", "a b\n  c\n\n");
    EXPECT_EQ(HairClassifierCNN().getHaircutDictionary(), (std::vector<std::string>{"a", "b", "c"}));
    // A file of white space alone holds no word, and the constructor already refuses it.
    testing_support::putHairClassifier(folder_, "", " \n\t\n");
    EXPECT_CHECK_FAILURE(HairClassifierCNN(), "Check failed: !haircutDictionary.empty()");
}

TEST_F(HairNetworks, ClassifierNamesTheMostProbableHaircut) {
    // Outputs 1 and 2 share the largest score, so the result depends on the tie rule. The scores
    // are positive, so the leaky ReLU leaves them as they are.
    const std::vector<float> raw = {0.5f, 2.f, 2.f, 1.f};
    Network net = classifierNetwork(uniformClassifierWidths(2, 256, 4));
    setClassifierConstant(net, raw);
    testing_support::putHairClassifier(folder_, networkBytes(net, 0), "short long\nlong_too bob");
    const HairClassifierCNN classifier;
    const cv::Mat crop(256, 256, CV_8UC3, cv::Scalar::all(90)), mask(256, 256, CV_8UC1, cv::Scalar(255));

    cv::Ptr<cv::Mat> probabilities = cv::makePtr<cv::Mat>();
    // Equal largest scores: the lower column wins.
    EXPECT_EQ(classifier.classify(crop, mask, probabilities), "long");
    ASSERT_EQ(probabilities->size(), cv::Size(4, 1));
    ASSERT_EQ(probabilities->type(), CV_32FC1);
    // The reference is a softmax with a small term added to the sum, about 19.15 here, which gives
    // roughly 0.086, 0.386, 0.386 and 0.142. The term matters when all exponentials are 0: the
    // quotient is then 0 rather than 0 / 0.
    double sum = 0;
    for (float s : raw) sum += std::exp(s);
    for (int i = 0; i < 4; ++i)
        EXPECT_FLOAT_EQ(probabilities->at<float>(i),
                        static_cast<float>(std::exp(raw[i]) / (sum + 1.1920928955078125e-07)))
            << i;
    // The probabilities are optional; a null pointer must not change the name.
    EXPECT_EQ(classifier.classify(crop, mask, nullptr), "long");

    // Scores whose exponentials all vanish in single precision leave every probability 0:
    // the haircut is still the one of the largest score (the leaky ReLU makes these -600,
    // -500, -400 and -520).
    setClassifierConstant(net, {-3000.f, -2500.f, -2000.f, -2600.f});
    testing_support::putHairClassifier(folder_, networkBytes(net, 0), "short long\nlong_too bob");
    // Even the largest, e to the power -400, is far below the smallest float of about 1.4e-45.
    // Choosing by probability would see four equal zeros and return "short" by the tie rule;
    // choosing by score returns the third word.
    EXPECT_EQ(HairClassifierCNN().classify(crop, mask, probabilities), "long_too");
    // A NaN counts as non-zero here, so this also rules out a division of 0 by 0.
    EXPECT_EQ(cv::countNonZero(*probabilities), 0);
}

TEST_F(HairNetworks, ClassifierRefusesOtherCropsAndOutputCounts) {
    // Three outputs face a dictionary of four words, a mismatch that shows only when the network's
    // scores are compared with the dictionary.
    Network net = classifierNetwork(uniformClassifierWidths(2, 256, 3));
    setClassifierConstant(net, {1.f, 2.f, 3.f});
    testing_support::putHairClassifier(folder_, networkBytes(net, 0), "a b c d");
    const HairClassifierCNN classifier;
    const cv::Mat crop(256, 256, CV_8UC3, cv::Scalar::all(90)), mask(256, 256, CV_8UC1, cv::Scalar(255));
    // This stays empty through every failing call it is passed to: the caller's matrix must not be
    // written unless a haircut is returned.
    cv::Ptr<cv::Mat> untouched = cv::makePtr<cv::Mat>();
    EXPECT_CHECK_FAILURE(classifier.classify(crop, mask, untouched),
                         "Check failed: score.size() == haircutDictionarySize [3 x 1] != [4 x 1]");
    EXPECT_TRUE(untouched->empty());
    // Scores that are no numbers, or whose exponentials overflow, name no haircut.
    const struct {
        // The bad score stands between two ordinary ones. e to the power 100 is about 2.7e43,
        // beyond the largest float of about 3.4e38, although the score itself is finite.
        float score;
        const char* message;
    } unusable[] = {{std::nanf(""), "scores are not all finite"}, {100.f, "scores overflow their probabilities"}};
    for (const auto& c : unusable) {
        setClassifierConstant(net, {1.f, c.score, 3.f});
        testing_support::putHairClassifier(folder_, networkBytes(net, 0), "a b c");
        EXPECT_CHECK_FAILURE(HairClassifierCNN().classify(crop, mask, untouched), c.message);
        EXPECT_TRUE(untouched->empty());
    }
    // This classifier still has four words for three outputs, yet the messages below are about the
    // images: the inputs are checked before the scores are counted. The numbers in the message are
    // rows, columns and resolution.
    EXPECT_CHECK_FAILURE(classifier.classify(cv::Mat(255, 256, CV_8UC3), mask, nullptr),
                         "Check failed: image.rows == resolution && image.cols == resolution 255 256 256");
    EXPECT_CHECK_FAILURE(classifier.classify(crop, cv::Mat(256, 128, CV_8UC1), nullptr),
                         "Check failed: hairMask.rows == resolution && hairMask.cols == resolution 256 128 256");
    EXPECT_CHECK_FAILURE(classifier.classify(cv::Mat(256, 256, CV_8UC4), mask, nullptr),
                         "Check failed: image.type() == CV_8UC3");
    // The mask must be the byte form; the segmenter's float mask is not accepted.
    EXPECT_CHECK_FAILURE(classifier.classify(crop, cv::Mat(256, 256, CV_32FC1), nullptr),
                         "Check failed: hairMask.type() == CV_8UC1");
}

// Both networks run with OpenCV on one thread and put the count back, also when the engine
// fails a check (here: no network under the name).
TEST_F(HairNetworks, ThreadCountIsPutBack) {
    testing_support::putHairSegmenter(folder_, redHairSegmenter(), headLandmarksText(256, 256));
    testing_support::putHairClassifier(folder_, "", "a b");
    // The thread count belongs to the whole process, so the test saves it and sets it again at the
    // end for the tests that follow.
    const int before = cv::getNumThreads();
    // Three differs from the one thread used during a run, so a count that is not put back shows
    // up.
    cv::setNumThreads(3);
    const cv::Mat crop(256, 256, CV_8UC3, cv::Scalar::all(90));
    cv::Mat mask;
    HairSegmenterCNN().segmentROI(crop, mask, false);
    EXPECT_EQ(cv::getNumThreads(), 3);
    // The landmarks file exists, so the missing network is the only thing that can fail.
    const std::string landmarks = "hair_resources/hair_segmentation/canonic_landmarks.csv";
    EXPECT_CHECK_FAILURE(HairSegmenterCNN("hair_resources/none.bin", landmarks).segmentROI(crop, mask, false),
                         "Check failed: networkResource->good() hair_resources/none.bin");
    EXPECT_EQ(cv::getNumThreads(), 3);
    EXPECT_CHECK_FAILURE(
        HairClassifierCNN("hair_resources/none.bin", "hair_resources/hair_classification/haircuts_list.txt")
            .classify(crop, mask, nullptr),
        "Check failed: networkResource->good() hair_resources/none.bin");
    EXPECT_EQ(cv::getNumThreads(), 3);
    cv::setNumThreads(before);
}

}  // namespace
