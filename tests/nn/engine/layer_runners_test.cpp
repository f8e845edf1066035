/*
 * Checks the engine's layer runners against results reached by another route: the convolution
 * kernels called directly, or sums written out in the test. A spec with known weights and biases
 * is loaded into a LayerList and handed to a runner with its tensors, and the same spec then feeds
 * the reference. Scratch and output tensors belong to the caller, so some tests also inspect the
 * offset layout and the intermediate results left in them. Other tests expect a failed check with
 * a given message, a printed line, or the exit code of a child process.
 */
#include "engine_fixtures.h"
#include "nn/channel_relayout.h"
#include "nn/conv_gemm.h"
#include "nn/deformable_conv.h"
#include "nn/engine/layer_runners.h"
#include "support/matchers.h"
#include "support/memory_limit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace network_fixtures;
using korvilan::LayerList;
using korvilan::Tensor;

// One record through the kernels directly: plain float weights, the kernels' own blocking.
std::vector<float> direct(const RecordSpec& r, const float* in, const float* offsets, int activation) {
    const korvilan::LayerHead& h = r.head;
    // One slope of 0.2 per output channel, handed on for activation 1 alone. The size_t cast comes
    // first so that the whole product is computed in size_t, not int.
    std::vector<float> slopes(h.cout, 0.2f), out(size_t(h.cout) * h.out_w * h.out_h);
    // The record is const here but the kernels' struct takes a mutable bias pointer, hence the
    // cast.
    const postprocess_data post{activation == 1 ? slopes.data() : nullptr, const_cast<float*>(r.bias.data()),
                                nullptr, activation};
    // Set only when neither axis is padded, and passed on to fast_conv alone; the deformable call
    // gets a literal 0 instead.
    const int valid = h.pad_x == 0 && h.pad_y == 0 ? 1 : 0;
    if (h.deformable)
        fast_dconv(out.data(), in, offsets, r.weights.data(), h.in_w, h.in_h, h.cin, h.cout, h.kernel_w,
                   h.kernel_h, h.pad_x, h.pad_y, 0, h.stride_x, h.stride_y, h.groups, &post, 0, nullptr, nullptr);
    else
        fast_conv(out.data(), in, r.weights.data(), h.in_w, h.in_h, h.cin, h.cout, h.kernel_w, h.kernel_h,
                  h.pad_x, h.pad_y, valid, h.stride_x, h.stride_y, &post, 0, nullptr, nullptr);
    return out;
}

// A failed ASSERT returns from this helper, not from the test that called it. The size check comes
// first so that the loop cannot index past the end of the shorter side.
void expectNear(const Tensor& t, const std::vector<float>& ref, double tolerance) {
    ASSERT_EQ(t.size(), ref.size());
    for (size_t i = 0; i < ref.size(); ++i) ASSERT_NEAR(t.data()[i], ref[i], tolerance) << i;
}

// Offset convolution, deformable convolution and a 1 x 1 convolution with random weights;
// square kernels padded by 1, others unpadded.
Network randomBlock(int cin, int cout, int w, int h, int kernelH, int kernelW, int groups, uint32_t seed) {
    const int pad = kernelH == kernelW ? 1 : 0;
    // The offset record yields two values per kernel tap and group: 2 * 3 * 3 * 1 = 18 channels
    // for a 3 x 3 kernel with one group. The deformable record reads them at the same kernel
    // shape, so both are built with the same size and padding.
    Network net = {convolution(cin, 2 * kernelH * kernelW * groups, w, h, 3, 1, pad),
                   deformable(cin, cout, w, h, 3, 1, pad, groups)};
    for (RecordSpec& r : net) reshape(r, kernelH, kernelW, 1, pad);
    // Appended after the reshape loop so that it stays 1 x 1. Its input size comes from the
    // deformable record's output, which keeps the chain consistent.
    net.push_back(convolution(cout, cout, net[1].head.out_w, net[1].head.out_h, 1, 1, 0));
    // The seed advances with each record, so no two records of a block are filled from the same
    // seed.
    for (RecordSpec& r : net) engine_test::randomWeights(r, seed++, 0.3f);
    return net;
}

