// A rank-1 filter as a row pass followed by a column pass, added into the output. The loops
// run along contiguous columns, which the compiler vectorises (src/face/CMakeLists.txt) lane by
// lane, so the sums keep the order and rounding of the plain loops.
#include "face/detection/hog/hog_face_detector.h"

#include <algorithm>

cv::Rect filter_image_separable(const float* in, int rows, int cols, float* out, const float* rowFilter,
                                const float* colFilter, int rowTaps, int colTaps, float* scratch) {
    const int firstCol = rowTaps / 2, firstRow = colTaps / 2;
    const int lastCol = cols - (rowTaps - 1) / 2, lastRow = rows - (colTaps - 1) / 2;
    if (lastCol <= firstCol || lastRow <= firstRow) return cv::Rect(firstCol, firstRow, 0, 0);
    // Tap-outer loops over contiguous columns, each sum still taken in tap order.
    for (int r = 0; r < rows; ++r) {
        const float* __restrict src = in + size_t(r) * cols - firstCol;
        float* __restrict dst = scratch + size_t(r) * cols;
        for (int c = firstCol; c < lastCol; ++c) dst[c] = 0;
        for (int n = 0; n < rowTaps; ++n) {
            const float tap = rowFilter[n];
            for (int c = firstCol; c < lastCol; ++c) dst[c] += src[c + n] * tap;
        }
    }
    constexpr int kBlock = 256;
    float sums[kBlock];
    for (int r = firstRow; r < lastRow; ++r) {
        float* __restrict dst = out + size_t(r) * cols;
        const float* __restrict src = scratch + size_t(r - firstRow) * cols;
        for (int c0 = firstCol; c0 < lastCol; c0 += kBlock) {
            const int n = std::min(kBlock, lastCol - c0);
            for (int i = 0; i < n; ++i) sums[i] = 0;
            for (int m = 0; m < colTaps; ++m) {
                const float tap = colFilter[m];
                const float* __restrict line = src + size_t(m) * cols + c0;
                for (int i = 0; i < n; ++i) sums[i] += line[i] * tap;
            }
            for (int i = 0; i < n; ++i) dst[c0 + i] += sums[i];
        }
    }
    return cv::Rect(firstCol, firstRow, lastCol - firstCol, lastRow - firstRow);
}
