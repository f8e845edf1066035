// Fuzz target of the layer-record reader of the CPU network engine and of the networks on it.
// A file that reads must account for every one of its bytes and give records whose buffers
// match their heads; each record then runs alone, and each convolution followed by a
// deformable record runs as a stage and as a block, on inputs of the record's own shape; a
// file with the record count of a hair network or the head network runs as that network. Only
// files whose layers are cheap run: the cost of a pass is the network's meaning, not the
// reader's. A failed check is an accepted answer to bad input; crashes, sanitizer reports,
// hangs and runaway allocations are not.
#include "fuzz_file.h"
#include "nn/engine/layer_record.h"
#include "nn/engine/layer_runners.h"
#include "nn/networks/hair_networks.h"
#include "nn/networks/head_network.h"

#include <algorithm>
#include <sstream>
#include <string>

using fuzz_file::attempt;
using fuzz_file::require;
using korvilan::LayerList;
using korvilan::LayerRecord;
using korvilan::Tensor;

namespace {

// Multiply-adds and floats a record asks of the kernels on an input of its own shape.
constexpr double kMaxWork = 4e6;
constexpr double kMaxNetworkWork = 3e7;

double work(const LayerRecord& r) {
    const double K = r.dense() ? double(r.in_w) * r.in_h * r.cin : double(r.kernel_w) * r.kernel_h * r.cin;
    const double pixels = r.dense() ? 1.0 : double(r.out_w) * r.out_h;
    const double taps = r.dense() ? 1.0 : double(r.kernel_w) * r.kernel_h;
    // The input, the output, the products, and the unrolled image's tap table.
    return double(r.in_w) * r.in_h * r.cin + pixels * r.cout * (K + 1) + pixels * taps;
}

void requireContract(const LayerList& net, size_t bytes) {
    uint64_t total = 0;
    for (size_t i = 0; i < net.size(); ++i) {
        const LayerRecord& r = net[i];
        const uint64_t e = korvilan::layerElementSize(r.weight_type);
        const uint64_t cout = static_cast<uint64_t>(r.cout);
        require(r.index == i && e != 0 && cout > 0);
        require(r.weights.size() == korvilan::layerWeightCount(r) * e && r.bias.size() == cout);
        require(r.k_block == korvilan::layerKBlock(r) && r.reference.empty());
        if (!r.dense()) {
            const uint64_t K = static_cast<uint64_t>(r.kernel_w * r.kernel_h) * static_cast<uint64_t>(r.cin);
            require(r.k_block > 0 && r.weights.capacity() >= (cout + 7) / 8 * 8 * K * e);
        }
        total += korvilan::kLayerFixedBytes + r.weights.size() + sizeof(float) * cout;
    }
    require(total == bytes);
}

// A deterministic input of c x w x h values in [-2, 2).
void fill(Tensor& t, int64_t c, int64_t w, int64_t h, uint32_t seed) {
    t.shape(c, w, h);
    uint32_t x = seed * 2654435761u + 1;
    for (uint64_t i = 0; i < t.size(); ++i) {
        x = x * 1664525u + 1013904223u;
        t.data()[i] = static_cast<float>(x >> 8) * (4.f / 16777216.f) - 2.f;
    }
}

void runEach(const LayerList& net) {
    for (size_t i = 0; i < net.size(); ++i) {
        const LayerRecord& r = net[i];
        if (work(r) > kMaxWork) continue;
        Tensor in, offsets, out;
        if (r.dense()) {
            fill(in, int64_t(r.in_w) * r.in_h * r.cin, 1, 1, uint32_t(i));
            attempt([&] { korvilan::runFullyConnected(r, in, out); });
            continue;
        }
        fill(in, r.cin, r.in_w, r.in_h, uint32_t(i));
        if (r.deformable == 0) {
            attempt([&] { korvilan::runConvolution(r, in, out, int(i % 4)); });
            require(out.size() == 0 || out.size() == uint64_t(r.cout) * r.out_w * r.out_h);
            continue;
        }
        const int64_t per = 2 * r.kernel_h * r.kernel_w * r.groups;
        const int64_t P = int64_t(r.out_w) * r.out_h;
        for (bool blocked : {false, true}) {
            if (double(per) * double(P + 8) > kMaxWork) break;
            fill(offsets, per, blocked ? (P + 7) / 8 * 8 : P, 1, uint32_t(i + 7));
            attempt([&] { korvilan::runDeformableConvolution(r, in, offsets, out, 1, blocked); });
        }
    }
    // Stages and blocks wherever a convolution is followed by a deformable record.
    for (size_t i = 0; i + 1 < net.size(); ++i) {
        if (net[i].dense() || net[i].deformable || net[i + 1].deformable != 1) continue;
        const bool block = i + 2 < net.size();
        if (work(net[i]) + work(net[i + 1]) + (block ? work(net[i + 2]) : 0.0) > kMaxWork) continue;
        Tensor a, s, b;
        fill(a, net[i].cin, net[i].in_w, net[i].in_h, uint32_t(i));
        attempt([&] { korvilan::runDeformableStage(net, i, a, s, b, 3); });
        if (!block) continue;
        fill(a, net[i].cin, net[i].in_w, net[i].in_h, uint32_t(i));
        attempt([&] { korvilan::runDeformableBlock(net, i, a, s, b); });
    }
}

// A square colour crop (and hair mask) of a side the network's first record takes.
cv::Mat crop(int side, int type) {
    cv::Mat m(side, side, type);
    cv::RNG(uint64_t(side) * 31 + type).fill(m, cv::RNG::UNIFORM, 0, 256);
    return m;
}

void runNetwork(const LayerList& net, const std::string& bytes) {
    double total = 0;
    for (const LayerRecord& r : net) total += work(r);
    if (total > kMaxNetworkWork) return;
    std::istringstream file(bytes);
    const int side = net[0].in_w - 2;
    if (net.size() == korvilan::kClassifierRecords || net.size() == korvilan::kSegmenterRecords) {
        if (side < 1 || side > 128 || net[0].in_h != net[0].in_w) return;
        cv::Mat mask, scores;
        if (net.size() == korvilan::kSegmenterRecords) {
            attempt([&] { korvilan::segmentHaircut(file, crop(side, CV_8UC3), mask, bytes.size() % 2, nullptr); });
            require(mask.empty() || (mask.rows == side && mask.cols == side));
        } else {
            attempt([&] {
                korvilan::classifyHaircut(file, crop(side, CV_8UC3), crop(side, CV_8UC1), scores, nullptr);
            });
            require(scores.empty() || (scores.rows == 1 && scores.cols == net[15].cout));
        }
    } else if (net.size() == korvilan::kHeadNetworkRecords) {
        cv::Mat texture, bald, full, hairMask, multipliers;
        attempt([&] {
            korvilan::predictHead(file, crop(512, CV_8UC3), texture, bald, full, hairMask, multipliers, nullptr);
        });
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FLAGS_minloglevel = 3;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::istringstream in(bytes);
    LayerList net;
    bool read = false;
    attempt([&] {
        korvilan::loadNetworkLayers(in, net, nullptr);
        read = true;
    });
    if (!read) return 0;
    requireContract(net, size);
    runEach(net);
    if (!net.empty()) runNetwork(net, bytes);
    return 0;
}
