// The convolution and fully connected layers on the kernels, and the fusion rule.
#include "dnn_test_support.h"
#include "nn/dnn/fast_convolution_layer.h"
#include "nn/dnn/fast_inner_product_layer.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace dnn_test;
using korvilan::DnnNet;
using korvilan::FastConvolutionLayer;
using korvilan::FastInnerProductLayer;

// Compares the convolution and fully connected layers, on the kernels and on the module's path,
// with reference networks of OpenCV's layers or with values worked out in the test. Most
// convolution tests build a chain, pass it through a file with throughFile and run what was read,
// because the read decides whether a layer is marked for the kernels. Tests of coded fully
// connected weights create the layer directly and drive it with forwardLayer. The remaining tests
// feed malformed parameters and expect an assertion. The kernel hook is global, so its state is
// held by HookState objects whose scopes matter.
struct Follower {
    std::string name, type;
    cv::dnn::LayerParams params;
};

// data -> conv -> followers, on our layers (convType "Convolution") or OpenCV's.
template <typename NetT>
void buildConvChain(NetT& net, const cv::dnn::LayerParams& conv, const std::vector<Follower>& followers,
                    const std::string& convType) {
    net.setInputsNames({"data"});
    int id = addAfter(net, 0, "conv", convType, conv);
    // Each follower is fed by the layer before it, so the order of the vector is the order in
    // which the activations apply.
    for (const Follower& f : followers) id = addAfter(net, id, f.name, f.type, f.params);
}

Follower activation(const std::string& type, std::vector<std::pair<std::string, double>> values = {},
                    std::vector<cv::Mat> blobs = {}) {
    // The type doubles as the layer's name. Names must be unique within a network, so a chain can
    // hold only one follower of a type made this way.
    Follower f{type, type, {}};
    for (const auto& [key, value] : values) f.params.set(key, value);
    f.params.blobs = std::move(blobs);
    return f;
}

class FastLayers : public testing_support::TempDirTest {
protected:
    // The network written and read again with the kernels installed (or not).
    DnnNet throughFile(const DnnNet& built, int mode, bool installed) {
        const std::string path = tmp.file("net.bin");
        {
            // The file is written with the kernels installed whatever the argument says, so only
            // the read differs between the two values of installed. The block ends this state
            // before the next one is saved.
            HookState writing(true);
            EXPECT_TRUE(built.write(path.c_str(), mode));
        }
        // Covers the read only. On return the caller's hook state is back, so a network read with
        // installed false may later run while the kernels are installed, and must still keep to
        // the module's code.
        HookState reading(installed);
        DnnNet net;
        EXPECT_TRUE(net.read(path.c_str()));
        return net;
    }

    static FastConvolutionLayer& convLayer(DnnNet& net) {
        // Layer 0 is the input, so the convolution, added first, has id 1. The network keeps the
        // layer alive after this pointer ends; the returned reference must not outlive net.
        cv::Ptr<FastConvolutionLayer> layer = net.net().getLayer(1).dynamicCast<FastConvolutionLayer>();
        EXPECT_FALSE(layer.empty());
        return *layer;
    }
};

// Relative to the largest output, with 1 added so that the bound does not shrink to nothing for
// small outputs: a largest value of 3 allows 1e-5 * 4 = 4e-5.
double tolerance(const cv::Mat& reference) { return 1e-5 * (1.0 + cv::norm(reference, cv::NORM_INF)); }

cv::Mat leaky(const cv::Mat& m, double slope) {
    // The copy leaves the caller's reference output as it was.
    cv::Mat out = m.clone();
    for (size_t i = 0; i < out.total(); ++i) {
        float& v = out.ptr<float>()[i];
        // Slope 0.1 turns -2 into -0.2 and slope 0 gives a plain ReLU. Written as a negation, the
        // test also sends NaN through the product, where it stays NaN.
        if (!(v > 0)) v *= static_cast<float>(slope);
    }
    return out;
}

TEST_F(FastLayers, ConvolutionSlopesOnTheKernel) {
    HookState hook(true);
    registerReferenceLayers();
    struct Case {
        const char* name;
        double reluSlope;      // < 0: absent
        double fusedReluSlope;  // < 0: no ReLU layer
        double expectedSlope;   // < 0: no activation
    };
    // In the last case the slope of the fused ReLU replaces the stored one. Applied one after the
    // other, slope 0 would first turn -1 into 0 and the 0.2 would have nothing left to scale; the
    // expected result is -0.2.
    const Case cases[] = {{"no slope", -1, -1, -1},
                          {"relu_slope 0", 0, -1, 0},
                          {"relu_slope 0.1", 0.1, -1, 0.1},
                          {"fused ReLU 0.2 over relu_slope 0", 0, 0.2, 0.2}};
    for (const int channels : {16, 3}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(channels) + " channels");
            ConvShape shape{4, channels, 3, 1, 1, "", 3};
            cv::dnn::LayerParams conv = convParams(shape);
            std::vector<Follower> followers;
            if (c.fusedReluSlope >= 0) followers.push_back(activation("ReLU", {{"negative_slope", c.fusedReluSlope}}));
            cv::dnn::Net reference;
            // The reference is the bare convolution, built before relu_slope is stored in conv;
            // the expected slope is applied to its output by leaky.
            buildConvChain(reference, conv, {}, "OpenCvConvolution");
            if (c.reluSlope >= 0) conv.set("relu_slope", c.reluSlope);
            DnnNet built;
            buildConvChain(built, conv, followers, "Convolution");
            DnnNet net = throughFile(built, 0, true);
            const cv::Mat input = randomBlob({1, 4, 6, 7}, 4);
            const cv::Mat out = runNet(net, input);
            // A matching result alone would not show which code ran, since a fallback to the
            // module's path gives nearly the same numbers.
            EXPECT_TRUE(convLayer(net).usesFastPath());
            cv::Mat expected = runNet(reference, input);
            if (c.expectedSlope >= 0) expected = leaky(expected, c.expectedSlope);
            EXPECT_LE(maxAbsDiff(out, expected), tolerance(expected));
        }
    }
}

