// Network files from per-layer tensor dumps.
#include "nn/developer/network_dumps.h"

#include "foundation/check.h"
#include "foundation/safe_path.h"
#include "nn/engine/layer_record.h"
#include "nn/weight_quantiser.h"

#include <fstream>
#include <limits>
#include <string>

namespace {

using korvilan::LayerHead;

// Checked before the arrays are sized, so a corrupt count cannot ask for a huge allocation.
constexpr int64_t kMaxTensorsPerSet = 64;

// Copies raw bytes in host order. A stream that ends early yields fewer bytes than sizeof(T) and
// so false, and the caller words the error.
template <typename T>
bool readValue(std::istream& in, T& v) {
    in.read(reinterpret_cast<char*>(&v), sizeof(T));
    return static_cast<size_t>(in.gcount()) == sizeof(T);
}

// The dump of index d and its kind, or false when the folder has none.
bool openDump(const std::string& folder, int d, std::ifstream& in, bool& deformable, bool& dense) {
    const std::string base = folder + "/tmp/";
    const std::string index = std::to_string(d) + ".bin";
    // Both flags stay false for a plain convolution. The names are tried in the order conv, dconv,
    // fc and the first that opens wins, so with conv3.bin and fc3.bin both present the latter is
    // ignored. A successful open clears the fail state left by the attempts before it.
    deformable = dense = false;
    in.open(base + "conv" + index, std::ios::binary);
    if (in.is_open()) return true;
    in.open(base + "dconv" + index, std::ios::binary);
    if (in.is_open()) return deformable = true;
    in.open(base + "fc" + index, std::ios::binary);
    if (in.is_open()) return dense = true;
    return false;
}

// Four (count, values) tuples into head bytes 0-63, then filter count, unused, groups.
void readParameterBlock(std::istream& in, LayerHead& h, int d) {
    // Tuple t fills slots 2t and 2t + 1, so this order is the file's order: t = 0 gives the kernel
    // height and width, t = 3 gives pad_x and pad_y.
    int64_t* slots[8] = {&h.kernel_h, &h.kernel_w, &h.stride_x, &h.stride_y,
                         &h.unused_pair[0], &h.unused_pair[1], &h.pad_x, &h.pad_y};
    for (int t = 0; t < 4; ++t) {
        int32_t count = 0;
        CHECK(readValue(in, count) && count == 2)
            << "dump " << d << ": parameter tuple " << t << " holds " << count << " values, not 2";
        CHECK(readValue(in, *slots[2 * t]) && readValue(in, *slots[2 * t + 1]))
            << "dump " << d << " ends inside its parameters";
    }
    CHECK(readValue(in, h.filter_count) && readValue(in, h.unused_a) && readValue(in, h.groups))
        << "dump " << d << " ends inside its parameters";
}

// One tensor set as readTensorFile returns it. The dimensions lie flat, four per tensor, so dim(2,
// 0) reads dims[8].
struct TensorSet {
    std::vector<int64_t> dims;
    std::vector<std::vector<float>> data;
    int64_t dim(size_t tensor, int axis) const { return dims[4 * tensor + axis]; }
};

// Guarantees at least `least` tensors, which lets the converter index them without further tests.
// Surplus tensors are accepted and left unused.
TensorSet readSet(std::istream& in, size_t least, int d, const char* what) {
    TensorSet set;
    readTensorFile(in, set.dims, set.data);
    CHECK(set.data.size() >= least) << "dump " << d << " holds " << set.data.size() << " " << what
                                    << " tensors, not " << least;
    return set;
}

// Narrows a dimension for the 32-bit head fields, failing instead of wrapping.
int32_t asInt32(int64_t v, int d) {
    CHECK(v >= 0 && v <= std::numeric_limits<int32_t>::max()) << "dump " << d << ": dimension " << v;
    return static_cast<int32_t>(v);
}

}  // namespace

