// Convolution through the blocked multiplication.
// Based on: Chellapilla, Puri, Simard. High Performance Convolutional Neural Networks for
// Document Processing. 2006.
#include "nn/conv_gemm.h"

#include "foundation/check.h"

#include <algorithm>
#include <cstring>
#include <vector>

unsigned long conv_output_size(unsigned long size, unsigned long kernel, unsigned long stride,
                               bool valid) {
    if (valid) return size >= kernel ? (size - kernel + 1) / stride : 0;
    return size ? (size - 1) / stride + 1 : 0;
}

namespace {

// Eight codes per step: a fixed trip count the compiler turns into vector conversions.
template <typename Code>
void decodePanel(float* dst, const Code* codes, long count, float lo, float step) {
    long e = 0;
    for (; e + 8 <= count; e += 8)
        for (int i = 0; i < 8; ++i) dst[e + i] = static_cast<float>(codes[e + i]) * step + lo;
    for (; e < count; ++e) dst[e] = static_cast<float>(codes[e]) * step + lo;
}

// Plane start, tap row and column and in-plane offset of each column of a packing call.
struct ColumnTaps {
    static constexpr long kStack = 1024;
    long plane_stack[kStack], offset_stack[kStack];
    int32_t ky_stack[kStack], kx_stack[kStack];
    std::vector<long> heap_long;
    std::vector<int32_t> heap_int;
    long* plane = plane_stack;
    long* offset = offset_stack;
    int32_t* ky = ky_stack;
    int32_t* kx = kx_stack;

    void build(long k0, long nk, long taps, long kw, long W, long HW) {
        if (nk > kStack) {
            heap_long.resize(2 * nk);
            heap_int.resize(2 * nk);
            plane = heap_long.data();
            offset = plane + nk;
            ky = heap_int.data();
            kx = ky + nk;
        }
        long c = k0 / taps, y = (k0 % taps) / kw, x = (k0 % taps) % kw;
        for (long k = 0; k < nk; ++k) {
            plane[k] = c * HW;
            ky[k] = static_cast<int32_t>(y);
            kx[k] = static_cast<int32_t>(x);
            offset[k] = c * HW + y * W + x;
            if (++x == kw) {
                x = 0;
                if (++y == taps / kw) {
                    y = 0;
                    ++c;
                }
            }
        }
    }
};

// Copies n floats; runs of up to 8 as two overlapping fixed-size moves, not a library call.
inline void copyRun(float* dst, const float* src, long n) {
    if (n > 8) {
        std::memcpy(dst, src, sizeof(float) * n);
    } else if (n >= 4) {
        std::memcpy(dst, src, 4 * sizeof(float));
        std::memcpy(dst + n - 4, src + n - 4, 4 * sizeof(float));
    } else if (n >= 2) {
        std::memcpy(dst, src, 2 * sizeof(float));
        std::memcpy(dst + n - 2, src + n - 2, 2 * sizeof(float));
    } else if (n == 1) {
        dst[0] = src[0];
    }
}

// First and end column of the inside run per tap column of a border block.
struct EdgeRuns {
    static constexpr long kStack = 16;
    long lo_stack[kStack], hi_stack[kStack];
    std::vector<long> heap;
    long* lo = lo_stack;
    long* hi = hi_stack;

