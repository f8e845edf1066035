// Double-precision triangular solvers (inverse, substitution for many right-hand sides, the
// blocked form running its block steps on the blocked multiplication) and the smallest
// eigenpair of a symmetric 3 x 3 float matrix.
#pragma once

#include <cstdint>

// out (row stride ld_out, 0 means n) = transpose of the inverse of the n x n upper-triangular
// T (row stride ld_T), a lower-triangular matrix; entries after each diagonal are 0.
void _tr_invert(double* out, const double* T, uint64_t n, uint64_t ld_out, uint64_t ld_T);

// Blocked forward substitution of the lower-triangular L (row stride ldl, 0 means n) for the
// m columns of X (n rows, stride ldx), block size f; Dinv holds the inverses of the f x f
// diagonal blocks one after another (the last block f x f too, its used part leading).
void mat_back_subst_fast(double* X, const double* L, uint64_t n, uint64_t m, uint64_t ldx,
                         uint64_t ldl, uint64_t f, const double* Dinv);

// Solves T * Y = X in place for the m columns of X (n rows, stride ldx, 0 means m). kind 1:
// back substitution with the upper triangle of T; any other kind: forward substitution with
// the lower triangle. perm (may be null): row o of the system is row perm[o] of X. A row whose
// diagonal entry is 0 or NaN is left undivided. Large systems are split by columns over the
// task manager.
void mat_back_subst(double* X, const double* T, uint64_t n, uint64_t m, uint64_t ldx,
                    uint64_t ldt, int kind, const uint32_t* perm);
// Task body of mat_back_subst (its argument is the solver's task record).
void bksbst_func(void* task_record);

// Smallest eigenvalue of the symmetric 3 x 3 matrix A (9 floats, row-major) with its unit
// eigenvector in v; a negative eigenvalue is returned as 0 (v still its eigenvector).
// Based on: Smith. Eigenvalues of a symmetric 3 x 3 matrix. Communications of the ACM, 1961.
float smallest_ev3x3(const float* A, float* v);
