#include "nn/channel_relayout.h"
#include "nn/conv_gemm.h"
#include "nn/gemm_kernels.h"
#include "nn_reference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

class ConvEachKernel : public nn_test::EachKernel {};

using nn_test::randomFloats;

struct ConvCase {
    const char* name;
    unsigned long w, h, cin, cout, kw, kh, pad_x, pad_y;
    int valid;
    unsigned long sx, sy;
    unsigned long out_w, out_h;  // expected output size
};

// Direct convolution in double with zeros outside the input; also the |products| sums.
void referenceConv(const ConvCase& c, const std::vector<float>& in, const std::vector<float>& w,
                   std::vector<double>& out, std::vector<double>& mag) {
    const long ow = c.out_w, oh = c.out_h;
    out.assign(c.cout * ow * oh, 0.0);
    mag.assign(out.size(), 0.0);
    for (unsigned long co = 0; co < c.cout; ++co)
        for (long oy = 0; oy < oh; ++oy)
            for (long ox = 0; ox < ow; ++ox) {
                double s = 0, g = 0;
                for (unsigned long ci = 0; ci < c.cin; ++ci)
                    for (unsigned long ky = 0; ky < c.kh; ++ky)
                        for (unsigned long kx = 0; kx < c.kw; ++kx) {
                            const long iy = oy * long(c.sy) - long(c.pad_y) + long(ky);
                            const long ix = ox * long(c.sx) - long(c.pad_x) + long(kx);
                            if (iy < 0 || ix < 0 || iy >= long(c.h) || ix >= long(c.w)) continue;
                            const double p = double(w[((co * c.cin + ci) * c.kh + ky) * c.kw + kx]) *
                                             in[(ci * c.h + iy) * c.w + ix];
                            s += p;
                            g += std::fabs(p);
                        }
                out[(co * oh + oy) * ow + ox] = s;
                mag[(co * oh + oy) * ow + ox] = g;
            }
}

const ConvCase kCases[] = {
    {"3x3 same on 7x5 (table path)", 7, 5, 3, 13, 3, 3, 1, 1, 0, 1, 1, 7, 5},
    {"valid stride 2 on width 10", 10, 6, 2, 8, 3, 3, 0, 0, 1, 2, 2, 4, 2},
    {"same stride 2 on odd width 9", 9, 9, 4, 5, 3, 3, 1, 1, 0, 2, 2, 5, 5},
    {"left pad only with kw 2", 6, 4, 2, 3, 2, 1, 1, 0, 0, 1, 1, 6, 4},
    {"1x1 with a pad reads no negative index", 6, 5, 3, 4, 1, 1, 1, 1, 0, 1, 1, 6, 5},
    {"1x1 direct with a short last block", 5, 3, 9, 7, 1, 1, 0, 0, 0, 1, 1, 5, 3},
    {"row blocks on width 16", 16, 6, 10, 9, 3, 3, 1, 1, 0, 1, 1, 16, 6},
    {"small image with row blocks", 8, 2, 4, 8, 3, 3, 1, 1, 0, 1, 1, 8, 2},
    {"stride 2 row blocks", 32, 9, 5, 11, 3, 3, 1, 1, 0, 2, 2, 16, 5},
    {"stride 2 interior blocks", 64, 7, 3, 9, 3, 3, 1, 1, 0, 2, 2, 32, 4},
    {"5x5 stride 2 border blocks", 32, 9, 3, 8, 5, 5, 2, 2, 0, 2, 2, 16, 5},
    {"several depth blocks, threaded", 40, 32, 40, 24, 3, 3, 1, 1, 0, 1, 1, 40, 32},
    {"5x5 valid", 13, 11, 3, 6, 5, 5, 0, 0, 1, 1, 1, 9, 7},
    // Output widths that are not a multiple of 8: blocks span two or more output rows.
    {"3x3 same on width 20, inside and border segments", 20, 9, 5, 7, 3, 3, 1, 1, 0, 1, 1, 20, 9},
    {"3x3 same on width 3: a block spans three rows", 3, 7, 2, 5, 3, 3, 1, 1, 0, 1, 1, 3, 7},
    {"5x5 stride 2 on width 41", 41, 13, 3, 6, 5, 5, 2, 2, 0, 2, 2, 21, 7},
    {"3x3 stride 3 valid on width 31", 31, 10, 2, 4, 3, 3, 0, 0, 1, 3, 3, 9, 2},
    {"kernel larger than the padded image", 5, 4, 2, 3, 9, 7, 1, 1, 0, 1, 1, 5, 4},
    {"1x3 kernel with a left pad on width 13", 13, 5, 3, 4, 3, 1, 1, 0, 0, 1, 1, 13, 5},
};


