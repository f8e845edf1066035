/*
 * Runs the records of a loaded network on tensors the caller owns. The two convolution runners
 * check a record against its input, size the output and hand the kernel the weights as the loader
 * laid them out, while the dense runner mostly does its own products. The block, stage and decoder
 * functions chain these over consecutive records with three working tensors: a brings the input, s
 * takes the offsets and b ends with the result. An output is resized before the input is read, so
 * the two must be different tensors.
 */
#include "nn/engine/layer_runners.h"

#include "foundation/check.h"
#include "nn/channel_relayout.h"
#include "nn/conv_gemm.h"
#include "nn/deformable_conv.h"
#include "nn/gemva.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace korvilan {

namespace {

// The kernels' post-processing for a record: slope 0.2 for leaky ReLU and ELU, the bias.
struct Activation {
    // Activations 1 and 2 get one slope per output channel, the others a null pointer. post points
    // into slopes and into the record's bias, so this object and the record must outlive the
    // kernel call, and a copy's post would still point at the original's slopes.
    Activation(const LayerRecord& r, int activation)
        : slopes(activation == 1 || activation == 2 ? static_cast<size_t>(r.cout) : 0, 0.2f),
          post{slopes.empty() ? nullptr : slopes.data(), const_cast<float*>(r.bias.data()), nullptr,
               activation} {}
    // Declared before post, whose initializer reads it: members are initialized in declaration
    // order.
    std::vector<float> slopes;
    postprocess_data post;
};

void expectInput(const LayerRecord& r, const Tensor& in) {
    CHECK(in.channels == r.cin && in.width == r.in_w && in.height == r.in_h &&
          in.size() == static_cast<uint64_t>(r.cin) * r.in_w * r.in_h)
        << "layer record " << r.index << " takes a " << r.cin << " x " << r.in_w << " x " << r.in_h
        << " input, the network hands it " << in.channels << " x " << in.width << " x " << in.height;
}

void expectConvolution(const LayerRecord& r) {
    CHECK(!r.dense() && r.deformable == 0)
        << "layer record " << r.index << " is not the convolution the network expects";
}

// A printout only: a large difference does not stop the run, and a record without a reference
// prints nothing.
void checkReference(const LayerRecord& r, const Tensor& in) {
    if (r.reference.empty()) return;
    float maxd = 0.f;
    const uint64_t n = std::min(r.reference.size(), in.size());
    for (uint64_t i = 0; i < n; ++i) maxd = std::max(maxd, std::fabs(in.data()[i] - r.reference[i]));
    std::printf("conv %d, maxd = %g\n", static_cast<int>(r.index), static_cast<double>(maxd));
    std::fflush(stdout);
}

const LayerRecord& recordAt(const LayerList& net, uint64_t i) {
    CHECK(i < net.size()) << "the network needs layer record " << i << ", its file holds "
                          << net.size();
    return net[i];
}

// Offset convolution then deformable convolution; groups offset groups are laid out.
void offsetsAndSampling(const LayerList& net, uint64_t first, Tensor& a, Tensor& s, Tensor& b,
                        int activation) {
    const LayerRecord& r0 = recordAt(net, first);
    const LayerRecord& r1 = recordAt(net, first + 1);
    expectConvolution(r0);
    CHECK(r1.deformable == 1) << "layer record " << r1.index
                              << " is not the deformable convolution the network expects";
    checkReference(r0, a);
    const int64_t taps = r0.kernel_h * r0.kernel_w;
    const int64_t groups = r1.groups;
    // Each tap of each group needs two offsets per output pixel: a 3 x 3 kernel with 8 groups
    // takes 2 * 9 * 8 = 144 channels from the offset convolution. Both records must also agree on
    // the output size, since the offsets belong to output pixels.
    CHECK(r1.kernel_h == r0.kernel_h && r1.kernel_w == r0.kernel_w && r1.out_w == r0.out_w &&
          r1.out_h == r0.out_h && r0.cout == 2 * taps * groups)
        << "layer records " << r0.index << " and " << r1.index << " do not make a deformable pair: "
        << r0.cout << " offsets for " << groups << " groups of a " << r1.kernel_h << " x "
        << r1.kernel_w << " kernel, outputs " << r0.out_w << " x " << r0.out_h << " and " << r1.out_w
        << " x " << r1.out_h;
    const bool pixelBlocked = r0.kernel_h >= 2 && r0.kernel_h == r0.kernel_w && r0.cin > 31;
    if (pixelBlocked) {
        // b serves as a stopover for the planar offsets, which ofs_reorder then writes to s; the
        // deformable convolution overwrites b afterwards. a has to stay intact throughout, because
        // it is sampled last.
        runConvolution(r0, a, b, 0);
        const uint64_t P = static_cast<uint64_t>(r0.out_h) * static_cast<uint64_t>(r0.out_w);
        // The blocked layout holds whole groups of 8 pixels: a 5 x 5 output has P = 25 and P8 =
        // 32, so with 18 offsets per pixel s gets 18 * 32 = 576 values.
        const uint64_t P8 = (P + 7) / 8 * 8;
        s.shape(2 * taps * groups, static_cast<int64_t>(P8), 1);
        ofs_reorder(b.data(), s.data(), static_cast<uint64_t>(taps), P, static_cast<uint64_t>(groups));
    } else {
        runConvolution(r0, a, s, 0);
    }
    runDeformableConvolution(r1, a, s, b, activation, pixelBlocked);
}

}  // namespace

