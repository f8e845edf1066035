// Reading and writing the binary network format.
#include "dnn_test_support.h"
#include "nn/dnn/weight_packing.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <limits>

namespace {

using namespace dnn_test;
using korvilan::ByteWriter;
using korvilan::DnnLayerRecord;
using korvilan::DnnNet;

class BinaryFormat : public testing_support::TempDirTest {};

// The packed layout as the format defines it, element by element.
template <typename T>
std::vector<T> packedAsDefined(const T* src, int R, int n, int b) {
    std::vector<T> dst(static_cast<size_t>(R) * n);
    for (int row = 0; row < R; ++row)
        for (int c = 0; c < n; ++c) {
            const int A = c - c % b, j = c % b, w = std::min(b, n - A), g = row - row % 8;
            dst[static_cast<size_t>(R) * A + g * w + 8 * j + row % 8] = src[row * n + c];
        }
    return dst;
}

bool sameBlob(const cv::Mat& a, const cv::Mat& b) {
    const size_t bytes = a.total() * a.elemSize();
    // Empty blobs may have no data at all, which memcmp must not be given.
    return a.type() == b.type() && a.size == b.size && bytes == b.total() * b.elemSize() &&
           (bytes == 0 || std::memcmp(a.data, b.data, bytes) == 0);
}

cv::dnn::LayerParams convWithChannels(int cout, int kernel, uint32_t seed) {
    ConvShape s;
    s.cout = cout;
    s.kernel = kernel;
    s.pad = kernel / 2;
    s.seed = seed;
    return convParams(s);
}

TEST_F(BinaryFormat, MemoryAndFileReadTheSameNetwork) {
    HookState hook(true);
    DnnNet built;
    buildTinyNet(built, ConvShape{}, 6, 5, "Convolution", "InnerProduct");
    const std::string path = tmp.file("net.bin");
    ASSERT_TRUE(built.write(path.c_str(), 0));
    const std::string bytes = testing_support::TempDir::read(path);

    DnnNet fromFile, fromMemory;
    ASSERT_TRUE(fromFile.read(path.c_str()));
    korvilan::InputMemStream stream(bytes.data(), bytes.size());
    ASSERT_TRUE(fromMemory.read(stream));
    EXPECT_TRUE(stream.eof());
    EXPECT_EQ(stream.remaining(), 0u);

    EXPECT_EQ(fromFile.inputNames(), std::vector<cv::String>{"data"});
    ASSERT_EQ(fromFile.records().size(), 4u);
    ASSERT_EQ(fromMemory.records().size(), 4u);
    for (const auto& [id, rec] : fromFile.records()) {
        const DnnLayerRecord& other = fromMemory.records().at(id);
        EXPECT_EQ(rec.name, other.name);
        EXPECT_EQ(rec.type, other.type);
        ASSERT_EQ(rec.params.blobs.size(), other.params.blobs.size());
        for (size_t i = 0; i < rec.params.blobs.size(); ++i)
            EXPECT_TRUE(sameBlob(rec.params.blobs[i], other.params.blobs[i])) << rec.name << " blob " << i;
        EXPECT_EQ(rec.inputs.size(), built.records().at(id).inputs.size());
        EXPECT_EQ(rec.consumers.size(), built.records().at(id).consumers.size());
    }
    const cv::Mat input = randomBlob({1, 3, 5, 6}, 3);
    EXPECT_EQ(maxAbsDiff(runNet(fromFile, input), runNet(fromMemory, input)), 0.0);
}

// Empty blobs keep their type and sizes through a file, the largest among them too.
TEST_F(BinaryFormat, EmptyBlobsAreWrittenAsTheyStand) {
    const int threeD[] = {5, 0, 7};
    cv::Mat wide;
    wide.create(0, 1 << 24, CV_8UC(129));  // a row of 2^31 bytes and more
    const std::vector<cv::Mat> blobs = {cv::Mat(0, 5, CV_32FC3), cv::Mat(3, threeD, CV_16U), wide};
    cv::dnn::LayerParams power;
    power.set("scale", 2.0);
    power.blobs = blobs;
    const std::string bytes =
        networkBytes({"data"}, {layerRecord(0, "_input", "__NetInputLayer__"), layerRecord(1, "p", "Power", power, {{0, 0}})});
    DnnNet net;
    ASSERT_TRUE(net.read(bytes.data(), bytes.size()));
    const std::string again = networkBytes({"data"}, {net.records().at(0), net.records().at(1)});
    EXPECT_EQ(again, bytes);
    const std::vector<cv::Mat>& read = net.records().at(1).params.blobs;
    ASSERT_EQ(read.size(), blobs.size());
    for (size_t i = 0; i < blobs.size(); ++i) EXPECT_TRUE(sameBlob(read[i], blobs[i])) << i;
}

TEST_F(BinaryFormat, EmptySourceLeavesTheNetworkAsItWas) {
    DnnNet net;
    buildTinyNet(net, ConvShape{}, 6, 5, "Convolution", "InnerProduct");
    const std::string missing = tmp.file("missing.bin");
    EXPECT_FALSE(net.read(missing.c_str()));
    EXPECT_FALSE(net.read("", 0));
    EXPECT_FALSE(net.read(nullptr, 10));
    EXPECT_FALSE(net.empty());
    EXPECT_EQ(net.records().size(), 4u);

    DnnNet fresh;
    EXPECT_FALSE(fresh.read(missing.c_str()));
    EXPECT_TRUE(fresh.empty());
}

TEST_F(BinaryFormat, InputLayerAloneIsAnEmptyNetwork) {
    const std::string bytes = networkBytes({"a", "b"}, {layerRecord(0, "_input", "__NetInputLayer__")});
    DnnNet net;
    EXPECT_TRUE(net.read(bytes.data(), bytes.size()));
    EXPECT_TRUE(net.empty());
    EXPECT_EQ(net.inputNames(), (std::vector<cv::String>{"a", "b"}));
}

TEST_F(BinaryFormat, LaterRecordOfAnIdReplacesTheEarlier) {
    cv::dnn::LayerParams power;
    power.set("scale", 2.0);
    cv::dnn::LayerParams power3;
    power3.set("scale", 3.0);
    const std::string bytes = networkBytes(
        {"data"}, {layerRecord(0, "_input", "__NetInputLayer__"), layerRecord(1, "first", "Power", power, {{0, 0}}),
                   layerRecord(1, "second", "Power", power3, {{0, 0}})});
    DnnNet net;
    ASSERT_TRUE(net.read(bytes.data(), bytes.size()));
    ASSERT_EQ(net.records().size(), 2u);
    EXPECT_EQ(net.records().at(1).name, "second");
    const cv::Mat input = randomBlob({1, 1, 2, 2}, 4);
    const cv::Mat out = runNet(net, input);
    EXPECT_EQ(maxAbsDiff(out, input * 3), 0.0);
    // Both names map to the id.
    EXPECT_EQ(maxAbsDiff(net.getBlob("first"), out), 0.0);
    EXPECT_EQ(maxAbsDiff(net.getBlob("second"), out), 0.0);
}

TEST_F(BinaryFormat, CutAndMalformedData) {
    cv::dnn::LayerParams power;
    power.set("scale", 2.0);
    const std::vector<DnnLayerRecord> records{layerRecord(0, "_input", "__NetInputLayer__"),
                                              layerRecord(1, "p1", "Power", power, {{0, 0}}),
                                              layerRecord(2, "p2", "Power", power, {{1, 0}})};
    const std::string whole = networkBytes({"data"}, records);
    const size_t twoRecords = networkBytes({"data"}, {records[0], records[1]}).size();

    // Cut at a record boundary, or right after an id: a shorter network.
    for (const size_t length : {twoRecords, twoRecords + 4}) {
        DnnNet net;
        ASSERT_TRUE(net.read(whole.data(), length)) << length;
        EXPECT_EQ(net.records().size(), 2u) << length;
    }
    // Cut inside a record: an error, and the network keeps what it held.
    DnnNet net;
    ASSERT_TRUE(net.read(whole.data(), whole.size()));
    EXPECT_EQ(cvErrorOf([&] { net.read(whole.data(), twoRecords + 9); }), cv::Error::StsOutOfRange);
    EXPECT_EQ(net.records().size(), 3u);

    auto header = [](ByteWriter& w) {
        w.writeCount(1);
        w.writeString("data");
    };
    auto recordStart = [](ByteWriter& w, int id) {
        w.writeInt32(id);
        w.writeString("x");
        w.writeString("Power");
    };
    struct Case {
        const char* name;
        std::function<void(ByteWriter&)> write;
    };
    const Case cases[] = {
        {"negative name count", [](ByteWriter& w) { w.writeInt32(-1); }},
        {"name longer than the data",
         [](ByteWriter& w) {
             w.writeInt32(1);
             w.writeInt32(1 << 30);
             w.writeString("short");
         }},
        {"dictionary value of type 7",
         [&](ByteWriter& w) {
             header(w);
             recordStart(w, 0);
             w.writeInt32(1);
             w.writeString("k");
             w.writeInt32(7);
             w.writeInt32(1);
             w.writeInt32(0);
             w.writeInt32(0);
         }},
        {"a real beyond the integers",
         [&](ByteWriter& w) {
             cv::dnn::LayerParams p = power;
             p.set("data_format", -3e284);
             std::string out = networkBytes({"data"}, {records[0], layerRecord(1, "p", "Power", p, {{0, 0}})});
             w.writeBytes(out.data(), out.size());
         }},
        {"an infinite real among others",
         [&](ByteWriter& w) {
             cv::dnn::LayerParams p = power;
             const double values[] = {0.5, std::numeric_limits<double>::infinity()};
             p.set("relu_slope", cv::dnn::DictValue::arrayReal(values, 2));
             std::string out = networkBytes({"data"}, {records[0], layerRecord(1, "p", "Power", p, {{0, 0}})});
             w.writeBytes(out.data(), out.size());
         }},
        {"blob of five dimensions",
         [&](ByteWriter& w) {
             header(w);
             recordStart(w, 0);
             w.writeInt32(0);
             w.writeInt32(1);
             for (int v : {-1, -1, 5, CV_32F, 1, 1, 1, 1, 1}) w.writeInt32(v);
         }},
        {"blob larger than the data",
         [&](ByteWriter& w) {
             header(w);
             recordStart(w, 0);
             w.writeInt32(0);
             w.writeInt32(1);
             for (int v : {-1, -1, 4, CV_32F, 1 << 20, 1 << 20, 1 << 20, 1 << 20}) w.writeInt32(v);
         }},
        {"negative blob size",
         [&](ByteWriter& w) {
             header(w);
             recordStart(w, 0);
             w.writeInt32(0);
             w.writeInt32(1);
             for (int v : {-5, 2, 2, CV_32F}) w.writeInt32(v);
         }},
        {"a later record with id 0",
         [&](ByteWriter& w) {
             std::string out = networkBytes({"data"}, {records[0], layerRecord(0, "again", "Power", power)});
             w.writeBytes(out.data(), out.size());
         }},
        {"pin to an unknown layer",
         [&](ByteWriter& w) {
             std::string out = networkBytes({"data"}, {records[0], layerRecord(1, "p", "Power", power, {{7, 0}})});
             w.writeBytes(out.data(), out.size());
         }},
    };
    for (const Case& c : cases) {
        std::string bytes;
        ByteWriter w(bytes);
        c.write(w);
        DnnNet bad;
        EXPECT_NE(cvErrorOf([&] { bad.read(bytes.data(), bytes.size()); }), 0) << c.name;
        EXPECT_TRUE(bad.empty()) << c.name;
    }
}

// Cut at every byte: memory and file give the same answer, an empty file included.
TEST_F(BinaryFormat, EveryCutReadsTheSameFromMemoryAndFromAFile) {
    HookState hook(true);
    DnnNet built;
    buildTinyNet(built, ConvShape{1, 8, 1, 0, 1, "", 1}, 2, 2, "Convolution", "InnerProduct");
    const std::string path = tmp.file("whole.bin");
    ASSERT_TRUE(built.write(path.c_str(), 1));
    const std::string whole = testing_support::TempDir::read(path);
    struct Outcome {
        int code;
        bool read;
        size_t records;
    };
    auto outcome = [](const std::function<bool(DnnNet&)>& read) {
        DnnNet net;
        bool result = false;
        const int code = cvErrorOf([&] { result = read(net); });
        return Outcome{code, result, net.records().size()};
    };
    const std::string cut = tmp.write("cut.bin", whole);
    for (size_t length = whole.size(); length-- > 0;) {
        std::filesystem::resize_file(cut, length);
        const Outcome memory = outcome([&](DnnNet& n) { return n.read(whole.data(), length); });
        const Outcome file = outcome([&](DnnNet& n) { return n.read(cut.c_str()); });
        ASSERT_EQ(memory.code, file.code) << length;
        ASSERT_EQ(memory.read, file.read) << length;
        ASSERT_EQ(memory.records, file.records) << length;
        if (length == 0) {
            EXPECT_FALSE(file.read);
            EXPECT_EQ(file.code, 0);
        }
    }
}

TEST_F(BinaryFormat, BlockWidthIsTheSmallestMultipleOfEightKernelsAbove255) {
    const std::pair<int, int> cases[] = {{1, 256}, {3, 288}, {5, 400}, {7, 392}};
    for (const auto& [kernel, width] : cases) EXPECT_EQ(korvilan::packedBlockWidth(kernel * kernel), width) << kernel;
}

TEST_F(BinaryFormat, ConvolutionWeightsArePackedOnReading) {
    HookState hook(true);
    struct Case {
        int cout, kernel;
        int64_t block;  // 0: not packed
    };
    const Case cases[] = {{16, 3, 288}, {8, 1, 256}, {24, 5, 400}, {12, 3, 0}};
    for (const Case& c : cases) {
        DnnNet built;
        built.setInputsNames({"data"});
        const cv::dnn::LayerParams p = convWithChannels(c.cout, c.kernel, 11);
        addAfter(built, 0, "conv", "Convolution", p);
        const std::string path = tmp.file("conv.bin");
        DnnNet net = writtenAndRead(built, 0, path);
        const korvilan::DnnLayerParams& read = net.getLayerParams(1);
        EXPECT_TRUE(read.fastPath);
        EXPECT_EQ(read.get<int64_t>("xbl", 0), c.block) << c.cout;
        const cv::Mat& w = read.blobs[0];
        ASSERT_EQ(w.size, p.blobs[0].size);
        if (c.block == 0) {
            EXPECT_EQ(read.get<int>("data_format", 0), 0);
            EXPECT_TRUE(sameBlob(w, p.blobs[0]));
            continue;
        }
        EXPECT_EQ(read.get<int>("data_format"), 1);
        const int n = static_cast<int>(w.total()) / c.cout;
        const std::vector<float> expected =
            packedAsDefined(p.blobs[0].ptr<float>(), c.cout, n, static_cast<int>(c.block));
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), w.ptr<float>())) << c.cout;
    }
}