TEST_F(FastLayers, ConvolutionWithScalesOnTheKernel) {
    HookState hook(true);
    registerReferenceLayers();
    cv::dnn::LayerParams conv = convParams(ConvShape{4, 8, 3, 1, 1, "", 5});
    cv::Mat scales = randomBlob({1, 8}, 6, 0.5f, 2.f);
    cv::dnn::Net reference;
    cv::dnn::LayerParams folded = conv;
    // Copying LayerParams copies Mat headers only. Without this clone the loop below would scale
    // the weights of conv too, and the scales would count twice in the network under test.
    folded.blobs[0] = conv.blobs[0].clone();
    // reshape(1, 8) gives one row per output channel, each of 4 * 3 * 3 = 36 weights, and the
    // product writes through to the blob. The bias is left alone, so the scales are expected to
    // act on the weights only.
    for (int c = 0; c < 8; ++c) folded.blobs[0].reshape(1, 8).row(c) *= scales.at<float>(c);
    buildConvChain(reference, folded, {}, "OpenCvConvolution");
    // The scales go third, after the weights and the bias.
    conv.blobs.push_back(scales);
    DnnNet built;
    buildConvChain(built, conv, {}, "Convolution");
    for (int mode : {0, 1}) {
        DnnNet net = throughFile(built, mode, true);
        const cv::Mat input = randomBlob({1, 4, 5, 5}, 7);
        const cv::Mat out = runNet(net, input);
        EXPECT_TRUE(convLayer(net).usesFastPath());
        const cv::Mat expected = runNet(reference, input);
        // Mode 1 rounds the weights to 8 bits while the reference keeps the floats, so its bound
        // has to be far wider.
        EXPECT_LE(maxAbsDiff(out, expected), mode == 0 ? tolerance(expected) : 0.1) << mode;
    }
}

TEST_F(FastLayers, OutputPlanesThatDisagreeWithTheKernelTakeTheModulesPath) {
    HookState hook(true);
    struct Case {
        const char* name;
        ConvShape shape;
        int width;
        bool fast;
    };
    // On the 8x7 input a 3x3 kernel gives 6x5 without padding and 10x9 with padding 2, where
    // padding 1 would keep 8x7. VALID with stride 2 gives a width of 4 for both 9 and 10, yet only
    // 10 takes the kernel, so the output size alone does not decide the path.
    const Case cases[] = {
        {"3x3 without padding", {4, 8, 3, 0, 1, "", 8}, 7, false},
        {"3x3 with padding 2", {4, 8, 3, 2, 1, "", 9}, 7, false},
        {"VALID stride 2 on width 9", {4, 8, 3, 0, 2, "VALID", 10}, 9, false},
        {"VALID stride 2 on width 10", {4, 8, 3, 0, 2, "VALID", 11}, 10, true},
        {"SAME stride 2", {4, 8, 3, 0, 2, "SAME", 12}, 9, true},
        {"padding 1 stride 2", {4, 8, 3, 1, 2, "", 13}, 9, true},
        {"5x5 with padding 2", {4, 8, 5, 2, 1, "", 14}, 9, true},
    };
    for (const Case& c : cases) {
        for (const int mode : {0, 1}) {
            SCOPED_TRACE(std::string(c.name) + (mode ? ", 8-bit" : ", float"));
            DnnNet built;
            buildConvChain(built, convParams(c.shape), {activation("ReLU")}, "Convolution");
            const cv::Mat input = randomBlob({1, 4, 8, c.width}, 15);
            DnnNet net = throughFile(built, mode, true);
            const cv::Mat out = runNet(net, input);
            // Asked after the forward, because the choice depends on the size of the input as well
            // as on the stored parameters.
            EXPECT_EQ(convLayer(net).usesFastPath(), c.fast);
            // The same file on the module's code, weights decoded to floats.
            DnnNet plain = throughFile(built, mode, false);
            const cv::Mat expected = runNet(plain, input);
            // maxAbsDiff flattens both blobs and compares only their totals, so a wrong shape with
            // the right number of elements has to be caught here.
            ASSERT_EQ(out.size, expected.size);
            // Both networks come from the same stored weights, so the 8-bit rounding is in both
            // and the tight bound holds for mode 1 too.
            EXPECT_LE(maxAbsDiff(out, expected), tolerance(expected));
        }
    }
}

