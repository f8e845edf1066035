/*
 * Checks how network files become layer records, from bytes built in memory to the list that
 * loadNetworkLayers fills. Small record specs are serialised, sometimes with a damaged head or a
 * cut end, and loaded through loadBytes. The tests then compare sizes, packed layout and block
 * lengths with values worked out by hand, and run one convolution against a double-precision
 * reference. The last test covers the growth rules of fvec on its own.
 */
#include "engine_fixtures.h"
#include "nn/engine/layer_record.h"
#include "nn/engine/layer_runners.h"
#include "support/matchers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <streambuf>

namespace {

using namespace network_fixtures;
using korvilan::LayerHead;
using korvilan::LayerList;

// Each call starts with an empty list, so record indices in failure messages count from 0.
LayerList loadBytes(const std::string& bytes, std::istream* reference = nullptr) {
    std::istringstream in(bytes);
    LayerList list;
    korvilan::loadNetworkLayers(in, list, reference);
    return list;
}

// The expected plain convolution blocks are whole multiples of the kernel area: 288 = 32 x 9, 256
// = 256 x 1, 392 = 8 x 49. The deformable ones start from channels per group times area and are
// halved while above 512: one group of 256 channels gives 2304, then 1152, 576 and 288.
TEST(LayerRecordFile, KBlockRule) {
    const struct {
        const char* name;
        int kernel, cin, groups;
        bool isDeformable;
        int64_t kb;
    } cases[] = {
        {"3x3, groups 0", 3, 16, 0, false, 288},
        {"3x3, groups 1", 3, 16, 1, false, 288},
        {"1x1", 1, 16, 1, false, 256},
        {"7x7", 7, 16, 1, false, 392},
        {"deformable 3x3, 256 channels in 2 groups: 1152 halved twice", 3, 256, 2, true, 288},
        {"deformable 3x3, 64 channels in 4 groups: below 512", 3, 64, 4, true, 144},
        {"deformable 3x3, one group", 3, 256, 1, true, 288},
    };
    for (const auto& c : cases) {
        const RecordSpec r = c.isDeformable ? deformable(c.cin, 8, 8, 8, c.kernel, 1, c.kernel / 2, std::max(c.groups, 1))
                                            : convolution(c.cin, 8, 8, 8, c.kernel, 1, c.kernel / 2);
        LayerHead h = r.head;
        // Changes only this copy of the head. The record serialised below keeps the groups its
        // builder gave it, and groups 0 is checked through layerKBlock alone.
        h.groups = c.groups;
        EXPECT_EQ(korvilan::layerKBlock(h), c.kb) << c.name;
        if (c.groups >= 1) {
            EXPECT_EQ(loadBytes(networkBytes({r}, 0))[0].k_block, c.kb) << c.name;
        }
    }
}

TEST(LayerRecordFile, ReadsRecordsUntilTheFileEnds) {
    // An empty file is a valid network of no records, not a failure.
    EXPECT_TRUE(loadBytes("").empty());

    // A 5 x 4 input with kernel 3, stride 2 and padding 1 gives (5 + 2 - 3)/2 + 1 = 3 columns and
    // (4 + 2 - 3)/2 + 1 = 2 rows, the division rounding down.
    RecordSpec conv = convolution(2, 3, 5, 4, 3, 2, 1);
    conv.head.filter_count = 3;
    conv.bias = {0.5f, -1.f, 2.f};
    RecordSpec fc = dense(6, 2);
    fc.bias = {3.f, 4.f};
    const LayerList one = loadBytes(networkBytes({conv}, 0));
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].out_w, 3);
    EXPECT_EQ(one[0].out_h, 2);
    EXPECT_EQ(one[0].stride_x, 2);
    EXPECT_EQ(one[0].pad_y, 1);
    EXPECT_EQ(one[0].filter_count, 3);
    ASSERT_EQ(one[0].bias.size(), 3u);
    EXPECT_EQ(one[0].bias[2], 2.f);

    // Appended behind what the list holds, each record knowing its position.
    LayerList list = loadBytes(networkBytes({conv}, 0));
    // The appended records are 16-bit while the first is float: the weight type belongs to each
    // record, not to the list.
    std::istringstream more(networkBytes({fc, conv}, 2));
    korvilan::loadNetworkLayers(more, list, nullptr);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_TRUE(list[1].dense());
    EXPECT_EQ(list[1].k_block, 0);
    // The size is in bytes: 6 inputs x 2 outputs x 2 bytes per code.
    EXPECT_EQ(list[1].weights.size(), 6u * 2 * 2);
    EXPECT_EQ(list[2].index, 2u);
    EXPECT_EQ(list[2].weight_type, 2);

    // A stream that cannot seek is read whole first.
    struct OneWay : std::streambuf {
        // Only the get area is set. The inherited seek functions report failure, which is what
        // makes the stream unseekable. The pointers must refer to the member, since the parameter
        // is gone after construction.
        explicit OneWay(std::string s) : bytes(std::move(s)) { setg(&bytes[0], &bytes[0], &bytes[0] + bytes.size()); }
        std::string bytes;
    } oneWay(networkBytes({conv, fc}, 1));
    std::istream in(&oneWay);
    LayerList read;
    korvilan::loadNetworkLayers(in, read, nullptr);
    EXPECT_EQ(read.size(), 2u);
}