TEST_F(BinaryFormat, WriterQuantisesByLayerType) {
    HookState hook(true);
    DnnNet built;
    built.setInputsNames({"data"});
    const int c8 = addAfter(built, 0, "conv8", "Convolution", convWithChannels(8, 3, 1));
    const int c12 = addAfter(built, c8, "conv12", "Convolution", convWithChannels(12, 3, 2));
    cv::dnn::LayerParams fc;
    fc.set("num_output", 3);
    fc.set("bias_term", false);
    fc.blobs.push_back(randomBlob({3, 12 * 4 * 4}, 5));
    const int f = addAfter(built, c12, "fc", "InnerProduct", fc);
    cv::dnn::LayerParams constant;
    constant.set("num_output", 2);
    constant.set("bias_term", false);
    constant.blobs.push_back(cv::Mat(2, 3, CV_32F, cv::Scalar(0.75f)));
    addAfter(built, f, "constant", "InnerProduct", constant);

    for (int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        const int depth = mode == 1 ? CV_8U : CV_16U;
        const double levels = mode == 1 ? 256 : 65536;
        DnnNet net = writtenAndRead(built, mode, tmp.file("q.bin"));
        const auto& conv8 = net.getLayerParams(1);
        EXPECT_EQ(conv8.get<int>("data_format"), mode + 1);
        EXPECT_EQ(conv8.blobs[0].depth(), depth);
        EXPECT_EQ(conv8.blobs.size(), 3u);
        // 12 output channels: never quantised.
        const auto& conv12 = net.getLayerParams(2);
        EXPECT_EQ(conv12.get<int>("data_format", 0), 0);
        EXPECT_TRUE(sameBlob(conv12.blobs[0], built.getLayerParams(2).blobs[0]));
        // A one-blob layer gets codes, a zero bias and the range.
        const auto& q = net.getLayerParams(3);
        ASSERT_EQ(q.blobs.size(), 3u);
        EXPECT_EQ(q.blobs[0].depth(), depth);
        EXPECT_EQ(cv::countNonZero(q.blobs[1]), 0);
        EXPECT_EQ(q.blobs[1].total(), 3u);
        const float lo = q.blobs[2].at<float>(0), hi = q.blobs[2].at<float>(1);
        const cv::Mat original = built.getLayerParams(3).blobs[0];
        double wmin = 0, wmax = 0;
        cv::minMaxLoc(original, &wmin, &wmax);
        const double step = (wmax - wmin) * 1.00001 / levels;
        for (size_t i = 0; i < original.total(); ++i) {
            const double code = depth == CV_8U ? q.blobs[0].ptr<uint8_t>()[i] : q.blobs[0].ptr<uint16_t>()[i];
            const double decoded = lo + code * (hi - lo) / levels;
            ASSERT_LE(std::fabs(decoded - original.ptr<float>()[i]), step * 0.5 + 1e-6) << i;
        }
        // All weights equal: code 0 everywhere and the range {min, min}.
        const auto& c = net.getLayerParams(4);
        EXPECT_EQ(cv::countNonZero(c.blobs[0]), 0);
        EXPECT_EQ(c.blobs[2].at<float>(0), 0.75f);
        EXPECT_EQ(c.blobs[2].at<float>(1), 0.75f);
    }
    // Without the kernels nothing is quantised.
    HookState off(false);
    DnnNet plain = writtenAndRead(built, 1, tmp.file("plain.bin"));
    EXPECT_EQ(plain.getLayerParams(3).blobs[0].depth(), CV_32F);
}

