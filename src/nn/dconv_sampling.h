// The bilinear sampling step of the deformable convolution's image packing: a table of corner
// offsets and weights, shared by every channel of a packed range, applied to channel planes.
// The plain loop is the reference of the AVX2 one; both give the same bits.
#pragma once

// Packs nk columns of the image operand for npix pixels of one table chunk. Column k samples
// tap (t0 + k) % taps of plane (t0 + k) / taps, planes hw floats apart from plane0. The table
// holds per tap t and pixel j the top-left corner's offset in its plane, index[t*chunk + j],
// and the four weights (top-left, top-right, bottom-left, bottom-right) at
// weights[(4*t + q)*chunk + j]; the sample is ((tr*w1 + tl*w0) + bl*w2) + br*w3, multiplied and
// added one by one, with the right and lower neighbours step_x and step_y floats further.
// Pixel j of column k goes to out[(j/b)*block_stride + k*b + j%b]; a short last block of b
// pixels is padded with zeros.
using DconvSampleFn = void (*)(float* out, long block_stride, long b, const float* plane0, long hw, long t0,
                               long taps, long nk, long npix, const long* index, const float* weights,
                               long chunk, long step_x, long step_y);
void dconv_sample_plain(float* out, long block_stride, long b, const float* plane0, long hw, long t0, long taps,
                        long nk, long npix, const long* index, const float* weights, long chunk, long step_x,
                        long step_y);
// Whole blocks of 8 pixels with step_x 1 take vectors; anything else the plain loop.
void dconv_sample_avx2(float* out, long block_stride, long b, const float* plane0, long hw, long t0, long taps,
                       long nk, long npix, const long* index, const float* weights, long chunk, long step_x,
                       long step_y);

// Where the taps of the output pixels sample: input W x H, kernel width kw of `taps` taps,
// output width ow of P pixels, strides and the left and top pads; the offsets of one group
// (planar: dy of tap t for pixel p at ofs[2t*P + p], dx P further; pixel-blocked: dy at
// ofs[(p/8)*16*taps + 16t + p%8], dx 8 further).
struct DconvGeometry {
    long W, H, kw, taps, ow, P, stride_x, stride_y, pad_left, pad_top;
    const float* ofs;
    bool blocked_ofs;
};

// Fills the table above for pixels [n0, n0 + npix): tap t of pixel p samples
// y = (oy*stride_y - pad_top + t/kw) + dy and x = (ox*stride_x - pad_left + t%kw) + dx, each
// clamped against [0, size - 1] into a corner and a fraction f (below 0 or NaN: corner 0, f 0;
// at or past size - 1: corner size - 2, f 1; a size of 1: corner 0, f 0); the weights are
// (1-fx)(1-fy), fx(1-fy), (1-fx)fy and fx*fy.
using DconvTableFn = void (*)(const DconvGeometry& g, long n0, long npix, long chunk, long* index, float* weights);
void dconv_table_plain(const DconvGeometry& g, long n0, long npix, long chunk, long* index, float* weights);
// Whole blocks of 8 pixels (from a multiple of 8 with pixel-blocked offsets) take vectors when
// both sizes are 2 to 2^24 and a plane holds fewer than 2^31 floats; the rest the plain loop.
void dconv_table_avx2(const DconvGeometry& g, long n0, long npix, long chunk, long* index, float* weights);

// The table kernel in use, "avx2" or "plain", chosen like the sampling kernel below.
DconvTableFn dconvTableKernel();
const char* chooseDconvTableKernel();
// True when a table kernel gives dconv_table_plain's bits in both offset layouts, with NaN and
// out-of-range offsets, a ragged last block and an unaligned first pixel.
bool dconvTableAgrees(DconvTableFn table);

// The sampling kernel in use, "avx2" or "plain": the widest that passes its self-check
// (dconvSampleAgrees), chosen on first use.
DconvSampleFn dconvSampleKernel();
const char* dconvSampleKernelName();
// Runs the choice with its self-check again and returns the kernel now in use (tests).
const char* chooseDconvSampleKernel();

// The self-check of a sampling kernel: true when it gives dconv_sample_plain's bits on a
// table with corners at both plane edges, a ragged last block and a column range that starts
// mid-plane, with step_x 1 and 0.
bool dconvSampleAgrees(DconvSampleFn sample);
