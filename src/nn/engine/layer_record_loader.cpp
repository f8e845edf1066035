// Reading a layer-record network file, with the convolution weights laid out once in the
// blocked multiplication's panel layout.
#include "foundation/check.h"
#include "nn/channel_relayout.h"
#include "nn/engine/layer_record.h"

#include <algorithm>
#include <iterator>
#include <sstream>
#include <string>

namespace korvilan {

namespace {

// Judged by the byte count, not the stream state: a short read gives false, a request for zero
// bytes true.
bool readFully(std::istream& in, void* dst, uint64_t bytes) {
    in.read(static_cast<char*>(dst), static_cast<std::streamsize>(bytes));
    return static_cast<uint64_t>(in.gcount()) == bytes;
}

// Codes of 8 rows (scratch, row-major K) into the pre-packed layout, as copy_pack_bl lays
// floats: element (i, k) goes to R*t + r0*m + (k - t)*8 + i for the K range [t, t + m).
template <typename Code>
void packCodes(const Code* src, Code* dst, uint64_t r0, uint64_t R, uint64_t K, uint64_t kb) {
    for (uint64_t t = 0; t < K; t += kb) {
        const uint64_t m = std::min(kb, K - t);
        // R * t skips the earlier ranges, which hold all R rows each, and r0 * m the panels above
        // this one within the current range. With R = 16, K = 10, kb = 4 and r0 = 8, the last
        // range has t = 8 and m = 2 and starts at 16 * 8 + 8 * 2 = 144, so row i = 3 at column 9
        // lands at 144 + 1 * 8 + 3 = 155.
        Code* range = dst + R * t + r0 * m;
        for (uint64_t i = 0; i < 8; ++i)
            for (uint64_t k = 0; k < m; ++k) range[k * 8 + i] = src[i * K + t + k];
    }
}

// The file stores whole rows of K elements, so eight rows at a time go into scratch and are spread
// from there over all K ranges.
void readPackedWeights(std::istream& in, LayerRecord& r) {
    const uint64_t e = layerElementSize(r.weight_type);
    const uint64_t K = static_cast<uint64_t>(r.kernel_w * r.kernel_h) * static_cast<uint64_t>(r.cin);
    const uint64_t cout = static_cast<uint64_t>(r.cout), R = (cout + 7) / 8 * 8;
    const uint64_t kb = static_cast<uint64_t>(r.k_block);
    // The size counts the cout rows of the file, but the panels fill R rows: 20 outputs make three
    // panels, 24 rows. The reserve is what covers the 4 extra rows.
    CHECK(r.weights.reserve(R * K * e) && r.weights.resize(cout * K * e))
        << "Unable to allocate memory for the weights of layer record " << r.index;
    fvec<uint8_t> scratch;
    CHECK(scratch.resize(8 * K * e)) << "Unable to allocate memory for layer record " << r.index;
    for (uint64_t r0 = 0; r0 < cout; r0 += 8) {
        const uint64_t rows = std::min<uint64_t>(8, cout - r0);
        CHECK(readFully(in, scratch.data(), rows * K * e))
            << "network file ends inside the weights of layer record " << r.index;
        // The last panel may have fewer than 8 rows, and scratch still holds the panel before it,
        // whose values would otherwise end up in the padding rows.
        std::fill(scratch.data() + rows * K * e, scratch.data() + 8 * K * e, uint8_t(0));
        if (e == 4)
            copy_pack_bl(reinterpret_cast<const float*>(scratch.data()),
                         reinterpret_cast<float*>(r.weights.data()), r0, R, K, kb, 8);
        else if (e == 2)
            packCodes(reinterpret_cast<const uint16_t*>(scratch.data()),
                      reinterpret_cast<uint16_t*>(r.weights.data()), r0, R, K, kb);
        else
            packCodes(scratch.data(), r.weights.data(), r0, R, K, kb);
    }
}

}  // namespace

// Seeks to the end and back, so the read position is kept; -1 means the position cannot be told, 0
// that nothing is left.
int64_t streamBytesLeft(std::istream& in) {
    const std::streampos here = in.tellg();
    if (here < 0) return -1;
    in.seekg(0, std::ios::end);
    const std::streampos end = in.tellg();
    in.seekg(here);
    return end < here ? -1 : static_cast<int64_t>(end - here);
}

void loadNetworkLayers(std::istream& in, LayerList& list, std::istream* reference) {
    if (streamBytesLeft(in) < 0) {
        // The size checks below need to know what is left: read a stream that cannot seek whole.
        in.clear();
        std::istringstream whole(std::string(std::istreambuf_iterator<char>(in), {}));
        loadNetworkLayers(whole, list, reference);
        return;
    }
    for (;;) {
        const uint64_t index = list.size();
        char fixed[kLayerFixedBytes];
        // Read apart from the rest of the head, so that no bytes at all, the regular end, can be
        // told from a record cut short.
        in.read(fixed, kLayerHeadBytes);
        if (in.gcount() == 0) break;  // the file ends after a record
        CHECK(static_cast<uint64_t>(in.gcount()) == kLayerHeadBytes)
            << "network file ends inside the head of layer record " << index;
        CHECK(readFully(in, fixed + kLayerHeadBytes, kLayerFixedBytes - kLayerHeadBytes))
            << "network file ends inside the head of layer record " << index;
        const LayerHead head = decodeLayerHead(fixed);
        checkLayerHead(head, index);

        // Nothing is allocated for bytes the file does not hold.
        const unsigned __int128 need =
            static_cast<unsigned __int128>(layerWeightCount(head)) * layerElementSize(head.weight_type) +
            sizeof(float) * static_cast<uint64_t>(head.cout);
        // The comparison is made in 128 bits, so a huge weight count times its element size cannot
        // wrap to a small number and pass.
        const int64_t left = streamBytesLeft(in);
        CHECK(left >= 0 && need <= static_cast<unsigned __int128>(left))
            << "network file ends inside layer record " << index << ": its weights and biases need "
            << static_cast<double>(need) << " bytes, " << left << " are left";

        list.emplace_back();
        LayerRecord& r = list.back();
        static_cast<LayerHead&>(r) = head;
        r.index = index;
        // readPackedWeights lays the panels out by this value, so it has to be set before that
        // call.
        r.k_block = layerKBlock(head);
        if (head.dense()) {
            const uint64_t bytes = layerWeightCount(head) * layerElementSize(head.weight_type);
            CHECK(r.weights.resize(bytes)) << "Unable to allocate memory for layer record " << index;
            CHECK(readFully(in, r.weights.data(), bytes))
                << "network file ends inside the weights of layer record " << index;
        } else {
            readPackedWeights(in, r);
        }
        CHECK(r.bias.resize(static_cast<uint64_t>(head.cout), true))
            << "Unable to allocate memory for layer record " << index;
        CHECK(readFully(in, r.bias.data(), sizeof(float) * static_cast<uint64_t>(head.cout)))
            << "network file ends inside the biases of layer record " << index;

        // Deformable records take nothing from the reference stream; it advances by the inputs of
        // the other records, dense ones included, in file order.
        if (reference && head.deformable == 0) {
            const uint64_t n = static_cast<uint64_t>(head.in_w) * static_cast<uint64_t>(head.cin) *
                               static_cast<uint64_t>(head.in_h);
            CHECK(r.reference.resize(n, true)) << "Unable to allocate memory for layer record " << index;
            reference->read(reinterpret_cast<char*>(r.reference.data()),
                            static_cast<std::streamsize>(n * sizeof(float)));
        }
    }
}

// The list ends empty, so a later load into it numbers its records from 0 again.
void releaseLayerBuffers(LayerList& list) {
    for (LayerRecord& r : list) {
        r.reference.release();
        r.bias.release();
        r.weights.release();
    }
    list.clear();
}

}  // namespace korvilan