void runConvolution(const LayerRecord& r, const Tensor& in, Tensor& out, int activation) {
    expectConvolution(r);
    expectInput(r, in);
    checkReference(r, in);
    out.shape(r.cout, r.out_w, r.out_h);
    const Activation act(r, activation);
    // This must be the k_block the loader packed the weights with, since it fixes where each depth
    // range of the panels starts.
    gemm_params params{0, static_cast<int>(r.k_block)};
    // Without a k_block this is 0 and no params are passed. Otherwise it is 1 for float weights, 2
    // for 8-bit codes and 3 for 16-bit codes, and only the codes need the lo and hi range to be
    // decoded.
    const int storage = r.k_block ? r.weight_type + 1 : 0;
    const float range[2] = {r.lo, r.hi};
    fast_conv(out.data(), in.data(), reinterpret_cast<const float*>(r.weights.data()), r.in_w, r.in_h,
              r.cin, r.cout, r.kernel_w, r.kernel_h, r.pad_x, r.pad_y,
              r.pad_x == 0 && r.pad_y == 0 ? 1 : 0, r.stride_x, r.stride_y, &act.post, storage,
              storage >= 2 ? range : nullptr, r.k_block ? &params : nullptr);
}

void runDeformableConvolution(const LayerRecord& r, const Tensor& in, const Tensor& offsets,
                              Tensor& out, int activation, bool pixelBlocked) {
    CHECK(r.deformable == 1) << "layer record " << r.index << " is not a deformable convolution";
    expectInput(r, in);
    const uint64_t P = static_cast<uint64_t>(r.out_h) * static_cast<uint64_t>(r.out_w);
    const uint64_t per = 2 * static_cast<uint64_t>(r.kernel_h * r.kernel_w) * static_cast<uint64_t>(r.groups);
    // The count must match the layout: 18 offsets on a 5 x 5 output make 450 values planar and 576
    // pixel-blocked. When P is a multiple of 8 both counts are equal, so the check cannot tell the
    // layouts apart and the flag has to be right.
    CHECK(offsets.size() == per * (pixelBlocked ? (P + 7) / 8 * 8 : P))
        << "layer record " << r.index << " samples at " << per << " offsets per pixel of a "
        << r.out_w << " x " << r.out_h << " output, the network hands it " << offsets.size();
    out.shape(r.cout, r.out_w, r.out_h);
    const Activation act(r, activation);
    gemm_params params{static_cast<int>(r.kernel_h * r.kernel_w * 8), static_cast<int>(r.k_block)};
    const int storage = r.k_block ? r.weight_type + 1 : 0;
    const float range[2] = {r.lo, r.hi};
    fast_dconv(out.data(), in.data(), offsets.data(), reinterpret_cast<const float*>(r.weights.data()),
               r.in_w, r.in_h, r.cin, r.cout, r.kernel_w, r.kernel_h, r.pad_x, r.pad_y,
               r.pad_x == 0 && r.pad_y == 0 ? 1 : 0, r.stride_x, r.stride_y,
               static_cast<unsigned long>(r.groups), &act.post,
               storage + (pixelBlocked ? kDconvPixelBlockedOffsets : 0), storage >= 2 ? range : nullptr,
               r.k_block ? &params : nullptr);
}

