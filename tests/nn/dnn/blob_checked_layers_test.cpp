// Blobs of a read network that the module's batch normalisation, scale and channel slope
// layers would read past or as the wrong type.
#include "dnn_test_support.h"

#include <opencv2/dnn/all_layers.hpp>
#include <opencv2/dnn/layer.hpp>

#include <gtest/gtest.h>

namespace {

using namespace dnn_test;
using korvilan::DnnNet;

// Builds one-layer networks as byte strings, reads them with DnnNet and checks how the layer takes
// its blobs. A Case passes through paramsOf into sizedAndRun, which sizes the network, then runs
// it, and turns a thrown cv::Exception into an error code. One test expects StsAssert from
// malformed cases, with the kernel hook absent and installed; the other expects code 0 and the
// same output as the module's own layer. Both share one 1x3x8x8 input, so blobs that go by channel
// need 3 values.
cv::Mat filled(int n, int type, double v) { return cv::Mat(1, n, type, cv::Scalar(v)); }

struct Case {
    const char* name;
    std::string type;
    std::vector<std::pair<std::string, int>> flags;
    std::vector<cv::Mat> blobs;
    // Output 0 of record 0, the input layer, unless a case gives {{-1, -1}} to leave its layer
    // unconnected.
    std::vector<korvilan::LayerPin> inputs = {{0, 0}};
};

cv::dnn::LayerParams paramsOf(const Case& c) {
    cv::dnn::LayerParams p;
    for (const auto& [key, value] : c.flags) p.set(key, value);
    // Copies only the Mat headers: the parameters share their data with the case, which is used
    // again for the next hook state.
    p.blobs = c.blobs;
    return p;
}

const cv::Mat& input() {
    static const cv::Mat m = randomBlob({1, 3, 8, 8}, 5);
    return m;
}

// The error code of sizing a read one-layer network on a 1x3x8x8 input, after one forward pass
// (whose output `out` receives) when sizing succeeds.
int sizedAndRun(const Case& c, std::string* message, cv::Mat* out = nullptr) {
    const cv::dnn::LayerParams p = paramsOf(c);
    const std::string bytes = networkBytes({"data"}, {layerRecord(0, "_input", "__NetInputLayer__"),
                                                      layerRecord(1, "layer", c.type, p, c.inputs)});
    DnnNet net;
    // The read must accept even a malformed case; the refusal is expected from the calls below.
    EXPECT_TRUE(net.read(bytes.data(), bytes.size())) << c.name;
    const std::vector<cv::dnn::MatShape> shapes = {cv::dnn::MatShape{1, 3, 8, 8}};
    return cvErrorOf(
        [&] {
            size_t weights = 0, sizes = 0;
            // Makes the module create the layer and work out its shapes without any input data. A
            // throw here skips the forward pass.
            net.net().getMemoryConsumption(shapes, weights, sizes);
            net.setInput(input(), "data");
            const cv::Mat o = net.forward();
            // forward returns a header on the network's own blob, so the caller gets a copy.
            if (out) *out = o.clone();
        },
        message);
}

TEST(BlobCheckedLayers, BlobsTheModuleWouldMisreadAreErrors) {
    const Case cases[] = {
        // The module read the factor through a null pointer and stopped the process.
        {"an empty variance factor", "BatchNorm", {}, {filled(3, CV_32F, 0), filled(3, CV_32F, 1), cv::Mat(1, 0, CV_32F)}},
        {"a bias shorter than the mean", "BatchNorm", {{"has_bias", true}},
         {filled(3, CV_32F, 0), filled(3, CV_32F, 1), filled(1, CV_32F, 2)}},
        {"a bias beside weights, shorter than the mean", "BatchNorm", {{"has_weight", true}, {"has_bias", true}},
         {filled(3, CV_32F, 0), filled(3, CV_32F, 1), filled(3, CV_32F, 1), filled(1, CV_32F, 2)}},
        {"means for fewer channels than the input's", "BatchNorm", {}, {filled(1, CV_32F, 0), filled(1, CV_32F, 1)}},
        {"a bias of bytes", "BatchNorm", {{"scale_bias", true}},
         {filled(3, CV_32F, 0), filled(3, CV_32F, 1), filled(3, CV_32F, 1), filled(3, CV_8U, 2)}},
        {"scale weights of bytes", "Scale", {}, {filled(192, CV_8U, 1)}},
        {"a scale bias of bytes", "Scale", {{"bias_term", true}}, {filled(3, CV_32F, 1), filled(3, CV_8U, 1)}},
        {"one slope of a byte", "ChannelsPReLU", {}, {filled(1, CV_8U, 1)}},
        {"slopes of doubles", "PReLU", {}, {filled(3, CV_64F, 0.5)}},
        // The module's layer read the whole input once per element of it and stopped the process.
        {"a scale of axis -1", "Scale", {{"axis", -1}}, {filled(1, CV_32F, 2)}},
        {"a scale bias of axis -2", "Scale", {{"axis", -2}, {"bias_term", 1}}, {filled(8, CV_32F, 2)}},
        // Left without an input, the module's layers took the shape of none and stopped the process.
        {"a scale of no input", "Scale", {}, {filled(3, CV_32F, 2)}, {{-1, -1}}},
        {"batch statistics of no input", "BatchNorm", {{"use_global_stats", 0}},
         {filled(3, CV_32F, 0), filled(3, CV_32F, 1)}, {{-1, -1}}},
    };
    for (const bool installed : {false, true}) {
        for (const Case& c : cases) {
            // Set before sizedAndRun reads the network and put back at the end of each turn, so no
            // case sees the state of another.
            HookState hook(installed);
            std::string message;
            EXPECT_EQ(sizedAndRun(c, &message), cv::Error::StsAssert) << c.name << ": " << message;
        }
    }
}

// The checks let the blobs these layers are made of through.
TEST(BlobCheckedLayers, WellFormedBlobsStillRun) {
    // The counts follow the input: 3 values for its channels, 8 for the scale over axis 3. The
    // variance factor and the shared slope are single values.
    const Case cases[] = {
        {"mean and variance", "BatchNorm", {}, {filled(3, CV_32F, 0), filled(3, CV_32F, 1)}},
        {"a variance factor", "BatchNorm", {}, {filled(3, CV_32F, 0), filled(3, CV_32F, 1), filled(1, CV_32F, 2)}},
        {"a bias only", "BatchNorm", {{"has_bias", true}},
         {filled(3, CV_32F, 0), filled(3, CV_32F, 1), filled(3, CV_32F, 2)}},
        {"weights and bias", "BatchNorm", {{"scale_bias", true}},
         {filled(3, CV_32F, 0), filled(3, CV_32F, 1), filled(3, CV_32F, 1), filled(3, CV_32F, 2)}},
        {"scale weights and bias", "Scale", {{"bias_term", true}}, {filled(3, CV_32F, 1), filled(3, CV_32F, 1)}},
        {"a scale over the last axis", "Scale", {{"axis", 3}}, {filled(8, CV_32F, 2)}},
        {"one slope", "ChannelsPReLU", {}, {filled(1, CV_32F, 0.5)}},
        {"a slope per channel", "PReLU", {}, {filled(3, CV_32F, 0.5)}},
    };
    const std::pair<const char*, cv::Ptr<cv::dnn::Layer> (*)(cv::dnn::LayerParams&)> modules[] = {
        {"ModuleBatchNorm", [](cv::dnn::LayerParams& p) -> cv::Ptr<cv::dnn::Layer> {
             return cv::dnn::BatchNormLayer::create(p);
         }},
        {"ModuleScale", [](cv::dnn::LayerParams& p) -> cv::Ptr<cv::dnn::Layer> { return cv::dnn::ScaleLayer::create(p); }},
        {"ModuleChannelsPReLU", [](cv::dnn::LayerParams& p) -> cv::Ptr<cv::dnn::Layer> {
             return cv::dnn::ChannelsPReLULayer::create(p);
         }},
    };
    for (const auto& [type, create] : modules) cv::dnn::LayerFactory::registerLayer(type, create);
    for (const Case& c : cases) {
        std::string message;
        cv::Mat out;
        EXPECT_EQ(sizedAndRun(c, &message, &out), 0) << c.name << ": " << message;
        cv::dnn::Net module;
        module.setInputsNames({"data"});
        // PReLU has no entry of its own in modules: its case is compared with ModuleChannelsPReLU,
        // while Scale simply becomes ModuleScale.
        addAfter(module, 0, "layer", "Module" + (c.type == "PReLU" ? std::string("ChannelsPReLU") : c.type), paramsOf(c));
        // Exactly 0: the checks may refuse blobs but must not change the arithmetic.
        EXPECT_EQ(maxAbsDiff(out, runNet(module, input())), 0.0) << c.name;
    }
    // The factory is shared by the whole process, so the names are taken out again. A failed
    // EXPECT above does not leave the test, so this line is still reached.
    for (const auto& [type, create] : modules) cv::dnn::LayerFactory::unregisterLayer(type);
}

}  // namespace
