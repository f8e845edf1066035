// 2D convolution as one blocked multiplication: the weights and a virtual unrolled input
// image are operands whose packing delivers exactly the panels the multiplication asks for,
// so the unrolled matrix never exists in memory.
// Based on: Chellapilla, Puri, Simard. High Performance Convolutional Neural Networks for
// Document Processing. 2006 (convolution as matrix multiplication).
//
// Layouts of a C x H x W float tensor: planar, (c, y, x) at c*H*W + y*W + x; channel-blocked,
// (c, y, x) at (c/8)*8*H*W + (y*W + x)*8 + c%8 with channels padded to a multiple of 8 by zeros.
#pragma once

#include "nn/fast_gemm.h"

#include <cstdint>
#include <memory>

// Per-output-channel post-processing: v = raw*scales[c] + bias[c], then by activation
// (<= 1 leaky ReLU with slopes[c], 2 ELU with factor slopes[c], 3 tanh clamped at |v| > 50,
// > 3 raw sums left as computed). Null arrays mean slope 1, bias 0, scale 1.
struct postprocess_data {
    float* slopes;
    float* bias;
    float* scales;
    int activation;
};

// Weight storage kinds (fast_conv mode bits 0-1).
enum : int {
    kWeightsFloat = 0,         // row-major cout x K floats
    kWeightsPackedFloat = 1,   // pre-packed floats (panels of 8 output channels per K range)
    kWeightsPackedU8 = 2,      // pre-packed 8-bit codes: lo + q*((hi - lo)/256)
    kWeightsPackedU16 = 3,     // pre-packed 16-bit codes: lo + q*((hi - lo)/65536)
};

// fast_conv mode bits beyond the storage.
enum : int {
    kConvSmallBlocks = 0x4,   // multiplication flag 0x1000
    kConvBlockedOutput = 0x10,  // result in the channel-blocked layout
};

// Output extent along one axis: valid == 1 gives (size - kernel + 1)/stride (0 when the input
// is smaller than the kernel), anything else the "same" size (size - 1)/stride + 1.
unsigned long conv_output_size(unsigned long size, unsigned long kernel, unsigned long stride,
                               bool valid);

// The weights operand: rows = cout, cols = cin*kh*kw. Pre-packed storage holds, for each K
// range [k0, k0 + kb) of the multiplication, R*kb elements at R*k0 (R = cout rounded up to 8),
// group g of 8 channels at g*8*kb, element (k - k0)*8 + row%8. Decoded rows past cout are 0.
class conv_weights_mat : public MatrixBase {
public:
    conv_weights_mat(const void* data, const float* range, int storage, unsigned long cin,
                     unsigned long cout, unsigned long kh, unsigned long kw);
    void gemm_copy(bool to_float, void*& dst, long row_begin, long row_end, long depth_begin,
                   long depth_count, long panel, int copy_flags, double scale,
                   unsigned long zero_rows) const override;

    const void* data;
    const float* range;
    int storage;
    unsigned long in_channels, out_channels, kernel_height, kernel_width;
};

// The virtual unrolled input: one row per output pixel (oy*out_w + ox), one column per
// (channel, tap) k = c*kh*kw + ky*kw + kx. Taps outside the input read 0. Output pixel (ox, oy)
// reads input column ox*stride_x - pad_left + kx and row oy*stride_y - pad_top + ky.
class conv_image_mat : public MatrixBase {
public:
    conv_image_mat(const float* input, unsigned long channels, unsigned long width,
                   unsigned long height, unsigned long kernel_width, unsigned long kernel_height,
                   unsigned long stride_x, unsigned long stride_y, unsigned long pad_left,
                   unsigned long pad_top, bool valid, bool no_table, int mode);
    ~conv_image_mat() override;
    void gemm_copy(bool to_float, void*& dst, long row_begin, long row_end, long depth_begin,
                   long depth_count, long panel, int copy_flags, double scale,
                   unsigned long zero_rows) const override;

    const float* data;
    int32_t* table;  // a per (pixel, tap) index table: never built, always null (no_table is moot)
    unsigned long channels, out_width, out_height, height, width, kernel_height, kernel_width;
    unsigned long stride_y, stride_x, pad_top, pad_left;
    bool valid;
    int mode;

protected:
    // In-plane index of tap t of output pixel p, or -1 outside the input.
    long tapIndex(long p, long t) const;
};

// One convolution layer (every output channel over every input channel). in is planar
// cin x H x W; out receives cout x out_h x out_w, planar or (mode bit 4) channel-blocked.
// weights are of the kind mode & 3 selects; range (lo, hi) is read for 8/16-bit codes. post
// and params may be null (params default to {kw*kh*8, 0}); pre-packed weights need the
// k_block they were packed with. Arguments are not validated.
void fast_conv(float* out, const float* in, const float* weights, unsigned long width,
               unsigned long height, unsigned long cin, unsigned long cout, unsigned long kw,
               unsigned long kh, unsigned long pad_x, unsigned long pad_y, int valid,
               unsigned long stride_x, unsigned long stride_y, const postprocess_data* post,
               int mode, const float* range, gemm_params* params);

// The one multiplication of a convolution: result row stride out_w*out_h, flags 0x20000 plus
// 0x1000 (mode bit 2) and 0x100000 (mode bit 4), factor 0, a ResultProcessorReluBias copied
// from post when given, and params or the default {kw*kh*8, 0}.
void conv_multiply(float* out, const conv_weights_mat& weights, const conv_image_mat& image,
                   const postprocess_data* post, int mode, gemm_params* params);
