// Memory kernels run between convolutions: channel borders, 2x nearest-neighbour upsampling,
// weight pre-packing and the channel-blocked re-layout hook. Tensors are planar float
// C x H x W; destination planes follow each other without gaps; values are copied bit for bit.
// Nothing is validated: the caller sizes destinations and passes W, H >= 1.
#pragma once

#include <cstdint>

// Border modes of the one-pixel kernels: left/right border columns wrap around (0),
// replicate the row's end pixels (1), or are not written (any other). The top and bottom
// border rows always copy the first and last interior rows, border columns included.
enum : int { kBorderWrap = 0, kBorderReplicate = 1 };

// dst planes (W + 2) x (H + 2): the source with a one-pixel border by mode.
void pad_channels1(const float* src, float* dst, uint64_t C, uint64_t W, uint64_t H, int ignored,
                   int mode);
// dst planes (2W + 2) x (2H + 2): 2x nearest-neighbour upsampling with a one-pixel border.
void upsample_pad_ch1(const float* src, float* dst, uint64_t C, uint64_t W, uint64_t H,
                      int ignored, int mode);
// dst planes (W + 4) x (H + 4): two-pixel border, columns wrapping, rows replicated.
void pad_channels(const float* src, float* dst, uint64_t C, uint64_t W, uint64_t H, int ignored);
// dst planes (2W + 4) x (2H + 4): pad_channels on the 2x upsampled plane.
void upsample_pad_ch(const float* src, float* dst, uint64_t C, uint64_t W, uint64_t H,
                     int ignored);
// dst planes 2W x 2H: source pixel (x, y) fills (2x..2x+1, 2y..2y+1).
void upsample_ch(const float* src, float* dst, uint64_t C, uint64_t W, uint64_t H, int ignored);

// Lays n row-major weight rows of K floats (rows row0 .. row0 + n - 1 of a matrix whose row
// count is padded to R) into the pre-packed layout of fast_conv with K ranges of kb:
// dst[R*t + row0*m + j*n + i] = src[i*K + t + j] for each range t of width m.
void copy_pack_bl(const float* src, float* dst, uint64_t row0, uint64_t R, uint64_t K,
                  uint64_t kb, uint64_t n);

// Hook for re-laying a planar tensor into the channel-blocked layout. No re-layout is
// offered: it writes nothing and returns true exactly when src is not null.
bool reorder_input(const float* src, float* dst, uint64_t C, uint64_t P);
