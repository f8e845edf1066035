// The deformable convolution's sampling step: the plain loop, its self-check and the run-time
// choice of the kernel.
#include "nn/dconv_sampling.h"

#include "nn/kernel_self_check.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace {

using SampleChoice = korvilan::NamedKernel<DconvSampleFn>;

// The candidates are static because the chooser returns a pointer to one of them, which has to
// outlive the call. dconvSampleAgrees is handed over as the test that compares a kernel with the
// plain loop.
const SampleChoice* chooseSample() {
    static const SampleChoice avx2{"avx2", dconv_sample_avx2}, plain{"plain", dconv_sample_plain};
    return korvilan::chooseAvx2OrPlain("dconv-sampling", &avx2, &plain, dconvSampleAgrees);
}

korvilan::KernelSlot<DconvSampleFn>& sampleChoice() {
    static korvilan::KernelSlot<DconvSampleFn> slot(chooseSample);
    return slot;
}

using TableChoice = korvilan::NamedKernel<DconvTableFn>;

const TableChoice* chooseTable() {
    static const TableChoice avx2{"avx2", dconv_table_avx2}, plain{"plain", dconv_table_plain};
    return korvilan::chooseAvx2OrPlain("dconv-table", &avx2, &plain, dconvTableAgrees);
}

korvilan::KernelSlot<DconvTableFn>& tableChoice() {
    static korvilan::KernelSlot<DconvTableFn> slot(chooseTable);
    return slot;
}

// Clamps a sample coordinate against [0, size - 1]: base index and fraction. A size of 1
// has no second sample: base 0 with fraction 0, and the caller steps 0 to the neighbour.
inline void splitCoordinate(float v, long size, long& base, float& frac) {
    // Written as a negated comparison so that NaN lands here and never reaches the cast to long,
    // which would be undefined for it. Testing size here also keeps the next branch from producing
    // base -1 for a size of 1.
    if (!(v >= 0.f) || size < 2) {  // also a NaN offset
        base = 0;
        frac = 0.f;
    } else if (v >= static_cast<float>(size - 1)) {
        // Stepping back one sample keeps base + 1 inside the axis. For size 9, v = 8 or more gives
        // base 7 and fraction 1, which puts the full weight on sample 8.
        base = size - 2;
        frac = 1.f;
    } else {
        // v is positive or zero here, so truncation equals floor: 3.25 gives base 3 and fraction
        // 0.25.
        base = static_cast<long>(v);
        frac = v - static_cast<float>(base);
    }
}

}  // namespace

// Computes nk columns of (plane, tap) pairs for npix pixels, beginning at tap t0 of plane0. The
// index and weight tables hold chunk entries per tap and run, so npix must not exceed chunk. They
// do not depend on the plane, so one set of tables serves every channel.
void dconv_sample_plain(float* out, long block_stride, long b, const float* plane0, long hw, long t0, long taps,
                        long nk, long npix, const long* index, const float* weights, long chunk, long step_x,
                        long step_y) {
    long c = 0, t = t0;
    for (long k = 0; k < nk; ++k) {
        const float* plane = plane0 + c * hw;
        const long* idx = index + t * chunk;
        const float* w0 = weights + 4 * t * chunk;
        const float *w1 = w0 + chunk, *w2 = w1 + chunk, *w3 = w2 + chunk;
        for (long first = 0; first < npix; first += b) {
            const long cnt = std::min(b, npix - first);
            // Pixel 10 in column 2 with b = 8 belongs to block 1, lane 2, and lands at
            // block_stride + 18.
            float* o = out + (first / b) * block_stride + k * b;
            for (long j = 0; j < cnt; ++j) {
                const long e = first + j;
                const float* s = plane + idx[e];
                // The order of the additions matters: float sums depend on it, and
                // dconvSampleAgrees compares other kernels with this loop bit for bit. All four
                // corners are read even where a weight is 0, so both steps must lead to readable
                // memory.
                o[j] = ((s[step_x] * w1[e] + s[0] * w0[e]) + s[step_y] * w2[e]) + s[step_y + step_x] * w3[e];
            }
            std::fill(o + cnt, o + b, 0.f);
        }
        // With taps = 9 and t0 = 7, columns 0 and 1 use taps 7 and 8 of the first plane, and
        // column 2 uses tap 0 of the next.
        if (++t == taps) {
            t = 0;
            ++c;
        }
    }
}

