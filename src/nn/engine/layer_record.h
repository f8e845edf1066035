// Layer-record network files of the CPU network engine. A file is a run of records and
// nothing else (no magic, version, count or padding between records), all little-endian:
//   head (80 bytes): kernel_h (-1 marks a dense record), kernel_w, stride_x, stride_y, two
//     unused, pad_x, pad_y (int64); filter_count, unused, groups, unused (int32);
//   then deformable, in_w, in_h, cin, cout, out_h, out_w, weight_type (int32), lo, hi (float);
//   then the weights (4, 1 or 2 bytes each for weight_type 0, 1, 2) and cout float biases.
// Convolution weights are cout rows of K = kw*kh*cin in (channel, kernel row, kernel column)
// order; dense weights cout rows of K = in_w*in_h*cin. A code q decodes to lo + q*(hi - lo)/256
// (8-bit) or /65536 (16-bit). The network function that reads a file knows its topology: the
// file holds only the records, in the order the function consumes them.
#pragma once

#include "nn/engine/fvec.h"

#include <cstdint>
#include <istream>
#include <ostream>
#include <vector>

namespace korvilan {

// Bytes of the head and of the fixed part of a record before its weights.
constexpr uint64_t kLayerHeadBytes = 80;
constexpr uint64_t kLayerFixedBytes = 120;

// What a record stores before its weights, in file order.
struct LayerHead {
    int64_t kernel_h = 0, kernel_w = 0;
    int64_t stride_x = 0, stride_y = 0;
    int64_t unused_pair[2] = {0, 0};
    int64_t pad_x = 0, pad_y = 0;  // left and top pads
    int32_t filter_count = 0, unused_a = 0;
    int32_t groups = 0, unused_b = 0;  // deformable records: offset groups; all: K-block rule
    int32_t deformable = 0;
    int32_t in_w = 0, in_h = 0, cin = 0, cout = 0;
    int32_t out_h = 0, out_w = 0;
    int32_t weight_type = 0;  // 0 floats, 1 8-bit codes, 2 16-bit codes
    float lo = 0.f, hi = 0.f;

    bool dense() const { return kernel_h == -1; }
};

// A loaded record. Convolution and deformable weights are pre-packed for the blocked
// multiplication with K block k_block (rows rounded up to R = cout rounded to 8; the size
// counts cout rows, the capacity R rows, rows past cout hold 0 or code 0); dense weights are
// as stored and k_block is 0. `reference` is the developer reference input of the record.
struct LayerRecord : LayerHead {
    int64_t k_block = 0;
    fvec<uint8_t> weights;
    fvec<float> bias;
    fvec<float> reference;
    uint64_t index = 0;  // position in its list
};

using LayerList = std::vector<LayerRecord>;

// The kLayerFixedBytes a record stores before its weights, and back.
void encodeLayerHead(const LayerHead& head, char* out);
LayerHead decodeLayerHead(const char* in);

// Bytes between the read position and the end of a stream, or -1 when it cannot seek.
int64_t streamBytesLeft(std::istream& in);

// Bytes of one weight element for a weight_type (0 for an unknown type).
uint64_t layerElementSize(int32_t weight_type);
// Weight elements a record stores: cout*in_w*in_h*cin (dense) or cout*kw*kh*cin.
uint64_t layerWeightCount(const LayerHead& head);
// The K block a convolution or deformable record is packed with: with groups below 2 the
// smallest multiple of 8*kh*kw above 255; else kh*kw*(cin/groups), halved while it is at
// least 512 and a multiple of 16 (a block never spans two offset groups). 0 for dense records.
int64_t layerKBlock(const LayerHead& head);

// Fails a check unless the head describes a record the kernels can run: known weight type,
// positive channel counts, strides and kernels, non-negative pads, 32-bit products, offset
// groups that divide the input channels, and an output that equals the kernel's own
// output-size rule (fast_conv_output or fast_dconv_output). `index` names it in the message.
void checkLayerHead(const LayerHead& head, uint64_t index);

// Appends the records of a network file until the stream ends after a record. Every record
// is checked (checkLayerHead) and read in full: a stream that ends inside a record, or that
// lacks the bytes a record declares, fails a check before anything is allocated for it.
// With a reference stream, each non-deformable record's reference gets in_w*cin*in_h floats
// from it (values a short reference file lacks stay 0).
void loadNetworkLayers(std::istream& in, LayerList& list, std::istream* reference);

// Frees each record's reference, bias and weights, then empties the list.
void releaseLayerBuffers(LayerList& list);

// Writes one record: the head, layerWeightCount elements of `weights` (already in the stored
// element type) and cout biases. Fails a check when the stream does not take them.
void writeLayerRecord(std::ostream& out, const LayerHead& head, const void* weights,
                      const float* bias);

}  // namespace korvilan