TEST_F(BinaryFormat, QuantisedNetworkWrittenAgainKeepsItsCodes) {
    HookState hook(true);
    DnnNet built;
    buildTinyNet(built, ConvShape{3, 8, 3, 1, 1, "", 12}, 5, 5, "Convolution", "InnerProduct");
    const DnnNet quantised = writtenAndRead(built, 1, tmp.file("q8.bin"));
    for (int mode : {0, 1, 2}) {
        SCOPED_TRACE(mode);
        const DnnNet again = writtenAndRead(quantised, mode, tmp.file("again.bin"));
        for (int id : {1, 3}) {
            ASSERT_EQ(again.getLayerParams(id).blobs.size(), quantised.getLayerParams(id).blobs.size());
            for (size_t i = 0; i < again.getLayerParams(id).blobs.size(); ++i)
                EXPECT_TRUE(sameBlob(again.getLayerParams(id).blobs[i], quantised.getLayerParams(id).blobs[i]))
                    << id << " blob " << i;
        }
    }
}

TEST_F(BinaryFormat, WeightsThatCannotBeQuantisedLeaveNoFile) {
    HookState hook(true);
    DnnNet built;
    built.setInputsNames({"data"});
    cv::dnn::LayerParams fc = innerProductParams(4, 2, 1);
    fc.blobs[0].at<float>(0, 1) = std::numeric_limits<float>::quiet_NaN();
    addAfter(built, 0, "fc", "InnerProduct", fc);
    const std::string path = tmp.file("nan.bin");
    EXPECT_ANY_THROW(built.write(path.c_str(), 1));
    EXPECT_TRUE(testing_support::TempDir::read(path).empty());
    EXPECT_FALSE(built.write(tmp.file("no/such/folder.bin").c_str(), 0));
    EXPECT_FALSE(built.write("/dev/full", 0));  // opens, but cannot take the bytes
}