// Turns the offsets of pixels n0 to n0 + npix - 1 into the corner indices and bilinear weights
// that the sampling kernel reads. Entries from npix up to chunk are left untouched.
void dconv_table_plain(const DconvGeometry& g, long n0, long npix, long chunk, long* index, float* weights) {
    for (long j = 0; j < npix; ++j) {
        const long p = n0 + j;
        const float ybase = static_cast<float>((p / g.ow) * g.stride_y - g.pad_top);
        const float xbase = static_cast<float>((p % g.ow) * g.stride_x - g.pad_left);
        for (long t = 0; t < g.taps; ++t) {
            float dy, dx;
            if (g.blocked_ofs) {
                // Each group of 8 pixels holds 16 floats per tap, 8 dy followed by 8 dx. For p =
                // 10, t = 2 and 9 taps, dy is at 144 + 32 + 2 = 178 and dx at 186.
                const float* blk = g.ofs + (p / 8) * 16 * g.taps + (2 * t) * 8 + p % 8;
                dy = blk[0];
                dx = blk[8];
            } else {
                dy = g.ofs[(2 * t) * g.P + p];
                dx = g.ofs[(2 * t + 1) * g.P + p];
            }
            const float y = ybase + static_cast<float>(t / g.kw) + dy;
            const float x = xbase + static_cast<float>(t % g.kw) + dx;
            long x0, y0;
            float fx, fy;
            splitCoordinate(x, g.W, x0, fx);
            splitCoordinate(y, g.H, y0, fy);
            index[t * chunk + j] = y0 * g.W + x0;
            // The four runs follow the corner order of the sampling loop: base, step_x, step_y,
            // both. fx = 0.25 and fy = 0.5 give 0.375, 0.125, 0.375 and 0.125.
            float* w = weights + 4 * t * chunk + j;
            w[0] = (1.f - fx) * (1.f - fy);
            w[chunk] = fx * (1.f - fy);
            w[2 * chunk] = (1.f - fx) * fy;
            w[3 * chunk] = fx * fy;
        }
    }
}

DconvTableFn dconvTableKernel() { return tableChoice().fn(); }

const char* chooseDconvTableKernel() { return tableChoice().rechoose(); }

// A 9 x 6 input, 3 x 3 taps, stride 2 with pad 1 (5 x 3 outputs), offsets between -8 and 8 with
// NaNs, -0 and 8 (past the last row and column); pixels 3 to 14 (an unaligned
// start with planar offsets, a ragged last block) and 0 to 14 in both layouts.
bool dconvTableAgrees(DconvTableFn table) {
    constexpr long W = 9, H = 6, kw = 3, taps = 9, ow = 5, P = 15, P8 = 16, chunk = 16;
    // A fixed seed makes each run of the check see the same data.
    uint32_t seed = 23;
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    std::vector<float> planar(2 * taps * P), blocked(2 * taps * P8, 0.f);
    for (size_t e = 0; e < planar.size(); ++e) {
        const uint32_t r = next() % 64;
        // The ordinary offsets are multiples of 1/256, which float holds exactly.
        planar[e] = r == 0 ? std::numeric_limits<float>::quiet_NaN() : r == 1 ? -0.f : r == 2 ? 8.f
                  : static_cast<float>(static_cast<int>(next() % 4097) - 2048) / 256.f;
    }
    for (long t = 0; t < 2 * taps; ++t)
        for (long p = 0; p < P; ++p) blocked[(p / 8) * 16 * taps + t * 8 + p % 8] = planar[t * P + p];
    for (const bool pixel_blocked : {false, true})
        for (const long n0 : {0L, 3L}) {
            if (pixel_blocked && n0 != 0) continue;
            const DconvGeometry g{W, H, kw, taps, ow, P, 2, 2, 1, 1, pixel_blocked ? blocked.data() : planar.data(),
                                  pixel_blocked};
            const long npix = P - n0;
            // The -1 fill exposes stray writes: the whole tables are compared, including the
            // entries past npix that the plain loop leaves alone.
            std::vector<long> want_index(taps * chunk, -1), got_index = want_index;
            std::vector<float> want_weights(4 * taps * chunk, -1.f), got_weights = want_weights;
            dconv_table_plain(g, n0, npix, chunk, want_index.data(), want_weights.data());
            table(g, n0, npix, chunk, got_index.data(), got_weights.data());
            // memcmp also tells 0 from -0, which a float comparison would treat as equal.
            if (want_index != got_index ||
                std::memcmp(want_weights.data(), got_weights.data(), want_weights.size() * sizeof(float)) != 0)
                return false;
        }
    return true;
}

