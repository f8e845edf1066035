// Based on: Hestenes, Stiefel. Methods of conjugate gradients for solving linear systems. 1952
// (with the diagonal as preconditioner).
#include "fitting/deformation/jacobi_conjugate_gradients.h"

#include "foundation/check.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>

namespace fitting_detail {

namespace {

// Rows per parallel chunk: also the unit in which dot products are summed, in order, so that
// the thread count does not change a result.
constexpr size_t kChunk = 1024;

template <typename F>
void forChunks(size_t n, const F& fn) {
    const size_t chunks = (n + kChunk - 1) / kChunk;
    const auto run = [&](size_t c) { fn(c, c * kChunk, std::min(n, (c + 1) * kChunk)); };
    if (chunks <= 1) {
        if (chunks == 1) run(0);
        return;
    }
    cv::parallel_for_(cv::Range(0, int(chunks)), [&](const cv::Range& range) {
        for (int c = range.start; c < range.end; ++c) run(size_t(c));
    });
}

// Per column sums over [0, n): fn(begin, end, s) adds the terms of its chunk to s[C] (and may
// write the chunk's rows); chunks are summed in order. `Sums` sums at once (2 C values).
template <int C, int Sums, typename F>
void chunkSums(size_t n, std::vector<double>& partial, const F& fn, double out[Sums * C]) {
    partial.assign((n + kChunk - 1) / kChunk * Sums * C, 0.0);
    forChunks(n, [&](size_t c, size_t begin, size_t end) {
        double s[Sums * C] = {};
        fn(begin, end, s);
        for (int k = 0; k < Sums * C; ++k) partial[c * Sums * C + size_t(k)] = s[k];
    });
    for (int k = 0; k < Sums * C; ++k) out[k] = 0.0;
    for (size_t c = 0; c < partial.size(); c += Sums * C) {
        for (int k = 0; k < Sums * C; ++k) out[k] += partial[c + size_t(k)];
    }
}

template <int C>
bool solve(const SymmetricRows& a, const std::vector<double>& bv, std::vector<double>& xv, double tolerance,
           double floor, int maxIterations) {
    const size_t n = a.size();
    const double* diagonal = a.diagonal.data();
    const size_t* start = a.start.data();
    const uint32_t* column = a.column.data();
    const double* value = a.value.data();
    std::vector<double> rv(n * C), pv(n * C), qv(n * C), inverseV(n), partial;
    for (size_t i = 0; i < n; ++i) inverseV[i] = 1.0 / diagonal[i];
    // Raw pointers: the project builds without strict aliasing, so loops through the vectors
    // would reload their data pointers after every store.
    const double* b = bv.data();
    const double* inverse = inverseV.data();
    double *x = xv.data(), *r = rv.data(), *p = pv.data(), *q = qv.data();

    // out = A v over rows [begin, end), adding v . A v per column to dot.
    const auto multiply = [=](const double* v, double* out, size_t begin, size_t end, double* dot) {
        for (size_t i = begin; i < end; ++i) {
            double sum[C];
            for (int ch = 0; ch < C; ++ch) sum[ch] = diagonal[i] * v[i * C + size_t(ch)];
            for (size_t e = start[i]; e < start[i + 1]; ++e) {
                const double* vj = v + size_t(column[e]) * C;
                for (int ch = 0; ch < C; ++ch) sum[ch] += value[e] * vj[ch];
            }
            for (int ch = 0; ch < C; ++ch) {
                out[i * C + size_t(ch)] = sum[ch];
                dot[ch] += v[i * C + size_t(ch)] * sum[ch];
            }
        }
    };

    double bb[C], sums[2 * C], pq[C];
    double* rr = sums;
    double* rz = sums + C;  // r . D^-1 r
    bool active[C];
    chunkSums<C, 1>(
        n, partial,
        [=](size_t begin, size_t end, double* s) {
            for (size_t k = begin * C; k < end * C; ++k) s[k % C] += b[k] * b[k];
        },
        bb);
    for (int ch = 0; ch < C; ++ch) {
        if (bb[ch] > 0.0) continue;
        for (size_t i = 0; i < n; ++i) x[i * C + size_t(ch)] = 0.0;  // the solution of A x = 0
    }
    // Per column: false once r is within the tolerance.
    const auto update = [&]() {
        bool any = false;
        for (int ch = 0; ch < C; ++ch) {
            active[ch] = rr[ch] > std::max(tolerance * tolerance * bb[ch], floor * floor);
            any = any || active[ch];
        }
        return any;
    };
    chunkSums<C, 2>(
        n, partial,
        [=](size_t begin, size_t end, double* s) {
            double ignored[C] = {};
            multiply(x, q, begin, end, ignored);
            for (size_t i = begin; i < end; ++i) {
                for (int ch = 0; ch < C; ++ch) {
                    const size_t k = i * C + size_t(ch);
                    r[k] = b[k] - q[k];
                    p[k] = r[k] * inverse[i];
                    s[ch] += r[k] * r[k];
                    s[C + ch] += r[k] * p[k];
                }
            }
        },
        sums);
    if (!update()) return true;
    for (int iteration = 0; iteration < maxIterations; ++iteration) {
        chunkSums<C, 1>(
            n, partial, [=](size_t begin, size_t end, double* s) { multiply(p, q, begin, end, s); }, pq);
        double alpha[C], previous[C];
        for (int ch = 0; ch < C; ++ch) {
            if (!std::isfinite(pq[ch]) || !std::isfinite(rz[ch])) return false;
            alpha[ch] = active[ch] && pq[ch] > 0.0 ? rz[ch] / pq[ch] : 0.0;
            previous[ch] = rz[ch];
        }
        // The step, the new residual and its two norms in one pass.
        chunkSums<C, 2>(
            n, partial,
            [=, &alpha](size_t begin, size_t end, double* s) {
                for (size_t i = begin; i < end; ++i) {
                    for (int ch = 0; ch < C; ++ch) {
                        const size_t k = i * C + size_t(ch);
                        x[k] += alpha[ch] * p[k];
                        r[k] -= alpha[ch] * q[k];
                        s[ch] += r[k] * r[k];
                        s[C + ch] += r[k] * r[k] * inverse[i];
                    }
                }
            },
            sums);
        if (!update()) return true;
        double beta[C];
        for (int ch = 0; ch < C; ++ch) beta[ch] = active[ch] && previous[ch] != 0.0 ? rz[ch] / previous[ch] : 0.0;
        forChunks(n, [=, &beta, &active](size_t, size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i) {
                for (int ch = 0; ch < C; ++ch) {
                    const size_t k = i * C + size_t(ch);
                    if (active[ch]) p[k] = r[k] * inverse[i] + beta[ch] * p[k];
                }
            }
        });
    }
    return false;
}

}  // namespace

