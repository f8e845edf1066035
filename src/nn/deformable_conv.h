// Deformable convolution: every tap of every output pixel samples the input bilinearly at a
// learned fractional offset; the whole layer is one blocked multiplication whose image operand
// samples while it packs.
// Based on: Dai et al. Deformable Convolutional Networks. 2017.
//
// Offsets: per group g, 2*taps values per output pixel p (dy of tap t, then dx). Planar:
// dy at g*2*taps*P + 2t*P + p, dx one P further. Pixel-blocked: dy at
// g*2*taps*P8 + (p/8)*16*taps + 2t*8 + p%8, dx 8 further (P8 = P rounded up to 8, missing
// pixels 0).
#pragma once

#include "nn/conv_gemm.h"

#include <cstdint>

// fast_dconv mode bits beyond the weight storage and kConvSmallBlocks / kConvBlockedOutput.
enum : int {
    kDconvInputFlag = 0x4,           // first plane of a column range at its channel rounded down to 8
    kDconvPixelBlockedOffsets = 0x8,  // offsets in the pixel-blocked layout
};

// The sampling image operand. Coordinates outside the image clamp to the border (x < 0 or NaN
// reads column 0; x >= W - 1 reads the last column), so nothing reads zero; an image one
// pixel wide or high reads that one column or row. A column range of one packing call may
// cross group boundaries (each group reads its own offsets).
class dconv_image_mat : public conv_image_mat {
public:
    dconv_image_mat(const float* input, const float* offsets, unsigned long channels,
                    unsigned long width, unsigned long height, unsigned long kernel_width,
                    unsigned long kernel_height, unsigned long stride_x, unsigned long stride_y,
                    unsigned long pad_left, unsigned long pad_top, int sample_mode,
                    unsigned long groups);
    void gemm_copy(bool to_float, void*& dst, long row_begin, long row_end, long depth_begin,
                   long depth_count, long panel, int copy_flags, double scale,
                   unsigned long zero_rows) const override;

    const float* offsets;
    int sample_mode;  // bit 0 input flag, bit 1 pixel-blocked offsets, bit 2 blocked result
    unsigned long groups;

private:
    // Packs columns [k0, k0 + nk) of one group; block_stride floats between pixel blocks.
    void packColumns(float* out, long block_stride, long r0, long r1, long k0, long nk,
                     long b) const;
};

// Output extent of the deformable convolution along one axis, the geometric rule of a
// convolution with `pad` on both sides: (size + 2*pad - kernel)/stride + 1, or 0 when the
// padded input is smaller than the kernel. Pads 0 with a kernel above 1 give the "valid"
// size, pad (kernel - 1)/2 the "same" size; a 1x1 kernel keeps every sampled pixel.
unsigned long dconv_output_size(unsigned long size, unsigned long kernel, unsigned long stride,
                                unsigned long pad);

// The offsets tensor must have been computed for exactly the deformable output grid:
// failed check "offsets_width == out_width" (or the heights) otherwise, so a mismatch of
// the two convolutions' size rules never shrinks or overruns the output.
void check_dconv_offsets_size(unsigned long offsets_width, unsigned long offsets_height,
                              unsigned long width, unsigned long height, unsigned long kw,
                              unsigned long kh, unsigned long pad_x, unsigned long pad_y,
                              unsigned long stride_x, unsigned long stride_y);

// Arguments as fast_conv plus the offsets tensor and groups (>= 1, dividing cin); the int in
// fast_conv's `valid` position is ignored. out holds cout planes of dconv_output_size along
// each axis. Mode bit 3 selects pixel-blocked offsets.
void fast_dconv(float* out, const float* in, const float* offsets, const float* weights,
                unsigned long width, unsigned long height, unsigned long cin, unsigned long cout,
                unsigned long kw, unsigned long kh, unsigned long pad_x, unsigned long pad_y,
                int ignored, unsigned long stride_x, unsigned long stride_y, unsigned long groups,
                const postprocess_data* post, int mode, const float* range, gemm_params* params);

// Planar offsets of G groups into the pixel-blocked layout (dst sized P8*taps*2*G floats).
void ofs_reorder(const float* src, float* dst, uint64_t taps, uint64_t P, uint64_t G);
// The same for one group.
void _ofs_reorder(const float* src, float* dst, uint64_t taps, uint64_t P);