TEST_F(FastLayers, FusedActivationsAreAppliedOnTheKernelPath) {
    HookState hook(true);
    registerReferenceLayers();
    const cv::dnn::LayerParams conv = convParams(ConvShape{4, 16, 3, 1, 1, "", 16});
    Follower bn{"bn", "BatchNorm", {}};
    bn.params.set("has_weight", true);
    bn.params.set("has_bias", true);
    bn.params.set("eps", 1e-5);
    // Means, variances, weights and bias, in that order. The variances start at 0.5, which keeps
    // the division by their square root well away from 0.
    bn.params.blobs = {randomBlob({16}, 17), randomBlob({16}, 18, 0.5f, 1.5f), randomBlob({16}, 19, 0.5f, 2.f),
                       randomBlob({16}, 20)};
    // The activations must survive the move to the kernel path. The last chain adds two followers,
    // so the ReLU has to act on the normalised values and not on the convolution's own.
    const std::vector<std::vector<Follower>> chains = {
        {activation("TanH")},
        {activation("Sigmoid")},
        {activation("ELU", {{"alpha", 0.7}})},
        {activation("ReLU6", {{"min_value", 0.0}, {"max_value", 0.3}})},
        {activation("ChannelsPReLU", {}, {randomBlob({16}, 21, 0.f, 0.5f)})},
        {bn, activation("ReLU")},
    };
    for (const auto& chain : chains) {
        SCOPED_TRACE(chain[0].type);
        cv::dnn::Net reference;
        buildConvChain(reference, conv, chain, "OpenCvConvolution");
        DnnNet built;
        buildConvChain(built, conv, chain, "Convolution");
        for (int mode : {0, 2}) {
            DnnNet net = throughFile(built, mode, true);
            const cv::Mat input = randomBlob({1, 4, 6, 6}, 22);
            const cv::Mat out = runNet(net, input);
            EXPECT_TRUE(convLayer(net).usesFastPath());
            const cv::Mat expected = runNet(reference, input);
            // The reference keeps float weights, so mode 2 is given a wider, absolute bound for
            // what its stored form loses.
            EXPECT_LE(maxAbsDiff(out, expected), mode == 0 ? tolerance(expected) : 2e-3) << mode;
        }
    }
}

TEST_F(FastLayers, ActivationFollowsTheSlopeOnTheModulesPath) {
    registerReferenceLayers();
    cv::dnn::LayerParams conv = convParams(ConvShape{4, 16, 3, 1, 1, "", 23});
    cv::dnn::Net reference;
    buildConvChain(reference, conv, {}, "OpenCvConvolution");
    // Set after the reference was built, which therefore stays a convolution without a slope.
    conv.set("relu_slope", 0.1);
    DnnNet built;
    buildConvChain(built, conv, {activation("Sigmoid")}, "Convolution");
    DnnNet net = throughFile(built, 0, false);
    const cv::Mat input = randomBlob({1, 4, 6, 6}, 24);
    const cv::Mat out = runNet(net, input);
    EXPECT_FALSE(convLayer(net).usesFastPath());
    // The slope comes first, then the sigmoid. For -2 that is -0.2 and then about 0.45; the other
    // way round the sigmoid would give about 0.12, which is positive and which the slope would
    // leave alone.
    cv::Mat expected = leaky(runNet(reference, input), 0.1);
    for (size_t i = 0; i < expected.total(); ++i) {
        float& v = expected.ptr<float>()[i];
        v = 1.f / (1.f + std::exp(-v));
    }
    // Sigmoid outputs lie between 0 and 1, so an absolute bound is enough.
    EXPECT_LE(maxAbsDiff(out, expected), 1e-6);
}

TEST_F(FastLayers, TryFuseDeclinesStoredFormsOtherThanPlainFloat) {
    HookState hook(true);
    cv::dnn::LayerParams bnParams;
    bnParams.blobs = {randomBlob({8}, 25), randomBlob({8}, 26, 0.5f, 1.5f)};
    for (int format : {0, 1, 2, 3}) {
        // Parameters and layer are made anew for each format, as an accepted fusion may change the
        // layer it is folded into.
        cv::dnn::LayerParams p = convParams(ConvShape{4, 8, 3, 1, 1, "", 26});
        p.set("data_format", format);
        if (format >= 1) p.set("xbl", 288);
        if (format >= 2) {
            // The new Mat is complete before the assignment lets go of the old blob, so reading
            // the old blob's sizes in the same statement is fine.
            p.blobs[0] = cv::Mat(4, p.blobs[0].size.p, format == 2 ? CV_8U : CV_16U, cv::Scalar(3));
            // The codes need their range, low then high, as the third blob after the bias.
            p.blobs.push_back((cv::Mat_<float>(1, 2) << -1.f, 1.f));
        }
        p.set(korvilan::kFastPathKey, 1);
        cv::Ptr<cv::dnn::Layer> conv = FastConvolutionLayer::create(p);
        const std::vector<cv::Mat> in{cv::Mat(std::vector<int>{1, 4, 5, 5}, CV_32F, cv::Scalar(1))};
        std::vector<cv::Mat> out{cv::Mat(std::vector<int>{1, 8, 5, 5}, CV_32F)};
        // No network drives these layers, so the test sizes them by hand: tryFuse is asked only
        // after both have been finalized.
        conv->finalize(cv::_InputArray(in), cv::_OutputArray(out));
        cv::Ptr<cv::dnn::Layer> bn = cv::dnn::BatchNormLayer::create(bnParams);
        std::vector<cv::Mat> bnOut{out[0].clone()};
        bn->finalize(cv::_InputArray(out), cv::_OutputArray(bnOut));  // gives it its scale and shift
        EXPECT_EQ(conv->tryFuse(bn), format == 0) << format;
    }
}