    explicit EdgeRuns(long kw) {
        if (kw > kStack) {
            heap.resize(2 * kw);
            lo = heap.data();
            hi = lo + kw;
        }
    }
};

// Packs the values of `len` consecutive pixels of one output row, from block column j0, whose
// first pixel reads input row iy0 and column ix0 at tap (0, 0), into a zeroed block: per tap
// column the pixels that read inside the input are one run, found once per segment.
void copySegment(const conv_image_mat& im, float* out, long b, long j0, long len, long iy0, long ix0,
                 const ColumnTaps& taps, EdgeRuns& runs, long nk) {
    const long W = static_cast<long>(im.width), H = static_cast<long>(im.height);
    const long kw = static_cast<long>(im.kernel_width), sx = static_cast<long>(im.stride_x);
    for (long x = 0; x < kw; ++x) {
        const long x0 = ix0 + x;
        runs.lo[x] = x0 >= 0 ? 0 : std::min(len, (sx - 1 - x0) / sx);
        runs.hi[x] = x0 >= W ? 0 : std::min(len, (W - 1 - x0) / sx + 1);
    }
    for (long k = 0; k < nk; ++k) {
        const long iy = iy0 + taps.ky[k];
        if (iy < 0 || iy >= H) continue;
        const long x = taps.kx[k], x0 = ix0 + x, lo = runs.lo[x], hi = runs.hi[x];
        if (hi <= lo) continue;
        float* o = out + k * b + j0;
        const float* row = im.data + taps.plane[k] + iy * W;
        if (sx == 1) copyRun(o + lo, row + x0 + lo, hi - lo);
        else
            for (long j = lo; j < hi; ++j) o[j] = row[x0 + j * sx];
    }
}

}  // namespace

conv_weights_mat::conv_weights_mat(const void* data_, const float* range_, int storage_,
                                   unsigned long cin, unsigned long cout, unsigned long kh,
                                   unsigned long kw)
    : MatrixBase(cout, cin * kh * kw),
      data(data_),
      range(range_),
      storage(storage_),
      in_channels(cin),
      out_channels(cout),
      kernel_height(kh),
      kernel_width(kw) {}

void conv_weights_mat::gemm_copy(bool, void*& dst, long r0, long r1, long k0, long nk, long b,
                                 int, double, unsigned long) const {
    if (r1 <= r0 || nk <= 0) return;
    if (storage == kWeightsFloat) {
        ::gemm_copy<float, float>(static_cast<float*>(dst), static_cast<const float*>(data), r0,
                                  r1, k0, nk, cols, b, 0, 1.f, 0);
        return;
    }
    const long R = static_cast<long>((rows + 7) / 8 * 8);
    const long first = R * k0 + r0 * nk;
    if (storage == kWeightsPackedFloat) {
        dst = const_cast<float*>(static_cast<const float*>(data) + first);
        return;
    }
    const long n = r1 - r0;
    const long nR = (n + b - 1) / b * b;
    float* out = static_cast<float*>(dst);
    const float lo = range[0];
    if (storage == kWeightsPackedU8)
        decodePanel(out, static_cast<const uint8_t*>(data) + first, nR * nk, lo,
                    (range[1] - lo) * (1.f / 256.f));
    else
        decodePanel(out, static_cast<const uint16_t*>(data) + first, nR * nk, lo,
                    (range[1] - lo) * (1.f / 65536.f));
    if (n % b) {
        // Codes are present for the padding rows; their values must not reach the result.
        float* last = out + (nR - b) * nk;
        const long keep = n - (nR - b);
        for (long k = 0; k < nk; ++k) std::fill(last + k * b + keep, last + k * b + b, 0.f);
    }
}

conv_image_mat::conv_image_mat(const float* input, unsigned long channels_, unsigned long width_,
                               unsigned long height_, unsigned long kernel_width_,
                               unsigned long kernel_height_, unsigned long stride_x_,
                               unsigned long stride_y_, unsigned long pad_left_,
                               unsigned long pad_top_, bool valid_, bool no_table, int mode_)
    : MatrixBase(0, channels_ * kernel_height_ * kernel_width_),
      data(input),
      table(nullptr),
      channels(channels_),
      out_width(conv_output_size(width_, kernel_width_, stride_x_, valid_)),
      out_height(conv_output_size(height_, kernel_height_, stride_y_, valid_)),
      height(height_),
      width(width_),
      kernel_height(kernel_height_),
      kernel_width(kernel_width_),
      stride_y(stride_y_),
      stride_x(stride_x_),
      pad_top(pad_top_),
      pad_left(pad_left_),
      valid(valid_),
      mode(mode_) {
    rows = out_width * out_height;
    // No tap table: a block that spans output rows is packed row segment by row segment,
    // which reads runs of the input instead of one table entry per value, and needs no
    // memory of pixels x taps (a large kernel on a large image would ask for gigabytes).
    (void)no_table;
}

