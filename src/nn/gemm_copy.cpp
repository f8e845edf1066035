// Packing of plain arrays into the blocked multiplication's panel layout.
#include "nn/matrix_base.h"

#include "foundation/check.h"
#include "nn/gemm_kernels.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace {

// Lays a block of a dense array out as panels of a fixed number of rows, with the rows of one
// depth step side by side, the order in which the micro-kernels read them. The member function
// picks a float or double destination and passes its array and stride to the free template. Values
// are copied first, then the spare lanes of the last panel are zeroed, and the triangular step
// comes last because it overwrites copied values.
template <typename T, typename U>
using Wider = std::conditional_t<std::is_same<T, double>::value || std::is_same<U, double>::value,
                                 double, float>;

}  // namespace

// Row i, depth k of the block lands at (i / panel) * depth_count * panel + k * panel + i % panel:
// with panel 8 and depth_count 4, row 10 at depth 3 goes to 32 + 24 + 2 = 58. dst needs room for
// whole panels.
template <typename T, typename U>
void gemm_copy(T* dst, const U* src, long row_begin, long row_end, long depth_begin,
               long depth_count, unsigned long stride, long panel, int copy_flags, T scale,
               unsigned long zero_rows) {
    using W = Wider<T, U>;
    // Later rows are zero throughout this depth block, so they are dropped and dst gets nothing
    // for them.
    if (copy_flags & kCopyUpperTriangular) row_end = std::min(row_end, depth_begin + depth_count);
    if (row_end <= row_begin || depth_count <= 0 || panel < 1) return;
    const long rows = row_end - row_begin;
    const long panels = (rows + panel - 1) / panel;
    const bool plain = scale == T(1);
    const W s = static_cast<W>(scale);
    auto conv = [&](U v) -> T {
        return plain ? static_cast<T>(v) : static_cast<T>(static_cast<W>(v) * s);
    };

    long first_row = 0;
    if constexpr (std::is_same<T, float>::value && std::is_same<U, float>::value) {
        // Whole panels of a plain copy go through the vectorised packing when there is one.
        const korvilan::PackPanel8F pack = korvilan::currentPackPanel8F();
        // Of 20 rows this takes 16 and leaves 4 to the loop below, which starts at first_row.
        if (pack && plain && panel == 8 && !(copy_flags & kCopyDepthMajor)) {
            for (; first_row + 8 <= rows; first_row += 8)
                pack(dst + first_row * depth_count,
                     src + (row_begin + first_row) * static_cast<long>(stride) + depth_begin,
                     static_cast<long>(stride), depth_count);
        }
    }
    if (!(copy_flags & kCopyDepthMajor)) {
        // Walk each source row along its depth.
        for (long i = first_row; i < rows; ++i) {
            T* out = dst + (i / panel) * depth_count * panel + (i % panel);
            const U* in = src + (row_begin + i) * static_cast<long>(stride) + depth_begin;
            for (long k = 0; k < depth_count; ++k) out[k * panel] = conv(in[k]);
        }
    } else {
        // Counted from the block's first row; only depth-major sources honour it, and the skipped
        // entries are not read.
        const long z = std::min<long>(static_cast<long>(zero_rows), rows);
        for (long p = 0; p < panels; ++p) {
            T* out = dst + p * depth_count * panel;
            const long r0 = p * panel;
            const long n = std::min(panel, rows - r0);
            for (long k = 0; k < depth_count; ++k) {
                const U* in = src + (depth_begin + k) * static_cast<long>(stride) + row_begin + r0;
                T* o = out + k * panel;
                for (long i = 0; i < n; ++i) o[i] = (r0 + i < z) ? T(0) : conv(in[i]);
            }
        }
    }

    // Rows of the last panel past the block.
    const long tail = panels * panel - rows;
    // With 10 rows in panels of 8, lanes 2 to 7 of the second panel are cleared at each depth
    // step, since the kernels load full panels.
    if (tail > 0) {
        T* out = dst + (panels - 1) * depth_count * panel;
        const long first = rows - (panels - 1) * panel;
        for (long k = 0; k < depth_count; ++k)
            std::fill(out + k * panel + first, out + k * panel + panel, T(0));
    }

    if ((copy_flags & kCopyUpperTriangular) && depth_begin < row_end) {
        for (long i = 0; i < rows; ++i) {
            const long row = row_begin + i;
            T* out = dst + (i / panel) * depth_count * panel + (i % panel);
            // Zero or negative on and above the diagonal, where nothing is cleared. With
            // depth_begin 8, row 10 gives 2: depths 8 and 9 become zero.
            const long below = std::min(depth_count, row - depth_begin);
            for (long k = 0; k < below; ++k) out[k * panel] = T(0);
        }
    }
}

template <typename T>
void MatrixTyped<T>::gemm_copy(bool to_float, void*& dst, long row_begin, long row_end,
                               long depth_begin, long depth_count, long panel, int copy_flags,
                               double scale, unsigned long zero_rows) const {
    // For a float destination the scale is rounded to float here, even when the source is double.
    if (to_float)
        ::gemm_copy<float, T>(static_cast<float*>(dst), data, row_begin, row_end, depth_begin,
                              depth_count, stride, panel, copy_flags, static_cast<float>(scale),
                              zero_rows);
    else
        ::gemm_copy<double, T>(static_cast<double*>(dst), data, row_begin, row_end, depth_begin,
                               depth_count, stride, panel, copy_flags, scale, zero_rows);
}

#define PLENMOR_GEMM_COPY(T, U)                                                             \
    template void gemm_copy<T, U>(T*, const U*, long, long, long, long, unsigned long, long, \
                                  int, T, unsigned long);
PLENMOR_GEMM_COPY(double, double)
PLENMOR_GEMM_COPY(float, float)
PLENMOR_GEMM_COPY(float, double)
PLENMOR_GEMM_COPY(double, float)
PLENMOR_GEMM_COPY(float, char)
PLENMOR_GEMM_COPY(double, char)
#undef PLENMOR_GEMM_COPY

template class MatrixTyped<double>;
template class MatrixTyped<float>;
template class MatrixTyped<char>;