void readTensorFile(std::istream& in, std::vector<int64_t>& dims, std::vector<std::vector<float>>& data) {
    int64_t count = 0;
    CHECK(readValue(in, count)) << "tensor set cut short";
    CHECK(count >= 0 && count <= kMaxTensorsPerSet) << "tensor set of " << count << " tensors";
    // Starting every entry at 1 fills the axes a tensor does not have: a 10 x 20 tensor reads as
    // 10, 20, 1, 1. A tensor of rank 0 likewise keeps a product of 1 and holds one float.
    dims.assign(4 * static_cast<size_t>(count), 1);
    data.assign(static_cast<size_t>(count), {});
    for (int64_t t = 0; t < count; ++t) {
        int32_t rank = 0;
        CHECK(readValue(in, rank)) << "tensor set cut short at tensor " << t;
        CHECK(rank >= 0 && rank <= 4) << "tensor " << t << " has " << rank << " dimensions";
        uint64_t values = 1;
        for (int32_t k = 0; k < rank; ++k) {
            int64_t& extent = dims[4 * t + k];
            CHECK(readValue(in, extent)) << "tensor set cut short at tensor " << t;
            CHECK(extent >= 0 && extent <= std::numeric_limits<int32_t>::max())
                << "tensor " << t << " has dimension " << extent;
            // Saturates: anything this large is more than any stream holds.
            const uint64_t cap = std::numeric_limits<uint64_t>::max() / 8;
            // The division tests for overflow before the multiplication happens. Once at the cap
            // the product stays there, unless a later extent is 0, which makes the tensor empty.
            // The extent != 0 test also guards the division.
            values = extent != 0 && values > cap / uint64_t(extent) ? cap : values * uint64_t(extent);
        }
        // The size is compared with the bytes left before the resize below, so a false dimension
        // fails here and not in an allocation. Dividing the bytes left, rather than multiplying
        // the values, keeps the comparison free of overflow: 100 bytes left allow at most 25
        // values.
        const int64_t left = korvilan::streamBytesLeft(in);
        CHECK(left >= 0 && values <= uint64_t(left) / sizeof(float))
            << "tensor " << t << " of " << values << " values is cut short";
        data[t].resize(values);
        in.read(reinterpret_cast<char*>(data[t].data()), static_cast<std::streamsize>(values * sizeof(float)));
        CHECK(static_cast<uint64_t>(in.gcount()) == values * sizeof(float)) << "tensor " << t << " is cut short";
    }
}