TEST_F(FastLayers, ScaleLayersFoldOnlyIntoPlainFloatConvolutions) {
    registerReferenceLayers();
    Follower scale{"scale", "Scale", {}};
    scale.params.set("bias_term", true);
    scale.params.blobs = {randomBlob({16}, 27, 0.5f, 1.5f), randomBlob({16}, 28)};
    Follower scale2 = scale;
    // Both scales go into one network, where names must differ; the copy shares its blobs with the
    // first.
    scale2.name = "scale2";
    const cv::dnn::LayerParams conv = convParams(ConvShape{4, 16, 3, 1, 1, "", 29});
    const cv::Mat input = randomBlob({1, 4, 6, 6}, 30);
    {
        // Built in code: the module's own folding, to the bit.
        cv::dnn::Net reference;
        buildConvChain(reference, conv, {scale, activation("ReLU")}, "OpenCvConvolution");
        DnnNet net;
        // This network never passes through a file, so nothing marks its convolution for the
        // kernels and the module's exact result is expected.
        buildConvChain(net, conv, {scale, activation("ReLU")}, "Convolution");
        EXPECT_EQ(maxAbsDiff(runNet(net, input), runNet(reference, input)), 0.0);
    }
    HookState hook(true);
    cv::dnn::Net reference;
    // Two scales in a row must both count, in order. With weight 2 and bias 1 in each, 3 becomes 7
    // and then 15; losing one would leave 7.
    buildConvChain(reference, conv, {scale, scale2}, "OpenCvConvolution");
    DnnNet built;
    buildConvChain(built, conv, {scale, scale2}, "Convolution");
    DnnNet net = throughFile(built, 2, true);
    const cv::Mat out = runNet(net, input);
    EXPECT_TRUE(convLayer(net).usesFastPath());
    EXPECT_LE(maxAbsDiff(out, runNet(reference, input)), 2e-3);
}

TEST_F(FastLayers, PackModeKeepsThePlanarLayoutWhereBlocksWouldNotFit) {
    HookState hook(true);
    DnnNet built;
    // With 9 input and 3 output channels the pack mode must fall back to the planar layout. The
    // test sees this only through the path taken and the result.
    buildConvChain(built, convParams(ConvShape{9, 3, 3, 1, 1, "", 48}), {}, "Convolution");
    DnnNet net = throughFile(built, 0, true);
    const cv::Mat input = randomBlob({1, 9, 6, 7}, 49);
    const cv::Mat planar = runNet(net, input);
    // Set before the second read, since the weights are laid out for the kernels there. The end of
    // hook puts packed_weights_mode back for later tests.
    set_pack_mode(true);
    DnnNet packed = throughFile(built, 0, true);
    const cv::Mat out = runNet(packed, input);
    EXPECT_TRUE(convLayer(packed).usesFastPath());
    EXPECT_LE(maxAbsDiff(out, planar), tolerance(planar));
}

TEST_F(FastLayers, FlaggedConvolutionRejectsABatchOfTwo) {
    HookState hook(true);
    DnnNet built;
    buildConvChain(built, convParams(ConvShape{4, 8, 3, 1, 1, "", 31}), {}, "Convolution");
    DnnNet net = throughFile(built, 0, true);
    std::string message;
    // The read succeeds because the file says nothing of the batch size; the first forward meets
    // the batch of 2 and fails.
    EXPECT_EQ(cvErrorOf([&] { runNet(net, randomBlob({2, 4, 5, 5}, 32)); }, &message), cv::Error::StsAssert);
    EXPECT_NE(message.find("!(new_mode && input.size[0] != 1)"), std::string::npos);
}

TEST_F(FastLayers, GroupedConvolutionSavedWithoutGroupCountRunsGrouped) {
    HookState hook(true);
    registerReferenceLayers();
    // 8 input channels, weights of 4 per group: two groups, unknown to the file.
    const cv::dnn::LayerParams conv = convParams(ConvShape{4, 16, 3, 1, 1, "", 33});
    cv::dnn::Net reference;
    buildConvChain(reference, conv, {}, "OpenCvConvolution");
    DnnNet built;
    buildConvChain(built, conv, {}, "Convolution");
    const cv::Mat input = randomBlob({1, 8, 5, 6}, 34);
    for (int mode : {0, 1}) {
        DnnNet net = throughFile(built, mode, true);
        // Nothing in the file tells of groups, so the read prepares the layer for the kernels.
        // Only the input's 8 channels against weights of 4 show the two groups, and the layer must
        // then leave the kernel path.
        ASSERT_TRUE(net.getLayerParams(1).has("xbl"));
        const cv::Mat out = runNet(net, input);
        EXPECT_FALSE(convLayer(net).usesFastPath());
        DnnNet decoded = throughFile(built, 1, false);
        // The float reference fits mode 0 only. Mode 1 carries 8-bit rounding, so it is compared
        // with the same weights decoded by a read without the kernels.
        const cv::Mat expected = mode == 0 ? runNet(reference, input) : runNet(decoded, input);
        EXPECT_LE(maxAbsDiff(out, expected), tolerance(expected)) << mode;
    }
}

