// Micro-kernels of the blocked multiplication and their run-time choice.
//
// A kernel accumulates, for each panel of NR columns, an 8 x NR tile from zero over `depth`
// steps in ascending depth order (packed A: 8 values per step; packed B panels NR values per
// step, b_panel_bytes apart), then adds the tile to the output. kGemmKernelStore clears the
// output first; kGemmKernelBlocked writes element (i, p + j) at out[(p + j)*8 + i], otherwise
// at row i, column p + j with a row stride of out_stride_bytes. cols may end in a partial panel.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

enum : int { kGemmKernelStore = 1, kGemmKernelBlocked = 2 };

using GemmKernelF = void (*)(const float* a, const float* b, ptrdiff_t b_panel_bytes, long cols,
                             int kflags, long depth, float* out, long out_stride_bytes);
using GemmKernelD = void (*)(const double* a, const double* b, ptrdiff_t b_panel_bytes,
                             long cols, int kflags, long depth, double* out,
                             long out_stride_bytes);

// A kernel over pair-packed B: the kernel's B as 16-column pair panels (pair t at b + 16 t depth,
// 16 values per depth step), the last cols % 16 columns as up to two 8-column panels after
// them (8 values per step, the second possibly partial). Same arithmetic and output as the
// 8-column kernel: each B vector is one load.
using GemmPairKernelF = void (*)(const float* a, const float* pairs, long cols, int kflags,
                                 long depth, float* out, long out_stride_bytes);
// Copies `cols` columns of packed B (8-column panels, b_panel_bytes apart) over `depth` steps
// into the pair layout at dst (gemmPairPackedElements(cols, depth) floats).
using GemmPairPackF = void (*)(float* dst, const float* b, ptrdiff_t b_panel_bytes, long cols,
                               long depth);

inline long gemmPairPackedElements(long cols, long depth) { return (cols + 7) / 8 * 8 * depth; }

namespace korvilan {

// Packs 8 row-major float rows (row stride `stride`) over `depth` into one panel.
using PackPanel8F = void (*)(float* dst, const float* src, long stride, long depth);

struct GemmKernelVariant {
    const char* name;  // "plain", "sse4.2", "avx2", "avx512"
    GemmKernelF kernel;
    PackPanel8F pack;  // vectorised packing that goes with it; null: the plain loops
    GemmPairKernelF paired = nullptr;  // the kernel over pair-packed B, when it has one
    GemmPairPackF pair_pack = nullptr;  // and the copy into that layout
};

// The variants this processor can run, plain first.
const std::vector<GemmKernelVariant>& availableGemmKernels();

// The float kernel in use: the widest available variant that passes its self-check (one
// small product and one packed panel against the plain code), chosen and logged on first use;
// a variant that fails is logged as an error and the next narrower one is tried.
GemmKernelF currentGemmKernelF();
const char* currentGemmKernelName();
PackPanel8F currentPackPanel8F();
// The current variant's pair-packed kernel and its copy; null when it has none or the pair
// path is switched off.
GemmPairKernelF currentGemmPairKernelF();
GemmPairPackF currentGemmPairPackF();
// Switches the pair path off or on again (tests and benchmarks compare the two).
void setGemmPairPathEnabled(bool enabled);

// Runs the variant's self-check (always true for the plain kernel); a failure is logged.
bool gemmKernelSelfCheck(const GemmKernelVariant& variant);

// Makes the named variant current after its self-check (tests and benchmarks). False when it
// is not available, or fails the check: the widest narrower variant that passes is then current.
bool selectGemmKernel(const std::string& name);

}  // namespace korvilan

// The plain C++ kernels (the reference for every vectorised variant).
void gemm_kernel_plain_f(const float* a, const float* b, ptrdiff_t b_panel_bytes, long cols,
                         int kflags, long depth, float* out, long out_stride_bytes);
void gemm_kernel_plain_d(const double* a, const double* b, ptrdiff_t b_panel_bytes, long cols,
                         int kflags, long depth, double* out, long out_stride_bytes);
// Vectorised float kernels, each built for its instruction set in its own file.
void gemm_kernel_sse42_f(const float* a, const float* b, ptrdiff_t b_panel_bytes, long cols,
                         int kflags, long depth, float* out, long out_stride_bytes);
void gemm_kernel_avx2_f(const float* a, const float* b, ptrdiff_t b_panel_bytes, long cols,
                        int kflags, long depth, float* out, long out_stride_bytes);
void gemm_pack_panel8_avx2(float* dst, const float* src, long stride, long depth);
void gemm_kernel_avx512_f(const float* a, const float* b, ptrdiff_t b_panel_bytes, long cols,
                          int kflags, long depth, float* out, long out_stride_bytes);
void gemm_kernel_avx512_pairs_f(const float* a, const float* pairs, long cols, int kflags,
                                long depth, float* out, long out_stride_bytes);
void gemm_pair_pack_avx2(float* dst, const float* b, ptrdiff_t b_panel_bytes, long cols,
                         long depth);
