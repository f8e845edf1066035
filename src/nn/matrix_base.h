// Operands of the blocked matrix multiplication: a view knows its size and packs any block of
// itself into the micro-kernels' panel layout.
//
// Packed layout of rows [row_begin, row_end) and depth [depth_begin, depth_begin + depth_count):
// consecutive panels of `panel` rows, panel p at element p*depth_count*panel; inside a panel
// row i at depth depth_begin + k is element k*panel + i. Rows of the last panel at or beyond
// row_end hold 0. Elements are of the destination type (float or double).
#pragma once

#include <cstdint>

// Copy-flag bits of gemm_copy.
enum : int {
    kCopyDepthMajor = 0x1,       // source element (r, k) at src[k*stride + r]
    kCopyUpperTriangular = 0x2,  // operand is upper triangular: depth below row packs 0
};

// Abstract operand: `rows` rows of depth `cols`. Implementations must allow concurrent
// gemm_copy calls on disjoint row ranges (it is const and keeps no state).
class MatrixBase {
public:
    MatrixBase(uint64_t rows_, uint64_t cols_) : rows(rows_), cols(cols_) {}
    virtual ~MatrixBase() {}

    // Packs the block described above at dst (float elements when to_float, else double).
    // Every value is multiplied by scale. dst is in-out: a view that already holds this exact
    // packed block may point dst at it and write nothing; callers read from dst afterwards.
    // With kCopyDepthMajor, the first zero_rows rows of the block pack as zeros.
    virtual void gemm_copy(bool to_float, void*& dst, long row_begin, long row_end,
                           long depth_begin, long depth_count, long panel, int copy_flags,
                           double scale, unsigned long zero_rows) const = 0;

    uint64_t rows;
    uint64_t cols;
};

// Packs a block of a plain array (element (i, k) at src[i*stride + k], or src[k*stride + i]
// with kCopyDepthMajor) into dst. Products are formed in the wider of T and U and rounded to
// T once; scale exactly 1 copies. Instantiated for (double, double), (float, float),
// (float, double), (double, float), (float, char) and (double, char). panel >= 1.
template <typename T, typename U>
void gemm_copy(T* dst, const U* src, long row_begin, long row_end, long depth_begin,
               long depth_count, unsigned long stride, long panel, int copy_flags, T scale,
               unsigned long zero_rows);

// A borrowed row-major array of T (double, float, or char = signed 8-bit) as an operand.
template <typename T>
class MatrixTyped : public MatrixBase {
public:
    // stride 0 means cols.
    MatrixTyped(const T* data_, uint64_t rows_, uint64_t cols_, uint64_t stride_ = 0)
        : MatrixBase(rows_, cols_), data(data_), stride(stride_ ? stride_ : cols_) {}

    // Always writes at dst and leaves dst unchanged.
    void gemm_copy(bool to_float, void*& dst, long row_begin, long row_end, long depth_begin,
                   long depth_count, long panel, int copy_flags, double scale,
                   unsigned long zero_rows) const override;

    const T* data;
    uint64_t stride;
};