TEST_F(FastLayers, ConvolutionStorageThatDoesNotFitItsBlobsIsRejected) {
    HookState hook(true);
    // Builds parameters marked for the kernels, with blobs cut to blobCount by the case: extra
    // ones repeat the range -1 to 1. With format 2 and two blobs the codes have a bias but no
    // range.
    auto params = [](int format, int blobCount) {
        cv::dnn::LayerParams p = convParams(ConvShape{4, 8, 3, 1, 1, "", 35});
        p.set("data_format", format);
        p.set(korvilan::kFastPathKey, 1);
        // Only format 2 gets byte codes; the cases of format 1 and 4 keep float weights.
        if (format == 2) p.blobs[0] = cv::Mat(4, p.blobs[0].size.p, CV_8U, cv::Scalar(1));
        while ((int)p.blobs.size() < blobCount) p.blobs.push_back((cv::Mat_<float>(1, 2) << -1.f, 1.f));
        return p;
    };
    struct Case {
        const char* name;
        cv::dnn::LayerParams params;
    };
    cv::dnn::LayerParams badScale = convParams(ConvShape{4, 8, 3, 1, 1, "", 36});
    badScale.set(korvilan::kFastPathKey, 1);
    // A third blob of 5 values cannot scale 8 output channels one by one.
    badScale.blobs.push_back(randomBlob({1, 5}, 37));
    // The module's own layer would read 8-bit bias bytes as floats.
    cv::dnn::LayerParams byteBias = convParams(ConvShape{4, 3, 3, 1, 1, "", 36});
    // The bias has the right count of 3 but holds 3 bytes, where 3 floats take 12. This case
    // carries no kernel mark, so the check must not depend on it.
    byteBias.blobs[1] = cv::Mat(1, 3, CV_8U, cv::Scalar(3));
    const Case cases[] = {
        {"an 8-bit bias, unmarked", byteBias},
        {"8-bit codes without their range", params(2, 2)},
        {"data_format 4", params(4, 2)},
        {"data_format 1 without a column block", params(1, 2)},
        {"five blobs", params(2, 5)},
        {"a scale blob of 5 for 8 channels", badScale},
    };
    for (const Case& c : cases) {
        cv::dnn::LayerParams p = c.params;
        // The checks belong to creation: no input is given and no forward is run.
        EXPECT_EQ(cvErrorOf([&] { FastConvolutionLayer::create(p); }), cv::Error::StsAssert) << c.name;
    }
}

// The module's layers divide by these before checking them: a read network that holds one must
// fail with an error when it is sized, not stop the process.
TEST_F(FastLayers, ZeroDivisorsInReadLayersAreErrorsNotCrashes) {
    struct Case {
        const char* name;
        std::string type;
        cv::dnn::LayerParams params;
        int inputs;  // channels of an 8x8 input, or the length of a row
        const char* message;
    };
    cv::dnn::LayerParams noOutputs = innerProductParams(6, 4, 50);
    // The weights stay 4x6 while the stated count is 0, so the blobs look usable and only the
    // number is wrong.
    noOutputs.set("num_output", 0);
    cv::dnn::LayerParams quantisedNoOutputs = noOutputs;
    quantisedNoOutputs.set("data_format", 2);
    // Codes, bias and range are all present, so the failure can come only from the output count
    // and not from a missing blob.
    quantisedNoOutputs.blobs = {cv::Mat(4, 6, CV_8U, cv::Scalar(7)), cv::Mat::zeros(1, 4, CV_32F),
                                (cv::Mat_<float>(1, 2) << -1.f, 1.f)};
    cv::dnn::LayerParams noGroups = convParams(ConvShape{4, 8, 3, 1, 1, "", 51});
    noGroups.set("group", 0);
    cv::dnn::LayerParams negativeGroups = noGroups;
    negativeGroups.set("group", -1);
    cv::dnn::LayerParams noInputChannels = convParams(ConvShape{4, 8, 3, 1, 1, "", 52});
    const int emptyWeights[] = {8, 0, 3, 3};
    // A Mat with a zero side holds no data but keeps its four sizes, so the layer can still read
    // size[1] as 0.
    noInputChannels.blobs[0] = cv::Mat(4, emptyWeights, CV_32F);
    const Case cases[] = {
        {"an inner product of 0 outputs", "InnerProduct", noOutputs, 6, "numOutput_ > 0"},
        {"8-bit codes of 0 outputs", "InnerProduct", quantisedNoOutputs, 6, "numOutput_ > 0"},
        {"a convolution of 0 groups", "Convolution", noGroups, 4, "group"},
        {"a convolution of -1 groups", "Convolution", negativeGroups, 4, "group"},
        {"weights of 0 input channels", "Convolution", noInputChannels, 4, "size[1] > 0"},
    };
    for (const bool installed : {false, true}) {
        for (const Case& c : cases) {
            HookState hook(installed);
            DnnNet net;
            const std::string bytes = networkBytes({"data"}, {layerRecord(0, "_input", "__NetInputLayer__"),
                                                              layerRecord(1, "layer", c.type, c.params, {{0, 0}})});
            // The reader must let these through: the error is wanted from sizing, where the module
            // creates the layer.
            ASSERT_TRUE(net.read(bytes.data(), bytes.size())) << c.name;
            // A convolution needs channels and a plane, while the inner product takes one row of
            // c.inputs values.
            const std::vector<cv::dnn::MatShape> shapes = {c.type == "Convolution" ? cv::dnn::MatShape{1, c.inputs, 8, 8}
                                                                                    : cv::dnn::MatShape{1, c.inputs}};
            size_t weights = 0, blobs = 0;
            std::string message;
            EXPECT_EQ(cvErrorOf([&] { net.net().getMemoryConsumption(shapes, weights, blobs); }, &message),
                      cv::Error::StsAssert)
                << c.name << (installed ? ", kernels installed" : "");
            // StsAssert is the code of each failed CV_Assert, so the text is needed to show that
            // the intended check caught the case.
            EXPECT_NE(message.find(c.message), std::string::npos) << c.name << ": " << message;
        }
    }
}

