/*
 * Runs small synthetic head networks end to end: a network is turned into bytes, read back through
 * predictHead or mxnet_predict_head, and the output images are compared with values worked out
 * here. Two kinds make the answer computable: one whose outputs depend on its final biases alone,
 * and one that carries the crop's colours to the texture. textureByte and tanhActivation repeat
 * the output arithmetic in float, because the images are compared exactly. Other tests cover the
 * conversions at either end, refused input and a failed reservation of memory.
 */
#include "network_fixtures/head_network_fixture.h"
#include "nn/networks/head_network.h"
#include "nn/networks/network_input.h"
#include "support/matchers.h"
#include "support/memory_limit.h"
#include "support/resource_folder.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <sstream>

namespace {

using namespace network_fixtures;

struct HeadOutputs {
    cv::Mat texture, bald, full, mask, multipliers;
};

// Writes the network to a stream and reads it straight back, so its stored form is tested too.
// mode goes to networkBytes; the cases below use 1 for 8-bit codes. The status is checked with
// EXPECT because a fatal ASSERT needs a function that returns void.
HeadOutputs runHead(const Network& net, const cv::Mat& roi, int mode = 0) {
    std::istringstream file(networkBytes(net, mode));
    HeadOutputs o;
    EXPECT_EQ(korvilan::predictHead(file, roi, o.texture, o.bald, o.full, o.mask, o.multipliers, nullptr), 0);
    return o;
}

cv::Mat randomRoi(uint32_t seed) {
    cv::Mat roi(512, 512, CV_8UC3);
    cv::RNG rng(seed);
    rng.fill(roi, cv::RNG::UNIFORM, 0, 256);
    return roi;
}

// Maps -1 .. 1 onto 0 .. 255, rounding to nearest. The factor is just under 127.5 so that 0 falls
// below the tie: 127.49999 gives 127, where 127.5 would round to the even 128. At the top, 2 *
// 127.49999 = 254.99998 still gives 255.
uint8_t textureByte(float d) { return cv::saturate_cast<uint8_t>((d + 1.f) * 127.49999f); }

float tanhActivation(float v) { return v < -50.f ? -1.f : v > 50.f ? 1.f : std::tanh(v); }

TEST(HeadNetwork, ConstantNetworkGivesTheOutputFormulas) {
    // Zero weights: each output plane is tanh of its final bias, whatever the crop.
    const struct {
        const char* name;
        float bias[7];
        int mode;
    } cases[] = {
        {"hairless", {60.f, 0.f, -60.f, 0.25f, -60.f, 0.5f, 1.f}, 0},
        {"hair, 8-bit codes", {-0.3f, 0.7f, 1.2f, -0.5f, 0.4f, -0.2f, 0.9f}, 1},
    };
    Network net = headNetwork(uniformHeadWidths(2));
    const cv::Mat roi = randomRoi(3);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setHeadConstant(net, c.bias);
        const HeadOutputs o = runHead(net, roi, c.mode);
        float D[7];
        for (int k = 0; k < 7; ++k) D[k] = tanhActivation(c.bias[k]);
        // Planes 4, 5 and 6 are moved from -1 .. 1 to 0 .. 1. m is the mask and g the bald image;
        // plane 6 gains 0.003, is scaled by m and added to g. In the hairless case D[4] is exactly
        // -1, so m is 0 and both full and bald equal g = (0.4621 + 1) / 2 = 0.7311.
        const float m = (D[4] + 1.f) * 0.5f, g = (D[5] + 1.f) * 0.5f;
        const float full = ((D[6] + 1.f) * 0.5f + 0.003f) * m + g;
        ASSERT_EQ(o.texture.type(), CV_8UC3);
        ASSERT_EQ(o.texture.size(), cv::Size(512, 512));
        ASSERT_EQ(o.mask.size(), cv::Size(512, 512));
        ASSERT_EQ(o.multipliers.size(), cv::Size(512, 512));
        ASSERT_EQ(o.bald.size(), cv::Size(256, 256));
        ASSERT_EQ(o.full.size(), cv::Size(256, 256));
        // The planes run red, green, blue but the texture is stored blue first, hence the reversed
        // order. Biases 60, 0 and -60 give D = 1, 0, -1 and the pixel (0, 127, 255).
        const cv::Vec3b px(textureByte(D[2]), textureByte(D[1]), textureByte(D[0]));
        EXPECT_EQ(cv::countNonZero(o.texture.reshape(1) != cv::Mat(512, 512, CV_8UC3, px).reshape(1)), 0);
        EXPECT_EQ(cv::countNonZero(o.mask != m), 0);
        EXPECT_EQ(cv::countNonZero(o.multipliers != D[3] + 1.f), 0);
        EXPECT_EQ(cv::countNonZero(o.bald != g), 0);
        EXPECT_EQ(cv::countNonZero(o.full != full), 0);
        if (D[4] == -1.f) {
            EXPECT_EQ(cv::countNonZero(o.full != o.bald), 0);
        }
    }
}