TEST_P(ConvEachKernel, FastConvMatchesDirectConvolution) {
    for (const ConvCase& c : kCases) {
        EXPECT_EQ(conv_output_size(c.w, c.kw, c.sx, c.valid == 1), c.out_w) << c.name;
        EXPECT_EQ(conv_output_size(c.h, c.kh, c.sy, c.valid == 1), c.out_h) << c.name;
        const auto in = randomFloats(c.cin * c.w * c.h, 31);
        const auto w = randomFloats(c.cout * c.cin * c.kw * c.kh, 32);
        std::vector<double> ref, mag;
        referenceConv(c, in, w, ref, mag);
        std::vector<float> out(ref.size() + 8, 1234.f);
        fast_conv(out.data(), in.data(), w.data(), c.w, c.h, c.cin, c.cout, c.kw, c.kh, c.pad_x,
                  c.pad_y, c.valid, c.sx, c.sy, nullptr, 0, nullptr, nullptr);
        const size_t K = c.cin * c.kw * c.kh;
        for (size_t e = 0; e < ref.size(); ++e)
            ASSERT_NEAR(out[e], ref[e], nn_test::floatTolerance(mag[e], K)) << c.name << " at " << e;
        for (size_t e = ref.size(); e < out.size(); ++e) ASSERT_EQ(out[e], 1234.f) << c.name;
    }
}

INSTANTIATE_FOR_EACH_KERNEL(ConvEachKernel);

// Pre-packs row-major weights (cout x K) with K ranges of kb, padding rows to a multiple of 8.
template <typename T>
std::vector<T> prepack(const std::vector<T>& w, size_t cout, size_t K, size_t kb, T pad) {
    const size_t R = (cout + 7) / 8 * 8;
    std::vector<T> padded(R * K, pad);
    std::copy(w.begin(), w.end(), padded.begin());
    std::vector<T> dst(R * K);
    for (size_t t = 0; t < K; t += kb) {
        const size_t m = std::min(kb, K - t);
        for (size_t g = 0; g < R; g += 8)
            for (size_t i = 0; i < 8; ++i)
                for (size_t j = 0; j < m; ++j) dst[R * t + g * m + j * 8 + i] = padded[(g + i) * K + t + j];
    }
    return dst;
}

TEST(FastConv, PrepackedAndQuantisedWeights) {
    const ConvCase c{"", 12, 7, 9, 13, 3, 3, 1, 1, 0, 1, 1, 12, 7};
    const size_t K = c.cin * 9, kb = 72;
    const auto in = randomFloats(c.cin * c.w * c.h, 33);
    std::vector<uint8_t> q8(c.cout * K);
    std::vector<uint16_t> q16(c.cout * K);
    for (size_t e = 0; e < q8.size(); ++e) {
        q8[e] = static_cast<uint8_t>(e * 53 % 256);
        q16[e] = static_cast<uint16_t>(e * 4099 % 65536);
    }
    const float range[2] = {-0.5f, 0.75f};
    auto decode = [&](auto& q, float levels) {
        std::vector<float> w(q.size());
        const float step = (range[1] - range[0]) * (1.f / levels);
        for (size_t e = 0; e < q.size(); ++e) w[e] = float(q[e]) * step + range[0];
        return w;
    };
    gemm_params params{0, static_cast<int>(kb)};
    struct Variant {
        const char* name;
        int mode;
        std::vector<float> plain;
        const void* data;
    };
    const auto wf = randomFloats(c.cout * K, 34);
    const auto pf = prepack(wf, c.cout, K, kb, 0.f);
    // Padding rows hold non-zero codes: their decoded values must not leak into the result.
    const auto p8 = prepack(q8, c.cout, K, kb, uint8_t(200));
    const auto p16 = prepack(q16, c.cout, K, kb, uint16_t(60000));
    const Variant variants[] = {{"float", kWeightsPackedFloat, wf, pf.data()},
                                {"u8", kWeightsPackedU8, decode(q8, 256.f), p8.data()},
                                {"u16", kWeightsPackedU16, decode(q16, 65536.f), p16.data()}};
    for (const Variant& v : variants) {
        std::vector<double> ref, mag;
        referenceConv(c, in, v.plain, ref, mag);
        std::vector<float> plain_out(ref.size()), out(ref.size());
        fast_conv(plain_out.data(), in.data(), v.plain.data(), c.w, c.h, c.cin, c.cout, 3, 3, 1, 1,
                  0, 1, 1, nullptr, 0, nullptr, &params);
        fast_conv(out.data(), in.data(), static_cast<const float*>(v.data), c.w, c.h, c.cin, c.cout,
                  3, 3, 1, 1, 0, 1, 1, nullptr, v.mode, range, &params);
        EXPECT_EQ(out, plain_out) << v.name;
        for (size_t e = 0; e < ref.size(); ++e) ASSERT_NEAR(out[e], ref[e], nn_test::floatTolerance(mag[e], K));
    }
}