DconvSampleFn dconvSampleKernel() { return sampleChoice().fn(); }

const char* dconvSampleKernelName() { return sampleChoice().name(); }

const char* chooseDconvSampleKernel() { return sampleChoice().rechoose(); }

// Two planes of 5 x 4 with corners on every edge, 3 taps, 21 pixels (two whole blocks of 8 and
// a ragged one), columns from the second tap of the first plane: the kernel must give the
// plain loop's bits and leave the padding zero.
bool dconvSampleAgrees(DconvSampleFn sample) {
    constexpr long W = 5, H = 4, hw = W * H, taps = 3, npix = 21, chunk = 24, b = 8, nk = 5;
    // The 3 extra floats per block form a gap that a kernel must not write. Starting at tap 1 of
    // 3, the 5 columns take two taps of the first plane and three of the second, so the step
    // between planes is exercised too.
    constexpr long blocks = (npix + b - 1) / b, block_stride = nk * b + 3;
    uint32_t seed = 17;
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    std::vector<float> planes(2 * hw + W + 1);
    for (float& v : planes) v = static_cast<float>(static_cast<int>(next() % 2001) - 1000) / 128.f;
    // Step 0 stands for an input one column wide, where the right neighbour is the sample itself.
    for (const long step_x : {1L, 0L}) {
        std::vector<long> index(taps * chunk, 0);
        std::vector<float> weights(4 * taps * chunk, 0.f);
        for (long t = 0; t < taps; ++t)
            for (long j = 0; j < npix; ++j) {
                // The first two pixels sit at the first and the last corner a pair can start at.
                const long last = step_x ? hw - W - 2 : hw - 2 * W;
                const long corner = j == 0 ? 0 : j == 1 ? last : static_cast<long>(next() % (last + 1));
                // For step 1 the last corner is 20 - 5 - 2 = 13, which reads 13, 14, 18 and 19,
                // the end of the plane. For step 0 corners are rounded down to the start of a row.
                index[t * chunk + j] = step_x ? corner : corner / W * W;
                for (long q = 0; q < 4; ++q) weights[(4 * t + q) * chunk + j] = static_cast<float>(next() % 997) / 997.f;
            }
        // Gap floats keep -7 unless a kernel overruns its block, while lanes 5 to 7 of the last
        // block must become 0, since 21 pixels fill just 5 of its lanes.
        std::vector<float> want(blocks * block_stride, -7.f), got = want;
        dconv_sample_plain(want.data(), block_stride, b, planes.data(), hw, 1, taps, nk, npix, index.data(),
                           weights.data(), chunk, step_x, W);
        sample(got.data(), block_stride, b, planes.data(), hw, 1, taps, nk, npix, index.data(), weights.data(), chunk,
               step_x, W);
        if (std::memcmp(want.data(), got.data(), want.size() * sizeof(float)) != 0) return false;
    }
    return true;
}