bool solveJacobiConjugateGradients(const SymmetricRows& a, const std::vector<double>& b, size_t columns,
                                   std::vector<double>& x, double tolerance, double floor, int maxIterations) {
    const size_t n = a.size();
    CHECK(columns >= 1 && columns <= 4) << "1 to 4 right-hand sides";
    CHECK(a.start.size() == n + 1 && a.column.size() == a.start.back() && a.value.size() == a.column.size())
        << "Inconsistent symmetric rows.";
    for (const uint32_t j : a.column) CHECK(j < n) << "Inconsistent symmetric rows.";
    CHECK(b.size() == n * columns && x.size() == n * columns) << "n x columns right-hand sides and solutions";
    if (n == 0) return true;
    const auto finite = [](double v) { return std::isfinite(v); };
    for (size_t i = 0; i < n; ++i) {
        if (!(a.diagonal[i] > 0.0) || !finite(a.diagonal[i])) return false;
    }
    if (!std::all_of(a.value.begin(), a.value.end(), finite) || !std::all_of(b.begin(), b.end(), finite) ||
        !std::all_of(x.begin(), x.end(), finite)) {
        return false;
    }
    bool converged = false;
    switch (columns) {
        case 1: converged = solve<1>(a, b, x, tolerance, floor, maxIterations); break;
        case 2: converged = solve<2>(a, b, x, tolerance, floor, maxIterations); break;
        case 3: converged = solve<3>(a, b, x, tolerance, floor, maxIterations); break;
        default: converged = solve<4>(a, b, x, tolerance, floor, maxIterations); break;
    }
    if (!converged) return false;
    return std::all_of(x.begin(), x.end(), finite);
}

}  // namespace fitting_detail