void writeNetworkFromDumps(const char* folder, int mode, const char* name) {
    // An empty folder would read the dumps under /tmp and write to the root.
    CHECK(folder && *folder && name) << "writeNetworkFromDumps needs a folder and a network name";
    CHECK(mode >= 0 && mode <= 2) << "weight mode " << mode;
    const std::string dir(folder);
    const std::string networkPath = safePathJoin(dir, std::string(name) + ".bin");
    // Two streams on one file would interleave the records with the reference input.
    CHECK(networkPath != safePathJoin(dir, "netin.bin")) << "the network name " << name << " is the reference file's";
    // Both files are emptied here, before the first dump is read, so results of an earlier
    // conversion are gone even if a dump then fails its checks.
    std::ofstream network(networkPath, std::ios::binary | std::ios::trunc);
    std::ofstream reference(dir + "/netin.bin", std::ios::binary | std::ios::trunc);
    CHECK(network.is_open() && reference.is_open())
        << "Could not open " << networkPath << " and " << dir << "/netin.bin for writing";

    for (int d = 0;; ++d) {
        std::ifstream dump;
        bool deformable = false, dense = false;
        // The first index without a dump ends the conversion without an error: with conv0, conv1
        // and conv3 present, two records are written and conv3 is never opened.
        if (!openDump(dir, d, dump, deformable, dense)) break;
        LayerHead h;
        // A dense dump starts directly with its tensor sets, so no parameter block may be read
        // from it; a kernel height of -1 marks the record instead.
        if (dense) h.kernel_h = -1;
        else readParameterBlock(dump, h, d);
        // A deformable dump has its offsets as tensor 1, which moves the weights from 1 to 2 and
        // the bias from 2 to 3. That is why it needs four tensors and weightTensor differs.
        const TensorSet inputs = readSet(dump, deformable ? 4 : 3, d, "input");
        const TensorSet outputs = readSet(dump, 1, d, "output");
        const size_t weightTensor = deformable ? 2 : 1;
        h.deformable = deformable ? 1 : 0;
        // Axes count from the batch, so channels are 1, height 2 and width 3. A dense input of 1 x
        // 512 gives cin = 512 with height and width 1 from the filled-in axes. The output count
        // comes from the first axis of the weights, not from the output tensor.
        h.in_w = asInt32(inputs.dim(0, 3), d);
        h.in_h = asInt32(inputs.dim(0, 2), d);
        h.cin = asInt32(inputs.dim(0, 1), d);
        h.cout = asInt32(inputs.dim(weightTensor, 0), d);
        h.out_h = asInt32(outputs.dim(0, 2), d);
        h.out_w = asInt32(outputs.dim(0, 3), d);
        h.weight_type = mode;
        if (dense) {
            // The weight tensor's own extent, which must agree with the input length.
            const uint64_t count = uint64_t(inputs.dim(weightTensor, 0)) * uint64_t(inputs.dim(weightTensor, 1));
            korvilan::checkLayerHead(h, static_cast<uint64_t>(d));
            CHECK(count == korvilan::layerWeightCount(h))
                << "dump " << d << ": " << count << " dense weights for " << h.cout << " outputs of "
                << korvilan::layerWeightCount(h) / uint64_t(h.cout) << " inputs";
        } else {
            korvilan::checkLayerHead(h, static_cast<uint64_t>(d));
        }
        const uint64_t count = korvilan::layerWeightCount(h);
        const std::vector<float>& weights = inputs.data[weightTensor];
        const std::vector<float>& bias = inputs.data[weightTensor + 1];
        // Larger tensors pass: only the first `count` weights and the first cout biases belong to
        // the record. Smaller ones must fail here, since the quantiser and the record writer get
        // bare pointers.
        CHECK(weights.size() >= count && bias.size() >= uint64_t(h.cout))
            << "dump " << d << " holds " << weights.size() << " weights and " << bias.size()
            << " biases for a record of " << count << " and " << h.cout;

        // Declared outside the branches because `stored` may point into either buffer until
        // writeLayerRecord has run.
        std::vector<uint8_t> codes8;
        std::vector<uint16_t> codes16;
        const void* stored = weights.data();
        // With no weights there is no range to find, so the quantiser is skipped and lo and hi
        // keep their initial values.
        if (mode != 0 && count > 0) {
            weight_range range{};
            if (mode == 1) {
                codes8.resize(count);
                range = quantise_weights(weights.data(), count, codes8.data());
                stored = codes8.data();
            } else {
                codes16.resize(count);
                range = quantise_weights(weights.data(), count, codes16.data());
                stored = codes16.data();
            }
            // The range must be in the head before the record is written, since the codes were
            // made relative to it.
            h.lo = range.lo;
            h.hi = range.hi;
        }
        korvilan::writeLayerRecord(network, h, stored, bias.data());
        // Reference inputs follow each other without any header, so a reader must know each length
        // from the records: cin * in_h * in_w floats, and nothing for a deformable layer.
        if (!deformable) {
            const uint64_t n = uint64_t(h.cin) * uint64_t(h.in_h) * uint64_t(h.in_w);
            CHECK(inputs.data[0].size() >= n) << "dump " << d << ": input of " << inputs.data[0].size()
                                              << " values for a record taking " << n;
            reference.write(reinterpret_cast<const char*>(inputs.data[0].data()),
                            static_cast<std::streamsize>(n * sizeof(float)));
        }
    }
    // Closing flushes what is still buffered, so a full disk may show only now. The fail state
    // persists, so this one check also covers the writes in the loop.
    network.close();
    reference.close();
    CHECK(!network.fail() && !reference.fail())
        << "Could not write " << networkPath << " or " << dir << "/netin.bin";
}
