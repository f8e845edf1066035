// Blocked matrix multiplication C = A*B^T (A: M x K, B: N x K, C: M x N) in float or double.
// Depth is cut into depth blocks, columns into column blocks and rows into panels of 8; each
// piece is packed by its operand (MatrixBase) and multiplied by an 8 x nr micro-kernel
// (nr = 8 float, 2 double). Products of more than 1,000,000 multiply-adds are split over the
// task manager's threads, never when the caller already runs inside a task. Split by rows,
// the tasks share one packed copy of A and of B, each block packed once by the first task to
// need it, and take cells (row block times a range of column blocks) from a common counter.
// Based on: Goto, van de Geijn. Anatomy of High-Performance Matrix Multiplication. 2008.
#pragma once

#include "nn/gemm_kernels.h"
#include "nn/matrix_base.h"
#include "nn/result_processor.h"
#include "plenmor_2/export.h"

#include <cstdint>

// Flags of the multiplication (bits not listed have no effect).
enum : int {
    kGemmADepthMajor = 0x1,
    kGemmBDepthMajor = 0x2,
    kGemmAUpper = 0x4,          // A[i][k] = 0 for k < i: only min(M, K) rows computed
    kGemmALower = 0x8,          // A[i][k] = 0 for k > i
    kGemmSymmetric = 0x10,      // upper triangle computed, then mirrored
    kGemmSmallBlocks = 0x1000,  // smaller cache blocks, no prepacking
    kGemmStoreFirst = 0x20000,  // first depth block stores: C need not be cleared
    kGemmKeepLower = 0x40000,   // with kGemmSymmetric: lower triangle left as it is
    kGemmBlockedC = 0x100000,   // C channel-blocked: (r, c) at (r/8)*8*ldc + c*8 + r%8
};

// Depth-block hints. k_block != 0: depth block min(k_block, K rounded up to 8). Else
// k_granularity != 0: the depth block is rounded up to a multiple of it.
struct gemm_params {
    int k_granularity;
    int k_block;
};

// Work description of one multiplication, shared read-only by its tasks.
template <typename T>
struct gemm_data {
    T* c;
    const MatrixBase* a;
    const MatrixBase* b;
    uint64_t ldc;
    int flags;
    T alpha;
    int64_t mr;
    int64_t nr;
    uint64_t n_block;
    uint64_t k_block;
    uint64_t k_alloc;
    char* a_pack;
    char* b_pack;
    T* tile_scratch;
    uint64_t task_scratch;  // elements of tile_scratch per task
    GemmPairKernelF pair_kernel;  // float: the kernel's pair form this product uses, or null
    GemmPairPackF pair_pack;      // and its copy
    uint64_t* bounds;
    uint64_t a_pack_stride;
    uint64_t b_pack_stride;
    uint64_t num_tasks;
    int task_mode;  // bit 0: tasks own rows; bit 1: A prepacked; bit 2: B prepacked;
                    // bit 3: B shared, packed once per block by the first task to need it;
                    // bit 4: each task clears its own part of C before its first depth block
    const ResultProcessorBase* processor;
    void* shared;        // with task_mode bit 3: what the tasks coordinate through
    uint64_t item_rows;  // with task_mode bit 3: rows per row block
    uint64_t item_blocks;  // with task_mode bit 3: B blocks per cell (a cell: a row block
                           // times a range of B blocks)
};

