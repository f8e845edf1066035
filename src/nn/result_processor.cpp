#include "nn/result_processor.h"

#include "foundation/check.h"

#include <cmath>

namespace {

template <int Activation>
inline float activate(float v, float s) {
    if (Activation <= 1) return v > 0.f ? v : s * v;
    if (Activation == 2) return v > 0.f ? v : (std::exp(v) - 1.f) * s;
    if (v < -50.f) return -1.f;
    if (v > 50.f) return 1.f;
    return std::tanh(v);
}

template <int Activation>
void processRows(const ResultProcessorReluBias& p, float* tile, unsigned long ldc,
                 unsigned long row_begin, unsigned long rows, unsigned long cols, bool blocked) {
    for (unsigned long r = 0; r < rows; ++r) {
        const unsigned long i = row_begin + r;
        const float s = p.slopes ? p.slopes[i] : 1.f;
        const float b = p.bias ? p.bias[i] : 0.f;
        const float g = p.scales ? p.scales[i] : 1.f;
        if (blocked) {
            float* x = tile + r;
            for (unsigned long j = 0; j < cols; ++j) x[j * 8] = activate<Activation>(x[j * 8] * g + b, s);
        } else {
            float* x = tile + r * ldc;
            for (unsigned long j = 0; j < cols; ++j) x[j] = activate<Activation>(x[j] * g + b, s);
        }
    }
}

}  // namespace

void ResultProcessorReluBias::transform(float* tile, unsigned long ldc, unsigned long row_begin,
                                        unsigned long rows, unsigned long col_begin,
                                        unsigned long cols, int blocked) const {
    if (rows == 0 || cols == 0) return;
    const bool b = blocked == 4;
    if (activation <= 1) processRows<1>(*this, tile, ldc, row_begin, rows, cols, b);
    else if (activation == 2) processRows<2>(*this, tile, ldc, row_begin, rows, cols, b);
    else if (activation == 3) processRows<3>(*this, tile, ldc, row_begin, rows, cols, b);
}
