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