// The module takes sizes as one value or one per side; a read network of either runs as the
// module's layer does.
TEST_F(FastLayers, PerSideSizesInReadConvolutionsRunAsTheModules) {
    registerReferenceLayers();
    // Dilation 2 spreads a 3x3 kernel over 5 pixels, so with padding 1 the 12x12 input shrinks to
    // 12 + 2 - 5 + 1 = 10 per side; dilation 1 keeps 12.
    const int kernel[] = {3, 3}, dilation[] = {1, 1}, wide[] = {2, 2};
    struct Case {
        const char* name;
        const char* key;
        cv::dnn::DictValue value;
    };
    const Case cases[] = {
        {"kernel sizes per side", "kernel_size", cv::dnn::DictValue::arrayInt(kernel, 2)},
        {"dilations of 1 per side", "dilation", cv::dnn::DictValue::arrayInt(dilation, 2)},
        {"dilations of 2 per side", "dilation", cv::dnn::DictValue::arrayInt(wide, 2)},
    };
    const cv::Mat input = randomBlob({1, 3, 12, 12}, 61);
    for (const bool installed : {false, true}) {
        for (const Case& c : cases) {
            cv::dnn::LayerParams p = convParams(ConvShape{3, 8, 3, 1, 1, "", 62});
            // Replaces the single kernel_size set by convParams, or adds the dilation it does not
            // set.
            p.set(c.key, c.value);
            cv::dnn::Net reference;
            reference.setInputsNames({"data"});
            addAfter(reference, 0, "conv", "OpenCvConvolution", p);
            const cv::Mat expected = runNet(reference, input);
            HookState hook(installed);
            DnnNet net;
            const std::string bytes = networkBytes({"data"}, {layerRecord(0, "_input", "__NetInputLayer__"),
                                                              layerRecord(1, "conv", "Convolution", p, {{0, 0}})});
            std::string message;
            // A throw from the read shows as a non-zero code with its message and ends the test
            // here.
            ASSERT_EQ(cvErrorOf([&] { net.read(bytes.data(), bytes.size()); }, &message), 0) << c.name << ": " << message;
            EXPECT_LE(maxAbsDiff(runNet(net, input), expected), tolerance(expected))
                << c.name << (installed ? ", kernels installed" : "");
        }
    }
}

TEST_F(FastLayers, ParametersFromElsewhereBehaveAsTheModulesLayers) {
    HookState hook(true);
    registerReferenceLayers();
    Follower bn{"bn", "BatchNorm", {}};
    bn.params.set("has_weight", false);
    bn.params.set("has_bias", false);
    bn.params.blobs = {randomBlob({8}, 38), randomBlob({8}, 39, 0.5f, 1.5f)};
    // Weights of 2 channels in each of 2 groups take the 4 channels that the first convolution
    // gives.
    cv::dnn::LayerParams grouped = convParams(ConvShape{2, 8, 3, 1, 1, "", 40});
    grouped.set("group", 2);
    // Fills a plain cv::dnn::Net, so no reader marks the layers. Even with the hook installed they
    // must match the module to the bit, here for a batch of 2, which a marked convolution refuses.
    auto build = [&](cv::dnn::Net& net, const std::string& conv, const std::string& fc) {
        net.setInputsNames({"data"});
        int id = addAfter(net, 0, "conv", conv, convParams(ConvShape{4, 4, 3, 1, 1, "", 41}));
        id = addAfter(net, id, "grouped", conv, grouped);
        id = addAfter(net, id, "bn", "BatchNorm", bn.params);
        cv::dnn::LayerParams relu;
        id = addAfter(net, id, "relu", "ReLU", relu);
        // Padding 1 keeps the 5x6 plane through both convolutions, so fc takes 8 * 5 * 6 = 240
        // values per image.
        addAfter(net, id, "fc", fc, innerProductParams(8 * 5 * 6, 7, 42));
    };
    cv::dnn::Net ours, reference;
    build(ours, "Convolution", "InnerProduct");
    build(reference, "OpenCvConvolution", "OpenCvInnerProduct");
    const cv::Mat input = randomBlob({2, 4, 5, 6}, 43);
    ours.setInput(input);
    reference.setInput(input);
    EXPECT_EQ(maxAbsDiff(ours.forward(), reference.forward()), 0.0);
}

// Net::setParam before the first pass, as another user of the module might call it.
TEST_F(FastLayers, ParametersSetOnTheNetworkReachTheLayers) {
    registerReferenceLayers();
    // No HookState is held here, so the layer types are registered explicitly; otherwise the plain
    // names could mean the module's own layers.
    korvilan::registerFastLayers();
    for (const std::string type : {"Convolution", "InnerProduct"}) {
        const cv::dnn::LayerParams p = type == "Convolution" ? convParams(ConvShape{4, 8, 3, 1, 1, "", 50})
                                                             : innerProductParams(4 * 5 * 5, 6, 50);
        auto run = [&](const std::string& layerType) {
            cv::dnn::Net net;
            net.setInputsNames({"data"});
            const int id = addAfter(net, 0, "layer", layerType, p);
            // Replaces blob 0, the weights, by a new doubled matrix; p keeps its own. A layer that
            // held on to the weights it was given would produce the undoubled result.
            net.setParam(id, 0, p.blobs[0] * 2);
            return runNet(net, randomBlob({1, 4, 5, 5}, 51));
        };
        EXPECT_EQ(maxAbsDiff(run(type), run("OpenCv" + type)), 0.0) << type;
    }
}