void runDeformableBlock(const LayerList& net, uint64_t first, Tensor& a, Tensor& s, Tensor& b) {
    offsetsAndSampling(net, first, a, s, b, 1);
    // The block's input in a is no longer needed once the deformable result is in b, so a takes
    // the last output; the swap then puts it in b, where the next block expects it.
    runConvolution(recordAt(net, first + 2), b, a, 1);
    a.swap(b);
}

void runDeformableStage(const LayerList& net, uint64_t first, Tensor& a, Tensor& s, Tensor& b,
                        int activation) {
    offsetsAndSampling(net, first, a, s, b, activation);
}

void padForRecord(const LayerRecord& r, const Tensor& in, Tensor& out, int mode) {
    CHECK(in.channels == r.cin && in.width + 2 == r.in_w && in.height + 2 == r.in_h)
        << "layer record " << r.index << " takes a " << r.cin << " x " << r.in_w << " x " << r.in_h
        << " bordered input, the network hands it " << in.channels << " x " << in.width << " x "
        << in.height;
    out.shape(r.cin, r.in_w, r.in_h);
    pad_channels1(in.data(), out.data(), static_cast<uint64_t>(r.cin), static_cast<uint64_t>(in.width),
                  static_cast<uint64_t>(in.height), 0, mode);
}

void joinUpsampled(const LayerRecord& r, std::initializer_list<const Tensor*> upsampled,
                   const Tensor& skip, Tensor& dst, int mode) {
    const int64_t W = r.in_w, H = r.in_h;
    int64_t channels = skip.channels;
    bool fits = skip.width + 2 == W && skip.height + 2 == H;
    for (const Tensor* t : upsampled) {
        // For a 34 x 34 input the skip tensor must be 32 x 32 and each upsampled one 16 x 16, as 2
        // * 16 + 2 = 34.
        fits = fits && 2 * t->width + 2 == W && 2 * t->height + 2 == H;
        channels += t->channels;
    }
    CHECK(fits && channels == r.cin)
        << "layer record " << r.index << " takes a " << r.cin << " x " << W << " x " << H
        << " input, the network joins " << channels << " channels of a " << skip.width << " x "
        << skip.height << " skip tensor and its upsampled decoder";
    dst.shape(r.cin, W, H);
    const uint64_t plane = static_cast<uint64_t>(W) * static_cast<uint64_t>(H);
    float* at = dst.data();
    for (const Tensor* t : upsampled) {
        upsample_pad_ch1(t->data(), at, static_cast<uint64_t>(t->channels), static_cast<uint64_t>(t->width),
                         static_cast<uint64_t>(t->height), 0, mode);
        // Steps over the planes just written, border included: 64 channels of 34 x 34 advance by
        // 64 * 1156 = 73984 floats. The channel sum checked above makes the skip planes end
        // exactly at the end of dst.
        at += static_cast<uint64_t>(t->channels) * plane;
    }
    pad_channels1(skip.data(), at, static_cast<uint64_t>(skip.channels), static_cast<uint64_t>(skip.width),
                  static_cast<uint64_t>(skip.height), 0, mode);
}

