// Dense double-precision routines beside the blocked multiplication: a product that picks the
// blocked path for large operands, A*A^T, transposition, symmetrisation, text dumps and two
// debugging aids. Matrices are row-major with an explicit row stride in elements; a stride of
// 0 means the row length.
#pragma once

#include <cstdint>
#include <cstdio>

// C (m x n) from A (m x k) and B (n x k) as fast_gemm does. Flags with any bit of 0x40020003,
// or m, n >= 15 and k >= 8 without any bit of 0x80000028, take the blocked multiplication;
// otherwise a direct loop (0x8 / 0x4 triangular A, 0x10 symmetric, 0x20 symmetric rank-2k:
// s += sum A[j][l]*B[i][l]); factor 0 overwrites, else C += factor*s.
void gemm(double* C, const double* A, const double* B, uint64_t m, uint64_t n, uint64_t k,
          double factor, uint64_t ldc, uint64_t lda, uint64_t ldb, int flags);

// out (n x n) = A*A^T for the n x m matrix A, both halves written; m 0 gives zeros.
void mul_trans(const double* A, double* out, uint64_t n, uint64_t m, uint64_t lda, uint64_t ldo);

// dst (cols x rows) = src^T. With dst == src a square matrix is transposed in place.
void transpose(double* dst, const double* src, uint64_t rows, uint64_t cols, uint64_t ld_dst,
               uint64_t ld_src);

// M = M + M^T in place (the diagonal doubles).
void sym_add(double* M, uint64_t n, uint64_t ld);

// Wrap-around sum of 32-bit words: row i contributes its first 2*cols - i words.
int checksum(const double* M, uint64_t rows, uint64_t cols, uint64_t ld);

// Compares M with the raw dump at path, or records it there when the file cannot be read.
// On the first difference (or NaN) prints "diff mat <path> at <row> <col> : <M> <stored>" and
// stops. Returns true when the file was recorded or matched.
bool match_mat1(const double* M, uint64_t rows, uint64_t cols, uint64_t ld, const char* path);

// Text dump of every row_step-th row and col_step-th column (0: rows/16 above 30 rows, else
// 1; likewise for columns), the last rows always included. "%.8g" into a file; to standard
// output (file null) "%.10g" for one row, "%g" otherwise. A blank line ends the dump.
void dump_mat(const double* M, uint64_t rows, uint64_t cols, FILE* file, uint64_t ld,
              uint64_t row_step, uint64_t col_step);
void dump_matf(const float* M, uint64_t rows, uint64_t cols, FILE* file, uint64_t ld,
               uint64_t row_step, uint64_t col_step);
// Every element into a new text file at path; false when it cannot be created.
bool dump_mat_file(const char* path, const double* M, uint64_t rows, uint64_t cols, uint64_t ld);
// Every element to standard output.
void dump_matc(const double* M, uint64_t rows, uint64_t cols, uint64_t ld);

// Descriptor of one block row of a block-sparse matrix (blocks 6 elements wide).
struct bofs {
    uint64_t first;   // first block index
    uint64_t offset;  // block offset
    uint64_t width;   // width in blocks w
    uint64_t stride;  // row stride u of the stored block; 0 means w*d
};

// Moves data between a dense symmetric D (row stride ldd) and block-sparse storage S, block
// row t = 0, e, 2e, ... below rows (descriptor list[t/e]): kind 1 adds each stored block into
// D at element (d*t)*(ldd + 1); kind 2 adds it at its own offset in S with its own stride;
// kind 0 changes nothing. A non-zero f selects a walk that is not offered: nothing happens.
void process_dense_sparse_bl(int kind, double* D, uint64_t ldd, const double* S, uint64_t rows,
                             int ignored, const bofs* list, uint64_t d, uint64_t e, int f);