// Codes without their range cannot be decoded: the bias must not stand in for it.
TEST_F(BinaryFormat, CodesWithoutTheirRangeAreRejectedWhereverTheyAreDecoded) {
    struct Case {
        const char* name;
        std::string type;
        bool installed;
        bool dilated;
    };
    const Case cases[] = {{"convolution, kernels not installed", "Convolution", false, false},
                          {"dilated convolution, kernels installed", "Convolution", true, true},
                          {"fully connected, kernels not installed", "InnerProduct", false, false}};
    for (const Case& c : cases) {
        cv::dnn::LayerParams p = c.type == "Convolution" ? convWithChannels(8, 3, 41) : innerProductParams(16, 8, 41);
        p.blobs[0] = cv::Mat(p.blobs[0].dims, p.blobs[0].size.p, CV_8U, cv::Scalar(200));
        p.set("data_format", 2);
        if (c.dilated) p.set("dilation", 2);
        const std::string bytes =
            networkBytes({"data"}, {layerRecord(0, "_input", "__NetInputLayer__"), layerRecord(1, "q", c.type, p, {{0, 0}})});
        HookState hook(c.installed);
        DnnNet net;
        EXPECT_EQ(cvErrorOf([&] { net.read(bytes.data(), bytes.size()); }), cv::Error::StsAssert) << c.name;
        EXPECT_TRUE(net.empty()) << c.name;
    }
}

