// The hook through which the library's kernels drive OpenCV's dnn module: the convolution
// kernel and the 8-bit matrix-vector kernel, installed once at start-up. Networks read and
// layers created while the hook is not installed keep plain float weights and run on the
// module's own code for good.
#pragma once

#include "nn/conv_gemm.h"
#include "plenmor_2/export.h"

#include <cstdint>

using fast_conv_fn = void (*)(float* out, const float* in, const float* weights, unsigned long width,
                              unsigned long height, unsigned long cin, unsigned long cout,
                              unsigned long kw, unsigned long kh, unsigned long pad_x,
                              unsigned long pad_y, int valid, unsigned long stride_x,
                              unsigned long stride_y, const postprocess_data* post, int mode,
                              const float* range, gemm_params* params);
using fast_gemva_fn = void (*)(float* out, const uint8_t* matrix, const float* vec, uint64_t rows,
                               uint64_t cols);

// 1 until kernels are installed, 0 from then on (never set back). Written only during
// start-up, before any network is read; read freely afterwards.
extern int fast_ops_disabled;
extern fast_conv_fn fast_conv_op;
extern fast_gemva_fn fast_gemva_op;
// Asks the convolution layer for the kernel's extra mode bits (see the layer); false unless
// set_pack_mode says otherwise.
extern bool packed_weights_mode;

// Installs both kernels and the library's Convolution and InnerProduct layers. A null `conv`
// changes nothing (so two nulls are a no-op); `gemv` is taken as it is, and a null one makes
// the fully connected layer multiply 8-bit codes on its own.
void set_fast_ops(fast_conv_fn conv, fast_gemva_fn gemv);

// Sets packed_weights_mode. Nothing in the library calls it.
PLENMOR_EXPORT void set_pack_mode(bool on);

namespace korvilan {

// Registers the library's layers over the dnn module's "Convolution" and "InnerProduct", and
// blob checks before its "BatchNorm", "Scale" and "ChannelsPReLU" ("PReLU"), once per process
// (thread-safe). Parameters that did not come through the binary network
// reader make them behave exactly as the module's own layers.
void registerFastLayers();

// The dictionary key that carries the reader's fast-path mark to the layers; it never
// reaches a written file.
inline constexpr char kFastPathKey[] = "__fast_path";

}  // namespace korvilan