// A fully connected layer made as the reader makes it.
cv::Ptr<cv::dnn::Layer> quantisedInnerProduct(const cv::Mat& codes, float lo, float hi, const cv::Mat& bias,
                                              double reluSlope = -1, bool marked = true) {
    // Each row of codes holds the weights of one output. Bytes are stored as format 2 and 16-bit
    // codes as format 3; a negative reluSlope leaves the slope out.
    cv::dnn::LayerParams p;
    p.set("num_output", codes.rows);
    p.set("bias_term", !bias.empty());
    p.set("data_format", codes.depth() == CV_8U ? 2 : 3);
    if (reluSlope >= 0) p.set("relu_slope", reluSlope);
    if (marked) p.set(korvilan::kFastPathKey, 1);
    // The range has to be the third blob, so a missing bias is filled with zeros to hold its
    // place, while bias_term still says there is none.
    p.blobs = {codes, bias.empty() ? cv::Mat::zeros(1, codes.rows, CV_32F) : bias, (cv::Mat_<float>(1, 2) << lo, hi)};
    return FastInnerProductLayer::create(p);
}

cv::Mat forwardLayer(const cv::Ptr<cv::dnn::Layer>& layer, const cv::Mat& input, int outputs) {
    const std::vector<cv::Mat> in{input};
    // The output is allocated here because no network does it; the layer writes into it. finalize
    // must come before forward, as a network would call them.
    std::vector<cv::Mat> out{cv::Mat(input.rows, outputs, CV_32F)}, internals;
    layer->finalize(cv::_InputArray(in), cv::_OutputArray(out));
    layer->forward(in, out, internals);
    return out[0];
}

TEST_F(FastLayers, QuantisedFullyConnectedDecodesCodes) {
    HookState hook(true);
    const cv::Mat x = (cv::Mat_<float>(1, 1) << 2.f);
    const cv::Mat codes8 = (cv::Mat_<uint8_t>(3, 1) << 128, 0, 255);
    // A weight is lo + code * (hi - lo) / levels, with 256 or 65536 levels. Code 128 gives -1 +
    // 128 * 2 / 256 = 0, code 0 gives -1 and code 255 gives 0.9921875, so the top code stays below
    // hi. 32768 and 65280 are the same codes times 256. These values are exact in binary, which
    // allows EXPECT_EQ.
    const cv::Mat codes16 = (cv::Mat_<uint16_t>(3, 1) << 32768, 0, 65280);
    for (const cv::Mat& codes : {codes8, codes16}) {
        const cv::Mat out = forwardLayer(quantisedInnerProduct(codes, -1.f, 1.f, cv::Mat()), x, 3);
        EXPECT_EQ(out.at<float>(0), 0.f);
        EXPECT_EQ(out.at<float>(1), -2.f);
        EXPECT_EQ(out.at<float>(2), 2 * 0.9921875f);
    }
}

TEST_F(FastLayers, QuantisedFullyConnectedMatchesItsDecodedWeights) {
    HookState hook(true);
    const int inner = 100, outputs = 12;  // rows of 100 codes are padded to 104
    cv::Mat codes8(outputs, inner, CV_8U), codes16(outputs, inner, CV_16U);
    // The upper bound of randu is exclusive, so 256 and 65536 let the codes cover their full
    // range.
    cv::randu(codes8, 0, 256);
    cv::randu(codes16, 0, 65536);
    const float lo = -0.6f, hi = 0.9f;
    const cv::Mat x = randomBlob({1, inner}, 44), bias = randomBlob({1, outputs}, 45);
    struct Case {
        double slope;
        bool bias;
    };
    for (const cv::Mat& codes : {codes8, codes16}) {
        const double levels = codes.depth() == CV_8U ? 256 : 65536;
        // No activation, plain ReLU and a leaky slope; the last also runs without a bias.
        for (const Case& c : {Case{-1, true}, Case{0, true}, Case{0.25, false}}) {
            SCOPED_TRACE(std::to_string(levels) + " levels, slope " + std::to_string(c.slope));
            const cv::Mat b = c.bias ? bias : cv::Mat();
            const cv::Mat out = forwardLayer(quantisedInnerProduct(codes, lo, hi, b, c.slope), x, outputs);
            for (int r = 0; r < outputs; ++r) {
                double y = c.bias ? bias.at<float>(r) : 0, mag = std::fabs(y);
                cv::Mat codesD;
                codes.row(r).convertTo(codesD, CV_64F);
                for (int i = 0; i < inner; ++i) {
                    // The weight is decoded in double precision as the reference: byte code 128
                    // gives -0.6 + 128 * 1.5 / 256 = 0.15.
                    const double w = lo + codesD.at<double>(i) * (hi - lo) / levels;
                    y += w * x.at<float>(i);
                    // Sums the sizes of the terms, with the lo part counted apart since it can
                    // cancel against the code part. Rounding error follows these sizes and not the
                    // sum, which may be close to 0.
                    mag += std::fabs(w * x.at<float>(i)) + std::fabs(lo * x.at<float>(i));
                }
                // A slope of -1 means no activation; slope 0 clears negative sums.
                if (c.slope >= 0 && y <= 0) y *= c.slope;
                EXPECT_NEAR(out.at<float>(r), y, 4e-6 * mag) << r;
            }
        }
    }
}