TEST_F(BinaryFormat, WeightsTurnBackIntoFloatsWhereTheKernelsCannotServe) {
    // Weights, bias and one scale per channel, plain and as 8-bit codes.
    cv::dnn::LayerParams scaled = convWithChannels(8, 3, 21);
    scaled.blobs.push_back(randomBlob({1, 8}, 22, 0.5f, 2.f));
    DnnNet built;
    built.setInputsNames({"data"});
    addAfter(built, 0, "conv", "Convolution", scaled);
    cv::dnn::LayerParams grouped = convWithChannels(8, 3, 23);
    grouped.set("num_group", 2);
    grouped.blobs[0] = randomBlob({8, 4, 3, 3}, 24);
    addAfter(built, 1, "grouped", "Convolution", grouped);
    cv::dnn::LayerParams dilated = convWithChannels(8, 3, 25);
    dilated.blobs[0] = randomBlob({8, 8, 3, 3}, 26);
    dilated.set("dilation", 2);
    addAfter(built, 2, "dilated", "Convolution", dilated);

    const cv::Mat& w = scaled.blobs[0];
    cv::Mat products = w.clone();
    for (int c = 0; c < 8; ++c) products.reshape(1, 8).row(c) *= scaled.blobs[2].at<float>(c);

    struct Case {
        const char* name;
        bool installedOnRead;
        int mode;
    };
    const Case cases[] = {{"float, kernels not installed", false, 0}, {"8-bit, kernels not installed", false, 1},
                          {"8-bit, kernels installed", true, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = tmp.file("back.bin");
        {
            HookState writing(true);
            ASSERT_TRUE(built.write(path.c_str(), c.mode));
        }
        HookState reading(c.installedOnRead);
        DnnNet net;
        ASSERT_TRUE(net.read(path.c_str()));
        for (int id = c.installedOnRead ? 2 : 1; id <= 3; ++id) {
            const auto& p = net.getLayerParams(id);
            EXPECT_FALSE(p.fastPath) << id;
            EXPECT_EQ(p.blobs.size(), 2u) << id;
            EXPECT_EQ(p.blobs[0].type(), CV_32F) << id;
            EXPECT_FALSE(p.has("xbl")) << id;
            EXPECT_EQ(p.get<int>("data_format", 0), 0) << id;
        }
        const cv::Mat got = net.getLayerParams(1).blobs[0];
        const double tolerance = c.mode == 0 ? 1e-7 : 2.0 / 256 * 1.01;
        if (!c.installedOnRead) {
            EXPECT_LE(maxAbsDiff(got, products), tolerance);
        }
    }
}

TEST_F(BinaryFormat, PackedWeightsAreWrittenInPlainOrder) {
    HookState hook(true);
    DnnNet built;
    buildTinyNet(built, ConvShape{3, 16, 3, 1, 1, "", 9}, 6, 5, "Convolution", "InnerProduct");
    const cv::Mat input = randomBlob({1, 3, 5, 6}, 10);
    DnnNet packed = writtenAndRead(built, 0, tmp.file("a.bin"));
    ASSERT_TRUE(packed.getLayerParams(1).has("xbl"));
    const cv::Mat expected = runNet(packed, input);
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        const std::string path = tmp.file("b.bin");
        ASSERT_TRUE(packed.write(path.c_str(), mode));
        {
            HookState off(false);
            DnnNet plain;
            ASSERT_TRUE(plain.read(path.c_str()));
            EXPECT_FALSE(plain.getLayerParams(1).has("xbl"));
            if (mode == 0) {
                EXPECT_TRUE(sameBlob(plain.getLayerParams(1).blobs[0], built.getLayerParams(1).blobs[0]));
            }
        }
        DnnNet again;
        ASSERT_TRUE(again.read(path.c_str()));
        EXPECT_LE(maxAbsDiff(runNet(again, input), expected), mode == 0 ? 0.0 : 0.05);
    }
}

