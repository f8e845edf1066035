// The network operations and the kernel hook.
#include "dnn_test_support.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace {

using namespace dnn_test;
using korvilan::DnnNet;

// Builds small networks in code and checks what DnnNet does with them: fetching kept blobs by
// name, recording group counts, resolving pins, and carrying parameters through a write and a
// read. Failures are told apart by error code and often by a piece of the message. The last test
// shows that the kernel hook takes effect when a network is read, not when it runs. The hook is
// global, so tests that depend on it hold a HookState for their scope.
class DnnNetOps : public testing_support::TempDirTest {};

// data -> conv1 -> relu1 -> conv2 -> relu2 -> fc: the dnn module reuses the first activation's
// memory once the second convolution has read it.
void buildDeeperNet(DnnNet& net) {
    net.setInputsNames({"data"});
    cv::dnn::LayerParams relu;
    int id = addAfter(net, 0, "conv1", "Convolution", convParams(ConvShape{3, 8, 3, 1, 1, "", 1}));
    id = addAfter(net, id, "relu1", "ReLU", relu);
    id = addAfter(net, id, "conv2", "Convolution", convParams(ConvShape{8, 8, 3, 1, 1, "", 2}));
    id = addAfter(net, id, "relu2", "ReLU", relu);
    // Kernel 3 with padding 1 keeps the plane at 6x7 (6 + 2 - 3 + 1 = 6), so fc takes 8 * 6 * 7 =
    // 336 values and the network fits only inputs of that size.
    addAfter(net, id, "fc", "InnerProduct", innerProductParams(8 * 6 * 7, 8 * 6 * 7, 3));
}

TEST_F(DnnNetOps, GetBlobGivesOutputsKeptByOneForward) {
    HookState hook(true);
    DnnNet net;
    buildDeeperNet(net);
    const cv::Mat input = randomBlob({1, 3, 6, 7}, 4);
    std::string message;
    // No forward has run yet, so fc has no outputs and even number 0 is out of range.
    EXPECT_EQ(cvErrorOf([&] { net.getBlob("fc"); }, &message), cv::Error::StsOutOfRange);
    EXPECT_NE(message.find("Layer \"fc\" produce only 0 outputs, the #0 was requested"), std::string::npos);

    // Stopping at relu1 and cloning gives its values before a later layer can reuse the memory;
    // the full pass below must keep the same ones.
    const cv::Mat alone = runNet(net, input, "relu1");
    net.keepOutputs({"relu1", "conv2"});
    const cv::Mat last = runNet(net, input);
    EXPECT_EQ(maxAbsDiff(net.getBlob("relu1"), alone), 0.0);
    EXPECT_EQ(maxAbsDiff(net.getBlob("fc"), last), 0.0);
    EXPECT_EQ(maxAbsDiff(net.getBlob("relu1.0"), alone), 0.0);
    EXPECT_EQ(net.getBlob("conv2").total(), 8u * 6 * 7);

    EXPECT_EQ(cvErrorOf([&] { net.getBlob("nothing"); }, &message), cv::Error::StsObjectNotFound);
    EXPECT_NE(message.find("Requested blob not found"), std::string::npos);
    EXPECT_EQ(cvErrorOf([&] { net.getBlob("relu1.2"); }, &message), cv::Error::StsOutOfRange);
    EXPECT_NE(message.find("Layer \"relu1\" produce only 1 outputs, the #2 was requested"), std::string::npos);
    // relu2 is in the network but was not named to keepOutputs, so it is out of range rather than
    // not found.
    EXPECT_EQ(cvErrorOf([&] { net.getBlob("relu2"); }), cv::Error::StsOutOfRange);
}

TEST_F(DnnNetOps, FixupNetRecordsGroupCounts) {
    struct Case {
        int perGroup;
        int groups;  // 0: not recorded
    };
    // The input has 32 channels: 32 / 8 = 4 groups and 32 / 16 = 2, while 32 / 32 = 1 is an
    // ordinary convolution and leaves num_group unset, read here as the default 0.
    for (const Case& c : {Case{8, 4}, Case{32, 0}, Case{16, 2}}) {
        DnnNet net;
        net.setInputsNames({"data"});
        cv::dnn::LayerParams conv = convParams(ConvShape{c.perGroup, 16, 3, 1, 1, "", 6});
        addAfter(net, 0, "conv", "Convolution", conv);
        cv::String names[] = {"data"};
        int shape[] = {1, 32, 5, 5};
        int* shapes[] = {shape};
        net.fixupNet(names, shapes, 1);
        EXPECT_EQ(net.getLayerParams(1).get<int>("num_group", 0), c.groups) << c.perGroup;
    }

    DnnNet net;
    buildTinyNet(net, ConvShape{}, 5, 5, "Convolution", "InnerProduct");
    std::string message;
    EXPECT_EQ(cvErrorOf([&] { net.fixupNet(nullptr, nullptr, 0); }, &message), cv::Error::StsAssert);
    EXPECT_NE(message.find("!layers[0].outputBlobs.empty()"), std::string::npos);
    EXPECT_NE(message.find("fixupNet"), std::string::npos);
    cv::String names[] = {"data"};
    // The zero side makes the total 1 * 3 * 0 * 5 = 0, which the second assertion refuses.
    int shape[] = {1, 3, 0, 5};
    int* shapes[] = {shape};
    EXPECT_EQ(cvErrorOf([&] { net.fixupNet(names, shapes, 1); }, &message), cv::Error::StsAssert);
    EXPECT_NE(message.find("layers[0].outputBlobs[i].total()"), std::string::npos);
}