TEST_F(FastLayers, QuantisedFullyConnectedRejectsWhatItCannotMultiply) {
    const cv::Mat codes(4, 6, CV_8U, cv::Scalar(7));
    struct Case {
        const char* name;
        std::function<void()> run;
        const char* message;
    };
    HookState hook(true);
    // Codes without the kernel mark can be created; the refusal is expected only at forward. The
    // lambda below holds this pointer by reference, so it must outlive the cases.
    cv::Ptr<cv::dnn::Layer> unmarked = quantisedInnerProduct(codes, -1, 1, cv::Mat(), -1, false);
    // The weights are 4 rows of 6 codes. Some cases fail while the layer is created and others
    // when it runs, so each lambda covers both steps that its case needs.
    const Case cases[] = {
        {"two input rows", [&] { forwardLayer(quantisedInnerProduct(codes, -1, 1, cv::Mat()), randomBlob({2, 6}, 1), 4); },
         "srcMat.rows == 1"},
        {"a row longer than the weights",
         [&] { forwardLayer(quantisedInnerProduct(codes, -1, 1, cv::Mat()), randomBlob({1, 7}, 2), 4); },
         "srcMat.cols <= innerSize"},
        {"codes read without the kernels", [&] { forwardLayer(unmarked, randomBlob({1, 6}, 3), 4); }, "wformat == 0"},
        {"data_format 1",
         [&] {
             cv::dnn::LayerParams p = innerProductParams(6, 4, 4);
             p.set("data_format", 1);
             // Marked for the kernels, yet refused: the weights are floats in format 1, a form the
             // fully connected layer does not run.
             p.set(korvilan::kFastPathKey, 1);
             forwardLayer(FastInnerProductLayer::create(p), randomBlob({1, 6}, 5), 4);
         },
         "wformat == 0"},
        {"codes without their range",
         [&] {
             cv::dnn::LayerParams p;
             p.set("num_output", 4);
             p.set("data_format", 2);
             p.blobs = {codes, cv::Mat::zeros(1, 4, CV_32F)};
             FastInnerProductLayer::create(p);
         },
         "blobs.size() == 3"},
        {"a bias of 3 for 4 outputs",
         [&] {
             cv::dnn::LayerParams p;
             p.set("num_output", 4);
             p.set("data_format", 2);
             // All three blobs are there, so the count of blobs passes and only the 3 bias values
             // against 4 outputs fail.
             p.blobs = {codes, cv::Mat::zeros(1, 3, CV_32F), (cv::Mat_<float>(1, 2) << -1.f, 1.f)};
             FastInnerProductLayer::create(p);
         },
         "!bias || ((blobs.size() == 2 || blobs.size() == 3) && (size_t)numOutput == blobs[1].total())"},
        {"data_format 4",
         [&] {
             cv::dnn::LayerParams p = innerProductParams(6, 4, 6);
             // Format 3 is the highest accepted, so 4 fails at creation.
             p.set("data_format", 4);
             FastInnerProductLayer::create(p);
         },
         "dataFormat_ <= 3"},
    };
    for (const Case& c : cases) {
        std::string message;
        EXPECT_EQ(cvErrorOf(c.run, &message), cv::Error::StsAssert) << c.name;
        // The fragment is the text of the assertion, so rewording a check in the layer means
        // changing it here too.
        EXPECT_NE(message.find(c.message), std::string::npos) << c.name << ": " << message;
    }
}

TEST_F(FastLayers, FloatFullyConnectedIsTheModulesWithItsSlope) {
    registerReferenceLayers();
    cv::dnn::LayerParams fc = innerProductParams(30, 9, 46);
    // Generic in the network, so the same chain can be built in a DnnNet and in a plain
    // cv::dnn::Net.
    auto build = [&](auto& net, const std::string& type, const cv::dnn::LayerParams& p, bool tanh) {
        net.setInputsNames({"data"});
        const int id = addAfter(net, 0, "fc", type, p);
        cv::dnn::LayerParams none;
        if (tanh) addAfter(net, id, "tanh", "TanH", none);
    };
    const cv::Mat input = randomBlob({1, 30}, 47);
    cv::dnn::Net reference;
    build(reference, "OpenCvInnerProduct", fc, false);
    const cv::Mat plain = runNet(reference, input);
    DnnNet same;
    build(same, "InnerProduct", fc, false);
    // Without a slope the layer must add nothing of its own, so the results agree to the bit.
    EXPECT_EQ(maxAbsDiff(runNet(same, input), plain), 0.0);

    // The two networks above have taken their parameters already, so this reaches only the one
    // built next.
    fc.set("relu_slope", 0.25);
    DnnNet sloped;
    build(sloped, "InnerProduct", fc, true);
    // The stored slope acts before the following TanH: -2 becomes -0.5 and then about -0.46,
    // whereas the other order would give about -0.24.
    cv::Mat expected = leaky(plain, 0.25);
    for (size_t i = 0; i < expected.total(); ++i) expected.ptr<float>()[i] = std::tanh(expected.ptr<float>()[i]);
    EXPECT_LE(maxAbsDiff(runNet(sloped, input), expected), 1e-6);
}

}  // namespace