TEST_F(BinaryFormat, StoredPackedWeightsAreUnpackedFirst) {
    // A writer that stored the packed form, with its block width.
    const cv::dnn::LayerParams conv = convWithChannels(8, 3, 31);
    const cv::Mat& w = conv.blobs[0];
    const std::vector<float> packed = packedAsDefined(w.ptr<float>(), 8, static_cast<int>(w.total()) / 8, 72);
    cv::dnn::LayerParams stored = conv;
    stored.blobs[0] = cv::Mat(4, w.size.p, CV_32F, const_cast<float*>(packed.data())).clone();
    stored.set("xbl", 72);
    stored.set("data_format", 1);
    std::string bytes = networkBytes({"data"}, {layerRecord(0, "_input", "__NetInputLayer__")});
    ByteWriter out(bytes);
    out.writeInt32(1);
    out.writeString("conv");
    out.writeString("Convolution");
    std::vector<std::pair<std::string, cv::dnn::DictValue>> entries;
    for (auto it = stored.begin(); it != stored.end(); ++it) entries.emplace_back(it->first, it->second);
    out.writeCount(entries.size());
    for (const auto& [key, value] : entries) {
        out.writeString(key);
        out.writeDictValue(value);
    }
    out.writeCount(2);
    out.writeBlob(stored.blobs[0]);
    out.writeBlob(stored.blobs[1]);
    // One input pin (0, 0), no input ids, required outputs or consumers, skip 0, flag 0.
    for (int v : {1, 0, 0, 0, 0, 0}) out.writeInt32(v);
    out.writeBytes("\0", 1);
    out.writeInt32(0);

    HookState off(false);
    DnnNet net;
    ASSERT_TRUE(net.read(bytes.data(), bytes.size()));
    EXPECT_TRUE(sameBlob(net.getLayerParams(1).blobs[0], w));
    EXPECT_FALSE(net.getLayerParams(1).has("xbl"));
}

}  // namespace
