// Triangular inverse and substitution; closed-form 3 x 3 symmetric eigenpair.
// Based on: Smith. Eigenvalues of a symmetric 3 x 3 matrix. Communications of the ACM, 1961.
#include "nn/triangular_solve.h"

#include "foundation/aligned_memory.h"
#include "foundation/check.h"
#include "nn/fast_gemm.h"
#include "nn/kernel_runtime.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// _tr_invert's recurrence over an upper-triangular T read as T[j*rs + l*cs]; with rs = 1 and
// cs = ld it inverts the lower-triangular matrix stored at T.
void trInvert(double* out, const double* T, uint64_t n, uint64_t ld_out, uint64_t rs,
              uint64_t cs) {
    // Only the n leading entries of each row are cleared; anything between n and ld_out stays as
    // it was.
    for (uint64_t i = 0; i < n; ++i) std::fill(out + i * ld_out, out + i * ld_out + n, 0.0);
    // Row i of out becomes column i of the inverse. For T = {2, 1; 0, 4}, row 1 starts with 1/4 on
    // its diagonal, then s = 0.25 * 1 and row[0] = -0.25 / 2 = -0.125.
    for (uint64_t i = 0; i < n; ++i) {
        double* row = out + i * ld_out;
        row[i] = 1.0 / T[i * rs + i * cs];
        // j runs down from i - 1 to 0 because row[j] needs every row[l] with l > j; testing before
        // the decrement keeps the unsigned counter from wrapping.
        for (uint64_t j = i; j-- > 0;) {
            double s = 0;
            for (uint64_t l = j + 1; l <= i; ++l) s += row[l] * T[j * rs + l * cs];
            row[j] = -s / T[j * rs + j * cs];
        }
    }
}

// A diagonal that substitution may divide by: not 0 and not NaN.
inline bool divisible(double d) { return d != 0.0 && d == d; }

// One record serves all tasks of a solve; they only read it and write disjoint columns of X. A
// null dinv selects the direct path.
struct SolveTask {
    double* X;
    const double* T;
    uint64_t n, m, ldx, ldt;
    int kind;
    const uint32_t* perm;  // used by the direct path only
    const double* dinv;    // blocked path: inverses of the diagonal blocks
    uint64_t bs;
    uint64_t num_tasks;
};

void directSubst(const SolveTask& t, uint64_t c0, uint64_t c1) {
    const uint64_t n = t.n;
    // Columns are solved in groups so that n rows of a group hold about 8192 values: n = 100 gives
    // 80 columns. From n = 4097 on the minimum of 2 applies. n must not be 0.
    const uint64_t group = std::max<uint64_t>(2, (8192 / n) & ~uint64_t(1));
    auto row = [&](uint64_t o) { return t.X + (t.perm ? t.perm[o] : o) * t.ldx; };
    for (uint64_t g0 = c0; g0 < c1; g0 += group) {
        const uint64_t g1 = std::min(c1, g0 + group);
        for (uint64_t step = 0; step < n; ++step) {
            // Kind 1 starts at the last row and moves up, the others start at row 0. Either way
            // rows i0 to i1 already hold solutions when row o reads them, so the step order cannot
            // change.
            const uint64_t o = t.kind == 1 ? n - 1 - step : step;
            const uint64_t i0 = t.kind == 1 ? o + 1 : 0, i1 = t.kind == 1 ? n : o;
            const double* trow = t.T + o * t.ldt;
            const double d = trow[o];
            const double inv = 1.0 / d;
            double* xo = row(o);
            for (uint64_t c = g0; c < g1; ++c) {
                double s = 0;
                for (uint64_t i = i0; i < i1; ++i) s += trow[i] * row(i)[c];
                const double v = xo[c] - s;
                xo[c] = divisible(d) ? v * inv : v;
            }
        }
    }
}

}  // namespace

void _tr_invert(double* out, const double* T, uint64_t n, uint64_t ld_out, uint64_t ld_T) {
    trInvert(out, T, n, ld_out ? ld_out : n, ld_T ? ld_T : n, 1);
}