void upsampleConcat(const LayerRecord& consumer, const Tensor& decoder, Tensor& dst,
                    const Tensor& skip, int mode) {
    joinUpsampled(consumer, {&decoder}, skip, dst, mode);
}

void runDecoder(const LayerList& net, uint64_t first, Tensor* skips, int count, Tensor& a, Tensor& s,
                Tensor& b, int mode) {
    for (int i = 0; i < count; ++i) {
        // With first = 10 and count = 3 the blocks start at records 10, 13 and 16 and take
        // skips[2], skips[1] and skips[0].
        const uint64_t r = first + 3 * static_cast<uint64_t>(i);
        Tensor& skip = skips[count - 1 - i];
        upsampleConcat(recordAt(net, r), b, a, skip, mode);
        // The join has copied the skip into a, so its memory can go before the block runs; the
        // caller finds every skip used here empty.
        skip.release();
        runDeformableBlock(net, r, a, s, b);
    }
}

void runFullyConnected(const LayerRecord& r, const Tensor& in, Tensor& out) {
    CHECK(r.dense()) << "layer record " << r.index << " is not the dense layer the network expects";
    const uint64_t K = static_cast<uint64_t>(r.in_h) * static_cast<uint64_t>(r.in_w) *
                       static_cast<uint64_t>(r.cin);
    // Only the number of values counts here, not the tensor's dimensions, so a feature map is
    // taken flattened in its planar order.
    CHECK(in.size() == K) << "layer record " << r.index << " takes " << K
                          << " inputs, the network hands it " << in.size();
    checkReference(r, in);
    const uint64_t cout = static_cast<uint64_t>(r.cout);
    out.shape(r.cout, 1, 1);
    float* o = out.data();
    const float* x = in.data();
    if (r.weight_type == 0) {
        const float* w = reinterpret_cast<const float*>(r.weights.data());
        for (uint64_t j = 0; j < cout; ++j) {
            float sum = 0.f;
            for (uint64_t k = 0; k < K; ++k) sum += w[j * K + k] * x[k];
            o[j] = r.bias[j] + sum;
        }
        return;
    }
    // Codes: the product with the codes, then lo*sum(x) + product*(hi - lo)/levels, which is
    // the product with the decoded weights.
    double inputSum = 0.0;
    for (uint64_t k = 0; k < K; ++k) inputSum += x[k];
    float levels;
    if (r.weight_type == 1) {
        fvec<float> padded;
        // gemva gets a copy with room for a multiple of 8 values, 16 for K = 10, because in holds
        // just K.
        CHECK(padded.resize((K + 7) / 8 * 8, true))
            << "Unable to allocate memory for layer record " << r.index;
        for (uint64_t k = 0; k < K; ++k) padded[k] = x[k];
        gemva(o, r.weights.data(), padded.data(), cout, K);
        levels = 256.f;
    } else {
        const uint16_t* q = reinterpret_cast<const uint16_t*>(r.weights.data());
        for (uint64_t j = 0; j < cout; ++j) {
            double sum = 0.0;
            for (uint64_t k = 0; k < K; ++k) sum += static_cast<float>(q[j * K + k]) * x[k];
            o[j] = static_cast<float>(sum);
        }
        levels = 65536.f;
    }
    // A code q stands for the weight lo + q * step. With lo = -1, hi = 1 and 8-bit codes, step is
    // 2 / 256, so code 128 means 0: for the single input 3 and bias 0.5, o[j] is 384, scaled is 3,
    // and 0.5 - 3 + 3 gives 0.5.
    const float step = (r.hi - r.lo) / levels;
    for (uint64_t j = 0; j < cout; ++j) {
        const float scaled = o[j] * step;
        // The lo term and the scaled product can be large and nearly cancel, so they are added in
        // double and rounded to float once.
        o[j] = static_cast<float>(static_cast<double>(r.bias[j]) + static_cast<double>(r.lo) * inputSum +
                                  static_cast<double>(scaled));
    }
}

}  // namespace korvilan