TEST(LayerRunners, DeformableBlockMatchesItsKernelsInBothOffsetLayouts) {
    const struct {
        const char* name;
        int cin, kernelH, kernelW;
        bool pixelBlocked;
    } cases[] = {
        {"3x3 on 32 channels: pixel-blocked offsets", 32, 3, 3, true},
        {"31 channels: planar offsets", 31, 3, 3, false},
        {"1x3 kernel: planar offsets", 32, 1, 3, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // 5 x 5 outputs: 25 pixels, not a multiple of 8.
        const Network spec = randomBlock(c.cin, 6, 5, 5, c.kernelH, c.kernelW, 1, 21);
        const LayerList net = engine_test::load(spec, 0);
        Tensor a = engine_test::randomTensor(c.cin, 5, 5, 22), s, b;
        // The block overwrites its first tensor with the deformable output, so the references need
        // a copy of the input taken before the run.
        const Tensor in = [&] { Tensor t; t.copyFrom(a); return t; }();
        korvilan::runDeformableBlock(net, 0, a, s, b);

        // The three records are chained as in the block: offsets without an activation, then the
        // deformable and the 1 x 1 convolution, both with activation 1.
        const std::vector<float> offsets = direct(spec[0], in.data(), nullptr, 0);
        const std::vector<float> sampled = direct(spec[1], in.data(), offsets.data(), 1);
        const std::vector<float> out = direct(spec[2], sampled.data(), nullptr, 1);
        const uint64_t P = uint64_t(spec[1].head.out_w) * spec[1].head.out_h;
        // The second tensor holds the offsets. Pixel-blocked storage rounds the pixel count up to
        // a multiple of 8: 25 pixels become 32, so a 3 x 3 kernel takes 32 * 18 = 576 values
        // against 25 * 18 = 450 when planar.
        EXPECT_EQ(s.size(), (c.pixelBlocked ? (P + 7) / 8 * 8 : P) * 2 * c.kernelH * c.kernelW);
        expectNear(b, out, 1e-4);  // the block's result in the third tensor
        expectNear(a, sampled, 1e-4);  // the deformable output left in the first
    }
}

TEST(LayerRunners, StageLaysOutEveryOffsetGroup) {
    // Two offset groups with pixel-blocked offsets: the second group's offsets must be laid
    // out too, or its taps sample at offsets read past the laid-out ones.
    Network spec;
    appendStage(spec, 32, 5, 7, 6, 3, 1, 1, 2);
    engine_test::randomWeights(spec[0], 31, 0.2f);
    engine_test::randomWeights(spec[1], 32, 0.3f);
    const LayerList net = engine_test::load(spec, 0);
    Tensor a = engine_test::randomTensor(32, 7, 6, 33), s, d;
    korvilan::runDeformableStage(net, 0, a, s, d, 3);
    // Both references read the input after the run, so the comparison also relies on the stage
    // leaving its first tensor unchanged, unlike the block above.
    const std::vector<float> offsets = direct(spec[0], a.data(), nullptr, 0);
    // 7 x 6 = 42 pixels round up to 48, times 2 values, 9 taps and 2 groups: 1728.
    EXPECT_EQ(s.size(), 48u * 2 * 9 * 2);
    expectNear(d, direct(spec[1], a.data(), offsets.data(), 3), 1e-5);
}

// A plane of in with a one-pixel border, columns by mode, rows copied.
float bordered(const float* plane, int w, int h, int x, int y, int mode) {
    // Coordinates come in with the border included. Rows clamp in both modes: with h = 4, rows 0
    // and 1 both read plane row 0, and rows 4 and 5 both read row 3.
    y = std::min(std::max(y - 1, 0), h - 1);
    x -= 1;
    // Mode 0 takes the border column from the opposite side, other modes repeat the nearest one.
    // With w = 6, x = 0 reads column 5 in mode 0 and column 0 otherwise.
    if (x < 0) x = mode == 0 ? w - 1 : 0;
    if (x >= w) x = mode == 0 ? 0 : w - 1;
    return plane[y * w + x];
}

TEST(LayerRunners, JoinUpsamplesTheDecoderBesideTheSkip) {
    // Upsampling turns the 3 x 2 planes into 6 x 4, the size of the skip, and the border makes
    // that 8 x 6. The channels add up to 2 + 1 + 3 = 6, which is the input the consumer record
    // declares.
    const Tensor decoder = engine_test::randomTensor(2, 3, 2, 41), stage = engine_test::randomTensor(1, 3, 2, 42);
    const Tensor skip = engine_test::randomTensor(3, 6, 4, 43);
    const RecordSpec consumer = convolution(6, 2, 8, 6, 3, 1, 0);
    const LayerList net = engine_test::load({consumer}, 0);
    for (int mode : {kBorderWrap, kBorderReplicate}) {
        Tensor dst;
        korvilan::joinUpsampled(net[0], {&decoder, &stage}, skip, dst, mode);
        ASSERT_EQ(dst.size(), 6u * 8 * 6);
        for (int c = 0; c < 6; ++c)
            for (int y = 0; y < 6; ++y)
                for (int x = 0; x < 8; ++x) {
                    float expected;
                    if (c < 3) {
                        // 2x nearest neighbour first, then the border.
                        const Tensor& t = c < 2 ? decoder : stage;
                        // A source plane has 3 * 2 = 6 values. Channels 0 and 1 pick the decoder's
                        // two planes; channel 2 gives 2 % 2 = 0, the single plane of the stage.
                        const float* plane = t.data() + (c % 2) * 6;
                        const int uy = std::min(std::max(y - 1, 0), 3), ux = x == 0 ? (mode == 0 ? 5 : 0)
                                                                          : x == 7 ? (mode == 0 ? 0 : 5) : x - 1;
                        // Halving maps upsampled coordinates back to the source. In mode 0, x = 0
                        // gives ux = 5 and source column 2; y = 5 gives uy = 3 and source row 1.
                        expected = plane[(uy / 2) * 3 + ux / 2];
                    } else {
                        expected = bordered(skip.data() + (c - 3) * 24, 6, 4, x, y, mode);
                    }
                    // Values are copied and never computed, so the comparison is exact.
                    ASSERT_EQ(dst.data()[(c * 6 + y) * 8 + x], expected) << c << " " << x << " " << y << " mode " << mode;
                }
    }
    // Joining the decoder and skip without the stage gives 2 + 3 = 5 channels where the record
    // wants 6.
    Tensor dst;
    EXPECT_CHECK_FAILURE(korvilan::upsampleConcat(net[0], decoder, dst, skip, kBorderWrap),
                         "layer record 0 takes a 6 x 8 x 6 input, the network joins 5 channels");
}

TEST(LayerRunners, FullyConnectedMatchesItsDecodedWeights) {
    RecordSpec spec = dense(37, 5);
    engine_test::randomWeights(spec, 51, 0.8f);
    RecordSpec flat = dense(37, 3);  // equal weights: every code 0, out = bias + lo * sum(in)
    for (float& w : flat.weights) w = 0.375f;
    flat.bias = {1.f, 2.f, 3.f};
    const Tensor in = engine_test::randomTensor(37, 1, 1, 52);
    for (int mode : {0, 1, 2}) {
        SCOPED_TRACE(mode);
        // The reference uses the weights as they decode in this mode, so the tolerance need not
        // absorb any encoding error.
        const std::vector<float> w = engine_test::decodedWeights(spec.weights, mode);
        const LayerList net = engine_test::load({spec, flat}, mode);
        Tensor out;
        korvilan::runFullyConnected(net[0], in, out);
        ASSERT_EQ(out.size(), 5u);
        double sum = 0;
        for (int k = 0; k < 37; ++k) sum += in.data()[k];
        for (int j = 0; j < 5; ++j) {
            double ref = spec.bias[j];
            // Weights are stored one row of 37 per output. Summing in double keeps the reference's
            // own rounding far below the tolerance.
            for (int k = 0; k < 37; ++k) ref += double(w[j * 37 + k]) * in.data()[k];
            EXPECT_NEAR(out.data()[j], ref, 1e-4) << j;
        }
        // The output tensor still holds the five values of the previous run, so this also covers
        // reuse for a smaller result.
        korvilan::runFullyConnected(net[1], in, out);
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(out.data()[j], flat.bias[j] + 0.375 * sum, 1e-5) << j;
    }
    // No inputs: the biases.
    RecordSpec none = dense(0, 2);
    none.bias = {-1.f, 4.f};
    Tensor empty, out;
    empty.shape(0, 1, 1);
    // With nothing to sum, the output must equal the biases exactly, hence the comparisons without
    // a tolerance.
    korvilan::runFullyConnected(engine_test::load({none}, 1)[0], empty, out);
    EXPECT_EQ(out.data()[0], -1.f);
    EXPECT_EQ(out.data()[1], 4.f);
}

TEST(LayerRunners, RecordsThatDoNotFitTheirTensorsFailClearly) {
    Network block = randomBlock(4, 3, 6, 6, 3, 3, 1, 61);
    Network shortOffsets = block;
    shortOffsets[0] = convolution(4, 16, 6, 6, 3, 1, 1);  // 16 offsets, a 3 x 3 kernel needs 18
    Network twoConvs = block;
    // Same channels and sizes as the deformable record it replaces, so only the kind of layer is
    // wrong.
    twoConvs[1] = convolution(4, 3, 6, 6, 3, 1, 1);
    const struct {
        const char* name;
        Network net;
        int64_t channels;
        const char* message;
    } cases[] = {
        {"input of other channels", block, 5, "layer record 0 takes a 4 x 6 x 6 input, the network hands it 5 x 6 x 6"},
        {"offsets for another kernel", shortOffsets, 4, "do not make a deformable pair: 16 offsets for 1 groups"},
        {"no deformable record", twoConvs, 4, "layer record 1 is not the deformable convolution"},
        {"records missing", Network(block.begin(), block.begin() + 2), 4, "needs layer record 2, its file holds 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const LayerList net = engine_test::load(c.net, 0);
        Tensor a = engine_test::randomTensor(c.channels, 6, 6, 62), s, b;
        EXPECT_CHECK_FAILURE(korvilan::runDeformableBlock(net, 0, a, s, b), c.message);
    }
    const LayerList fc = engine_test::load({dense(4, 2)}, 0);
    Tensor a = engine_test::randomTensor(4, 6, 6, 63), out;
    EXPECT_CHECK_FAILURE(korvilan::runConvolution(fc[0], a, out, 0), "layer record 0 is not the convolution");
    // A fully connected record counts every value of its input, not channels: 4 * 6 * 6 = 144
    // against 4.
    EXPECT_CHECK_FAILURE(korvilan::runFullyConnected(fc[0], a, out), "layer record 0 takes 4 inputs, the network hands it 144");
    // The deformable record alone: its offsets must cover every pixel of its output, rounded
    // up to 8 pixels when pixel-blocked.
    const LayerList net = engine_test::load(block, 0);
    // 18 * 6 * 6 = 648 values are exactly enough for planar offsets. The pixel-blocked call below
    // rounds 36 pixels up to 40 and needs 720, so it must reject the same tensor.
    Tensor planar;
    planar.shape(18, 6, 6);
    EXPECT_CHECK_FAILURE(korvilan::runDeformableConvolution(net[0], a, planar, out, 1, false),
                         "layer record 0 is not a deformable convolution");
    a = engine_test::randomTensor(4, 6, 6, 64);
    EXPECT_CHECK_FAILURE(korvilan::runDeformableConvolution(net[1], a, planar, out, 1, true),
                         "layer record 1 samples at 18 offsets per pixel of a 6 x 6 output, the network hands it 648");
    // 18 * 5 * 6 = 540 values fall short of 648 even in the planar layout.
    planar.shape(18, 5, 6);
    EXPECT_CHECK_FAILURE(korvilan::runDeformableConvolution(net[1], a, planar, out, 1, false),
                         "the network hands it 540");
}

TEST(LayerRunners, ReferenceCheckComparesOnlyTheValuesBothHold) {
    // The storage past the end of input and reference holds values 1e6 away from the other's:
    // a check reading past the shorter of the two would print a difference near 1e6.
    const struct {
        const char* name;
        uint64_t referenceSize;
        uint64_t differs;  // the one value within both that is off, by 0.25
        const char* line;  // printed, or null for none
    } cases[] = {
        {"a shorter reference", 10, 3, "conv 0, maxd = 0.25\n"},
        {"a longer reference", 40, 31, "conv 0, maxd = 0.25\n"},
        {"no reference", 0, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LayerList net = engine_test::load({convolution(2, 3, 4, 4, 3, 1, 1)}, 0);
        Tensor in = engine_test::randomTensor(2, 4, 4, 81);
        // Growing, filling the tail and shrinking again leaves known values in the storage behind
        // the 32 the input holds; the reference below is prepared in the same way.
        ASSERT_TRUE(in.values.resize(64));
        for (uint64_t i = 32; i < 64; ++i) in.values[i] = 1e6f;
        ASSERT_TRUE(in.values.resize(32));
        // The reference is filled from the layer's input, because that is what the runner compares
        // it with, not the output.
        fvec<float>& reference = net[0].reference;
        ASSERT_TRUE(reference.resize(64));
        // The shorter length bounds the comparison: 10 for the shorter reference and 32 for the
        // longer one, where the altered index 31 is the last value that must still be compared.
        const uint64_t common = std::min<uint64_t>(c.referenceSize, 32);
        for (uint64_t i = 0; i < 64; ++i) reference[i] = i < common ? in.data()[i] : -1e6f;
        reference[c.differs] += 0.25f;
        ASSERT_TRUE(reference.resize(c.referenceSize));
        Tensor out;
        // Capture surrounds the runner call alone, so that nothing printed during loading can
        // enter the comparison.
        testing::internal::CaptureStdout();
        korvilan::runConvolution(net[0], in, out, 0);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(printed, c.line ? c.line : "");
    }
}

TEST(LayerRunners, LargeKernelOnAnOddOutputWidthNeedsNoMemoryPerPixelAndTap) {
    // A 181 x 181 kernel at stride 5 on 512 x 512: 103 x 103 outputs, a width off a multiple
    // of 8, of 32761 taps each. A table of every pixel's taps would take 1.4 GB for a file of
    // 128 KB; the convolution must run in far less.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    RecordSpec spec = convolution(1, 1, 512, 512, 3, 5, 1);
    reshape(spec, 181, 181, 5, 1);
    // The pixel checks below index the output with a width of 103, so the record must really have
    // it.
    ASSERT_EQ(spec.head.out_w, 103);
    // The weights take the five whole values from -2 to 2: ky = 1, kx = 0 gives 7 % 5 - 2 = 0.
    for (int ky = 0; ky < 181; ++ky)
        for (int kx = 0; kx < 181; ++kx) spec.weight(0, 0, ky, kx) = float((ky * 7 + kx) % 5) - 2.f;
    spec.bias = {0.5f};
    // The memory limit applies to the child process, so later tests are not affected by it. The
    // child leaves through std::_Exit with the value of outcomeUnderLimit, and 1 is the code that
    // passes.
    EXPECT_EXIT(
        {
            const LayerList net = engine_test::load({spec}, 1);
            const Tensor in = engine_test::randomTensor(1, 512, 512, 71);
            Tensor out;
            korvilan::runConvolution(net[0], in, out, 0);  // starts the kernels' threads
            std::_Exit(testing_support::outcomeUnderLimit(
                size_t(512) << 20,
                [&] {
                    // This second run is the one under the limit; the threads already exist from
                    // the first. A table of 103 * 103 * 32761, about 348 million taps, at 4 bytes
                    // each would far exceed the 512 MiB allowed.
                    korvilan::runConvolution(net[0], in, out, 0);
                    // Corner, edge and inner pixels against the direct sum of decoded weights.
                    const std::vector<float> w = engine_test::decodedWeights(spec.weights, 1);
                    // Each pair is x, then y.
                    for (const auto& p : {std::pair<int, int>{0, 0}, {102, 102}, {37, 51}, {102, 0}}) {
                        double sum = spec.bias[0];
                        for (int ky = 0; ky < 181; ++ky)
                            for (int kx = 0; kx < 181; ++kx) {
                                // Padding of 1 shifts the window by -1. Output 0 starts at input
                                // -1, and output 102 at 102 * 5 - 1 = 509, where only 3 of the 181
                                // taps along that axis lie inside the input. Taps outside count as
                                // zero and are skipped.
                                const int iy = p.second * 5 - 1 + ky, ix = p.first * 5 - 1 + kx;
                                if (iy >= 0 && ix >= 0 && iy < 512 && ix < 512)
                                    sum += double(w[ky * 181 + kx]) * in.data()[iy * 512 + ix];
                            }
                        // A failed gtest expectation would stay in the child, so CHECK is used
                        // here. The tolerance grows with the size of the sum, since many thousands
                        // of float terms are added.
                        CHECK(std::fabs(out.data()[p.second * 103 + p.first] - sum) < 1e-2 * (1 + std::fabs(sum)))
                            << "pixel " << p.first << ", " << p.second << ": " << out.data()[p.second * 103 + p.first]
                            << " for " << sum;
                    }
                },
                "none"));
        },
        testing::ExitedWithCode(1), "");
}

}  // namespace