void mat_back_subst_fast(double* X, const double* L, uint64_t n, uint64_t m, uint64_t ldx,
                         uint64_t ldl, uint64_t f, const double* Dinv) {
    if (!ldl) ldl = n;
    if (!ldx) ldx = m;
    if (n == 0 || m == 0 || f == 0) return;
    // Holds a copy of the current block's rows, since the second multiplication writes its result
    // over the rows it would otherwise be reading.
    std::vector<double> block(f * m);
    for (uint64_t b0 = 0, blk = 0; b0 < n; b0 += f, ++blk) {
        const uint64_t rows = std::min(f, n - b0);
        double* xb = X + b0 * ldx;
        // The first block has no solved rows above it. With n = 20 and f = 8 the blocks have 8, 8
        // and 4 rows, and the later two subtract 8 and 16 solved rows.
        if (b0) {
            // X_block -= L[b0.., 0..b0) * X_solved; X_solved is the depth-major second operand.
            const MatrixTyped<double> a(L + b0 * ldl, rows, b0, ldl), b(X, m, b0, ldx);
            _fast_gemm<double>(xb, a, b, ldx, kGemmBDepthMajor, -1.0, nullptr, nullptr);
        }
        for (uint64_t r = 0; r < rows; ++r) std::memcpy(&block[r * m], xb + r * ldx, m * sizeof(double));
        const MatrixTyped<double> a(Dinv + blk * f * f, rows, rows, f), b(block.data(), m, rows, m);
        _fast_gemm<double>(xb, a, b, ldx, kGemmStoreFirst | kGemmALower | kGemmBDepthMajor, 1.0,
                           nullptr, nullptr);
    }
}

// Each task derives its own column range from its index. Bounds are rounded up to multiples of 16
// and capped at m: 100 columns over 4 tasks give 0-32, 32-64, 64-80 and 80-100. Neighbours compute
// the same bound, so ranges neither overlap nor leave gaps; with few columns some are empty.
void bksbst_func(void* task_record) {
    const SolveTask& t = *static_cast<const SolveTask*>(task_record);
    const uint64_t d = t.num_tasks == 1 ? 0 : static_cast<uint64_t>(korvilan::kernel_rt::taskIndex());
    auto round16 = [](uint64_t v) { return (v + 15) / 16 * 16; };
    const uint64_t c0 = std::min(round16(t.m * d / t.num_tasks), t.m);
    const uint64_t c1 = std::min(round16(t.m * (d + 1) / t.num_tasks), t.m);
    if (c0 >= c1) return;
    if (t.dinv) mat_back_subst_fast(t.X + c0, t.T, t.n, c1 - c0, t.ldx, t.ldt, t.bs, t.dinv);
    else directSubst(t, c0, c1);
}

void mat_back_subst(double* X, const double* T, uint64_t n, uint64_t m, uint64_t ldx,
                    uint64_t ldt, int kind, const uint32_t* perm) {
    if (n == 0 || m == 0) return;
    if (!ldx) ldx = m;
    if (!ldt) ldt = n;
    // 128 bits keep n * n * m from wrapping for large sizes. 100 x 100 with 100 columns is 1000000
    // and is split; with 99 columns it stays one task.
    const unsigned __int128 work = static_cast<unsigned __int128>(n) * n * m;
    const uint64_t tasks =
        (!korvilan::kernel_rt::insideTask() && work > 999999) ? korvilan::kernel_rt::threadCount() : 1;
    SolveTask task{X, T, n, m, ldx, ldt, kind, perm, nullptr, 0, tasks};

    bool blocked = n > 16 && kind == 0;
    // One zero or NaN on the diagonal sends the whole system to the direct path, which can leave a
    // row undivided; a block inverse would spread the bad value over its rows.
    for (uint64_t i = 0; blocked && i < n; ++i) blocked = divisible(T[i * ldt + i]);
    if (!blocked) {
        korvilan::kernel_rt::runTasks(bksbst_func, &task, tasks);
        return;
    }

    // n = 71 gives blocks of 8, n = 100 gives 16, n = 200 gives 32, and from 456 on it is 64.
    const uint64_t bs = n < 72 ? 8 : n < 456 ? (n / 8 + 7) / 8 * 8 : 64;
    // Room for the permuted copy of X, if any, then the inverses. The blocks times bs stay below n
    // + bs, so bs * (n + bs) covers them all, the short last one included.
    const uint64_t count = (perm ? n * m : 0) + bs * (n + bs);
    constexpr uint64_t kStackBytes = 40008;
    double stack[kStackBytes / sizeof(double)];
    double* scratch = stack;
    std::unique_ptr<void, void (*)(void*)> heap(nullptr, _aligned_free);
    if (count * sizeof(double) >= kStackBytes) {
        heap.reset(_aligned_malloc(count * sizeof(double), 64));
        CHECK(heap != nullptr) << "no memory for a " << n << " x " << m << " substitution";
        scratch = static_cast<double*>(heap.get());
    }
    double* dinv = scratch + (perm ? n * m : 0);
    const uint64_t blocks = (n + bs - 1) / bs;
    for (uint64_t b = 0; b < blocks; ++b) {
        const uint64_t b0 = b * bs, size = std::min(bs, n - b0);
        double* out = dinv + b * bs * bs;
        // trInvert clears only size x size entries, so this also zeroes the unused part of a short
        // last block.
        std::fill(out, out + bs * bs, 0.0);
        trInvert(out, T + b0 * ldt + b0, size, bs, 1, ldt);
    }
    task.dinv = dinv;
    task.bs = bs;
    // The multiplication needs the system's rows one after another, so they are gathered in system
    // order, solved in scratch and scattered back below. perm must name n different rows.
    if (perm) {
        for (uint64_t o = 0; o < n; ++o) std::memcpy(scratch + o * m, X + perm[o] * ldx, m * sizeof(double));
        task.X = scratch;
        task.ldx = m;
    }
    korvilan::kernel_rt::runTasks(bksbst_func, &task, tasks);
    if (perm)
        for (uint64_t o = 0; o < n; ++o) std::memcpy(X + perm[o] * ldx, scratch + o * m, m * sizeof(double));
}

