/*
 * Runs whole layers through fast_dconv and compares them with expected values from a slower or
 * simpler source. The reference path is referenceDconv, which calls sample for each tap and sums
 * in double, so it is compared within a tolerance. A second path runs the same layer with the AVX2
 * and the plain kernels and demands equal bits. Offsets start planar, and ofs_reorder turns them
 * into the pixel-blocked layout that the flag announces to fast_dconv. The kernel choice is state
 * outside the tests, so a test that forces a fallback has to undo it before it ends.
 */
#include "foundation/check.h"
#include "nn/dconv_sampling.h"
#include "nn/deformable_conv.h"
#include "nn/kernel_self_check.h"
#include "nn_reference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <limits>
#include <vector>

namespace {

using nn_test::randomFloats;

// One pad and one stride serve both axes, cin must be a multiple of groups, and each axis must
// leave room for at least one output position.
struct Geometry {
    long w, h, cin, cout, kw, kh, pad, stride, groups;
    // The division drops the remainder: w 12, kw 3, pad 0, stride 2 gives 9 / 2 + 1 = 5 columns,
    // and the last input column is never a tap's base position.
    long ow() const { return (w + 2 * pad - kw) / stride + 1; }
    long oh() const { return (h + 2 * pad - kh) / stride + 1; }
};

// Bilinear sample with the clamp rule, in double.
double sample(const float* plane, long W, long H, float y, float x) {
    // The comparison is negated so that NaN, for which every comparison is false, lands on
    // coordinate 0 with the negatives. At or past the last pixel the base stays at size - 2 with
    // fraction 1, so that base + 1 is still inside: size 4 and v 3 give base 2, and the full
    // weight goes to pixel 3.
    auto split = [](float v, long size, long& base, double& frac) {
        if (!(v >= 0.f) || size == 1) base = 0, frac = 0;
        else if (v >= float(size - 1)) base = size - 2, frac = 1;
        else base = long(v), frac = v - float(base);
    };
    long x0, y0;
    double fx, fy;
    split(x, W, x0, fx);
    split(y, H, y0, fy);
    const float* s = plane + y0 * W + x0;
    // A step of 0 on an axis of one pixel makes both neighbours the same element, so all four
    // reads stay in the plane.
    const long sx = W > 1 ? 1 : 0, sy = H > 1 ? W : 0;
    return s[0] * (1 - fx) * (1 - fy) + s[sx] * fx * (1 - fy) + s[sy] * (1 - fx) * fy + s[sy + sx] * fx * fy;
}

// Direct deformable convolution over planar offsets.
std::vector<double> referenceDconv(const Geometry& g, const std::vector<float>& in,
                                   const std::vector<float>& ofs, const std::vector<float>& w) {
    const long ow = g.ow(), oh = g.oh(), P = ow * oh, taps = g.kw * g.kh;
    std::vector<double> out(g.cout * P, 0.0);
    for (long co = 0; co < g.cout; ++co)
        for (long p = 0; p < P; ++p) {
            double s = 0;
            // Coordinates are summed in float, and the fraction is taken in float too, before it
            // widens to double. Only the blending and the sum over the taps gain precision.
            const float yb = float((p / ow) * g.stride - g.pad), xb = float((p % ow) * g.stride - g.pad);
            for (long ci = 0; ci < g.cin; ++ci) {
                // Groups divide only the offsets, not the weights: each output channel still sums
                // over all cin inputs. With cin 16 and 2 groups, channels 0 to 7 use the first
                // offset set and 8 to 15 the second.
                const long grp = ci / (g.cin / g.groups);
                for (long t = 0; t < taps; ++t) {
                    // Each group owns 2 * taps planes of P values, dy before dx for each tap. For
                    // 9 taps and P 99, group 1 and tap 2 have dy from 18 * 99 + 4 * 99 = 2178 and
                    // dx one plane later, from 2277.
                    const float dy = ofs[grp * 2 * taps * P + 2 * t * P + p];
                    const float dx = ofs[grp * 2 * taps * P + (2 * t + 1) * P + p];
                    const float y = yb + float(t / g.kw) + dy, x = xb + float(t % g.kw) + dx;
                    s += w[(co * g.cin + ci) * taps + t] * sample(&in[ci * g.w * g.h], g.w, g.h, y, x);
                }
            }
            out[co * P + p] = s;
        }
    return out;
}

TEST(FastDconv, MatchesDirectSamplingInBothOffsetLayouts) {
    // The last two are one pixel wide and one pixel high: a clamp must not read the row or
    // column before the plane.
    const Geometry shapes[] = {{11, 9, 16, 10, 3, 3, 1, 1, 2}, {12, 10, 8, 5, 3, 3, 0, 2, 1},
                               {9, 7, 6, 3, 1, 1, 1, 1, 3},    {1, 6, 2, 3, 3, 3, 1, 1, 1},
                               {7, 1, 2, 3, 1, 1, 0, 2, 2}};
    for (const Geometry& g : shapes) {
        // P8 rounds the pixel count up to whole blocks of eight: 99 pixels take 104 slots and 20
        // take 24.
        const long P = g.ow() * g.oh(), taps = g.kw * g.kh, P8 = (P + 7) / 8 * 8;
        const auto in = randomFloats(g.cin * g.w * g.h, 41);
        const auto w = randomFloats(g.cout * g.cin * taps, 42);
        const auto ofs = randomFloats(g.groups * 2 * taps * P, 43, -2.5f, 2.5f);
        const auto ref = referenceDconv(g, in, ofs, w);
        // The fill of 99 lies far outside these images, so a pixel's slot left unwritten by
        // ofs_reorder would sample the border instead of passing as a plausible zero offset.
        std::vector<float> blocked_ofs(g.groups * 2 * taps * P8, 99.f);
        ofs_reorder(ofs.data(), blocked_ofs.data(), taps, P, g.groups);
        // A K block of 20 columns makes packing calls cross group boundaries.
        gemm_params odd{0, 20};
        for (gemm_params* params : {static_cast<gemm_params*>(nullptr), &odd})
            for (bool pixel_blocked : {false, true}) {
                std::vector<float> out(ref.size());
                fast_dconv(out.data(), in.data(), pixel_blocked ? blocked_ofs.data() : ofs.data(),
                           w.data(), g.w, g.h, g.cin, g.cout, g.kw, g.kh, g.pad, g.pad, 0, g.stride,
                           g.stride, g.groups, nullptr, pixel_blocked ? kDconvPixelBlockedOffsets : 0,
                           nullptr, params);
                // The layer works in float and the reference in double, so they agree only within
                // a tolerance, not bit for bit.
                for (size_t e = 0; e < ref.size(); ++e)
                    ASSERT_NEAR(out[e], ref[e], 1e-4) << g.w << "x" << g.h << " blocked " << pixel_blocked;
            }
    }
}

// The vectorised table and sampling against the plain loops on whole layers: ragged pixel
// blocks, group boundaries inside a packing call, offsets far past every border, NaN and -0
// offsets, planes one pixel wide.
TEST(FastDconv, VectorSamplingGivesThePlainLoopsBits) {
    if (std::string(chooseDconvSampleKernel()) != "avx2") GTEST_SKIP() << "no AVX2 sampling on this processor";
    // The first shape has 37 * 29 = 1073 output pixels, which leaves a single pixel in its last
    // block of eight. The second has 20 and leaves four.
    const Geometry shapes[] = {{37, 29, 12, 9, 3, 3, 1, 1, 2}, {12, 10, 8, 5, 3, 3, 0, 2, 1},
                               {1, 6, 2, 3, 3, 3, 1, 1, 1},    {7, 1, 2, 3, 1, 1, 0, 2, 2}};
    gemm_params odd{0, 20};
    for (const Geometry& g : shapes) {
        const long P = g.ow() * g.oh(), taps = g.kw * g.kh, P8 = (P + 7) / 8 * 8;
        const auto in = randomFloats(g.cin * g.w * g.h, 51);
        const auto w = randomFloats(g.cout * g.cin * taps, 52);
        auto ofs = randomFloats(g.groups * 2 * taps * P, 53, -6.f, 6.f);
        // Both steps are 1 more than a multiple of eight, so within a plane the special values
        // move on by one lane each time. Where the two loops meet on an element, the later -0
        // replaces the NaN.
        for (size_t e = 0; e < ofs.size(); e += 97) ofs[e] = std::numeric_limits<float>::quiet_NaN();
        for (size_t e = 5; e < ofs.size(); e += 89) ofs[e] = -0.f;
        std::vector<float> blocked_ofs(g.groups * 2 * taps * P8);
        ofs_reorder(ofs.data(), blocked_ofs.data(), taps, P, g.groups);
        for (bool pixel_blocked : {false, true}) {
            std::vector<float> got[2];
            for (int plain = 0; plain < 2; ++plain) {
                // Marking the self-check as failed makes the choosers fall back to the plain
                // loops. got[0] therefore holds the AVX2 result and got[1] the plain one.
                for (const char* family : {"dconv-sampling", "dconv-table"})
                    korvilan::failKernelSelfCheckForTesting(family, "avx2", plain == 1);
                // Without these checks a switch that had no effect would run the same kernels
                // twice, and the comparison below would pass without proving anything.
                ASSERT_EQ(std::string(chooseDconvSampleKernel()), plain ? "plain" : "avx2");
                ASSERT_EQ(std::string(chooseDconvTableKernel()), plain ? "plain" : "avx2");
                got[plain].assign(g.cout * P, 0.f);
                fast_dconv(got[plain].data(), in.data(), pixel_blocked ? blocked_ofs.data() : ofs.data(), w.data(),
                           g.w, g.h, g.cin, g.cout, g.kw, g.kh, g.pad, g.pad, 0, g.stride, g.stride, g.groups, nullptr,
                           pixel_blocked ? kDconvPixelBlockedOffsets : 0, nullptr, &odd);
            }
            // The second pass left both families marked as failed. Clearing them lets the next
            // layout start with AVX2.
            for (const char* family : {"dconv-sampling", "dconv-table"})
                korvilan::failKernelSelfCheckForTesting(family, "avx2", false);
            // memcmp is stricter than comparing floats: it tells -0 from 0 and accepts a NaN only
            // with the same bits.
            EXPECT_EQ(std::memcmp(got[0].data(), got[1].data(), got[0].size() * sizeof(float)), 0)
                << g.w << "x" << g.h << " blocked " << pixel_blocked;
        }
    }
    EXPECT_EQ(std::string(chooseDconvSampleKernel()), "avx2");
    EXPECT_EQ(std::string(chooseDconvTableKernel()), "avx2");
}

TEST(FastDconv, SamplingEdgeCases) {
    // One channel 4 x 3, identity 1x1 weight, no pads, one offset pair per pixel.
    const long W = 4, H = 3, P = W * H;
    std::vector<float> in(P);
    // Squares make the gap between neighbours grow, so a wrong neighbour or fraction shows. Pixels
    // 6 and 7 hold 37 and 50, and half a pixel between them must give 43.5.
    for (long e = 0; e < P; ++e) in[e] = float(e * e + 1);
    const float weight = 1.f;
    struct Case {
        const char* name;
        // Row-major index of the one output pixel whose offsets are changed, so 1 * W + 2 = 6 is
        // row 1, column 2.
        long pixel;
        float dy, dx;
        float want;
    };
    // Output pixel p reads (oy + dy, ox + dx).
    const Case cases[] = {
        {"half a pixel right is the mean", 1 * W + 2, 0.f, 0.5f, 0.5f * (in[1 * W + 2] + in[1 * W + 3])},
        {"exactly W - 1 takes the last column", 0, 0.f, 3.f, in[3]},
        {"-0.3 takes column 0", 0, 0.f, -0.3f, in[0]},
        {"NaN clamps to the first column", W + 1, 0.f, std::numeric_limits<float>::quiet_NaN(), in[W]},
        {"outside reads the border", 0, -1.f, -1.f, in[0]},
    };
    for (const Case& c : cases) {
        std::vector<float> ofs(2 * P, 0.f);  // every pixel reads itself
        // With one tap the buffer is two planes: the first P values are dy and the next P are dx.
        ofs[c.pixel] = c.dy;
        ofs[P + c.pixel] = c.dx;
        std::vector<float> out(P);
        fast_dconv(out.data(), in.data(), ofs.data(), &weight, W, H, 1, 1, 1, 1, 0, 0, 0, 1, 1, 1,
                   nullptr, 0, nullptr, nullptr);
        EXPECT_FLOAT_EQ(out[c.pixel], c.want) << c.name;
        // Pixel 5 has zero offsets in the other cases and must read itself, 26, which shows that
        // one pixel's offsets do not reach another. The NaN case moves pixel 5 itself and expects
        // in[4] = 17.
        if (c.pixel != 5) {
            EXPECT_FLOAT_EQ(out[5], in[5]) << c.name;
        }
    }
}

// With zero offsets each tap sits on a whole pixel, and a tap in the padding clamps to the nearest
// border pixel. The layer thus equals a plain convolution that repeats the border, not one padded
// with zeros.
TEST(FastDconv, ZeroOffsetsEqualBorderReplicatingConvolution) {
    const Geometry g{8, 6, 4, 6, 3, 3, 1, 1, 1};
    const long P = g.ow() * g.oh();
    const auto in = randomFloats(g.cin * g.w * g.h, 44);
    const auto w = randomFloats(g.cout * g.cin * 9, 45);
    const std::vector<float> ofs(2 * 9 * P, 0.f);
    std::vector<float> out(g.cout * P);
    fast_dconv(out.data(), in.data(), ofs.data(), w.data(), g.w, g.h, g.cin, g.cout, 3, 3, 1, 1, 0,
               1, 1, 1, nullptr, 0, nullptr, nullptr);
    auto at = [&](long c, long y, long x) {
        y = std::clamp<long>(y, 0, g.h - 1);
        x = std::clamp<long>(x, 0, g.w - 1);
        return double(in[(c * g.h + y) * g.w + x]);
    };
    for (long co = 0; co < g.cout; ++co)
        for (long y = 0; y < g.h; ++y)
            for (long x = 0; x < g.w; ++x) {
                double s = 0;
                // Tap t is row t / 3 and column t % 3, less the pad of 1. For output pixel (0, 0),
                // tap 0 asks for (-1, -1) and gets (0, 0).
                for (long ci = 0; ci < g.cin; ++ci)
                    for (long t = 0; t < 9; ++t) s += w[(co * g.cin + ci) * 9 + t] * at(ci, y - 1 + t / 3, x - 1 + t % 3);
                ASSERT_NEAR(out[(co * g.h + y) * g.w + x], s, 1e-4);
            }
}

TEST(FastDconv, OutputSizeIsTheGeometricRule) {
    struct Case {
        unsigned long size, kernel, stride, pad, want;
    };
    // The sizes are unsigned, so a kernel wider than the padded input must give 0 and not wrap:
    // size 2 with kernel 3. An empty input also gives 0, although its padding alone would hold a
    // 1-wide kernel.
    const Case cases[] = {{5, 1, 2, 0, 3},  // every other pixel of 5 is 3, not 2
                          {5, 3, 2, 0, 2}, {5, 3, 1, 0, 3}, {5, 3, 1, 1, 5}, {5, 3, 2, 1, 3},
                          {2, 3, 1, 0, 0}, {1, 3, 1, 1, 1}, {0, 1, 1, 1, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(dconv_output_size(c.size, c.kernel, c.stride, c.pad), c.want)
            << c.size << " " << c.kernel << " " << c.stride << " " << c.pad;

    // 1x1, zero pads, stride 2 on 5 x 5: zero offsets give the 3 x 3 grid of pixels 0, 2, 4.
    std::vector<float> in(25);
    for (size_t e = 0; e < in.size(); ++e) in[e] = float(e);
    const std::vector<float> ofs(2 * 9, 0.f);
    const float weight = 1.f;
    // The tenth element is a guard: it must still be -1 after nine outputs are written.
    std::vector<float> out(9 + 1, -1.f);
    fast_dconv(out.data(), in.data(), ofs.data(), &weight, 5, 5, 1, 1, 1, 1, 0, 0, 0, 2, 2, 1,
               nullptr, 0, nullptr, nullptr);
    EXPECT_EQ(out, (std::vector<float>{0, 2, 4, 10, 12, 14, 20, 22, 24, -1}));

    // The matching 3 x 3 grid must pass, and any exception here fails the test. The calls below
    // must throw, even when only one axis is wrong.
    check_dconv_offsets_size(3, 3, 5, 5, 1, 1, 0, 0, 2, 2);
    EXPECT_THROW(check_dconv_offsets_size(2, 2, 5, 5, 1, 1, 0, 0, 2, 2), korvilan::CheckFailure);
    EXPECT_THROW(check_dconv_offsets_size(3, 2, 5, 5, 1, 1, 0, 0, 2, 2), korvilan::CheckFailure);
}

TEST(OfsReorder, ThirteenPixelsPadTheSecondBlock) {
    const uint64_t taps = 2, P = 13;
    std::vector<float> src(2 * taps * P);
    for (size_t e = 0; e < src.size(); ++e) src[e] = float(e + 1);
    // Two blocks of 16 * taps = 32 floats. The -1 fill reveals slots that were never written,
    // including the padding.
    std::vector<float> dst(16 * 16 * taps / 8, -1.f);
    ofs_reorder(src.data(), dst.data(), taps, P, 1);
    for (uint64_t t = 0; t < taps; ++t)
        for (uint64_t p = 0; p < 16; ++p) {
            // A block holds eight dy and then eight dx for each tap. Pixel 9 of tap 1 is lane 1 of
            // block 1, so its dy is at 32 + 16 + 1 = 49 and its dx at 57. Lanes 13 to 15 have no
            // pixel and must be 0.
            const float* blk = dst.data() + (p / 8) * 16 * taps;
            const float dy = p < P ? src[2 * t * P + p] : 0.f, dx = p < P ? src[(2 * t + 1) * P + p] : 0.f;
            EXPECT_EQ(blk[2 * t * 8 + p % 8], dy) << t << "," << p;
            EXPECT_EQ(blk[(2 * t + 1) * 8 + p % 8], dx) << t << "," << p;
        }
    // No pixels or no groups means nothing may be written, not even padding.
    std::vector<float> untouched(4, 5.f);
    ofs_reorder(src.data(), untouched.data(), taps, 0, 1);
    ofs_reorder(src.data(), untouched.data(), taps, P, 0);
    EXPECT_EQ(untouched, std::vector<float>(4, 5.f));
}

}  // namespace
