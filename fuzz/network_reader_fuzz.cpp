// Fuzz target of the binary network reader, from memory and from a file, with the kernels
// installed and not. Both sources must give the same answer; a network read must write and read
// back to the same layers, and written quantised must still read; small networks of known layer
// types run one forward pass, whose output must not depend on the source either. Any
// cv::Exception or failed check is an accepted answer to bad input; crashes, sanitizer reports,
// hangs and runaway allocations are not.
#include "fuzz_file.h"
#include "nn/conv_gemm.h"
#include "nn/dnn/binary_io.h"
#include "nn/dnn/dnn_net.h"
#include "nn/dnn/fast_ops.h"
#include "nn/gemva.h"

#include <opencv2/core/utils/logger.hpp>

#include <cstring>
#include <set>
#include <string>
#include <vector>

using fuzz_file::require;

namespace {

// What one read (and forward pass) gave: the error code, or the layers and the output.
struct Outcome {
    int code = 0;
    bool read = false;
    std::vector<std::string> layers;  // id, name, type and blob bytes of every record
    int forwardCode = 0;
    std::string output;

    bool operator==(const Outcome& o) const {
        return code == o.code && read == o.read && layers == o.layers && forwardCode == o.forwardCode &&
               output == o.output;
    }
};

template <typename Fn>
int errorOf(Fn&& fn) {
    try {
        fn();
    } catch (const cv::Exception& e) {
        return e.code == 0 ? -1000 : e.code;
    } catch (const korvilan::CheckFailure&) {
        return -1001;
    }
    return 0;
}

std::vector<std::string> describe(const korvilan::DnnNet& net) {
    std::vector<std::string> out;
    for (const auto& [id, rec] : net.records()) {
        std::string d = std::to_string(id) + '\n' + rec.name + '\n' + rec.type;
        for (const cv::Mat& b : rec.params.blobs) {
            d += '\n' + std::to_string(b.type()) + ':' + std::to_string(b.total());
            if (b.isContinuous()) d.append(reinterpret_cast<const char*>(b.data), b.total() * b.elemSize());
        }
        out.push_back(d);
    }
    return out;
}

// Forward passes only over layers whose sizes the parameters cannot blow up, on small inputs:
// the cost of a pass is the network's meaning, not the reader's.
bool smallEnoughToRun(korvilan::DnnNet& net, const std::vector<cv::dnn::MatShape>& shapes) {
    static const std::set<std::string> types = {"Convolution", "InnerProduct", "ReLU", "ReLU6", "TanH", "Sigmoid",
                                                "ELU", "Power", "ChannelsPReLU", "BatchNorm", "Scale", "AbsVal"};
    static const char* const sizeKeys[] = {"pad", "pad_w", "pad_h", "kernel_size", "kernel_w", "kernel_h", "stride",
                                           "stride_w", "stride_h", "dilation", "num_output", "axis", "group"};
    for (const auto& [id, rec] : net.records()) {
        if (id == 0) continue;
        if (types.count(rec.type) == 0) return false;
        for (const char* key : sizeKeys) {
            if (!rec.params.has(key)) continue;
            const cv::dnn::DictValue& v = rec.params.get(key);
            if (!v.isInt()) return false;
            for (int i = 0; i < v.size(); ++i)
                if (v.get<int64_t>(i) < -4 || v.get<int64_t>(i) > 64) return false;
        }
    }
    size_t weights = 0, blobs = 0;
    int64 flops = 0;
    const int code = errorOf([&] {
        net.net().getMemoryConsumption(shapes, weights, blobs);
        flops = net.net().getFLOPS(shapes);
    });
    return code == 0 && blobs < (size_t(64) << 20) && flops >= 0 && flops < 20000000;
}

// The bytes the writer gives for a network, as a file written with `mode` holds them.
std::string written(const korvilan::DnnNet& net, int mode) {
    std::string out;
    korvilan::ByteWriter w(out);
    w.writeCount(net.inputNames().size());
    for (const cv::String& name : net.inputNames()) w.writeString(name);
    for (const auto& entry : net.records()) korvilan::writeLayerRecord(out, entry.second, mode);
    return out;
}

// `rewrite`: the network read is written and read back, and must give the same layers.
template <typename Read>
Outcome readAndRun(Read&& read, bool rewrite) {
    Outcome o;
    korvilan::DnnNet net;
    o.code = errorOf([&] { o.read = read(net); });
    if (o.code != 0) {
        require(net.empty() && net.records().size() == 1);  // a failed read leaves a fresh network
        return o;
    }
    o.layers = describe(net);
    if (rewrite) {
        const std::string bytes = written(net, 0);
        korvilan::DnnNet back;
        const int code = errorOf([&] { back.read(bytes.data(), bytes.size()); });
        require(code == 0 && describe(back) == o.layers);
        // Quantised, it changes its weights but must still read.
        std::string quantised;
        if (errorOf([&] { quantised = written(net, 1); }) == 0) {
            korvilan::DnnNet q;
            require(errorOf([&] { q.read(quantised.data(), quantised.size()); }) == 0);
        }
    }
    if (net.empty() || net.inputNames().empty() || net.inputNames().size() > 4) return o;
    const std::vector<cv::dnn::MatShape> shapes(net.inputNames().size(), cv::dnn::MatShape{1, 3, 8, 8});
    if (!smallEnoughToRun(net, shapes)) return o;
    o.forwardCode = errorOf([&] {
        cv::Mat input(4, shapes[0].data(), CV_32F);
        for (size_t i = 0; i < input.total(); ++i) input.ptr<float>()[i] = static_cast<float>(i % 7) * 0.25f - 0.5f;
        for (const cv::String& name : net.inputNames()) net.setInput(input, name);
        const cv::Mat out = net.forward();
        if (out.isContinuous()) o.output.assign(reinterpret_cast<const char*>(out.data), out.total() * out.elemSize());
    });
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        FLAGS_minloglevel = 3;
        cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
        cv::setNumThreads(1);
        korvilan::registerFastLayers();
        return true;
    }();
    (void)quiet;
    const std::string path = fuzz_file::write("network.bin", data, size);
    const char* bytes = reinterpret_cast<const char*>(data);
    for (const bool installed : {false, true}) {
        // The hook's globals as start-up leaves them, or as before it.
        fast_ops_disabled = installed ? 0 : 1;
        fast_conv_op = installed ? &fast_conv : nullptr;
        fast_gemva_op = installed ? &gemva : nullptr;
        const Outcome fromMemory = readAndRun([&](korvilan::DnnNet& n) { return n.read(bytes, size); }, true);
        // Files are slow to replay: one state suffices to compare the sources.
        if (!installed) continue;
        const Outcome fromFile = readAndRun([&](korvilan::DnnNet& n) { return n.read(path.c_str()); }, false);
        require(fromMemory == fromFile);
    }
    return 0;
}
