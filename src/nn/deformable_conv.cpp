// Deformable convolution through the blocked multiplication.
// Based on: Dai et al. Deformable Convolutional Networks. 2017.
#include "nn/deformable_conv.h"

#include "foundation/check.h"
#include "nn/dconv_sampling.h"

#include <algorithm>
#include <memory>

unsigned long dconv_output_size(unsigned long size, unsigned long kernel, unsigned long stride,
                                unsigned long pad) {
    const unsigned long padded = size + 2 * pad;
    if (size == 0 || stride == 0 || kernel == 0 || padded < kernel) return 0;
    return (padded - kernel) / stride + 1;
}

void check_dconv_offsets_size(unsigned long offsets_width, unsigned long offsets_height,
                              unsigned long width, unsigned long height, unsigned long kw,
                              unsigned long kh, unsigned long pad_x, unsigned long pad_y,
                              unsigned long stride_x, unsigned long stride_y) {
    const unsigned long out_width = dconv_output_size(width, kw, stride_x, pad_x);
    const unsigned long out_height = dconv_output_size(height, kh, stride_y, pad_y);
    CHECK_EQ(offsets_width, out_width) << "deformable convolution offsets";
    CHECK_EQ(offsets_height, out_height) << "deformable convolution offsets";
}

dconv_image_mat::dconv_image_mat(const float* input, const float* offsets_,
                                 unsigned long channels_, unsigned long width_,
                                 unsigned long height_, unsigned long kernel_width_,
                                 unsigned long kernel_height_, unsigned long stride_x_,
                                 unsigned long stride_y_, unsigned long pad_left_,
                                 unsigned long pad_top_, int sample_mode_, unsigned long groups_)
    : conv_image_mat(input, channels_, width_, height_, kernel_width_, kernel_height_, stride_x_,
                     stride_y_, pad_left_, pad_top_, false, true, 0),
      offsets(offsets_),
      sample_mode(sample_mode_),
      groups(groups_ ? groups_ : 1) {
    out_width = dconv_output_size(width_, kernel_width_, stride_x_, pad_left_);
    out_height = dconv_output_size(height_, kernel_height_, stride_y_, pad_top_);
    rows = out_width * out_height;
}

void dconv_image_mat::gemm_copy(bool, void*& dst, long r0, long r1, long k0, long nk, long b, int,
                                double, unsigned long) const {
    // A range that crosses a group boundary is packed group by group, each with its offsets.
    const long taps = static_cast<long>(kernel_width * kernel_height);
    const long per_group = std::max<long>(1, static_cast<long>(channels / groups)) * taps;
    for (long k = k0; k < k0 + nk;) {
        const long end = std::min(k0 + nk, (k / per_group + 1) * per_group);
        packColumns(static_cast<float*>(dst) + (k - k0) * b, nk * b, r0, r1, k, end - k, b);
        k = end;
    }
}

void dconv_image_mat::packColumns(float* out, long block_stride, long r0, long r1, long k0,
                                  long nk, long b) const {
    const long W = static_cast<long>(width), H = static_cast<long>(height);
    const long HW = W * H;
    const long step_x = W > 1 ? 1 : 0, step_y = H > 1 ? W : 0;
    const long kw = static_cast<long>(kernel_width);
    const long taps = kw * static_cast<long>(kernel_height);
    const long ow = static_cast<long>(out_width);
    const long P = static_cast<long>(rows), P8 = (P + 7) / 8 * 8;
    const bool blocked_ofs = sample_mode & 2;
    const long c0 = k0 / taps;
    const long per_group = std::max<long>(1, static_cast<long>(channels / groups));
    const long g = c0 / per_group;
    const float* ofs = offsets + g * 2 * taps * (blocked_ofs ? P8 : P);
    const float* plane0 = data + ((sample_mode & 1) ? c0 / 8 * 8 : c0) * HW;

    // Corner index and bilinear weights per (tap, pixel), one weight array per corner, shared by
    // every channel of the range, for a chunk of whole blocks at a time. Each channel plane is
    // then swept along the chunk before the next: planes of power-of-two size share cache sets,
    // and visiting every plane for each block of 8 pixels evicts each plane's rows before the
    // next block needs them.
    // No larger than the range needs, and left uninitialised: the table fills every entry the
    // sampling reads, and clearing a table of the largest chunk cost as much as sampling a
    // narrow range.
    const long chunk = std::min(std::max(b, std::min<long>(256, 16384 / taps) / b * b), (r1 - r0 + b - 1) / b * b);
    const long entries = taps * chunk;
    constexpr long kStackEntries = 8 * 64;
    long index_stack[kStackEntries];
    float weight_stack[kStackEntries * 4];
    std::unique_ptr<long[]> index_heap;
    std::unique_ptr<float[]> weight_heap;
    const DconvSampleFn sample = dconvSampleKernel();
    const DconvTableFn table = dconvTableKernel();
    const DconvGeometry geometry{W, H, kw, taps, ow, P,
                                 static_cast<long>(stride_x), static_cast<long>(stride_y),
                                 static_cast<long>(pad_left), static_cast<long>(pad_top), ofs, blocked_ofs};
    long* index = index_stack;
    float* weights = weight_stack;
    if (entries > kStackEntries) {
        index_heap.reset(new long[entries]);
        weight_heap.reset(new float[entries * 4]);
        index = index_heap.get();
        weights = weight_heap.get();
    }

    for (long n0 = r0; n0 < r1; n0 += chunk, out += (chunk / b) * block_stride) {
        const long npix = std::min(chunk, r1 - n0);
        table(geometry, n0, npix, chunk, index, weights);
        sample(out, block_stride, b, plane0, HW, k0 % taps, taps, nk, npix, index, weights, chunk, step_x, step_y);
    }
}

void fast_dconv(float* out, const float* in, const float* offsets, const float* weights,
                unsigned long width, unsigned long height, unsigned long cin, unsigned long cout,
                unsigned long kw, unsigned long kh, unsigned long pad_x, unsigned long pad_y, int,
                unsigned long stride_x, unsigned long stride_y, unsigned long groups,
                const postprocess_data* post, int mode, const float* range, gemm_params* params) {
    const conv_weights_mat w(weights, range, mode & 3, cin, cout, kh, kw);
    const dconv_image_mat image(in, offsets, cin, width, height, kw, kh, stride_x, stride_y, pad_x,
                                pad_y, mode >> 2, groups);
    conv_multiply(out, w, image, post, mode, params);
}

void _ofs_reorder(const float* src, float* dst, uint64_t taps, uint64_t P) {
    if (P == 0) return;
    const uint64_t blocks = (P + 7) / 8;
    for (uint64_t blk = 0; blk < blocks; ++blk) {
        float* d = dst + blk * 16 * taps;
        std::fill(d, d + 16 * taps, 0.f);
        const uint64_t first = blk * 8, cnt = std::min<uint64_t>(8, P - first);
        for (uint64_t t = 0; t < taps; ++t)
            for (uint64_t j = 0; j < cnt; ++j) {
                d[(2 * t) * 8 + j] = src[(2 * t) * P + first + j];
                d[(2 * t + 1) * 8 + j] = src[(2 * t + 1) * P + first + j];
            }
    }
}

void ofs_reorder(const float* src, float* dst, uint64_t taps, uint64_t P, uint64_t G) {
    if (P == 0 || G == 0) return;
    const uint64_t P8 = (P + 7) / 8 * 8;
    for (uint64_t g = 0; g < G; ++g) _ofs_reorder(src + g * 2 * taps * P, dst + g * 2 * taps * P8, taps, P);
}
