// The head network step on stand-in networks: the post-processing of mask and multipliers,
// the hair texture, the engine's failure and OpenCV's thread count.
#include "pipeline/head_network/head_network_inference.h"

#include "network_fixtures/head_network_fixture.h"
#include "support/matchers.h"
#include "support/memory_limit.h"
#include "support/resource_folder.h"

#include <gtest/gtest.h>
#include <opencv2/core/utility.hpp>

#include <cmath>
#include <cstdlib>

namespace {

using namespace network_fixtures;

// Column k of row 0 carries case k. The mask is clamped to 0..1, boosted and capped at 1, and the
// multiplier becomes clamped mask * multiplier / new mask. For 1.7 and 0.8 the clamp comes first,
// giving 1 * 0.8 / 1 = 0.8 and not 1.36. A mask of 0 or less gives 0 for both, so nothing is
// divided by zero.
TEST(ProcessPredictedHair, BoostsTheMaskAndKeepsMaskTimesMultiplier) {
    const struct {
        float mask, multiplier, newMask, newMultiplier;
    } cases[] = {
        {0.0f, 1.3f, 0.0f, 0.0f},   {-0.2f, 0.7f, 0.0f, 0.0f},  {1.0f, 1.3f, 1.0f, 1.3f},
        {1.7f, 0.8f, 1.0f, 0.8f},   {0.5f, 1.0f, 0.525f, 0.5f / 0.525f},
        {0.96f, 2.0f, 1.0f, 1.92f},  // 0.96 * 1.05 passes 1
    };
    cv::Mat mask(3, 6, CV_32FC1), multipliers(3, 6, CV_32FC1);
    for (int k = 0; k < 6; ++k) {
        mask.at<float>(0, k) = cases[k].mask;
        multipliers.at<float>(0, k) = cases[k].multiplier;
    }
    mask.row(1).setTo(0.3f);
    multipliers.row(1).setTo(1.0f);
    mask.row(2).setTo(0.9f);
    multipliers.row(2).setTo(1.0f);
    processPredictedHair(mask, multipliers, 1.05f);
    for (int k = 0; k < 6; ++k) {
        EXPECT_NEAR(mask.at<float>(0, k), cases[k].newMask, 1e-6) << k;
        EXPECT_NEAR(multipliers.at<float>(0, k), cases[k].newMultiplier, 1e-6) << k;
    }
    // The last row is 0 whatever the network gave; a short mask gets no top fill (the first
    // case's 0 above row 1's 0.3 stays).
    EXPECT_EQ(cv::countNonZero(mask.row(2)), 0);
    EXPECT_EQ(cv::countNonZero(multipliers.row(2)), 0);
    // Row 1 is not the last row and gets no top fill, so the boost alone shows here: 0.3 * 1.05 =
    // 0.315.
    EXPECT_NEAR(mask.at<float>(1, 0), 0.315f, 1e-6);

    cv::Mat other(3, 5, CV_32FC1);
    EXPECT_CHECK_FAILURE(processPredictedHair(mask, multipliers, 0.0f), "Check failed: scale > 0.0f");
    EXPECT_CHECK_FAILURE(processPredictedHair(mask, other, 1.05f),
                         "Check failed: predictedHairMask.size() == predictedHairMultipliers.size()");
    // Same 3 by 6 size as the float matrices, so the element type is the one thing wrong in the
    // two calls below.
    cv::Mat doubles(3, 6, CV_64FC1);
    EXPECT_CHECK_FAILURE(processPredictedHair(doubles, multipliers, 1.05f), "predictedHairMask.type() == CV_32FC1");
    EXPECT_CHECK_FAILURE(processPredictedHair(mask, doubles, 1.05f), "predictedHairMultipliers.type() == CV_32FC1");
}

// The fill runs down no further than row 98 and treats each column by itself, so the four columns
// are four scenarios; column 3 has no peak and is the control.
TEST(ProcessPredictedHair, TopRowsTakeTheMaximumFromRowNinetyNineUp) {
    cv::Mat mask(512, 4, CV_32FC1, cv::Scalar(0.1f)), multipliers(512, 4, CV_32FC1, cv::Scalar(1.0f));
    mask.at<float>(99, 0) = 0.6f;   // spreads to rows 0..98
    mask.at<float>(100, 1) = 0.6f;  // below the filled rows: stays alone
    mask.at<float>(40, 2) = 0.8f;   // rises above the running maximum: carries on upwards
    processPredictedHair(mask, multipliers, 1.05f);
    const float low = 0.105f, high = 0.63f;
    for (int r = 0; r < 99; ++r) EXPECT_NEAR(mask.at<float>(r, 0), high, 1e-6) << r;
    EXPECT_NEAR(mask.at<float>(98, 1), low, 1e-6);
    EXPECT_NEAR(mask.at<float>(100, 1), high, 1e-6);
    // Row 41 lies just below the peak at row 40 and stays low, because the maximum is carried
    // towards row 0 and not downwards.
    EXPECT_NEAR(mask.at<float>(41, 2), low, 1e-6);
    EXPECT_NEAR(mask.at<float>(0, 2), 0.84f, 1e-6);
    EXPECT_NEAR(mask.at<float>(300, 3), low, 1e-6);
}

const cv::Mat kRoi(512, 512, CV_8UC3, cv::Scalar(90, 120, 150));

struct Outputs {
    cv::Mat hairTexture, full, baldTexture, bald, mask;
};

// The five output matrices are neighbouring arguments of one type, so a swapped pair would still
// compile; keep the order as it stands.
int infer(Outputs& o, const cv::Scalar& colour, const std::string& server = std::string()) {
    return runHeadPipelineInference(kRoi, colour, o.hairTexture, o.full, o.baldTexture, o.bald, o.mask,
                                    cv::Size(256, 256), "", server);
}

class HeadNetworkInference : public ::testing::Test {
protected:
    // Final biases: texture planes 0 (grey 127), multipliers atanh(-0.5) (0.5), mask 0 (0.5),
    // bald 0.2 and full geometry 0.6 after the output formulas.
    void putConstantNetwork() {
        Network net = headNetwork(uniformHeadWidths(2));
        // Indices 0 to 2 are the texture planes, 3 the multiplier, 4 the mask, 5 the full geometry
        // and 6 the bald one.
        const float bias[7] = {0.f, 0.f, 0.f, std::atanh(-0.5f), 0.f, std::atanh(-0.6f), std::atanh(0.2f)};
        setHeadConstant(net, bias);
        folder_.put("deep_learning/net.bin", networkBytes(net, 0));
    }
    testing_support::TempResourceFolder folder_{false};
};

TEST_F(HeadNetworkInference, ImagesOfAConstantNetwork) {
    putConstantNetwork();
    Outputs o;
    const cv::Scalar colour(201, 100, 7);
    ASSERT_EQ(infer(o, colour), 0);
    // Types and sizes are asserted before the at<>() reads, which in a release build do not check
    // the element type.
    ASSERT_EQ(o.hairTexture.type(), CV_8UC3);
    ASSERT_EQ(o.hairTexture.size(), cv::Size(512, 512));
    ASSERT_EQ(o.baldTexture.type(), CV_8UC3);
    ASSERT_EQ(o.mask.size(), cv::Size(512, 512));
    ASSERT_EQ(o.bald.size(), cv::Size(256, 256));
    ASSERT_EQ(o.full.size(), cv::Size(256, 256));
    EXPECT_EQ(o.baldTexture.at<cv::Vec3b>(200, 300), cv::Vec3b(127, 127, 127));
    EXPECT_NEAR(o.bald.at<float>(10, 10), 0.2f, 1e-6);
    // The full map builds on the bald one: 0.603 * 0.5 + 0.2 = 0.5015. A factor of 0.525, the
    // boosted mask, would give about 0.5166 and fail.
    EXPECT_NEAR(o.full.at<float>(10, 10), (0.6f + 0.003f) * 0.5f + 0.2f, 1e-6);
    // Mask 0.5 becomes 0.525; multiplier 0.5 (below 1: not regularised) scaled by 0.5 / 0.525.
    EXPECT_NEAR(o.mask.at<float>(200, 300), 0.525f, 1e-6);
    const double m = 0.5f * (0.5f / 0.525f);
    // m is about 0.476, so (201, 100, 7) becomes (96, 48, 3). Three different channel values make
    // a swapped channel order visible.
    const cv::Vec3b hair(cv::saturate_cast<uint8_t>(std::nearbyint(m * 201)),
                         cv::saturate_cast<uint8_t>(std::nearbyint(m * 100)),
                         cv::saturate_cast<uint8_t>(std::nearbyint(m * 7)));
    EXPECT_EQ(o.hairTexture.at<cv::Vec3b>(200, 300), hair);
    // The last mask row is 0, so its hair is black.
    EXPECT_EQ(cv::countNonZero(o.mask.row(511)), 0);
    EXPECT_EQ(cv::countNonZero(o.hairTexture.row(511).reshape(1)), 0);
}

TEST_F(HeadNetworkInference, OpenCvThreadCountIsRestoredAlsoWhenTheEngineThrows) {
    const int before = cv::getNumThreads();
    // A count chosen here makes the restored value known. putConstantNetwork() is not called, so
    // the engine fails on the missing network file.
    cv::setNumThreads(3);
    Outputs o;
    EXPECT_CHECK_FAILURE(infer(o, cv::Scalar::all(100)), "Check failed: networkResource->good() deep_learning/net.bin");
    EXPECT_EQ(cv::getNumThreads(), 3);
    EXPECT_TRUE(o.hairTexture.empty() && o.mask.empty());
    cv::setNumThreads(before);
}

TEST_F(HeadNetworkInference, EngineWithoutWorkingMemoryGivesFourteenAndNoOutputs) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator reports a failed allocation instead of returning null";
#endif
    // This style starts the test afresh in a child process, so the memory limit set in run() never
    // reaches the parent or the other tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    putConstantNetwork();
    const auto run = [&] {
        testing_support::limitFurtherMappings(size_t(200) << 20);
        Outputs o;
        // A 1 by 1 marker tells an output left alone from one that was cleared, which an empty
        // matrix could not.
        o.hairTexture = cv::Mat(1, 1, CV_8UC3);
        const int status = infer(o, cv::Scalar::all(100));
        const bool untouched = o.hairTexture.rows == 1 && o.full.empty() && o.baldTexture.empty() && o.bald.empty() &&
                               o.mask.empty();
        // The child's verdict travels in its exit code. _Exit skips destructors and exit handlers,
        // which would otherwise run under the memory limit.
        std::_Exit(status == 14 && untouched ? 0 : 1);
    };
    EXPECT_EXIT(run(), testing::ExitedWithCode(0), "");
}

}  // namespace
