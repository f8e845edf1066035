#include "nn/dnn/weight_packing.h"

#include <algorithm>
#include <cstring>

namespace korvilan {

namespace {

// Calls fn(packedIndex, rowMajorIndex) for every element of the R x n matrix.
template <typename Fn>
void forEachGroupElement(uint64_t R, uint64_t n, uint64_t g, uint64_t b, Fn fn) {
    for (uint64_t A = 0; A < n; A += b) {
        const uint64_t w = std::min(b, n - A);
        const uint64_t base = R * A + g * w;
        for (uint64_t j = 0; j < w; ++j)
            for (uint64_t r = 0; r < 8; ++r) fn(base + 8 * j + r, r * n + A + j);
    }
}

template <typename T>
void packGroup(const T* rows8, T* dst, uint64_t R, uint64_t n, uint64_t g, uint64_t b) {
    forEachGroupElement(R, n, g, b, [&](uint64_t packed, uint64_t plain) { dst[packed] = rows8[plain]; });
}

template <typename T>
void unpackGroup(const T* packed, T* rows8, uint64_t R, uint64_t n, uint64_t g, uint64_t b) {
    forEachGroupElement(R, n, g, b, [&](uint64_t p, uint64_t plain) { rows8[plain] = packed[p]; });
}

template <typename T>
struct PackOp {
    static void run(const void* src, void* dst, uint64_t R, uint64_t n, uint64_t g, uint64_t b) {
        packGroup(static_cast<const T*>(src), static_cast<T*>(dst), R, n, g, b);
    }
};

template <typename T>
struct UnpackOp {
    static void run(const void* src, void* dst, uint64_t R, uint64_t n, uint64_t g, uint64_t b) {
        unpackGroup(static_cast<const T*>(src), static_cast<T*>(dst), R, n, g, b);
    }
};

template <template <typename> class Op>
void runBySize(size_t elemSize, const void* src, void* dst, uint64_t R, uint64_t n, uint64_t g,
               uint64_t b) {
    CV_Assert(packableElementSize(elemSize) && b > 0);
    if (elemSize == 1)
        Op<uint8_t>::run(src, dst, R, n, g, b);
    else if (elemSize == 2)
        Op<uint16_t>::run(src, dst, R, n, g, b);
    else
        Op<uint32_t>::run(src, dst, R, n, g, b);
}

template <typename Code>
void decode(const Code* q, float* w, size_t count, float lo, float hi, float levels) {
    const float step = (hi - lo) * (1.f / levels);
    for (size_t k = 0; k < count; ++k) w[k] = static_cast<float>(q[k]) * step + lo;
}

}  // namespace

int64_t packedBlockWidth(int64_t kernelArea) {
    CV_Assert(kernelArea > 0 && kernelArea < (int64_t(1) << 40));
    const int64_t unit = 8 * kernelArea;
    return (255 / unit + 1) * unit;
}

bool packableElementSize(size_t elemSize) { return elemSize == 1 || elemSize == 2 || elemSize == 4; }

void packRowGroup(const void* rows8, void* dst, size_t elemSize, uint64_t R, uint64_t n, uint64_t g,
                  uint64_t b) {
    runBySize<PackOp>(elemSize, rows8, dst, R, n, g, b);
}

void packRows(const void* src, void* dst, size_t elemSize, uint64_t R, uint64_t n, uint64_t b) {
    const char* s = static_cast<const char*>(src);
    for (uint64_t g = 0; g + 8 <= R; g += 8) runBySize<PackOp>(elemSize, s + g * n * elemSize, dst, R, n, g, b);
}

void unpackRows(const void* src, void* dst, size_t elemSize, uint64_t R, uint64_t n, uint64_t b) {
    char* d = static_cast<char*>(dst);
    for (uint64_t g = 0; g + 8 <= R; g += 8) runBySize<UnpackOp>(elemSize, src, d + g * n * elemSize, R, n, g, b);
}

int scaleBlobIndex(size_t blobCount, int dataFormat) {
    const size_t q = dataFormat >= 2 ? 1 : 0;
    return blobCount > 2 + q ? static_cast<int>(blobCount - 1 - q) : -1;
}

cv::Mat plainWeights(const std::vector<cv::Mat>& blobs, int dataFormat, int64_t columnBlock,
                     bool isConvolution) {
    CV_Assert(!blobs.empty() && dataFormat >= 0 && dataFormat <= 3);
    const cv::Mat& stored = blobs[0];
    const int depth = dataFormat == 2 ? CV_8U : dataFormat == 3 ? CV_16U : CV_32F;
    CV_Assert(stored.type() == depth && stored.isContinuous() && stored.dims >= 1);
    const size_t total = stored.total();
    const uint64_t R = static_cast<uint64_t>(stored.size[0]);

    cv::Mat source = stored;
    if (columnBlock > 0 && total > 0) {
        CV_Assert(R % 8 == 0 && total % R == 0);
        source = cv::Mat(stored.dims, stored.size.p, stored.type());
        unpackRows(stored.data, source.data, stored.elemSize(), R, total / R,
                   static_cast<uint64_t>(columnBlock));
    }

    cv::Mat w;
    if (dataFormat >= 2) {
        // Weights, bias and the range last: two blobs would take the bias for the range.
        CV_Assert(blobs.size() >= 3);
        const cv::Mat& range = blobs.back();
        CV_Assert(range.type() == CV_32F && range.isContinuous() && range.total() >= 2);
        const float lo = range.ptr<float>()[0], hi = range.ptr<float>()[1];
        w.create(stored.dims, stored.size.p, CV_32F);
        if (dataFormat == 2)
            decode(source.ptr<uint8_t>(), w.ptr<float>(), total, lo, hi, 256.f);
        else
            decode(source.ptr<uint16_t>(), w.ptr<float>(), total, lo, hi, 65536.f);
    } else {
        w = source.data == stored.data ? stored.clone() : source;
    }

    const int s = isConvolution ? scaleBlobIndex(blobs.size(), dataFormat) : -1;
    if (s >= 0 && total > 0) {
        const cv::Mat& scales = blobs[static_cast<size_t>(s)];
        CV_Assert(scales.type() == CV_32F && scales.isContinuous() && scales.total() == R);
        const size_t P = total / R;
        float* out = w.ptr<float>();
        const float* sc = scales.ptr<float>();
        for (size_t c = 0; c < R; ++c)
            for (size_t j = 0; j < P; ++j) out[c * P + j] *= sc[c];
    }
    return w;
}

}  // namespace korvilan
