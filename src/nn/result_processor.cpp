/*
 * Applies scale, bias and activation in place to finished tiles. For the leaky ReLU, transform
 * goes through a row kernel held in one shared slot, picked between AVX2 and plain code by a
 * self-check against the plain rows. ELU and tanh go through the scalar processRows template
 * instead. transform only reads the processor's fields, so concurrent calls on disjoint tiles
 * share nothing they write except the kernel slot's own state.
 */
#include "nn/result_processor.h"

#include "foundation/check.h"
#include "nn/kernel_self_check.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

template <int Activation>
inline float activate(float v, float s) {
    // A NaN fails v > 0 and takes the s * v side, so it stays NaN.
    if (Activation <= 1) return v > 0.f ? v : s * v;
    if (Activation == 2) return v > 0.f ? v : (std::exp(v) - 1.f) * s;
    if (v < -50.f) return -1.f;
    if (v > 50.f) return 1.f;
    return std::tanh(v);
}

template <int Activation>
void processRows(const ResultProcessorReluBias& p, float* tile, unsigned long ldc,
                 unsigned long row_begin, unsigned long rows, unsigned long cols, bool blocked) {
    for (unsigned long r = 0; r < rows; ++r) {
        // The factor arrays cover the whole result, so they are indexed by absolute row, while the
        // tile is addressed by r from its own start.
        const unsigned long i = row_begin + r;
        const float s = p.slopes ? p.slopes[i] : 1.f;
        const float b = p.bias ? p.bias[i] : 0.f;
        const float g = p.scales ? p.scales[i] : 1.f;
        if (blocked) {
            float* x = tile + r;
            for (unsigned long j = 0; j < cols; ++j) x[j * 8] = activate<Activation>(x[j * 8] * g + b, s);
        } else {
            float* x = tile + r * ldc;
            for (unsigned long j = 0; j < cols; ++j) x[j] = activate<Activation>(x[j] * g + b, s);
        }
    }
}

using ReluRows = ReluBiasRowsFn;

using ReluChoice = korvilan::NamedKernel<ReluRows>;

const ReluChoice* chooseRelu() {
    static const ReluChoice avx2{"avx2", relu_bias_rows_avx2}, plain{"plain", relu_bias_rows_plain};
    return korvilan::chooseAvx2OrPlain("relu-bias", &avx2, &plain, reluBiasRowsAgree);
}

korvilan::KernelSlot<ReluRows>& reluChoice() {
    // A function-local static is constructed once even when several tasks make the first call
    // together.
    static korvilan::KernelSlot<ReluRows> slot(chooseRelu);
    return slot;
}

ReluRows reluRows() { return reluChoice().fn(); }

}  // namespace

// Tiles of 5 and of 8 rows (a whole channel group, which the vectorised rows treat as one
// vector per column) by 21 columns in both layouts: the rows must give the plain rows' bits.
bool reluBiasRowsAgree(ReluBiasRowsFn rows) {
    // 21 columns are two vectors of 8 and a rest of 5; the row-major case uses 18, a rest of 2,
    // and leaves 3 columns of each row unused.
    constexpr unsigned long cols = 21;
    std::vector<float> tile(8 * cols), s(8), b(8), g(8);
    uint32_t seed = 9;
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        // seed >> 8 fits an int, and the result runs from -4 to 4 in steps of 0.004, so both sides
        // of the ReLU are reached.
        return static_cast<float>(static_cast<int>(seed >> 8) % 2001 - 1000) / 250.f;
    };
    for (float& x : tile) x = next();
    for (unsigned long r = 0; r < 8; ++r) s[r] = next(), b[r] = next(), g[r] = next();
    for (const unsigned long n : {5ul, 8ul})
        for (const bool blocked : {false, true}) {
            std::vector<float> want = tile, got = tile;
            const unsigned long used = blocked ? cols : cols - 3;
            relu_bias_rows_plain(want.data(), cols, n, used, blocked, s.data(), b.data(), g.data());
            rows(got.data(), cols, n, used, blocked, s.data(), b.data(), g.data());
            // The whole buffers are compared, so a kernel that writes into unused rows or columns
            // fails too. memcmp also tells -0 from 0, which == would not.
            if (std::memcmp(want.data(), got.data(), want.size() * sizeof(float)) != 0) return false;
        }
    return true;
}

// s, b and g are indexed from the first row passed in and may not be null, which is why transform
// gathers them with the defaults filled in.
void relu_bias_rows_plain(float* tile, unsigned long ldc, unsigned long rows, unsigned long cols,
                          bool blocked, const float* s, const float* b, const float* g) {
    for (unsigned long r = 0; r < rows; ++r) {
        float* x = blocked ? tile + r : tile + r * ldc;
        const unsigned long step = blocked ? 8 : 1;
        for (unsigned long j = 0; j < cols; ++j) x[j * step] = activate<1>(x[j * step] * g[r] + b[r], s[r]);
    }
}

void ResultProcessorReluBias::transform(float* tile, unsigned long ldc, unsigned long row_begin,
                                        unsigned long rows, unsigned long col_begin,
                                        unsigned long cols, int blocked) const {
    if (rows == 0 || cols == 0) return;
    const bool b = blocked == 4;
    if (activation <= 1) {
        // Per-row factors gathered once, in groups of 8 rows, for the row kernel.
        for (unsigned long r0 = 0; r0 < rows; r0 += 8) {
            // 13 rows, for example, give a group of 8 and one of 5; the last group may be partial.
            const unsigned long n = std::min(8ul, rows - r0);
            float s[8], bias_[8], g[8];
            for (unsigned long r = 0; r < n; ++r) {
                const unsigned long i = row_begin + r0 + r;
                s[r] = slopes ? slopes[i] : 1.f;
                bias_[r] = bias ? bias[i] : 0.f;
                g[r] = scales ? scales[i] : 1.f;
            }
            reluRows()(b ? tile + r0 : tile + r0 * ldc, ldc, n, cols, b, s, bias_, g);
        }
        return;
    }
    else if (activation == 2) processRows<2>(*this, tile, ldc, row_begin, rows, cols, b);
    else if (activation == 3) processRows<3>(*this, tile, ldc, row_begin, rows, cols, b);
}

const char* reluBiasKernelName() { return reluChoice().name(); }

const char* chooseReluBiasKernel() { return reluChoice().rechoose(); }
