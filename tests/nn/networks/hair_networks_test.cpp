#include "network_fixtures/hair_network_fixtures.h"
#include "nn/networks/hair_networks.h"
#include "support/matchers.h"
#include "support/memory_limit.h"
#include "support/resource_folder.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

namespace {

using namespace network_fixtures;

cv::Mat randomImage(int size, int type, uint32_t seed) {
    cv::Mat m(size, size, type);
    cv::RNG rng(seed);
    rng.fill(m, cv::RNG::UNIFORM, 0, 256);
    return m;
}

cv::Mat segment(const Network& net, const cv::Mat& image, bool floatMask, int mode = 0) {
    std::istringstream file(networkBytes(net, mode));
    cv::Mat mask;
    korvilan::segmentHaircut(file, image, mask, floatMask, nullptr);
    return mask;
}

cv::Mat classify(const Network& net, const cv::Mat& image, const cv::Mat& hairMask, const char* referenceDir = nullptr) {
    std::istringstream file(networkBytes(net, 0));
    cv::Mat scores;
    korvilan::classifyHaircut(file, image, hairMask, scores, referenceDir);
    return scores;
}

float leaky(float v) { return v > 0.f ? v : 0.2f * v; }
float input(uint8_t byte) { return byte * 0.007843138f - 1.f; }

TEST(HairSegmenter, MaskBytesAndRawValues) {
    Network net = segmenterNetwork(uniformSegmenterWidths(3, 64));
    const cv::Mat image = randomImage(64, CV_8UC3, 1);
    const struct {
        float value;
        uint8_t byte;
    } cases[] = {{-0.2f, 0}, {1.3f, 255}, {0.5f, 128}, {0.502f, 128}, {0.1f, 26},
                 {std::numeric_limits<float>::quiet_NaN(), 0},  // no number counts as below 0
                 {std::numeric_limits<float>::infinity(), 255}, {-std::numeric_limits<float>::infinity(), 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        setSegmenterConstant(net, c.value);
        const cv::Mat bytes = segment(net, image, false);
        ASSERT_EQ(bytes.type(), CV_8UC1);
        ASSERT_EQ(bytes.size(), image.size());
        EXPECT_EQ(cv::countNonZero(bytes != c.byte), 0);
        // The float mask is the stage output as it is, outside 0 .. 1 too.
        const cv::Mat raw = segment(net, image, true, 1);
        ASSERT_EQ(raw.type(), CV_32FC1);
        int differing = 0;
        for (int i = 0; i < raw.rows * raw.cols; ++i) {
            const float v = raw.ptr<float>()[i];
            differing += !(v == c.value || (std::isnan(v) && std::isnan(c.value)));
        }
        EXPECT_EQ(differing, 0);
    }
}

TEST(HairSegmenter, OutputOfAnotherShapeFailsClearly) {
    // The output stage's records are the file's to choose; a stage that gives more planes or
    // a smaller plane than the crop must not become a mask read past its values.
    const Network net = segmenterNetwork(uniformSegmenterWidths(2, 64));
    Network twoPlanes = net;
    const korvilan::LayerHead& last = net[43].head;
    twoPlanes[43] = deformable(last.cin, 2, last.in_w, last.in_h, 3, 1, 1, 1);
    Network unpadded = net;
    reshape(unpadded[42], 3, 3, 1, 0);
    reshape(unpadded[43], 3, 3, 1, 0);
    const struct {
        const char* name;
        Network net;
        const char* message;
    } cases[] = {
        {"two planes", twoPlanes, "the hair segmentation network gives 2 planes of 64 x 64 for a 64 x 64 image"},
        {"a smaller plane", unpadded, "the hair segmentation network gives 1 planes of 62 x 62 for a 64 x 64 image"},
    };
    const cv::Mat image = randomImage(64, CV_8UC3, 11);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool floatMask : {false, true}) {
            EXPECT_CHECK_FAILURE(segment(c.net, image, floatMask), c.message);
        }
    }
}

TEST(HairSegmenter, WiringNetworkCarriesTheRedPlaneToTheMask) {
    for (int size : {64, 128}) {
        SCOPED_TRACE(size);
        Network net = segmenterNetwork(uniformSegmenterWidths(2, size));
        setSegmenterWiring(net, 0.5f);
        const cv::Mat image = randomImage(size, CV_8UC3, 5);
        const cv::Mat mask = segment(net, image, true);
        int wrong = 0;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
                wrong += mask.at<float>(y, x) != 0.5f * (input(image.at<cv::Vec3b>(y, x)[2]) + 1.f);
        EXPECT_EQ(wrong, 0);
    }
}