TEST(HeadNetwork, TextureBytesSaturateOutsideTheTanhRange) {
    // The last stage's tanh keeps the planes within -1 .. 1, where the bytes span 0 .. 255
    // (ConstantNetworkGivesTheOutputFormulas); planes beyond it give 0 and 255, not bytes
    // wrapped round (-1.004 would wrap to 255, 1.004 to 0, -1.5 to 192, 1.5 to 63).
    const struct {
        float plane;
        uint8_t byte;
    } cases[] = {{-1.5f, 0}, {-1.004f, 0}, {-1.f, 0}, {0.f, 127}, {0.5f, 191}, {1.f, 255}, {1.004f, 255}, {1.5f, 255}};
    constexpr int kPixels = sizeof(cases) / sizeof(cases[0]);
    korvilan::Tensor planes;
    planes.shape(7, kPixels, 1);
    std::fill(planes.data(), planes.data() + planes.size(), 0.f);
    for (int j = 0; j < kPixels; ++j)
        for (int k = 0; k < 3; ++k) planes.data()[k * kPixels + j] = cases[j].plane;
    HeadOutputs o;
    // Called directly, because planes that went through the network's tanh could not leave the
    // range. 1.004 is just far enough out to matter: 2.004 * 127.49999 = 255.51 rounds to 256, one
    // more than a byte holds.
    korvilan::headOutputs(planes, o.texture, o.bald, o.full, o.mask, o.multipliers);
    ASSERT_EQ(o.texture.size(), cv::Size(kPixels, 1));
    for (int j = 0; j < kPixels; ++j) {
        EXPECT_EQ(o.texture.at<cv::Vec3b>(0, j), cv::Vec3b::all(cases[j].byte)) << cases[j].plane;
    }
}

TEST(HeadNetwork, WiringNetworkCarriesTheCropToTheTexture) {
    Network net = headNetwork(uniformHeadWidths(3));
    // After tanh these fill planes 3 to 6: multipliers, mask, bald and the gain of full, in that
    // order.
    const float geometry[4] = {0.1f, 0.2f, -0.4f, 0.6f};
    setHeadWiring(net, geometry);
    const cv::Mat roi = randomRoi(7);
    const HeadOutputs o = runHead(net, roi);
    int wrong = 0;
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 512; ++x)
            for (int k = 0; k < 3; ++k) {
                const float v = roi.at<cv::Vec3b>(y, x)[k] * 0.007843138f - 1.f;
                // Adding 1 and taking it off again is not a no-op in float: the sum is rounded, so
                // a small v loses low bits. The expected value therefore repeats both steps. Byte
                // 255 gives v of about 1, tanh 0.7616 and texture byte 225; byte 0 gives -1 and
                // 30.
                const float carried = (v + 1.f) + -1.f;
                wrong += o.texture.at<cv::Vec3b>(y, x)[k] != textureByte(std::tanh(carried));
            }
    EXPECT_EQ(wrong, 0);
    const float m = (std::tanh(geometry[1]) + 1.f) * 0.5f, g = (std::tanh(geometry[2]) + 1.f) * 0.5f;
    EXPECT_EQ(cv::countNonZero(o.multipliers != std::tanh(geometry[0]) + 1.f), 0);
    EXPECT_EQ(cv::countNonZero(o.mask != m), 0);
    EXPECT_EQ(cv::countNonZero(o.full != ((std::tanh(geometry[3]) + 1.f) * 0.5f + 0.003f) * m + g), 0);
}

TEST(HeadNetwork, ReadsItsNetworkThroughTheResourceStore) {
    testing_support::TempResourceFolder folder;
    Network net = headNetwork(uniformHeadWidths(2));
    const float bias[7] = {0.f, 0.f, 0.f, 0.f, 0.f, 0.f, 0.f};
    setHeadConstant(net, bias);
    folder.put("deep_learning/net.bin", networkBytes(net, 0));
    HeadOutputs o;
    EXPECT_EQ(korvilan::mxnet_predict_head("deep_learning/net.bin", randomRoi(1), o.texture, o.bald, o.full,
                                           o.mask, o.multipliers, nullptr),
              0);
    EXPECT_EQ(o.texture.at<cv::Vec3b>(100, 200), cv::Vec3b(127, 127, 127));

    EXPECT_CHECK_FAILURE(korvilan::mxnet_predict_head("deep_learning/none.bin", randomRoi(1), o.texture,
                                                      o.bald, o.full, o.mask, o.multipliers, nullptr),
                         "Check failed: networkResource->good() deep_learning/none.bin");
}

