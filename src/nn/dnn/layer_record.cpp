/*
 * Converts layer records between their binary form and memory. readLayerRecord() takes the id,
 * name and type, lets DnnLayerParams::read() take the dictionary and blobs, then reads the
 * connections; writeLayerRecord() emits the same order. While reading, convolution weights are
 * packed for the kernel if it can be used, and otherwise codes and scales are turned into plain
 * floats. Writing undoes the packing, so stored weights are in plain order, and may quantise float
 * weights.
 */
#include "nn/dnn/layer_record.h"

#include "nn/dnn/binary_io.h"
#include "nn/dnn/fast_ops.h"
#include "nn/dnn/weight_packing.h"
#include "nn/weight_quantiser.h"

#include <algorithm>
#include <cstdint>

namespace korvilan {

namespace {

// Smallest encodings: a dictionary entry (key length, type, count), a blob header, a pin.
constexpr size_t kMinEntryBytes = 12;
constexpr size_t kMinBlobBytes = 16;
constexpr size_t kPinBytes = 8;

// The kernel's taps as the module reads its sizes: one for every side, or one per side. Sizes
// the packing cannot take give 0 or the limit, which packedBlockWidth refuses.
int64_t kernelArea(const cv::dnn::LayerParams& p) {
    constexpr int64_t kLimit = int64_t(1) << 40;
    if (!p.has("kernel_size")) return static_cast<int64_t>(p.get<int>("kernel_w")) * p.get<int>("kernel_h");
    const cv::dnn::DictValue& k = p.get("kernel_size");
    int64_t area = 1;
    for (int i = 0; i < k.size(); ++i) {
        const int64_t v = k.get<int>(i);
        if (v <= 0) return 0;
        // Tested by division before multiplying, so the product cannot overflow.
        if (area > kLimit / v) return kLimit;
        area *= v;
    }
    // A single size counts for both sides: 3 gives 9, as {3, 3} does. The largest int squared
    // stays below 2^62, so it fits.
    return k.size() == 1 ? area * area : area;
}

bool anyAbove(const cv::dnn::LayerParams& p, const char* key, int limit) {
    if (!p.has(key)) return false;
    const cv::dnn::DictValue& v = p.get(key);
    for (int i = 0; i < v.size(); ++i)
        if (v.get<int>(i) > limit) return true;
    return false;
}

// Treats the first dimension as rows: 16x8x3x3 is 16 rows of 72 elements. The caller has to make
// sure that the row count is a multiple of 8 and the element size can be packed.
cv::Mat packedCopy(const cv::Mat& plain, int64_t b) {
    cv::Mat packed(plain.dims, plain.size.p, plain.type());
    const uint64_t R = static_cast<uint64_t>(plain.size[0]);
    packRows(plain.data, packed.data, plain.elemSize(), R, plain.total() / R, static_cast<uint64_t>(b));
    return packed;
}

cv::Mat unpackedCopy(const cv::Mat& packed, int64_t b) {
    const uint64_t R = packed.dims >= 1 ? static_cast<uint64_t>(packed.size[0]) : 0;
    // Returning early for an empty blob also guarantees R is at least 1 for the remainder below.
    if (packed.total() == 0) return packed;
    if (b <= 0 || R % 8 != 0 || packed.total() % R != 0 || !packableElementSize(packed.elemSize()) ||
        !packed.isContinuous())
        malformedNetworkData("packed weights that do not fit their column block");
    cv::Mat plain(packed.dims, packed.size.p, packed.type());
    unpackRows(packed.data, plain.data, packed.elemSize(), R, packed.total() / R, static_cast<uint64_t>(b));
    return plain;
}

void readPins(ByteReader& r, std::vector<LayerPin>& pins) {
    pins.resize(r.readCount(kPinBytes));
    for (LayerPin& p : pins) {
        p.lid = r.readInt32();
        p.oid = r.readInt32();
    }
}

void readIdSet(ByteReader& r, std::set<int>& ids) {
    const size_t n = r.readCount(4);
    for (size_t i = 0; i < n; ++i) ids.insert(r.readInt32());
}

void writePins(ByteWriter& w, const std::vector<LayerPin>& pins) {
    w.writeCount(pins.size());
    for (const LayerPin& p : pins) {
        w.writeInt32(p.lid);
        w.writeInt32(p.oid);
    }
}

void writeIdSet(ByteWriter& w, const std::set<int>& ids) {
    w.writeCount(ids.size());
    for (int id : ids) w.writeInt32(id);
}

template <typename Code>
cv::Mat quantisedBlob(const cv::Mat& weights, int depth, weight_range& range) {
    // The quantiser walks one flat run of total() floats, so a matrix with gaps between rows is
    // cloned first.
    const cv::Mat w = weights.isContinuous() ? weights : weights.clone();
    cv::Mat codes(w.dims, w.size.p, depth);
    range = quantise_weights(w.ptr<float>(), w.total(), codes.ptr<Code>());
    return codes;
}

}  // namespace

bool DnnLayerParams::read(InputStream& in) {
    if (in.eof() || in.remaining() == 0) return false;
    ByteReader r(in);
    const size_t entries = r.readCount(kMinEntryBytes);
    for (size_t i = 0; i < entries; ++i) {
        // Read in a statement of its own: the key comes before the value in the stream, and C++
        // does not fix the order in which call arguments are evaluated.
        const std::string key = r.readString();
        set(key, r.readDictValue());
    }
    blobs.assign(r.readCount(kMinBlobBytes), cv::Mat());

    const bool isConvolution = type == "Convolution";
    fastPath = true;
    // Weights a writer stored in the packed layout come back to plain order first.
    int64_t storedBlock = 0;
    if (has("xbl")) {
        storedBlock = get<int64_t>("xbl");
        erase("xbl");
    }
    int dataFormat = get<int>("data_format", 0);
    // Packed float counts as plain float from here on; the loop below sets 1 again only if it
    // packs.
    if (dataFormat == 1) {
        erase("data_format");
        dataFormat = 0;
    }
    const bool dilated = anyAbove(*this, "dilation", 1);
    const int groups = get<int>("num_group", 1);
    const bool kernelsUnusable = fast_ops_disabled != 0 || dilated || groups > 1;

    for (size_t i = 0; i < blobs.size(); ++i) {
        // -1 asks for plain weights, 1 for packing and 0 for neither. With usable kernels a
        // convolution's three blobs get 1, 0, 0; with two groups all three get -1.
        int decision = kernelsUnusable ? -1 : (i == 0 && isConvolution ? 1 : 0);
        int64_t b = 0;
        if (decision == 1) b = packedBlockWidth(kernelArea(*this));
        // Weights stored packed are undone with the writer's block width and packed again with the
        // one computed here, as the two may differ. With 12 rows, not a multiple of 8, they stay
        // plain and the decision drops to 0.
        if (i == 0 && storedBlock != 0) {
            int plainRead = 0;
            blobs[0] = unpackedCopy(r.readBlob(plainRead, 0), storedBlock);
            const cv::Mat& m = blobs[0];
            if (decision == 1 && m.total() > 0 && m.size[0] % 8 == 0 && packableElementSize(m.elemSize()))
                blobs[0] = packedCopy(m, b);
            else if (decision == 1)
                decision = 0;
        } else {
            blobs[i] = r.readBlob(decision, b);
        }
        if (decision == -1) fastPath = false;
        if (decision == 1) {
            set("xbl", b);
            if (dataFormat == 0) set("data_format", 1);
        }
    }

    // fastPath turns false only inside the loop, so at least one blob exists here. plainWeights()
    // needs the scales and range, so the extra blobs are cut off only after it has run.
    if (!fastPath && (dataFormat != 0 || (isConvolution && blobs.size() > 2))) {
        cv::Mat w = plainWeights(blobs, dataFormat, 0, isConvolution);
        blobs.resize(std::min<size_t>(blobs.size(), 2));
        blobs[0] = w;
        set("data_format", 0);
    }
    return true;
}

void DnnLayerParams::write(std::string& out, int mode) const {
    cv::dnn::Dict dict = *this;
    std::vector<cv::Mat> stored = blobs;
    const int64_t block = has("xbl") ? get<int64_t>("xbl") : 0;
    if (has("xbl")) dict.erase("xbl");
    if (get<int>("data_format", 0) == 1) dict.erase("data_format");
    // Works on the copied list, and unpackedCopy() makes a new matrix, so the layer in memory
    // keeps its packed weights.
    if (block != 0 && !stored.empty()) stored[0] = unpackedCopy(stored[0], block);
    dict.erase(kFastPathKey);

    const size_t B = stored.size();
    const cv::Mat w0 = B > 0 ? stored[0] : cv::Mat();
    // Weights that are already codes fail the CV_32F test and are written as they are.
    const bool quantised =
        fast_ops_disabled == 0 && (mode == 1 || mode == 2) && w0.type() == CV_32F && w0.total() > 0 &&
        (type == "InnerProduct" || (type == "Convolution" && w0.size[0] % 8 == 0));
    // Mode 1 gives format 2 (8-bit) and mode 2 gives format 3 (16-bit).
    if (quantised) dict.set("data_format", mode + 1);

    ByteWriter w(out);
    size_t entries = 0;
    for (auto it = dict.begin(); it != dict.end(); ++it) ++entries;
    w.writeCount(entries);
    for (auto it = dict.begin(); it != dict.end(); ++it) {
        w.writeString(it->first);
        w.writeDictValue(it->second);
    }
    if (!quantised) {
        w.writeCount(B);
        for (const cv::Mat& m : stored) w.writeBlob(m);
        return;
    }
    // The range is written last and never earlier than third. One blob becomes three, with zeros
    // as the bias; two become three and three become four.
    w.writeCount(B == 1 ? 3 : B + 1);
    weight_range range{};
    w.writeBlob(mode == 1 ? quantisedBlob<uint8_t>(w0, CV_8U, range) : quantisedBlob<uint16_t>(w0, CV_16U, range));
    for (size_t i = 1; i < B; ++i) w.writeBlob(stored[i]);
    if (B == 1) w.writeBlob(cv::Mat::zeros(1, w0.size[0], CV_32F));
    // Built only now because quantisedBlob() fills range while the weights are written.
    const cv::Mat rangeBlob = (cv::Mat_<float>(1, 2) << range.lo, range.hi);
    w.writeBlob(rangeBlob);
}

void DnnLayerParams::write(FILE* file, int mode) const {
    std::string out;
    write(out, mode);
    if (!out.empty()) fwrite(out.data(), 1, out.size(), file);
}

bool readLayerRecord(InputStream& in, DnnLayerRecord& record) {
    if (in.eof()) return false;
    int32_t id = 0;
    // A stream that ends within or right after the id counts as the end of the records.
    // remaining() is asked too, since a file's eof() turns true only after a read past the end.
    if (in.read(&id, sizeof id) != sizeof id || in.eof() || in.remaining() == 0) return false;
    ByteReader r(in);
    record.id = id;
    record.name = r.readString();
    record.type = r.readString();
    record.params.name = record.name;
    // Has to be set before params.read(), which packs only when the type is "Convolution".
    record.params.type = record.type;
    if (!record.params.read(in)) return false;
    readPins(r, record.inputs);
    readIdSet(r, record.inputLayerIds);
    readIdSet(r, record.requiredOutputs);
    readPins(r, record.consumers);
    uint8_t skip = 0;
    r.readExact(&skip, 1);
    record.skip = skip != 0;
    record.flag = r.readInt32();
    return true;
}

void writeLayerRecord(std::string& out, const DnnLayerRecord& record, int mode) {
    ByteWriter w(out);
    w.writeInt32(record.id);
    w.writeString(record.name);
    w.writeString(record.type);
    record.params.write(out, mode);
    writePins(w, record.inputs);
    writeIdSet(w, record.inputLayerIds);
    writeIdSet(w, record.requiredOutputs);
    writePins(w, record.consumers);
    const uint8_t skip = record.skip ? 1 : 0;
    w.writeBytes(&skip, 1);
    w.writeInt32(record.flag);
}

}  // namespace korvilan