TEST_F(DnnNetOps, GroupedConvolutionFixedUpIsNotPacked) {
    HookState hook(true);
    DnnNet net;
    net.setInputsNames({"data"});
    addAfter(net, 0, "conv", "Convolution", convParams(ConvShape{4, 16, 3, 1, 1, "", 7}));
    cv::String names[] = {"data"};
    int shape[] = {1, 8, 5, 5};
    int* shapes[] = {shape};
    net.fixupNet(names, shapes, 1);
    // fixupNet has recorded 8 / 4 = 2 groups by now, so mode 1 must leave the weights as floats
    // and the read must not mark the layer for the kernels.
    const DnnNet back = writtenAndRead(net, 1, tmp.file("grouped.bin"));
    const korvilan::DnnLayerParams& p = back.getLayerParams(1);
    EXPECT_EQ(p.get<int>("num_group"), 2);
    EXPECT_FALSE(p.fastPath);
    EXPECT_FALSE(p.has("xbl"));
    EXPECT_EQ(p.blobs[0].type(), CV_32F);
}

TEST_F(DnnNetOps, InputsPinsAndLayerParameters) {
    DnnNet net;
    buildTinyNet(net, ConvShape{}, 5, 5, "Convolution", "InnerProduct");
    cv::String extra = "extra";
    net.addInput(extra);
    EXPECT_EQ(net.inputNames(), (std::vector<cv::String>{"data", "extra"}));

    struct Case {
        int layer;
        const char* name;
        int index;  // -2: fails an assertion; -3: unknown layer
    };
    // Names that are not numbers go to the layer: the input layer knows its input names, a
    // convolution answers 0 for any name.
    const Case cases[] = {{0, "", 0},      {0, "data", 0}, {0, "extra", 1},         {0, "nope", -1},
                          {1, "3", 3},     {1, "0012", 12}, {1, "1a", 0},           {1, "12345678901", -2},
                          {99, "", -3}};
    for (const Case& c : cases) {
        std::string message;
        int got = 0;
        const int code = cvErrorOf([&] { got = net.resolvePinOutputName(c.layer, c.name); }, &message);
        if (c.index == -2) {
            EXPECT_EQ(code, cv::Error::StsAssert) << c.name;
        } else if (c.index == -3) {
            EXPECT_EQ(code, cv::Error::StsObjectNotFound);
            EXPECT_NE(message.find("Layer with requested id=99 not found"), std::string::npos);
        } else {
            EXPECT_EQ(code, 0) << c.name;
            EXPECT_EQ(got, c.index) << c.name;
        }
    }

    // getLayerParams gives access to the network's own parameters, so the change must reach the
    // file.
    net.getLayerParams(2).set("relu_slope", 0.5);
    const DnnNet back = writtenAndRead(net, 0, tmp.file("params.bin"));
    EXPECT_EQ(back.getLayerParams(2).get<double>("relu_slope"), 0.5);
    EXPECT_EQ(back.inputNames().size(), 2u);
    EXPECT_EQ(cvErrorOf([&] { net.getLayerParams(42); }), cv::Error::StsObjectNotFound);
}

TEST_F(DnnNetOps, HookInstallsOnlyWithAConvolutionKernel) {
    HookState off(false);
    // A fully connected kernel alone changes nothing: the hook stays disabled and the pointer is
    // not stored.
    set_fast_ops(nullptr, &gemva);
    EXPECT_EQ(fast_ops_disabled, 1);
    EXPECT_EQ(fast_gemva_op, nullptr);
    set_fast_ops(&fast_conv, nullptr);
    EXPECT_EQ(fast_ops_disabled, 0);
    EXPECT_EQ(fast_conv_op, &fast_conv);
}

TEST_F(DnnNetOps, NetworkReadBeforeTheHookStaysOnTheModulesCode) {
    registerReferenceLayers();
    const ConvShape shape{3, 16, 3, 1, 1, "", 8};
    DnnNet built;
    buildTinyNet(built, shape, 6, 5, "Convolution", "InnerProduct");
    const std::string path = tmp.file("net.bin");
    ASSERT_TRUE(built.write(path.c_str(), 0));
    cv::dnn::Net reference;
    buildTinyNet(reference, shape, 6, 5, "OpenCvConvolution", "OpenCvInnerProduct");
    const cv::Mat input = randomBlob({1, 3, 5, 6}, 9);

    HookState off(false);
    DnnNet early;
    ASSERT_TRUE(early.read(path.c_str()));
    // Saves the state that off has set. The two are destroyed in reverse order, so the state from
    // before the test comes back last.
    HookState on(true);
    EXPECT_FALSE(early.getLayerParams(1).has("xbl"));
    EXPECT_EQ(maxAbsDiff(runNet(early, input), runNet(reference, input)), 0.0);
    DnnNet late;
    ASSERT_TRUE(late.read(path.c_str()));
    EXPECT_TRUE(late.getLayerParams(1).has("xbl"));
}

}  // namespace
