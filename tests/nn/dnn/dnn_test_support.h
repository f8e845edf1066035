// Fixtures of the dnn tests: small networks with known weights, OpenCV's own layers under
// names of their own for reference networks, and control of the kernel hook.
#pragma once

#include "nn/conv_gemm.h"
#include "nn/dnn/binary_io.h"
#include "nn/dnn/dnn_net.h"
#include "nn/dnn/fast_ops.h"
#include "nn/gemva.h"

#include <gtest/gtest.h>
#include <opencv2/dnn.hpp>
#include <opencv2/dnn/all_layers.hpp>
#include <opencv2/dnn/layer.hpp>

#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace dnn_test {

// OpenCV's own convolution and fully connected layers, as "OpenCvConvolution" and
// "OpenCvInnerProduct".
inline void registerReferenceLayers() {
    static std::once_flag once;
    std::call_once(once, [] {
        cv::dnn::LayerFactory::registerLayer(
            "OpenCvConvolution", [](cv::dnn::LayerParams& p) -> cv::Ptr<cv::dnn::Layer> {
                return cv::dnn::ConvolutionLayer::create(p);
            });
        cv::dnn::LayerFactory::registerLayer(
            "OpenCvInnerProduct", [](cv::dnn::LayerParams& p) -> cv::Ptr<cv::dnn::Layer> {
                return cv::dnn::InnerProductLayer::create(p);
            });
    });
}

// The hook's state for one test: installed (the library's kernels) or not, put back after.
class HookState {
public:
    explicit HookState(bool installed)
        : disabled_(fast_ops_disabled), conv_(fast_conv_op), gemv_(fast_gemva_op), pack_(packed_weights_mode) {
        if (installed) {
            set_fast_ops(&fast_conv, &gemva);
        } else {
            korvilan::registerFastLayers();
            fast_ops_disabled = 1;
            fast_conv_op = nullptr;
            fast_gemva_op = nullptr;
        }
    }
    ~HookState() {
        fast_ops_disabled = disabled_;
        fast_conv_op = conv_;
        fast_gemva_op = gemv_;
        packed_weights_mode = pack_;
    }

private:
    int disabled_;
    fast_conv_fn conv_;
    fast_gemva_fn gemv_;
    bool pack_;
};

inline cv::Mat randomBlob(std::vector<int> sizes, uint32_t seed, float lo = -1.f, float hi = 1.f) {
    cv::Mat m(static_cast<int>(sizes.size()), sizes.data(), CV_32F);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(lo, hi);
    for (size_t i = 0; i < m.total(); ++i) m.ptr<float>()[i] = dist(rng);
    return m;
}

struct ConvShape {
    int cin = 3, cout = 8, kernel = 3, pad = 1, stride = 1;
    std::string padMode;  // "", "SAME" or "VALID"
    uint32_t seed = 1;
};

inline cv::dnn::LayerParams convParams(const ConvShape& s) {
    cv::dnn::LayerParams p;
    p.set("kernel_size", s.kernel);
    p.set("num_output", s.cout);
    p.set("stride", s.stride);
    if (s.padMode.empty())
        p.set("pad", s.pad);
    else
        p.set("pad_mode", s.padMode);
    p.set("bias_term", true);
    p.blobs.push_back(randomBlob({s.cout, s.cin, s.kernel, s.kernel}, s.seed, -0.5f, 0.5f));
    p.blobs.push_back(randomBlob({1, s.cout}, s.seed + 1, -0.2f, 0.2f));
    return p;
}

inline cv::dnn::LayerParams innerProductParams(int inputs, int outputs, uint32_t seed) {
    cv::dnn::LayerParams p;
    p.set("num_output", outputs);
    p.set("bias_term", true);
    p.blobs.push_back(randomBlob({outputs, inputs}, seed, -0.5f, 0.5f));
    p.blobs.push_back(randomBlob({1, outputs}, seed + 1, -0.2f, 0.2f));
    return p;
}

// Adds a layer fed by output 0 of `from`, to a DnnNet or a cv::dnn::Net.
template <typename NetT>
int addAfter(NetT& net, int from, const std::string& name, const std::string& type, cv::dnn::LayerParams p) {
    const int id = net.addLayer(name, type, p);
    net.connect(from, 0, id, 0);
    return id;
}

// input "data" -> conv -> ReLU -> inner product "fc" (10 outputs), optionally with other
// weights of the same shapes.
template <typename NetT>
void buildTinyNet(NetT& net, const ConvShape& conv, int width, int height, const std::string& convType,
                  const std::string& fcType, const cv::Mat* convWeights = nullptr,
                  const cv::Mat* fcWeights = nullptr) {
    net.setInputsNames({"data"});
    cv::dnn::LayerParams cp = convParams(conv);
    if (convWeights) cp.blobs[0] = convWeights->clone();
    const int c = addAfter(net, 0, "conv", convType, cp);
    cv::dnn::LayerParams relu;
    const int r = addAfter(net, c, "relu", "ReLU", relu);
    const int outW = (width + 2 * conv.pad - conv.kernel) / conv.stride + 1;
    const int outH = (height + 2 * conv.pad - conv.kernel) / conv.stride + 1;
    cv::dnn::LayerParams fp = innerProductParams(conv.cout * outW * outH, 10, conv.seed + 7);
    if (fcWeights) fp.blobs[0] = fcWeights->clone();
    addAfter(net, r, "fc", fcType, fp);
}

// Runs a net on one input and returns a copy of its output.
template <typename NetT>
cv::Mat runNet(NetT& net, const cv::Mat& input, const std::string& output = "") {
    net.setInput(input, "data");
    return net.forward(output).clone();
}

// Largest |a - b| over two float blobs of one size.
inline double maxAbsDiff(const cv::Mat& a, const cv::Mat& b) {
    EXPECT_EQ(a.total(), b.total());
    return cv::norm(a.reshape(1, 1), b.reshape(1, 1), cv::NORM_INF);
}

// A network read back from its file in a temporary path, with the given write mode.
inline korvilan::DnnNet writtenAndRead(const korvilan::DnnNet& net, int mode, const std::string& path) {
    EXPECT_TRUE(net.write(path.c_str(), mode));
    korvilan::DnnNet back;
    EXPECT_TRUE(back.read(path.c_str()));
    return back;
}

inline korvilan::DnnLayerRecord layerRecord(int id, const std::string& name, const std::string& type,
                                            const cv::dnn::LayerParams& params = cv::dnn::LayerParams(),
                                            std::vector<korvilan::LayerPin> inputs = {}) {
    korvilan::DnnLayerRecord r;
    r.id = id;
    r.name = name;
    r.type = type;
    static_cast<cv::dnn::LayerParams&>(r.params) = params;
    r.params.name = name;
    r.params.type = type;
    r.inputs = std::move(inputs);
    return r;
}

// The bytes of a network: its input names, then the records (the first the input layer).
inline std::string networkBytes(const std::vector<std::string>& names,
                                const std::vector<korvilan::DnnLayerRecord>& records, int mode = 0) {
    std::string out;
    korvilan::ByteWriter w(out);
    w.writeCount(names.size());
    for (const std::string& n : names) w.writeString(n);
    for (const korvilan::DnnLayerRecord& r : records) korvilan::writeLayerRecord(out, r, mode);
    return out;
}

// The error code of what `fn` throws as cv::Exception, 0 when it returns, and its message.
inline int cvErrorOf(const std::function<void()>& fn, std::string* message = nullptr) {
    try {
        fn();
    } catch (const cv::Exception& e) {
        if (message) *message = e.what();
        return e.code;
    }
    return 0;
}

}  // namespace dnn_test