TEST(HaircutClassifier, ScoresOnePerOutputWithLeakyRelu) {
    Network net = classifierNetwork(uniformClassifierWidths(3, 64, 5));
    setClassifierConstant(net, {1.5f, -2.f, 0.f, 0.25f, -0.5f});
    const cv::Mat scores = classify(net, randomImage(64, CV_8UC3, 2), randomImage(64, CV_8UC1, 3));
    ASSERT_EQ(scores.type(), CV_32FC1);
    ASSERT_EQ(scores.rows, 1);
    ASSERT_EQ(scores.cols, 5);
    const float expected[5] = {1.5f, -0.4f, 0.f, 0.25f, -0.1f};
    for (int j = 0; j < 5; ++j) EXPECT_FLOAT_EQ(scores.at<float>(j), expected[j]) << j;
}

TEST(HaircutClassifier, WiringNetworkAveragesTheSampledPlanes) {
    const int size = 64;
    Network net = classifierNetwork(uniformClassifierWidths(4, size, 4));
    setClassifierWiring(net);
    const cv::Mat image = randomImage(size, CV_8UC3, 9);
    // An all-zero mask is a plane of -1: its score is the leaky ReLU of -1.
    const cv::Mat scores = classify(net, image, cv::Mat::zeros(size, size, CV_8UC1));
    ASSERT_EQ(scores.cols, 4);
    for (int c = 0; c < 3; ++c) {
        // Five stride-2 blocks keep pixels (32i, 32j); their mean is the score.
        float sum = 0.f;
        for (int y : {0, 32})
            for (int x : {0, 32}) sum += input(image.at<cv::Vec3b>(y, x)[2 - c]) + 1.f;
        EXPECT_FLOAT_EQ(scores.at<float>(c), leaky(sum * 0.25f - 1.f)) << c;
    }
    EXPECT_FLOAT_EQ(scores.at<float>(3), -0.2f);
}

TEST(HaircutClassifier, AveragesOverThePlaneItsLastLayerWrites) {
    // The last block's final convolution shrinks the plane (3 x 3, unpadded: 4 x 4 to 2 x 2);
    // the average must divide by that plane, not by the layer's input plane.
    Network net = classifierNetwork(uniformClassifierWidths(3, 128, 3));
    reshape(net[14], 3, 3, 1, 0);
    for (int c = 0; c < 3; ++c) {
        net[14].bias[c] = float(c + 1);
        net[15].weights[size_t(c) * 3 + c] = 1.f;
    }
    const cv::Mat scores = classify(net, randomImage(128, CV_8UC3, 4), randomImage(128, CV_8UC1, 5));
    ASSERT_EQ(scores.cols, 3);
    for (int c = 0; c < 3; ++c) EXPECT_FLOAT_EQ(scores.at<float>(c), float(c + 1)) << c;
}

TEST(HaircutClassifier, ReferenceModePrintsEachCheckedRecord) {
    testing_support::TempDir dir;
    Network net = classifierNetwork(uniformClassifierWidths(3, 64, 2));
    setClassifierConstant(net, {0.5f, 0.5f});
    net[14].bias = {0.75f, 0.75f, 0.75f};
    // Zero references: maxd is the largest input magnitude; the dense layer's input is the
    // leaky average of block 12's constant output.
    std::string reference;
    for (const RecordSpec& r : net)
        if (!r.head.deformable)
            reference.append(sizeof(float) * r.head.in_w * r.head.in_h * r.head.cin, '\0');
    dir.write("netin.bin", reference);
    testing::internal::CaptureStdout();
    classify(net, randomImage(64, CV_8UC3, 2), randomImage(64, CV_8UC1, 3), dir.path().c_str());
    const std::string out = testing::internal::GetCapturedStdout();
    std::vector<int> printed;
    const std::regex line("conv (\\d+), maxd = ([0-9.e+-]+)\n");
    for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it)
        printed.push_back(std::stoi((*it)[1]));
    // Each block's first record is checked twice, deformable records never.
    EXPECT_EQ(printed, (std::vector<int>{0, 0, 2, 3, 3, 5, 6, 6, 8, 9, 9, 11, 12, 12, 14, 15}));
    EXPECT_NE(out.find("conv 15, maxd = 0.75\n"), std::string::npos) << out;
}