TEST(FastConv, PostProcessingAndBlockedOutput) {
    const ConvCase c{"", 10, 6, 5, 11, 3, 3, 1, 1, 0, 1, 1, 10, 6};
    const auto in = randomFloats(c.cin * c.w * c.h, 35);
    auto w = randomFloats(c.cout * c.cin * 9, 36);
    // Channel 0 gets huge weights so that tanh saturates exactly.
    for (size_t e = 0; e < c.cin * 9; ++e) w[e] = 100.f;
    std::vector<float> bias(c.cout), scales(c.cout), slopes(c.cout, 0.2f);
    for (size_t i = 0; i < c.cout; ++i) {
        bias[i] = 0.1f * i;
        scales[i] = 1.f + 0.05f * i;
    }
    const size_t P = c.w * c.h;
    std::vector<float> raw(c.cout * P);
    fast_conv(raw.data(), in.data(), w.data(), c.w, c.h, c.cin, c.cout, 3, 3, 1, 1, 0, 1, 1,
              nullptr, 0, nullptr, nullptr);
    for (int activation : {1, 2, 3, 9}) {
        postprocess_data post{slopes.data(), bias.data(), scales.data(), activation};
        std::vector<float> out(c.cout * P), blocked(16 * P, 77.f);
        fast_conv(out.data(), in.data(), w.data(), c.w, c.h, c.cin, c.cout, 3, 3, 1, 1, 0, 1, 1,
                  &post, 0, nullptr, nullptr);
        fast_conv(blocked.data(), in.data(), w.data(), c.w, c.h, c.cin, c.cout, 3, 3, 1, 1, 0, 1,
                  1, &post, kConvBlockedOutput, nullptr, nullptr);
        for (size_t ch = 0; ch < 16; ++ch)
            for (size_t p = 0; p < P; ++p) {
                const float b = blocked[(ch / 8) * 8 * P + p * 8 + ch % 8];
                if (ch >= c.cout) {
                    ASSERT_EQ(b, 0.f) << "padding channel";
                    continue;
                }
                const float x = raw[ch * P + p];
                const float v = x * scales[ch] + bias[ch];
                float want = x;
                if (activation == 1) want = v > 0 ? v : 0.2f * v;
                if (activation == 2) want = v > 0 ? v : (std::exp(v) - 1.f) * 0.2f;
                if (activation == 3) want = v < -50 ? -1.f : v > 50 ? 1.f : std::tanh(v);
                ASSERT_NEAR(out[ch * P + p], want, 1e-4f * (1 + std::fabs(want))) << activation;
                ASSERT_EQ(b, out[ch * P + p]) << activation;
                if (activation == 3 && ch == 0 && std::fabs(v) > 50) {
                    ASSERT_EQ(std::fabs(out[p]), 1.f);
                }
            }
    }
}