TEST(LayerRecordFile, PackedWeightsRunAsTheirDecodedConvolution) {
    // 40 channels of 3 x 3: K = 360 spans two K blocks of 288; 13 outputs leave 3 empty rows.
    RecordSpec spec = convolution(40, 13, 9, 7, 3, 1, 1);
    engine_test::randomWeights(spec, 11);
    const korvilan::Tensor in = engine_test::randomTensor(40, 9, 7, 12);
    for (int mode : {0, 1, 2}) {
        SCOPED_TRACE(mode);
        const LayerList net = engine_test::load({spec}, mode);
        const uint64_t e = korvilan::layerElementSize(mode), K = 360;
        // The size counts the 13 real outputs, while the capacity holds the 16 rows that packing
        // in groups of 8 fills. The zero rows are therefore partly past size() and are read
        // through data().
        EXPECT_EQ(net[0].weights.size(), 13 * K * e);
        EXPECT_EQ(net[0].weights.capacity(), 16 * K * e);
        // Rows 13 to 15 of the second group of 8, in both K ranges, hold zero.
        for (uint64_t t : {uint64_t(0), uint64_t(288)}) {
            // A K range starts at 16 x t, because all 16 rows store their earlier values first,
            // and its second group of 8 follows 8 x m later. For t = 288, m is 72, so row 13 at k
            // = 0 is element 4608 + 576 + 5 = 5189.
            const uint64_t m = std::min<uint64_t>(288, K - t);
            for (uint64_t k = 0; k < m; ++k)
                for (uint64_t row = 13; row < 16; ++row)
                    for (uint64_t b = 0; b < e; ++b)
                        ASSERT_EQ(net[0].weights.data()[((16 * t + 8 * m) + k * 8 + (row - 8)) * e + b], 0);
        }
        korvilan::Tensor out;
        korvilan::runConvolution(net[0], in, out, 0);
        // The reference uses the decoded weights, so quantisation error cancels out and the
        // tolerance has to cover float rounding only.
        const auto ref = engine_test::referenceConvolution(spec.head, engine_test::decodedWeights(spec.weights, mode),
                                                           spec.bias, in.data());
        ASSERT_EQ(out.size(), ref.size());
        for (size_t i = 0; i < ref.size(); ++i) ASSERT_NEAR(out.data()[i], ref[i], 2e-4) << i;
    }
}

// A valid record's bytes with its head changed.
std::string withHead(const RecordSpec& spec, void (*change)(LayerHead&)) {
    // Only the head bytes are rewritten. Weights and bias keep their old length, so a head that
    // asks for more describes data the file does not hold.
    std::string bytes = networkBytes({spec}, 0);
    LayerHead h = korvilan::decodeLayerHead(bytes.data());
    change(h);
    korvilan::encodeLayerHead(h, &bytes[0]);
    return bytes;
}

