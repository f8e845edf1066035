// Plain C++ micro-kernels: the portable fallback and the reference of the vectorised ones.
#include "nn/gemm_kernels.h"

#include "foundation/check.h"

#include <algorithm>
#include <cstring>

namespace {

// Works on a tile of 8 rows by NR columns, where NR is the panel width of packed B: 8 for float, 2
// for double.
template <typename T, int NR>
void kernelPlain(const T* a, const T* b, ptrdiff_t b_panel_bytes, long cols, int kflags,
                 long depth, T* out, long out_stride_bytes) {
    const bool blocked = kflags & kGemmKernelBlocked;
    // The stride arrives in bytes but out is indexed in elements. The cast to long keeps the
    // division signed, since sizeof is unsigned.
    const long ostride = out_stride_bytes / static_cast<long>(sizeof(T));
    if (kflags & kGemmKernelStore) {
        // The blocked layout is one contiguous run of 8 * cols elements and ignores the stride.
        // The row layout clears only cols elements per row, leaving whatever lies between rows
        // untouched.
        if (blocked) std::fill(out, out + 8 * cols, T(0));
        else
            for (int i = 0; i < 8; ++i) std::fill(out + i * ostride, out + i * ostride + cols, T(0));
    }
    for (long p = 0; p < cols; p += NR) {
        const T* bp = reinterpret_cast<const T*>(reinterpret_cast<const char*>(b) +
                                                 (p / NR) * b_panel_bytes);
        T acc[8][NR] = {};
        // Every step reads NR values of B even in a partial panel, so the last packed panel must
        // be full width too.
        for (long k = 0; k < depth; ++k)
            for (int i = 0; i < 8; ++i)
                for (int j = 0; j < NR; ++j) acc[i][j] += a[k * 8 + i] * bp[k * NR + j];
        // Only real columns reach the output: with 13 columns and NR 8, the second panel starts at
        // p = 8 and writes n = 5.
        const long n = std::min<long>(NR, cols - p);
        for (int i = 0; i < 8; ++i)
            for (long j = 0; j < n; ++j) {
                if (blocked) out[(p + j) * 8 + i] += acc[i][j];
                else out[i * ostride + p + j] += acc[i][j];
            }
    }
}

}  // namespace

void gemm_kernel_plain_f(const float* a, const float* b, ptrdiff_t b_panel_bytes, long cols,
                         int kflags, long depth, float* out, long out_stride_bytes) {
    kernelPlain<float, 8>(a, b, b_panel_bytes, cols, kflags, depth, out, out_stride_bytes);
}

void gemm_kernel_plain_d(const double* a, const double* b, ptrdiff_t b_panel_bytes, long cols,
                         int kflags, long depth, double* out, long out_stride_bytes) {
    kernelPlain<double, 2>(a, b, b_panel_bytes, cols, kflags, depth, out, out_stride_bytes);
}
