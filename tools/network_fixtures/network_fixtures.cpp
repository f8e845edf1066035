/*
 * Makes layer records with matching geometry and zeroed buffers, strings them into networks, and
 * writes those as network files or dump folders. The factory functions fill a head first, derive
 * the output size from it and only then size the weights, because each step reads the fields set
 * before it. appendStage and appendBlock chain records, taking the mixing convolution's input size
 * from the deformable record before it. The writers leave the network unchanged and do not check
 * that neighbouring records fit together.
 */
#include "network_fixtures/network_fixtures.h"

#include "foundation/check.h"
#include "foundation/file_system.h"
#include "nn/conv_output_shape.h"
#include "nn/weight_quantiser.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>
#include <sstream>

namespace network_fixtures {

using korvilan::LayerHead;

namespace {

// Needs a head with its channels and kernel already set. assign replaces the old contents, so
// earlier weights and biases are lost.
void sizeBuffers(RecordSpec& r) {
    r.weights.assign(korvilan::layerWeightCount(r.head), 0.f);
    r.bias.assign(static_cast<size_t>(r.head.cout), 0.f);
}

// Reads in_w, in_h and deformable, so these must be set before the call. A deformable record
// passes its real pads to the size rule, while a convolution passes only whether the pad is zero.
void setGeometry(LayerHead& h, int kernelH, int kernelW, int stride, int pad) {
    h.kernel_h = kernelH;
    h.kernel_w = kernelW;
    h.stride_x = h.stride_y = stride;
    h.pad_x = h.pad_y = pad;
    const conv_extent out =
        h.deformable ? fast_dconv_output(h.in_w, h.in_h, kernelW, kernelH, stride, stride, pad, pad)
                     : fast_conv_output(h.in_w, h.in_h, kernelW, kernelH, stride, stride, pad == 0 ? 1 : 0);
    h.out_w = static_cast<int32_t>(out.width);
    h.out_h = static_cast<int32_t>(out.height);
}

// The order matters: setGeometry needs the input size and the deformable flag, and sizeBuffers
// needs the finished head.
RecordSpec makeRecord(int cin, int cout, int w, int h, int kernel, int stride, int pad, int groups,
                      bool isDeformable) {
    RecordSpec r;
    r.head.cin = cin;
    r.head.cout = cout;
    r.head.filter_count = cout;
    r.head.in_w = w;
    r.head.in_h = h;
    r.head.groups = groups;
    r.head.deformable = isDeformable ? 1 : 0;
    setGeometry(r.head, kernel, kernel, stride, pad);
    sizeBuffers(r);
    return r;
}

// Writes the value's bytes as they lie in memory. The type decides how many bytes reach the file,
// so callers name it explicitly instead of leaving it to deduction.
template <typename T>
void put(std::ostream& out, T v) {
    out.write(reinterpret_cast<const char*>(&v), sizeof(T));
}

// One tensor of a dump: rank, dimensions, values (or zeros).
void putTensor(std::ostream& out, std::vector<int64_t> dims, const float* values) {
    put<int32_t>(out, static_cast<int32_t>(dims.size()));
    // The product of the dimensions is the number of floats read from values, so the caller's
    // array must hold at least that many.
    uint64_t n = 1;
    for (int64_t d : dims) {
        put<int64_t>(out, d);
        n *= static_cast<uint64_t>(d);
    }
    if (values) {
        out.write(reinterpret_cast<const char*>(values), static_cast<std::streamsize>(n * sizeof(float)));
        return;
    }
    // Zeros go out in pieces of 65,536 bytes, so a large tensor needs no buffer of its own size. A
    // 1 x 12 x 512 x 512 tensor is 12,582,912 bytes, or 192 pieces.
    static const std::vector<char> zeros(1 << 16, 0);
    for (uint64_t left = n * sizeof(float); left > 0;) {
        const uint64_t chunk = std::min<uint64_t>(left, zeros.size());
        out.write(zeros.data(), static_cast<std::streamsize>(chunk));
        left -= chunk;
    }
}

}  // namespace

// Weights are stored by output, then input channel, then kernel row, then column. With 12 input
// channels and a 3 x 3 kernel, weight(2, 1, 1, 1) is element ((2 * 12 + 1) * 3 + 1) * 3 + 1 = 229.
// The indexes must lie within the head's sizes.
float& RecordSpec::weight(int o, int c, int ky, int kx) {
    const int64_t kh = head.kernel_h, kw = head.kernel_w;
    return weights[static_cast<size_t>(((int64_t(o) * head.cin + c) * kh + ky) * kw + kx)];
}

// Integer division finds the middle tap: 3 / 2 gives 1 and 1 / 2 gives 0.
float& RecordSpec::centre(int o, int c) {
    return weight(o, c, static_cast<int>(head.kernel_h / 2), static_cast<int>(head.kernel_w / 2));
}

RecordSpec convolution(int cin, int cout, int w, int h, int kernel, int stride, int pad) {
    return makeRecord(cin, cout, w, h, kernel, stride, pad, 1, false);
}

RecordSpec deformable(int cin, int cout, int w, int h, int kernel, int stride, int pad, int groups) {
    return makeRecord(cin, cout, w, h, kernel, stride, pad, groups, true);
}

// The output extent is set directly to 1 x 1, so setGeometry is not used. A kernel_h of -1 takes
// the place of a real kernel height.
RecordSpec dense(int inputs, int outputs) {
    RecordSpec r;
    r.head.kernel_h = -1;
    r.head.cin = inputs;
    r.head.in_w = r.head.in_h = 1;
    r.head.cout = outputs;
    r.head.out_w = r.head.out_h = 1;
    sizeBuffers(r);
    return r;
}

// Channels, groups and input size stay as they are, and the biases are cleared along with the
// weights. Records that follow in a network keep their old input size, so a changed output size
// has to be carried on by the caller.
void reshape(RecordSpec& r, int kernelH, int kernelW, int stride, int pad) {
    setGeometry(r.head, kernelH, kernelW, stride, pad);
    sizeBuffers(r);
}

// Both records read the same input with the same geometry. The first yields two values per kernel
// tap and group, so a 3 x 3 kernel with one group gives 18 channels.
void appendStage(Network& net, int cin, int cout, int w, int h, int kernel, int stride, int pad,
                 int groups) {
    net.push_back(convolution(cin, 2 * kernel * kernel * groups, w, h, kernel, stride, pad));
    net.push_back(deformable(cin, cout, w, h, kernel, stride, pad, groups));
}

void appendBlock(Network& net, int cin, int cout, int w, int h, int kernel, int stride, int pad,
                 int groups, int mixKernel) {
    appendStage(net, cin, cout, w, h, kernel, stride, pad, groups);
    // This reference points into the vector, and push_back may move the elements. The new record
    // is complete before push_back runs, so the reads are valid, but the reference must not be
    // used afterwards.
    const RecordSpec& sampled = net.back();
    net.push_back(convolution(cout, cout, sampled.head.out_w, sampled.head.out_h, mixKernel, 1,
                              (mixKernel - 1) / 2));
}

// Records are filled in order from one generator, so adding or resizing a record changes the
// values of those after it. The C++ standard leaves the distribution's algorithm open, so another
// standard library may give other weights for the same seed.
void fillRandom(Network& net, uint32_t seed, float gain) {
    std::mt19937 rng(seed);
    for (size_t i = 0; i < net.size(); ++i) {
        RecordSpec& r = net[i];
        // A record counts as an offset convolution when it is not deformable itself and the next
        // one is.
        const bool offsets = i + 1 < net.size() && net[i + 1].head.deformable && !r.head.deformable;
        // K is the number of weights per output, at least 1 so that a record without weights does
        // not divide by zero. For 3 channels and a 3 x 3 kernel K is 27: offsets get a bound of
        // about 0.19, other weights about 0.47 at gain 1. The gain does not affect offsets.
        const double K = std::max<double>(1.0, double(r.weights.size()) / r.head.cout);
        const float bound = static_cast<float>(offsets ? std::sqrt(1.0 / K) : gain * std::sqrt(6.0 / K));
        std::uniform_real_distribution<float> dist(-bound, bound);
        for (float& w : r.weights) w = dist(rng);
        for (float& b : r.bias) b = 0.01f;
    }
}

std::string networkBytes(const Network& net, int mode) {
    std::ostringstream out(std::ios::binary);
    for (const RecordSpec& spec : net) {
        // The copy lets the type and range be set for the file while the network keeps its own
        // head.
        LayerHead h = spec.head;
        h.weight_type = mode;
        h.lo = h.hi = 0.f;
        // stored may point into one of these vectors, so both have to live until writeLayerRecord
        // has run.
        std::vector<uint8_t> codes8;
        std::vector<uint16_t> codes16;
        const void* stored = spec.weights.data();
        // A record without weights skips quantisation and keeps the range 0 to 0, but its head
        // still carries the mode.
        if (mode != 0 && !spec.weights.empty()) {
            weight_range range{};
            if (mode == 1) {
                codes8.resize(spec.weights.size());
                range = quantise_weights(spec.weights.data(), spec.weights.size(), codes8.data());
                stored = codes8.data();
            } else {
                // Every mode other than 0 and 1 arrives here and is written as 16-bit codes.
                // Biases are passed on as floats in each mode.
                codes16.resize(spec.weights.size());
                range = quantise_weights(spec.weights.data(), spec.weights.size(), codes16.data());
                stored = codes16.data();
            }
            h.lo = range.lo;
            h.hi = range.hi;
        }
        korvilan::writeLayerRecord(out, h, stored, spec.bias.data());
    }
    return out.str();
}

// The bytes are complete before the file is opened, so an exception while building them leaves an
// existing file as it was.
void writeNetwork(const std::string& path, const Network& net, int mode) {
    const std::string bytes = networkBytes(net, mode);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    CHECK(out.good()) << "Could not write " << path;
}

void writeDumps(const std::string& folder, const Network& net,
                const std::vector<std::vector<float>>* inputs) {
    makeDirectoryWithParents(folder + "/tmp");
    for (size_t d = 0; d < net.size(); ++d) {
        const LayerHead& h = net[d].head;
        const char* kind = h.dense() ? "fc" : h.deformable ? "dconv" : "conv";
        // The number is the record's index in the whole network, not a count per kind: one block
        // gives conv0, dconv1 and conv2.
        const std::string path = folder + "/tmp/" + kind + std::to_string(d) + ".bin";
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        if (!h.dense()) {
            const int64_t tuples[4][2] = {{h.kernel_h, h.kernel_w}, {h.stride_x, h.stride_y},
                                          {h.unused_pair[0], h.unused_pair[1]}, {h.pad_x, h.pad_y}};
            // Each pair is written as a count of 2 and two 64-bit values. Their order and widths
            // are part of the file layout, as is leaving this part out for dense records.
            for (const auto& t : tuples) {
                put<int32_t>(out, 2);
                put<int64_t>(out, t[0]);
                put<int64_t>(out, t[1]);
            }
            put<int32_t>(out, h.filter_count);
            put<int32_t>(out, h.unused_a);
            put<int32_t>(out, h.groups);
        }
        // When inputs are given there must be one entry per record, as large as the input tensor
        // written below, because putTensor reads that many floats from the pointer.
        const float* input = inputs ? (*inputs)[d].data() : nullptr;
        // The number of tensors that follow: input, weights and bias, plus the offsets for a
        // deformable record. It has to agree with the putTensor calls below.
        put<int64_t>(out, h.deformable ? 4 : 3);
        if (h.dense()) {
            putTensor(out, {1, h.cin}, input);
            putTensor(out, {h.cout, h.cin}, net[d].weights.data());
        } else {
            putTensor(out, {1, h.cin, h.in_h, h.in_w}, input);
            if (h.deformable)
                putTensor(out, {1, 2 * h.kernel_h * h.kernel_w * h.groups, h.out_h, h.out_w}, nullptr);
            putTensor(out, {h.cout, h.cin, h.kernel_h, h.kernel_w}, net[d].weights.data());
        }
        putTensor(out, {h.cout}, net[d].bias.data());
        // One output tensor follows, written as zeros in the record's output shape.
        put<int64_t>(out, 1);
        putTensor(out, h.dense() ? std::vector<int64_t>{1, h.cout}
                                 : std::vector<int64_t>{1, h.cout, h.out_h, h.out_w},
                  nullptr);
        CHECK(out.good()) << "Could not write " << path;
    }
}

}  // namespace network_fixtures
