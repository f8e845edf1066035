// Preconditioned conjugate gradients over n x C row-major arrays in double, each channel with
// its own step lengths, and the multigrid settings shared by the texturing solvers. Internal
// to texturing.
#pragma once

#include <opencv2/core.hpp>

#include <algorithm>
#include <cstddef>
#include <type_traits>
#include <vector>

namespace texturing_detail {

constexpr size_t kSolverChunk = 4096;
// Multigrid levels at or below this size are factorised; a whole system this small is solved
// directly.
constexpr size_t kDirectSize = 4000;
constexpr int kMaxLevels = 24;
constexpr int kMaxIterations = 400;
// The piecewise-constant coarse correction undershoots smooth errors; scaling it up roughly
// halves the iterations (it stays a symmetric positive definite preconditioner below 2).
constexpr float kCoarseScale = 1.5f;

// fn(begin, end) over [0, n) in fixed chunks of kSolverChunk, in parallel.
template <typename F>
void parallelRange(size_t n, const F& fn) {
    const size_t chunks = (n + kSolverChunk - 1) / kSolverChunk;
    if (chunks <= 1) {
        fn(size_t(0), n);
        return;
    }
    cv::parallel_for_(cv::Range(0, int(chunks)), [&](const cv::Range& range) {
        for (int c = range.start; c < range.end; ++c) {
            fn(size_t(c) * kSolverChunk, std::min(n, size_t(c + 1) * kSolverChunk));
        }
    });
}

// Per channel sums over [0, n): fn(begin, end, s) adds a chunk's terms to s[C]; chunks are
// fixed and summed in order, so that the result does not depend on the thread count.
template <int C, typename F>
void chunkSums(size_t n, const F& fn, double out[C]) {
    const size_t chunks = std::max<size_t>((n + kSolverChunk - 1) / kSolverChunk, 1);
    std::vector<double> partial(chunks * C, 0.0);
    parallelRange(n, [&](size_t begin, size_t end) {
        double s[C] = {};
        fn(begin, end, s);
        for (int ch = 0; ch < C; ++ch) partial[(begin / kSolverChunk) * C + size_t(ch)] = s[ch];
    });
    for (int ch = 0; ch < C; ++ch) out[ch] = 0.0;
    for (size_t k = 0; k < chunks; ++k) {
        for (int ch = 0; ch < C; ++ch) out[ch] += partial[k * C + size_t(ch)];
    }
}

// Per channel dot products of two n x C arrays.
template <int C>
void channelDots(const double* a, const double* b, size_t n, double out[C]) {
    chunkSums<C>(
        n,
        [&](size_t begin, size_t end, double s[C]) {
            for (size_t i = begin; i < end; ++i) {
                for (int ch = 0; ch < C; ++ch) s[ch] += a[i * C + size_t(ch)] * b[i * C + size_t(ch)];
            }
        },
        out);
}

// out = fn(v, out) and, into dots, the per channel v . out as channelDots sums it: by the
// three-argument form when fn has one (the sums made in the same pass), else afterwards.
template <int C, typename F>
void applyWithDots(const F& fn, size_t n, const double* v, double* out, double dots[C]) {
    if constexpr (std::is_invocable_v<const F&, const double*, double*, double*>) {
        fn(v, out, dots);
    } else {
        fn(v, out);
        channelDots<C>(v, out, n, dots);
    }
}

// Stops the active channels whose residual norm rr is at most `tolerance` |b| (bb = |b|^2);
// returns how many still run.
template <int C>
int stopConvergedChannels(const double rr[C], const double bb[C], double tolerance, bool active[C]) {
    int count = 0;
    for (int ch = 0; ch < C; ++ch) {
        if (active[ch] && !(rr[ch] > tolerance * tolerance * bb[ch])) active[ch] = false;
        count += active[ch] ? 1 : 0;
    }
    return count;
}

// Solves A x = b from the given x: multiply(v, out) sets out = A v, precondition(r, z) sets
// z ~ A^-1 r (symmetric positive definite); either may take a third argument, the per
// channel dot products of its input and output (see applyWithDots). A channel stops once its residual is at most
// `tolerance` |b|. Returns the iterations run, or -1 when some channel stopped above the
// tolerance after maxIterations.
template <int C, typename Multiply, typename Precondition>
int conjugateGradients(size_t n, const Multiply& multiply, const Precondition& precondition,
                       const std::vector<double>& b, std::vector<double>& x, double tolerance, int maxIterations) {
    std::vector<double> r(n * C), z(n * C), p(n * C), q(n * C);
    double bb[C], rz[C], pq[C], rr[C], next[C];
    bool active[C];
    int activeCount = 0;
    channelDots<C>(b.data(), b.data(), n, bb);
    if constexpr (std::is_invocable_v<const Multiply&, const double*, double*, double*>) {
        double unused[C];
        multiply(x.data(), q.data(), unused);
    } else {
        multiply(x.data(), q.data());
    }
    double* rs = r.data();
    const double* qs = q.data();
    chunkSums<C>(
        n,
        [&, rs, qs](size_t begin, size_t end, double s[C]) {
            for (size_t i = begin; i < end; ++i) {
                for (int ch = 0; ch < C; ++ch) {
                    const size_t k = i * C + size_t(ch);
                    rs[k] = b[k] - qs[k];
                    s[ch] += rs[k] * rs[k];
                }
            }
        },
        rr);
    for (int ch = 0; ch < C; ++ch) active[ch] = bb[ch] > 0.0;
    activeCount = stopConvergedChannels<C>(rr, bb, tolerance, active);
    if (activeCount == 0) return 0;
    applyWithDots<C>(precondition, n, r.data(), z.data(), rz);
    p = z;
    for (int iteration = 1; iteration <= maxIterations; ++iteration) {
        applyWithDots<C>(multiply, n, p.data(), q.data(), pq);
        double alpha[C] = {};
        for (int ch = 0; ch < C; ++ch) alpha[ch] = active[ch] && pq[ch] > 0.0 ? rz[ch] / pq[ch] : 0.0;
        // The steps and the new residual's norm in one pass.
        double* xs = x.data();
        const double* ps = p.data();
        chunkSums<C>(
            n,
            [&, xs, rs, ps, qs](size_t begin, size_t end, double s[C]) {
                for (size_t i = begin; i < end; ++i) {
                    for (int ch = 0; ch < C; ++ch) {
                        const size_t k = i * C + size_t(ch);
                        xs[k] += alpha[ch] * ps[k];
                        rs[k] -= alpha[ch] * qs[k];
                        s[ch] += rs[k] * rs[k];
                    }
                }
            },
            rr);
        activeCount = stopConvergedChannels<C>(rr, bb, tolerance, active);
        if (activeCount == 0) return iteration;
        applyWithDots<C>(precondition, n, r.data(), z.data(), next);
        double beta[C] = {};
        for (int ch = 0; ch < C; ++ch) {
            beta[ch] = rz[ch] != 0.0 ? next[ch] / rz[ch] : 0.0;
            rz[ch] = next[ch];
        }
        parallelRange(n, [&](size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i) {
                for (int ch = 0; ch < C; ++ch) {
                    if (active[ch]) p[i * C + size_t(ch)] = z[i * C + size_t(ch)] + beta[ch] * p[i * C + size_t(ch)];
                }
            }
        });
    }
    return -1;
}

}  // namespace texturing_detail