TEST(ChannelRelayout, OnePixelBorders) {
    const float a = 1, b = 2, c = 3, d = 4, e = 5, f = 6;
    const std::vector<float> src{a, b, c, d, e, f};  // 3 x 2
    std::vector<float> dst(20);
    pad_channels1(src.data(), dst.data(), 1, 3, 2, 0, kBorderWrap);
    EXPECT_EQ(dst, (std::vector<float>{c, a, b, c, a, c, a, b, c, a, f, d, e, f, d, f, d, e, f, d}));
    pad_channels1(src.data(), dst.data(), 1, 3, 2, 0, kBorderReplicate);
    EXPECT_EQ(dst, (std::vector<float>{a, a, b, c, c, a, a, b, c, c, d, d, e, f, f, d, d, e, f, f}));
    std::vector<float> keep(20, 9.f);
    pad_channels1(src.data(), keep.data(), 1, 3, 2, 0, 2);
    EXPECT_EQ(keep, (std::vector<float>{9, a, b, c, 9, 9, a, b, c, 9, 9, d, e, f, 9, 9, d, e, f, 9}));

    std::vector<float> up(8 * 6);
    upsample_pad_ch1(src.data(), up.data(), 1, 3, 2, 0, kBorderWrap);
    const std::vector<float> top{c, a, a, b, b, c, c, a}, bottom{f, d, d, e, e, f, f, d};
    for (int r = 0; r < 6; ++r)
        EXPECT_EQ(std::vector<float>(up.begin() + r * 8, up.begin() + r * 8 + 8), r < 3 ? top : bottom) << r;
}

TEST(ChannelRelayout, TwoPixelBordersAndUpsampling) {
    const std::vector<float> src{1, 2, 3, 4, 5, 6, 7, 8, 9};  // rows r1, r2, r3
    std::vector<float> dst(49);
    pad_channels(src.data(), dst.data(), 1, 3, 3, 0);
    auto padded = [](float a, float b, float c) { return std::vector<float>{b, c, a, b, c, a, b}; };
    const std::vector<std::vector<float>> rows{padded(1, 2, 3), padded(1, 2, 3), padded(1, 2, 3),
                                               padded(4, 5, 6), padded(7, 8, 9), padded(7, 8, 9),
                                               padded(7, 8, 9)};
    for (int r = 0; r < 7; ++r)
        EXPECT_EQ(std::vector<float>(dst.begin() + r * 7, dst.begin() + r * 7 + 7), rows[r]) << r;

    // A one-pixel-wide row wraps onto itself.
    const std::vector<float> column{4, 6};
    std::vector<float> narrow(5 * 6, -1.f);
    pad_channels(column.data(), narrow.data(), 1, 1, 2, 0);
    for (int r = 0; r < 6; ++r)
        EXPECT_EQ(std::vector<float>(narrow.begin() + r * 5, narrow.begin() + r * 5 + 5),
                  std::vector<float>(5, r < 3 ? 4.f : 6.f)) << r;

    std::vector<float> one(4);
    const float v = 2.5f;
    upsample_ch(&v, one.data(), 1, 1, 1, 0);
    EXPECT_EQ(one, (std::vector<float>{v, v, v, v}));

    // Two channels, upsampled with a two-pixel border: interior of channel 1 is 2x2 copies.
    const std::vector<float> two{1, 2, 3, 4, 5, 6, 7, 8};  // 2 channels of 2 x 2
    std::vector<float> big(2 * 8 * 8);
    upsample_pad_ch(two.data(), big.data(), 2, 2, 2, 0);
    EXPECT_EQ(big[64 + 2 * 8 + 2], 5.f);
    EXPECT_EQ(big[64 + 3 * 8 + 3], 5.f);
    EXPECT_EQ(big[64 + 5 * 8 + 5], 8.f);
    EXPECT_EQ(big[64 + 0 * 8 + 0], 6.f);  // wraps: left two columns are the last two of the row
}

TEST(ChannelRelayout, CopyPackBlocksAndReorderHook) {
    const uint64_t K = 10, kb = 4, n = 8, R = 16, row0 = 8;
    std::vector<float> src(n * K);
    for (uint64_t i = 0; i < n; ++i)
        for (uint64_t j = 0; j < K; ++j) src[i * K + j] = float(i * 100 + j);
    std::vector<float> dst(R * K, -1.f);
    copy_pack_bl(src.data(), dst.data(), row0, R, K, kb, n);
    for (uint64_t i = 0; i < n; ++i) EXPECT_EQ(dst[R * 8 + row0 * 2 + 1 * 8 + i], float(i * 100 + 9));
    EXPECT_EQ(dst[R * 4 + row0 * 4 + 3 * 8 + 5], 507.f);

    float target = 3.f;
    EXPECT_FALSE(reorder_input(nullptr, &target, 1, 1));
    EXPECT_EQ(target, 3.f);
    EXPECT_TRUE(reorder_input(&target, &target, 1, 1));
}

}  // namespace