TEST(LayerRecordFile, RejectsRecordsTheFileDoesNotHoldOrTheKernelsCannotRun) {
    const RecordSpec conv = convolution(3, 4, 6, 6, 3, 1, 1);
    const RecordSpec dconv = deformable(8, 4, 6, 6, 3, 1, 1, 2);
    const std::string good = networkBytes({conv}, 0);
    const struct {
        const char* name;
        std::string file;
        // Part of the expected failure text, which also pins the order of the checks: 1 << 30
        // outputs would overrun the file too, yet the size limit has to be reported first. In the
        // empty output case, width 2 without padding gives 2 - 3 + 1 = 0 and height 6 gives 4.
        const char* message;
    } cases[] = {
        {"ends inside a head", good.substr(0, 50), "ends inside the head of layer record 0"},
        {"ends before the weights", good.substr(0, 100), "ends inside the head of layer record 0"},
        {"weights cut short", good.substr(0, good.size() - 20), "ends inside layer record 0"},
        {"second record cut short", good + good.substr(0, good.size() - 1), "ends inside layer record 1"},
        {"negative input channels", withHead(conv, [](LayerHead& h) { h.cin = -3; }), "layer record 0: input -3 x 6 x 6"},
        {"more outputs than the file holds",
         withHead(conv, [](LayerHead& h) { h.cout = 1 << 20; h.cin = 64; }), "ends inside layer record 0"},
        {"an output past 32 bits", withHead(conv, [](LayerHead& h) { h.cout = 1 << 30; }), "values is too large"},
        {"a row of weights past 32 bits",
         withHead(conv, [](LayerHead& h) { h.kernel_h = h.kernel_w = 1 << 16; }), "is too large"},
        {"output size the kernel does not give", withHead(conv, [](LayerHead& h) { h.out_w = 7; }),
         "output 7 x 6 where the convolution of a 6 x 6 input gives 6 x 6"},
        {"deformable output size", withHead(dconv, [](LayerHead& h) { h.out_h = 3; }),
         "where the deformable convolution of a 6 x 6 input gives 6 x 6"},
        {"empty output", withHead(conv, [](LayerHead& h) { h.pad_x = h.pad_y = 0; h.in_w = 2; h.out_w = 0; }),
         "gives 0 x 4"},
        {"unknown weight type", withHead(conv, [](LayerHead& h) { h.weight_type = 3; }), "unknown weight type 3"},
        {"stride 0", withHead(conv, [](LayerHead& h) { h.stride_y = 0; }), "strides 1, 0"},
        {"offset groups that do not divide the channels", withHead(dconv, [](LayerHead& h) { h.groups = 3; }),
         "3 offset groups for 8 input channels"},
        {"a deformable record of one column", withHead(dconv, [](LayerHead& h) { h.in_w = 1; h.out_w = 1; }),
         "deformable input 1 x 6"},
        {"more groups than channels", withHead(conv, [](LayerHead& h) { h.groups = 4; }), "leave no K block"},
        {"dense products past 32 bits",
         withHead(dense(4, 2), [](LayerHead& h) { h.cin = 1 << 20; h.cout = 1 << 12; }), "is too large"},
        {"deformable flag 2", withHead(conv, [](LayerHead& h) { h.deformable = 2; }), "deformable flag 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_CHECK_FAILURE(loadBytes(c.file), c.message);
    }
}

TEST(LayerRecordFile, ReferenceInputsFollowTheNonDeformableRecords) {
    const Network net = {convolution(2, 18, 4, 4, 3, 1, 1), deformable(2, 3, 4, 4, 3, 1, 1, 1),
                         convolution(3, 3, 4, 4, 1, 1, 0)};
    // 32 values for record 0, then 10 of the 48 record 2 takes: the rest stay 0.
    std::vector<float> values(42);
    // Values start at 1 so that a 0 in a loaded array can only mean it was not filled.
    for (size_t i = 0; i < values.size(); ++i) values[i] = float(i + 1);
    // The explicit byte count is required, as float bytes contain zeros that would end a C string.
    std::istringstream reference(std::string(reinterpret_cast<const char*>(values.data()), values.size() * 4));
    const LayerList list = loadBytes(networkBytes(net, 0), &reference);
    ASSERT_EQ(list[0].reference.size(), 32u);
    EXPECT_EQ(list[0].reference[31], 32.f);
    EXPECT_TRUE(list[1].reference.empty());
    ASSERT_EQ(list[2].reference.size(), 48u);
    // 33 directly follows the last value of record 0, which shows that the deformable record
    // consumed nothing from the stream.
    EXPECT_EQ(list[2].reference[0], 33.f);
    EXPECT_EQ(list[2].reference[9], 42.f);
    EXPECT_EQ(list[2].reference[10], 0.f);
    EXPECT_EQ(list[2].reference[47], 0.f);
}

TEST(Fvec, GrowsAsTheEngineReusesIt) {
    fvec<float> v;
    EXPECT_TRUE(v.resize(10));
    // The first allocation is exact; doubling starts only when an existing block has to grow.
    EXPECT_EQ(v.capacity(), 10u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(v.data()) % 64, 0u);
    v[9] = 7.f;
    EXPECT_TRUE(v.resize(12, true));  // max(2 x 10, 12), contents kept, new values cleared
    EXPECT_EQ(v.capacity(), 20u);
    EXPECT_EQ(v[9], 7.f);
    EXPECT_EQ(v[11], 0.f);
    // Shrinking keeps the block, so a later resize up to 20 needs no new memory.
    EXPECT_TRUE(v.resize(3));
    EXPECT_EQ(v.capacity(), 20u);
    EXPECT_TRUE(v.reserve(25));
    // reserve follows the same doubling rule: max(2 x 20, 25).
    EXPECT_EQ(v.capacity(), 40u);

    fvec<float> a, b(1);
    const float src[3] = {1.f, 2.f, 3.f};
    EXPECT_TRUE(a.append(src, 3));  // an empty array takes exactly n
    EXPECT_EQ(a.capacity(), 3u);
    EXPECT_TRUE(a.append(nullptr, 2));  // then max(2 x 3, 5, 16), cleared values
    EXPECT_EQ(a.capacity(), 16u);
    EXPECT_EQ(a[4], 0.f);
    EXPECT_TRUE(b.append(src, 1));
    EXPECT_TRUE(b.append(src, 1));  // the plain allocator's floor is 2
    EXPECT_EQ(b.capacity(), 2u);
    // Swapping exchanges sizes and contents: a now has the two values of b, and b the five of a.
    a.swap(b);
    EXPECT_EQ(a.size(), 2u);
    EXPECT_EQ(b[2], 3.f);
    b.release();
    EXPECT_EQ(b.size(), 0u);
    EXPECT_EQ(b.capacity(), 0u);
    // 2^62 floats take 2^64 bytes, which wraps to 0 in 64 bits. The request has to be refused by
    // return value, not passed on as a tiny allocation.
    EXPECT_FALSE(b.resize(uint64_t(1) << 62));  // no block that large
}

}  // namespace
