// Small record lists and references shared by the engine tests.
#pragma once

#include "network_fixtures/network_fixtures.h"
#include "nn/engine/layer_record.h"
#include "nn/engine/tensor.h"
#include "nn/weight_quantiser.h"

#include <cmath>
#include <random>
#include <sstream>
#include <vector>

namespace engine_test {

// Writes the network to bytes in the given weight mode and reads it back through the loader, so a
// test gets records laid out exactly as they come from a file. No reference stream is passed.
inline korvilan::LayerList load(const network_fixtures::Network& net, int mode) {
    std::istringstream in(network_fixtures::networkBytes(net, mode));
    korvilan::LayerList list;
    korvilan::loadNetworkLayers(in, list, nullptr);
    return list;
}

// The fixed seed makes a failing case repeatable. Values are drawn in storage order from [-range,
// range).
inline korvilan::Tensor randomTensor(int64_t c, int64_t w, int64_t h, uint32_t seed, float range = 1.f) {
    korvilan::Tensor t;
    t.shape(c, w, h);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-range, range);
    for (uint64_t i = 0; i < t.size(); ++i) t.data()[i] = dist(rng);
    return t;
}

// One generator fills the weights first and the bias after, so the bias values also depend on the
// number of weights. Sizes stay as the record set them, and an empty bias stays empty.
inline void randomWeights(network_fixtures::RecordSpec& r, uint32_t seed, float range = 0.5f) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-range, range);
    for (float& w : r.weights) w = dist(rng);
    for (float& b : r.bias) b = dist(rng);
}

// The weights a record's kernels see: as written, or decoded from their 8-/16-bit codes.
inline std::vector<float> decodedWeights(const std::vector<float>& w, int mode) {
    if (mode == 0) return w;
    std::vector<float> out(w.size());
    weight_range r{};
    if (mode == 1) {
        std::vector<uint8_t> q(w.size());
        r = quantise_weights(w.data(), w.size(), q.data());
        // The range is split into 256 steps, not 255: with lo -0.5 and hi 0.5, code 128 decodes to
        // 0 and code 255 to 0.49609375, one step below hi.
        const float step = (r.hi - r.lo) * (1.f / 256.f);
        for (size_t i = 0; i < w.size(); ++i) out[i] = static_cast<float>(q[i]) * step + r.lo;
    } else {
        // Any mode other than 0 and 1 is decoded as 16-bit.
        std::vector<uint16_t> q(w.size());
        r = quantise_weights(w.data(), w.size(), q.data());
        const float step = (r.hi - r.lo) * (1.f / 65536.f);
        for (size_t i = 0; i < w.size(); ++i) out[i] = static_cast<float>(q[i]) * step + r.lo;
    }
    return out;
}

// Direct convolution of a record in double: zeros outside the input, bias added.
inline std::vector<double> referenceConvolution(const korvilan::LayerHead& h, const std::vector<float>& w,
                                                const std::vector<float>& bias, const float* in) {
    std::vector<double> out(size_t(h.cout) * h.out_w * h.out_h);
    for (int o = 0; o < h.cout; ++o)
        for (int oy = 0; oy < h.out_h; ++oy)
            for (int ox = 0; ox < h.out_w; ++ox) {
                double s = bias[o];
                for (int c = 0; c < h.cin; ++c)
                    for (int ky = 0; ky < h.kernel_h; ++ky)
                        for (int kx = 0; kx < h.kernel_w; ++kx) {
                            // Signed arithmetic is needed here: with padding 1, the first tap of
                            // output row 0 lies at row -1, which the test below skips as a zero.
                            const long iy = long(oy) * h.stride_y - h.pad_y + ky;
                            const long ix = long(ox) * h.stride_x - h.pad_x + kx;
                            if (iy < 0 || ix < 0 || iy >= h.in_h || ix >= h.in_w) continue;
                            // Weights run by output, input channel, kernel row, then column. With
                            // 2 input channels and a 3 x 3 kernel, output 1 starts at weight 18.
                            s += double(w[((size_t(o) * h.cin + c) * h.kernel_h + ky) * h.kernel_w + kx]) *
                                 in[(size_t(c) * h.in_h + iy) * h.in_w + ix];
                        }
                out[(size_t(o) * h.out_h + oy) * h.out_w + ox] = s;
            }
    return out;
}

inline double leaky(double v) { return v > 0 ? v : 0.2 * v; }

}  // namespace engine_test
