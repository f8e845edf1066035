// Layer-record networks made in code, for tests, benchmarks and the tools that fill a demo
// resource folder: records of any geometry with their float weights, written as network files
// (float, 8- or 16-bit) or as the per-layer dump folders the developer converter reads.
// Weights and biases start at 0, so a network gives constant outputs until a test sets the
// few weights that matter.
#pragma once

#include "nn/engine/layer_record.h"

#include <cstdint>
#include <string>
#include <vector>

namespace network_fixtures {

struct RecordSpec {
    korvilan::LayerHead head;
    std::vector<float> weights;  // layerWeightCount(head) floats, one row per output
    std::vector<float> bias;     // head.cout values

    // Convolution weight of output o, input channel c, kernel tap (ky, kx).
    float& weight(int o, int c, int ky, int kx);
    // The centre tap of output o on input channel c (an odd kernel's pass-through).
    float& centre(int o, int c);
};
using Network = std::vector<RecordSpec>;

// A convolution or deformable record on a cin x w x h input, its output from the kernels'
// own rules (pads both 0: "valid" for convolutions).
RecordSpec convolution(int cin, int cout, int w, int h, int kernel, int stride, int pad);
RecordSpec deformable(int cin, int cout, int w, int h, int kernel, int stride, int pad, int groups);
// A dense record of `inputs` values (cin = inputs, in_w = in_h = 1).
RecordSpec dense(int inputs, int outputs);
// New kernel (height, width), strides and pads for a record (weights cleared, output
// recomputed).
void reshape(RecordSpec& r, int kernelH, int kernelW, int stride, int pad);

// A block: offset convolution (2*k*k*groups outputs) and deformable convolution of one k x k
// geometry, then a convolution of mixKernel (pad (mixKernel - 1)/2) that keeps the size.
void appendBlock(Network& net, int cin, int cout, int w, int h, int kernel, int stride, int pad,
                 int groups, int mixKernel);
// A stage: offset convolution and deformable convolution.
void appendStage(Network& net, int cin, int cout, int w, int h, int kernel, int stride, int pad,
                 int groups);
// Input and output extent of record r.
inline int outW(const Network& net, size_t r) { return net[r].head.out_w; }
inline int outH(const Network& net, size_t r) { return net[r].head.out_h; }

// Every weight uniform in +-gain*sqrt(6/K) (offset convolutions +-sqrt(1/K), so offsets stay
// within a few pixels) and biases 0.01, from seed.
void fillRandom(Network& net, uint32_t seed, float gain = 1.f);

// The network file: float weights (mode 0) or 8-/16-bit codes (modes 1, 2) from
// quantise_weights, exactly as the developer converter writes them.
std::string networkBytes(const Network& net, int mode);
void writeNetwork(const std::string& path, const Network& net, int mode);
// A dump folder (<folder>/tmp/conv<d>.bin, dconv<d>.bin, fc<d>.bin) of the network. Record
// inputs are inputs[d] when given (in_w*in_h*cin values each), else 0.
void writeDumps(const std::string& folder, const Network& net,
                const std::vector<std::vector<float>>* inputs = nullptr);

}  // namespace network_fixtures