TEST(HeadNetwork, RejectsFilesAndCropsThatDoNotFitTheNetwork) {
    Network net = headNetwork(uniformHeadWidths(2));
    const std::string bytes = networkBytes(net, 0);
    const std::string withoutLast = networkBytes(Network(net.begin(), net.end() - 1), 0);
    // Block 34 taking one channel more than the decoder and its skip give it.
    Network wider = net;
    // The 5 in the expected message is the record's usual 4 input channels plus one.
    wider[34] = convolution(wider[34].head.cin + 1, wider[34].head.cout, wider[34].head.in_w,
                            wider[34].head.in_h, 3, 1, 0);
    // The first stage's filter count, which says how many of the join's planes it fills.
    Network filters = net;
    filters[53].head.filter_count += 1;
    const struct {
        const char* name;
        std::string file;
        cv::Mat roi;
        const char* message;
    } cases[] = {
        {"a stage whose filter count is not its output", networkBytes(filters, 0), randomRoi(1),
         "layer record 53 has"},
        {"a record short", withoutLast, randomRoi(1), "has 59 layer records, its file holds 58"},
        {"cut inside a record", bytes.substr(0, bytes.size() - 5), randomRoi(1),
         "network file ends inside layer record 58"},
        {"a record of another width", networkBytes(wider, 0), randomRoi(1), "layer record 34 takes a 5 x 10 x 10"},
        {"a crop of another size", bytes, cv::Mat(256, 256, CV_8UC3, cv::Scalar::all(9)),
         "takes a 512 x 512 colour crop"},
        {"a grey crop", bytes, cv::Mat(512, 512, CV_8UC1, cv::Scalar::all(9)), "takes a 512 x 512 colour crop"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Reading moves a stream on, so each case opens its own. The two crop cases use the intact
        // bytes, which leaves the crop as the only thing to refuse.
        std::istringstream file(c.file);
        HeadOutputs o;
        EXPECT_CHECK_FAILURE(korvilan::predictHead(file, c.roi, o.texture, o.bald, o.full, o.mask,
                                                   o.multipliers, nullptr),
                             c.message);
    }
}

TEST(NetworkInput, MidGreyCropIsNearZero) {
    // The scale is about 2 / 255, so no byte maps to 0: 127 gives about -1/255 and 128 about
    // 1/255. The bound of 1.0001 / 255 leaves room for float rounding.
    for (int value : {127, 128}) {
        korvilan::Tensor planes;
        korvilan::imagePlanes(cv::Mat(8, 6, CV_8UC3, cv::Scalar::all(value)), planes);
        ASSERT_EQ(planes.size(), 3u * 48);
        for (uint64_t i = 0; i < planes.size(); ++i) EXPECT_LE(std::fabs(planes.data()[i]), 1.0001f / 255) << value;
    }
    // Planes in red, green, blue order; a view into a larger image is read row by row.
    cv::Mat big(4, 5, CV_8UC3, cv::Scalar(0, 0, 0));
    big.at<cv::Vec3b>(1, 2) = cv::Vec3b(10, 200, 255);
    korvilan::Tensor planes;
    // The view starts at row 1, column 1 and is 3 wide and 2 high, so the marked pixel becomes
    // index 1 of the 6 in each plane. Its rows are 9 bytes long but lie 15 bytes apart; read as
    // one run, they would bring in pixels from outside the view.
    korvilan::imagePlanes(big(cv::Rect(1, 1, 3, 2)), planes);
    EXPECT_EQ(planes.channels, 3);
    EXPECT_FLOAT_EQ(planes.data()[0 * 6 + 1], 255 * 0.007843138f - 1.f);
    EXPECT_FLOAT_EQ(planes.data()[1 * 6 + 1], 200 * 0.007843138f - 1.f);
    EXPECT_FLOAT_EQ(planes.data()[2 * 6 + 1], 10 * 0.007843138f - 1.f);
}

TEST(HeadNetwork, WorkingTensorsThatCannotBeReservedGiveMinusOneAndNoOutputs) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator reports a failed allocation instead of returning null";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Network net = headNetwork(uniformHeadWidths(2));
    const float bias[7] = {0.f, 0.f, 0.f, 0.f, 0.f, 0.f, 0.f};
    setHeadConstant(net, bias);
    const std::string bytes = networkBytes(net, 0);
    const cv::Mat roi = randomRoi(2);
    // 200 MB more address space: less than one of the two 296 MB working tensors.
    const auto run = [&] {
        // This runs in the death test's child process, so the limit does not reach the other
        // tests.
        testing_support::limitFurtherMappings(size_t(200) << 20);
        std::istringstream file(bytes);
        // texture starts as 1 x 1 and the others empty, so that an output which was allocated or
        // cleared before the failure shows up.
        cv::Mat texture(1, 1, CV_8UC3), bald, full, mask, multipliers;
        const int status = korvilan::predictHead(file, roi, texture, bald, full, mask, multipliers, nullptr);
        const bool untouched = texture.rows == 1 && bald.empty() && full.empty() && mask.empty() && multipliers.empty();
        // The exit code carries both results to the parent process. _Exit leaves without running
        // destructors or exit handlers while memory is still limited.
        std::_Exit(status == -1 && untouched ? 0 : 1);
    };
    EXPECT_EXIT(run(), testing::ExitedWithCode(0), "");
}

}  // namespace