float smallest_ev3x3(const float* A, float* v) {
    const float a00 = A[0], a01 = A[1], a02 = A[2], a11 = A[4], a12 = A[5], a22 = A[8];
    const float p1 = a01 * a01 + a02 * a02 + a12 * a12;
    if (std::fabs(p1) < 1e-10f) {
        v[0] = v[1] = v[2] = 0.f;
        float e;
        if (a00 < a11 && a00 < a22) v[0] = 1.f, e = a00;
        else if (a11 < a00 && a11 < a22) v[1] = 1.f, e = a11;
        else v[2] = 1.f, e = a22;
        return e;
    }
    // q is the mean of the eigenvalues; subtracting it leaves a matrix of trace 0, whose
    // eigenvalues are 2p times a cosine.
    const float q = (a00 + a11 + a22) * 0.33333334f;
    const float b00 = a00 - q, b11 = a11 - q, b22 = a22 - q;
    const float p2 = b00 * b00 + b11 * b11 + b22 * b22 + 2.f * p1;
    const float p = std::sqrt(p2 * 0.16666667f);
    const float det = b00 * (b11 * b22 - a12 * a12) - a01 * (a01 * b22 - a12 * a02) +
                      a02 * (a01 * a12 - b11 * a02);
    // p is not 0 here, because p2 is at least 2 * p1 and tiny p1 has already returned.
    const float r = det * 0.5f / (p * p * p);
    // Rounding can push r just outside [-1, 1], where acos gives NaN, so the ends use their
    // limits, pi/3 and 0.
    const float phi = r <= -1.f ? 1.0471976f : r >= 1.f ? 0.f : std::acos(r) / 3.f;
    // e1 is the largest and e3 the smallest; e2 follows from the trace. For {2, 1, 0; 1, 2, 0; 0,
    // 0, 5}, q = 3, p = 1.1547 and r = 0, so phi = pi/6 and the values are 5, 3 and 1.
    const float e1 = q + 2.f * p * std::cos(phi);
    const float e3 = q + 2.f * p * std::cos(phi + 2.0943952f);
    const float e2 = 3.f * q - e1 - e3;
    // Columns of (A - e1 I)(A - e2 I) span the eigenvector of e3.
    const float m1[9] = {a00 - e1, a01, a02, a01, a11 - e1, a12, a02, a12, a22 - e1};
    const float m2[9] = {a00 - e2, a01, a02, a01, a11 - e2, a12, a02, a12, a22 - e2};
    float col[3] = {0.f, 0.f, 0.f};
    for (int c = 0; c < 3; ++c) {
        for (int r2 = 0; r2 < 3; ++r2)
            col[r2] = m1[r2 * 3 + 0] * m2[0 * 3 + c] + m1[r2 * 3 + 1] * m2[1 * 3 + c] +
                      m1[r2 * 3 + 2] * m2[2 * 3 + c];
        const float len2 = col[0] * col[0] + col[1] * col[1] + col[2] * col[2];
        // A column too short to give a reliable direction is passed over for the next; the third
        // is kept whatever its length.
        if (len2 >= p2 * 1e-8f || c == 2) break;
    }
    const float len = std::sqrt(col[0] * col[0] + col[1] * col[1] + col[2] * col[2]);
    // Dividing by a zero length would give NaN, so the third axis is returned instead.
    if (len > 0.f) {
        v[0] = col[0] / len;
        v[1] = col[1] / len;
        v[2] = col[2] / len;
    } else {
        v[0] = v[1] = 0.f;
        v[2] = 1.f;
    }
    return e3 < 0.f ? 0.f : e3;
}