TEST(HairNetworks, ReadTheirNetworksThroughTheResourceStore) {
    testing_support::TempResourceFolder folder;
    Network seg = segmenterNetwork(uniformSegmenterWidths(2, 64));
    setSegmenterConstant(seg, 0.25f);
    folder.put("hair_resources/segmentation.bin", networkBytes(seg, 2));
    Network cls = classifierNetwork(uniformClassifierWidths(2, 64, 3));
    setClassifierConstant(cls, {1.f, 2.f, 3.f});
    folder.put("hair_resources/classification.bin", networkBytes(cls, 1));

    const cv::Mat image = randomImage(64, CV_8UC3, 8);
    cv::Mat mask, scores;
    korvilan::mxnet_segment_haircut("hair_resources/segmentation.bin", image, mask, false, nullptr);
    EXPECT_EQ(cv::countNonZero(mask != 64), 0);
    korvilan::mxnet_classify_haircut("hair_resources/classification.bin", image, mask, scores, nullptr);
    EXPECT_EQ(scores.at<float>(2), 3.f);

    EXPECT_CHECK_FAILURE(korvilan::mxnet_segment_haircut("hair_resources/missing.bin", image, mask, false, nullptr),
                         "Check failed: networkResource->good() hair_resources/missing.bin");
    EXPECT_CHECK_FAILURE(korvilan::mxnet_classify_haircut("hair_resources/classification.bin", image,
                                                          cv::Mat::zeros(32, 32, CV_8UC1), scores, nullptr),
                         "one byte per pixel of the 64 x 64 image");
    // A segmenter file handed to the classifier, and a crop the network was not made for.
    EXPECT_CHECK_FAILURE(korvilan::mxnet_classify_haircut("hair_resources/segmentation.bin", image, mask, scores, nullptr),
                         "has 16 layer records, its file holds 44");
    EXPECT_CHECK_FAILURE(korvilan::mxnet_segment_haircut("hair_resources/segmentation.bin", randomImage(128, CV_8UC3, 1),
                                                         mask, false, nullptr),
                         "layer record 0 takes a 3 x 66 x 66 bordered input");
}

TEST(HairNetworks, CallsOnSeveralThreadsGiveTheSerialResults) {
    // Random weights, wide enough that the kernels split their products over the task
    // manager while other callers do the same.
    Network seg = segmenterNetwork(uniformSegmenterWidths(16, 64));
    fillRandom(seg, 3);
    Network cls = classifierNetwork(uniformClassifierWidths(16, 64, 5));
    fillRandom(cls, 4);
    const cv::Mat image = randomImage(64, CV_8UC3, 6), hair = randomImage(64, CV_8UC1, 7);
    const cv::Mat mask = segment(seg, image, true, 1);
    const cv::Mat scores = classify(cls, image, hair);
    constexpr int kThreads = 4;
    std::vector<cv::Mat> masks(kThreads), scored(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            for (int round = 0; round < 3; ++round) {
                masks[i] = segment(seg, image, true, 1);
                scored[i] = classify(cls, image, hair);
            }
        });
    for (std::thread& t : threads) t.join();
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(cv::countNonZero(masks[i] != mask), 0) << i;
        EXPECT_EQ(cv::countNonZero(scored[i] != scores), 0) << i;
    }
}

TEST(HairSegmenter, WorkingTensorsThatCannotBeReservedFailTheirChecks) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator reports a failed allocation instead of returning null";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Network net = segmenterNetwork(uniformSegmenterWidths(2, 64));
    setSegmenterConstant(net, 0.5f);
    const std::string bytes = networkBytes(net, 0);
    const cv::Mat image = randomImage(64, CV_8UC3, 1);
    // Each of the two working tensors takes 140.3 MiB: 100 MiB more fails the first, 270 MiB
    // the second whatever else the run maps below 129 MiB. A first run without the limit gives
    // the workers their malloc arenas (up to 128 MiB of address space each while one is made)
    // and their scratch, so that the limited run maps little beside the tensors.
    constexpr uint64_t kTensorBytes = korvilan::kSegmenterWorkingFloats * sizeof(float);
    static_assert(kTensorBytes > (100u << 20) && 2 * kTensorBytes > (270u << 20) &&
                  (270u << 20) - kTensorBytes > (128u << 20));
    const struct {
        size_t mebibytes;
        const char* message;
    } cases[] = {{100, "Check failed: input.data Unable to allocate memory"},
                 {270, "Check failed: output.data Unable to allocate memory"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EXIT(
            {
                cv::Mat mask;
                std::istringstream warmUp(bytes);
                korvilan::segmentHaircut(warmUp, image, mask, false, nullptr);
                std::istringstream file(bytes);
                std::_Exit(testing_support::outcomeUnderLimit(
                    c.mebibytes << 20, [&] { korvilan::segmentHaircut(file, image, mask, false, nullptr); },
                    c.message));
            },
            testing::ExitedWithCode(0), "");
    }
}

}  // namespace
