// Post-processing of finished result tiles of the blocked multiplication, applied while the
// tile is still in cache.
#pragma once

// Hook called once per row panel (at most 8 rows) and column block, after the tile's last
// depth block. Calls come concurrently from several tasks on disjoint tiles.
class ResultProcessorBase {
public:
    // tile points at the tile's first element, ldc is the result's row stride; rows
    // [row_begin, row_begin + rows) and cols columns are processed in place. blocked is 4
    // when the result is channel-blocked (element (r, j) at tile[j*8 + r]), else 0.
    virtual void transform(float* tile, unsigned long ldc, unsigned long row_begin,
                           unsigned long rows, unsigned long col_begin, unsigned long cols,
                           int blocked) const = 0;
    virtual ~ResultProcessorBase() {}
};

// Per-row scale, bias and activation: v = x*scales[i] + bias[i], then
//   activation <= 1: v > 0 ? v : slopes[i]*v   (leaky ReLU)
//   activation == 2: v > 0 ? v : (e^v - 1)*slopes[i]   (ELU)
//   activation == 3: v < -50 ? -1 : v > 50 ? 1 : tanh(v)
//   activation > 3: x left unchanged (no scale, no bias).
// Null arrays mean slope 1, bias 0, scale 1. The arrays are indexed by absolute row, not owned.
class ResultProcessorReluBias : public ResultProcessorBase {
public:
    ResultProcessorReluBias(const float* slopes_, const float* bias_, const float* scales_,
                            int activation_)
        : slopes(slopes_), bias(bias_), scales(scales_), activation(activation_) {}

    void transform(float* tile, unsigned long ldc, unsigned long row_begin, unsigned long rows,
                   unsigned long col_begin, unsigned long cols, int blocked) const override;

    const float* slopes;
    const float* bias;
    const float* scales;
    int activation;
};

// The rows kernel of the leaky ReLU with bias, "avx2" or "plain": the widest that passes its
// self-check (reluBiasRowsAgree), chosen on first use.
const char* reluBiasKernelName();
// Runs the choice with its self-check again and returns the kernel now in use (tests).
const char* chooseReluBiasKernel();

// Scale, bias and leaky ReLU of `rows` rows of a tile: v = x*g[r] + b[r] (multiply, then add),
// then v > 0 ? v : s[r]*v. blocked: element (r, j) at tile[j*8 + r], else tile[r*ldc + j].
// The plain version is the reference of the AVX2 one; both give the same bits.
void relu_bias_rows_plain(float* tile, unsigned long ldc, unsigned long rows, unsigned long cols,
                          bool blocked, const float* s, const float* b, const float* g);
void relu_bias_rows_avx2(float* tile, unsigned long ldc, unsigned long rows, unsigned long cols,
                         bool blocked, const float* s, const float* b, const float* g);

// The self-check of a rows kernel: true when it gives relu_bias_rows_plain's bits on a partial
// and on a whole channel group of rows, in both layouts.
using ReluBiasRowsFn = void (*)(float*, unsigned long, unsigned long, unsigned long, bool, const float*,
                                const float*, const float*);
bool reluBiasRowsAgree(ReluBiasRowsFn rows);