// The blocking and threading plan of one multiplication, a pure function of the sizes, flags
// and thread situation. Areas are counted in elements.
struct gemm_plan {
    uint64_t rows;           // R: rows of C computed
    uint64_t k_block;        // depth block kc
    uint64_t n_block;        // column block
    uint64_t k_alloc;        // depth room per packed row
    uint64_t num_tasks;      // T
    bool row_split;          // tasks own rows (else columns)
    bool prepack;            // A and B packed whole before the tasks
    bool share_b;            // row split: one packed copy of B (K x N) that the tasks fill
                             // together, each block packed by the first task to need it
    uint64_t b_blocks;       // with share_b: depth blocks times column blocks
    uint64_t item_rows;      // with share_b: rows per row block the tasks take in turn
    uint64_t share_units;    // with share_b: 8-byte units of their coordination state
    uint64_t a_pack_stride;  // 0: one shared A area
    uint64_t b_pack_stride;  // 0: one shared B area
    uint64_t a_elements;     // all A areas
    uint64_t b_elements;     // all B areas
    uint64_t scratch_units;  // 8-byte units asked of the scratch buffer
    uint64_t task_scratch;   // per task: its tile (8 x n_block) and, float products without
                             // triangles or symmetry, room for one column chunk of B in the
                             // kernel's pair layout
    uint64_t bounds[64];     // task i owns [bounds[i-1], bounds[i]), task 0 from 0
    uint64_t item_blocks;    // with share_b: B blocks per cell, a row block times a range of
                             // B blocks; the tasks take cells, A packed once per row block
    uint64_t cells;          // with share_b: cells per depth block
    uint64_t a_blocks;       // with share_b: depth blocks times row blocks of the packed A
};

// Plans C = A*B^T for M x K times N x K. thread_count is NUM_THREADS, inside_task whether the
// caller runs inside a task. M, N and K must not be 0.
gemm_plan make_gemm_plan(uint64_t m, uint64_t n, uint64_t k, int flags, bool has_processor,
                         const gemm_params* params, bool is_double, uint64_t thread_count,
                         bool inside_task);

// C[i][j] (i < M, j < N) combined with sum_k A[i][k]*B[j][k]: alpha 0 (not NaN) overwrites,
// any other alpha adds alpha*A*B^T; with kGemmStoreFirst C ends as alpha*A*B^T (A*B^T for
// alpha 0) whatever it held. ldc 0 means N. processor and params may be null. Returns at
// once, C untouched, when M, N or K is 0. Needs the scratch buffer of the calling thread.
template <typename T>
void _fast_gemm(T* c, const MatrixBase& a, const MatrixBase& b, unsigned long ldc, int flags,
                T alpha, const ResultProcessorBase* processor, const gemm_params* params);

// Task bodies handed to the task manager; arg is a gemm_data<float> or gemm_data<double>.
void gemm_parf(void* arg);
void gemm_pard(void* arg);

// Multiplies packed rows [row_begin, row_end) of A by one packed block of B columns
// [col_begin, col_end) over one depth block. c points at element (row_begin, col_begin),
// packed_a at the panel of row_begin.
template <typename T>
void gemm_block(T* c, unsigned long ldc, const T* packed_a, const T* packed_b, long row_begin,
                long row_end, long col_begin, long col_end, long depth_begin, long depth_count,
                unsigned long k, int flags, long mr, long nr, long n_block, T* scratch,
                const ResultProcessorBase* processor);

// Row-major entry points, exported for hosts: a is m x k (row stride lda, 0 means k), b is
// n x k (ldb), c is m x n (ldc, 0 means n).
PLENMOR_EXPORT void fast_gemmf(float* c, const float* a, const float* b, unsigned long m,
                               unsigned long n, unsigned long k, unsigned long ldc,
                               unsigned long lda, unsigned long ldb, int flags, float alpha);
PLENMOR_EXPORT void fast_gemm(double* c, const double* a, const double* b, unsigned long m,
                              unsigned long n, unsigned long k, unsigned long ldc,
                              unsigned long lda, unsigned long ldb, int flags, double alpha);
// Float operands, double arithmetic and result.
PLENMOR_EXPORT void fast_gemmfd(double* c, const float* a, const float* b, unsigned long m,
                                unsigned long n, unsigned long k, unsigned long ldc,
                                unsigned long lda, unsigned long ldb, int flags, double alpha);
// Float A times signed 8-bit B. The rows of a are first scaled in place by depth_scales
// (a[i*s + j] *= depth_scales[j], s = lda or k), so the caller's a holds them on return.
PLENMOR_EXPORT void fast_gemmfc(float* c, float* a, const char* b, const float* depth_scales,
                                unsigned long m, unsigned long n, unsigned long k,
                                unsigned long ldc, unsigned long lda, unsigned long ldb, int flags,
                                float alpha);
