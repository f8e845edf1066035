/*
 * Builds each padded or upsampled plane directly in its destination, with no scratch buffer. The
 * padding and upsampling entry points differ in the border width, upsampling flag and mode they
 * hand to padAll, which walks the channels and calls padPlane for each. There the steps depend on
 * their order, because later ones read what earlier ones wrote to dst: interior rows, then their
 * border columns, then the top and bottom rows. copy_pack_bl is separate and rearranges weights.
 */
#include "nn/channel_relayout.h"

#include "foundation/check.h"

#include <algorithm>
#include <cstring>

namespace {

// Writes the border columns of one destination row whose interior starts at row[border].
void borderColumns(float* row, uint64_t w, uint64_t border, int mode) {
    float* in = row + border;
    for (uint64_t b = 0; b < border; ++b) {
        // With w = 5 and border = 2 the left columns get in[3], in[4] and the right ones in[0],
        // in[1]. Reducing border modulo w before subtracting keeps the unsigned difference from
        // wrapping when w < border.
        if (mode == kBorderWrap) {
            // Modulo the row length, so a row narrower than the border wraps onto itself.
            row[b] = in[(w - border % w + b) % w];
            in[w + b] = in[b % w];
        } else if (mode == kBorderReplicate) {
            row[b] = in[0];
            in[w + b] = in[w - 1];
        }
    }
}

// Pads one plane (optionally upsampled 2x) by `border` pixels.
void padPlane(const float* src, float* dst, uint64_t W, uint64_t H, uint64_t border, bool up,
              int mode) {
    const uint64_t w = up ? 2 * W : W, h = up ? 2 * H : H;
    const uint64_t wp = w + 2 * border;
    for (uint64_t y = 0; y < h; ++y) {
        float* row = dst + (y + border) * wp;
        const float* s = src + (up ? y / 2 : y) * W;
        if (up) {
            // An odd row repeats the finished even row just above it in dst, so y has to ascend.
            if (y % 2) std::memcpy(row + border, row - wp + border, sizeof(float) * w);
            else
                for (uint64_t x = 0; x < W; ++x) row[border + 2 * x] = row[border + 2 * x + 1] = s[x];
        } else {
            std::memcpy(row + border, s, sizeof(float) * w);
        }
        borderColumns(row, w, border, mode);
    }
    // Runs after the interior loop because whole rows are copied, which also fills the corners.
    // With h = 4 and border = 2, rows 0 and 1 copy row 2, and rows 6 and 7 copy row 5.
    for (uint64_t b = 0; b < border; ++b) {
        std::memcpy(dst + b * wp, dst + border * wp, sizeof(float) * wp);
        std::memcpy(dst + (h + border + b) * wp, dst + (h + border - 1) * wp, sizeof(float) * wp);
    }
}

void padAll(const float* src, float* dst, uint64_t C, uint64_t W, uint64_t H, uint64_t border,
            bool up, int mode) {
    const uint64_t w = up ? 2 * W : W, h = up ? 2 * H : H;
    const uint64_t plane = (w + 2 * border) * (h + 2 * border);
    for (uint64_t c = 0; c < C; ++c) padPlane(src + c * W * H, dst + c * plane, W, H, border, up, mode);
}

}  // namespace

void pad_channels1(const float* src, float* dst, uint64_t C, uint64_t W, uint64_t H, int, int mode) {
    padAll(src, dst, C, W, H, 1, false, mode);
}

void upsample_pad_ch1(const float* src, float* dst, uint64_t C, uint64_t W, uint64_t H, int,
                      int mode) {
    padAll(src, dst, C, W, H, 1, true, mode);
}

void pad_channels(const float* src, float* dst, uint64_t C, uint64_t W, uint64_t H, int) {
    padAll(src, dst, C, W, H, 2, false, kBorderWrap);
}

void upsample_pad_ch(const float* src, float* dst, uint64_t C, uint64_t W, uint64_t H, int) {
    padAll(src, dst, C, W, H, 2, true, kBorderWrap);
}

void upsample_ch(const float* src, float* dst, uint64_t C, uint64_t W, uint64_t H, int) {
    if (H == 0) return;
    padAll(src, dst, C, W, H, 0, true, kBorderWrap);
}

void copy_pack_bl(const float* src, float* dst, uint64_t row0, uint64_t R, uint64_t K,
                  uint64_t kb, uint64_t n) {
    // A zero step would keep the loop below from advancing.
    if (kb == 0) return;
    for (uint64_t t = 0; t < K; t += kb) {
        const uint64_t m = std::min(kb, K - t);
        // Earlier ranges occupy R * t floats, and earlier rows of this range row0 * m. With R =
        // 16, row0 = 8, K = 10 and kb = 4, the last range has t = 8, m = 2 and starts at 128 + 16
        // = 144. src already points at row row0, so i counts from 0.
        float* out = dst + R * t + row0 * m;
        for (uint64_t i = 0; i < n; ++i)
            for (uint64_t j = 0; j < m; ++j) out[j * n + i] = src[i * K + t + j];
    }
}

bool reorder_input(const float* src, float*, uint64_t, uint64_t) { return src != nullptr; }