conv_image_mat::~conv_image_mat() { delete[] table; }

long conv_image_mat::tapIndex(long p, long t) const {
    const long oy = p / static_cast<long>(out_width), ox = p % static_cast<long>(out_width);
    const long ky = t / static_cast<long>(kernel_width), kx = t % static_cast<long>(kernel_width);
    const long iy = oy * static_cast<long>(stride_y) - static_cast<long>(pad_top) + ky;
    const long ix = ox * static_cast<long>(stride_x) - static_cast<long>(pad_left) + kx;
    if (iy < 0 || iy >= static_cast<long>(height) || ix < 0 || ix >= static_cast<long>(width)) return -1;
    return iy * static_cast<long>(width) + ix;
}

void conv_image_mat::gemm_copy(bool, void*& dst, long r0, long r1, long k0, long nk, long b, int,
                               double, unsigned long) const {
    float* out = static_cast<float*>(dst);
    const long W = static_cast<long>(width), H = static_cast<long>(height);
    const long HW = W * H;
    const long kw = static_cast<long>(kernel_width), kh = static_cast<long>(kernel_height);
    const long taps = kw * kh;
    const long ow = static_cast<long>(out_width);
    const long sx = static_cast<long>(stride_x), sy = static_cast<long>(stride_y);
    const long px = static_cast<long>(pad_left), py = static_cast<long>(pad_top);
    const bool direct_1x1 = kw == 1 && kh == 1 && sx == 1 && sy == 1 && px == 0 && py == 0;

    // Per column of the range: its plane, tap and the tap's offset from the block's first
    // input pixel, so the row-block path does no division per value.
    ColumnTaps cols_;
    if (!direct_1x1) cols_.build(k0, nk, taps, kw, W, HW);
    EdgeRuns runs(kw);

    for (long n = r0; n < r1; n += b, out += nk * b) {
        const long cnt = std::min(b, r1 - n);
        if (direct_1x1) {
            if (b == 8 && n + 16 <= r1) {
                // Two blocks per pass: each step reads another channel plane, and planes of
                // power-of-two size share cache sets, so a line is used whole while it is in.
                // Fixed sizes make each row one inline vector move rather than a call.
                float* o2 = out + nk * 8;
                for (long k = 0; k < nk; ++k) {
                    const float* src = data + (k0 + k) * HW + n;
                    std::memcpy(out + k * 8, src, 8 * sizeof(float));
                    std::memcpy(o2 + k * 8, src + 8, 8 * sizeof(float));
                }
                n += 8;
                out += nk * 8;
                continue;
            }
            if (cnt == 8 && b == 8) {
                for (long k = 0; k < nk; ++k)
                    std::memcpy(out + k * 8, data + (k0 + k) * HW + n, 8 * sizeof(float));
                continue;
            }
            for (long k = 0; k < nk; ++k) {
                const float* src = data + (k0 + k) * HW + n;
                float* o = out + k * b;
                if (cnt == b) std::memcpy(o, src, sizeof(float) * b);
                else {
                    for (long j = 0; j < cnt; ++j) o[j] = src[j];
                    std::fill(o + cnt, o + b, 0.f);
                }
            }
            continue;
        }
        const long oy = n / ow, ox0 = n % ow;
        if (ox0 + cnt <= ow) {
            // The block lies in one output row. Signed bounds, so small inputs take the checked path;
            // the column bound keeps a margin past the block's last tap for 16-value reads.
            const long iy0 = oy * sy - py, ix0 = ox0 * sx - px;
            const bool inside = iy0 >= 0 && ix0 >= 0 && iy0 + kh <= H && ix0 < W - b * sx - kw;
            const float* base = data + iy0 * W + ix0;
            if (inside && cnt == 8 && b == 8 && sx <= 2) {
                // Whole blocks with fixed trip counts, which the compiler turns into vector moves.
                // Each step reads another channel plane row, too many streams for the hardware
                // prefetcher: ask for the line two blocks on.
                if (sx == 1)
                    for (long k = 0; k < nk; ++k) {
                        const float* src = base + cols_.offset[k];
                        __builtin_prefetch(src + 16);
                        std::memcpy(out + k * 8, src, 8 * sizeof(float));
                    }
                else
                    for (long k = 0; k < nk; ++k) {
                        // 16 values in one go (the bounds above leave room for them), so the
                        // even ones are picked by shuffles rather than 8 scalar moves.
                        const float* src = base + cols_.offset[k];
                        __builtin_prefetch(src + 32);
                        float v[16];
                        std::memcpy(v, src, sizeof(v));
                        float* o = out + k * 8;
                        for (int j = 0; j < 8; ++j) o[j] = v[2 * j];
                    }
                continue;
            }
            if (inside) {
                for (long k = 0; k < nk; ++k) {
                    float* o = out + k * b;
                    const float* src = base + cols_.offset[k];
                    for (long j = 0; j < cnt; ++j) o[j] = src[j * sx];
                    std::fill(o + cnt, o + b, 0.f);
                }
                continue;
            }
            // A border block.
            for (long k = 0; k < nk; ++k) std::fill(out + k * b, out + k * b + b, 0.f);
            copySegment(*this, out, b, 0, cnt, iy0, ix0, cols_, runs, nk);
            continue;
        }
        // The block spans output rows: each row's segment is a run of one input row per tap.
        for (long k = 0; k < nk; ++k) std::fill(out + k * b, out + k * b + b, 0.f);
        for (long j0 = 0; j0 < cnt;) {
            const long p = n + j0, y = p / ow, x = p % ow;
            const long len = std::min(cnt - j0, ow - x);
            copySegment(*this, out, b, j0, len, y * sy - py, x * sx - px, cols_, runs, nk);
            j0 += len;
        }
    }
}

void fast_conv(float* out, const float* in, const float* weights, unsigned long width,
               unsigned long height, unsigned long cin, unsigned long cout, unsigned long kw,
               unsigned long kh, unsigned long pad_x, unsigned long pad_y, int valid,
               unsigned long stride_x, unsigned long stride_y, const postprocess_data* post,
               int mode, const float* range, gemm_params* params) {
    const conv_weights_mat w(weights, range, mode & 3, cin, cout, kh, kw);
    const conv_image_mat image(in, cin, width, height, kw, kh, stride_x, stride_y, pad_x, pad_y,
                               valid == 1, false, mode >> 2);
    conv_multiply(out, w, image, post, mode, params);
}

void conv_multiply(float* out, const conv_weights_mat& weights, const conv_image_mat& image,
                   const postprocess_data* post, int mode, gemm_params* params) {
    gemm_params defaults{static_cast<int>(image.kernel_width * image.kernel_height * 8), 0};
    int flags = kGemmStoreFirst;
    if (mode & kConvSmallBlocks) flags |= kGemmSmallBlocks;
    if (mode & kConvBlockedOutput) flags |= kGemmBlockedC;
    if (post) {
        const ResultProcessorReluBias processor(post->slopes, post->bias, post->scales,
                                                post->activation);
        _fast_gemm<float>(out, weights, image, image.rows, flags, 0.f, &processor,
                          params ? params : &defaults);
    } else {
        _fast_gemm<float>(out, weights, image, image.rows, flags, 0.f, nullptr,
                          params ? params : &defaults);
    }
}
