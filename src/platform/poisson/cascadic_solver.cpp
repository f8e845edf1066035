// Based on: Kazhdan, Hoppe. Screened Poisson Surface Reconstruction. ACM ToG 32(3), 2013
// (cascadic solve of the screened system over the levels of the octree).
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "platform/poisson/b_spline.h"
#include "platform/poisson/fem_tree.h"

namespace PoissonRecon {
namespace {

// Screening relative to 2^depth: strong enough to pull the surface onto the points, weak
// enough that noisy points (half a cell) raise no bubbles beside the surface.
constexpr double kScreeningScale = 0.5;
// Iteration cap of the levels that iterate to the accuracy.
constexpr int kMaxBaseIterations = 400;
// Smaller levels run on the calling thread: a team's start-up would cost more than the work,
// and the coarse levels iterate hundreds of times.
constexpr size_t kParallelBlocks = 256;

// The screening samples of one level: each sample's eight corner slots and trilinear
// weights, and per free node the list of (sample, weight) that reach it.
struct Screening {
    std::vector<int64_t> cornerSlot;     // 8 per sample
    std::vector<double> cornerWeight;    // 8 per sample
    std::vector<size_t> start;           // per slot, into entries; size slots + 1
    std::vector<uint32_t> entrySample;
    std::vector<double> entryWeight;     // corner weight x sample weight
    std::vector<double> entryBasis;      // corner weight
};

// Fills the 6 x 6 x 6 halo of a block (the block and a one-node margin) from the 27 blocks
// around it (`around`, centre 13; -1 when absent, read as zeros), a row of six at a time.
inline void gatherHalo(const int32_t around[27], const double* x, double halo[216]) {
    // Per halo coordinate 0 .. 5: which block along the axis, and the coordinate inside it.
    static constexpr int kSide[6] = {0, 1, 1, 1, 1, 2}, kLocal[6] = {3, 0, 1, 2, 3, 0};
    for (int hz = 0; hz < 6; ++hz)
        for (int hy = 0; hy < 6; ++hy) {
            const int32_t* b = around + kSide[hz] * 9 + kSide[hy] * 3;
            const size_t offset = static_cast<size_t>(kLocal[hz] * 16 + kLocal[hy] * 4);
            double* row = halo + hz * 36 + hy * 6;
            row[0] = b[0] < 0 ? 0.0 : x[static_cast<size_t>(b[0]) * SparseGrid::kBlockSlots + offset + 3];
            if (b[1] < 0) {
                row[1] = row[2] = row[3] = row[4] = 0.0;
            } else {
                const double* in = x + static_cast<size_t>(b[1]) * SparseGrid::kBlockSlots + offset;
                row[1] = in[0];
                row[2] = in[1];
                row[3] = in[2];
                row[4] = in[3];
            }
            row[5] = b[2] < 0 ? 0.0 : x[static_cast<size_t>(b[2]) * SparseGrid::kBlockSlots + offset];
        }
}

// The interior Laplacian stencil of degree-1 elements depends only on how many of the three
// offsets are non-zero: w[k] for k of them. h points at the centre node in a halo.
inline double interiorStencil(const double* h, const double w[4]) {
    const auto ends = [h](int dz, int dy) { return h[dz * 36 + dy * 6 - 1] + h[dz * 36 + dy * 6 + 1]; };
    const auto mid = [h](int dz, int dy) { return h[dz * 36 + dy * 6]; };
    const double s1 = ends(0, 0) + mid(-1, 0) + mid(1, 0) + mid(0, -1) + mid(0, 1);
    const double s2 = ends(-1, 0) + ends(1, 0) + ends(0, -1) + ends(0, 1) + mid(-1, -1) + mid(-1, 1) + mid(1, -1) +
                      mid(1, 1);
    const double s3 = ends(-1, -1) + ends(-1, 1) + ends(1, -1) + ends(1, 1);
    return w[0] * h[0] + w[1] * s1 + w[2] * s2 + w[3] * s3;
}

double sampleValue(const Screening& s, size_t n, const std::vector<double>& x) {
    double v = 0.0;
    for (int k = 0; k < 8; ++k) {
        const int64_t slot = s.cornerSlot[8 * n + k];
        if (slot >= 0) v += s.cornerWeight[8 * n + k] * x[static_cast<size_t>(slot)];
    }
    return v;
}

// Sum of per-block partial sums in block order: the same total for any thread count.
template <typename Term>
double blockSum(size_t blocks, const Term& term) {
    std::vector<double> partial(blocks, 0.0);
#pragma omp parallel for schedule(static) if (blocks >= kParallelBlocks)
    for (long long b = 0; b < static_cast<long long>(blocks); ++b) {
        double sum = 0.0;
        for (size_t l = 0; l < SparseGrid::kBlockSlots; ++l) sum += term(static_cast<size_t>(b) * SparseGrid::kBlockSlots + l);
        partial[static_cast<size_t>(b)] = sum;
    }
    double total = 0.0;
    for (const double p : partial) total += p;
    return total;
}

}  // namespace

Status FEMTree::solveSystem(const SolverInfo& info, double screeningWeight) {
    if (levels_.empty() || info.iters < 0 || !(info.cgAccuracy >= 0.0) || !(screeningWeight >= 0.0))
        return Status::kInvalidArgument;
    const int base = std::max(info.baseDepth, fullDepth_);
    for (int d = 0; d <= maxDepth_; ++d) {
        Level& level = levels_[static_cast<size_t>(d)];
        solveLevel(level, d > 0 ? &levels_[static_cast<size_t>(d) - 1] : nullptr, info, screeningWeight, d <= base);
        level.rhs.clear();
        level.rhs.shrink_to_fit();
    }
    solved_ = true;
    return Status::kOk;
}

void FEMTree::solveLevel(Level& level, const Level* coarser, const SolverInfo& info, double screeningWeight,
                         bool toAccuracy) const {
    const size_t slots = level.nodes.slotCount();
    const size_t blocks = level.nodes.blockCount();
    const int cells = level.cells;
    const double h = 1.0 / cells;
    const std::vector<uint8_t>& flags = level.flags;
    const bool parallel = blocks >= kParallelBlocks;

    // The coarser levels' solution, prolonged onto this level's valued nodes (degree-1
    // elements nest: a coarse element is a sum of fine ones).
    level.solution.assign(slots, 0.0);
    if (coarser != nullptr) {
#pragma omp parallel for schedule(static) if (parallel)
        for (long long b = 0; b < static_cast<long long>(blocks); ++b) {
            // A block's nodes take their values from a 3 x 3 x 3 patch of coarse nodes (absent
            // ones read as zero).
            const std::array<int, 3>& o = level.nodes.blockOrigin(static_cast<size_t>(b));
            double patch[27];
            for (int k = 0; k < 27; ++k) {
                const int64_t s = coarser->nodes.slot((o[0] >> 1) + k % 3, (o[1] >> 1) + (k / 3) % 3, (o[2] >> 1) + k / 9);
                patch[k] = s < 0 ? 0.0 : coarser->solution[static_cast<size_t>(s)];
            }
            for (int l = 0; l < SparseGrid::kBlockSlots; ++l) {
                const size_t slot = static_cast<size_t>(b) * SparseGrid::kBlockSlots + l;
                if (!(flags[slot] & kValued)) continue;
                const int lx = l & 3, ly = (l >> 2) & 3, lz = l >> 4;
                double sum = 0.0;
                int terms = 0;
                for (int z = lz >> 1; z <= (lz + 1) >> 1; ++z)
                    for (int y = ly >> 1; y <= (ly + 1) >> 1; ++y)
                        for (int x = lx >> 1; x <= (lx + 1) >> 1; ++x) {
                            sum += patch[z * 9 + y * 3 + x];
                            ++terms;
                        }
                level.solution[slot] = sum / terms;
            }
        }
    }

    // Screening samples of this level.
    // The gradient term of a level grows as 2^depth near the surface; the screening keeps pace.
    const double beta = screeningWeight * kScreeningScale * static_cast<double>(cells);
    Screening scr;
    const size_t count = samples_.size();
    if (beta > 0.0) {
        scr.cornerSlot.assign(8 * count, -1);
        scr.cornerWeight.assign(8 * count, 0.0);
        std::vector<size_t> counts(slots + 1, 0);
        for (size_t n = 0; n < count; ++n) {
            const NodeAndPointSample& s = samples_[n];
            int cell[3];
            double f[3];
            for (int a = 0; a < 3; ++a) {
                const double x = s.position[a] / s.weight * cells;
                cell[a] = std::max(0, std::min(cells - 1, static_cast<int>(x)));
                f[a] = x - cell[a];
            }
            for (int k = 0; k < 8; ++k) {
                const int64_t slot = level.nodes.slot(cell[0] + (k & 1), cell[1] + ((k >> 1) & 1), cell[2] + (k >> 2));
                const double w = ((k & 1) ? f[0] : 1.0 - f[0]) * (((k >> 1) & 1) ? f[1] : 1.0 - f[1]) *
                                 ((k >> 2) ? f[2] : 1.0 - f[2]);
                if (slot < 0 || !(flags[static_cast<size_t>(slot)] & kValued)) continue;
                scr.cornerSlot[8 * n + k] = slot;
                scr.cornerWeight[8 * n + k] = w;
                if (flags[static_cast<size_t>(slot)] & kFree) ++counts[static_cast<size_t>(slot) + 1];
            }
        }
        for (size_t i = 0; i < slots; ++i) counts[i + 1] += counts[i];
        scr.start = counts;
        scr.entrySample.resize(counts[slots]);
        scr.entryWeight.resize(counts[slots]);
        scr.entryBasis.resize(counts[slots]);
        for (size_t n = 0; n < count; ++n)
            for (int k = 0; k < 8; ++k) {
                const int64_t slot = scr.cornerSlot[8 * n + k];
                if (slot < 0 || !(flags[static_cast<size_t>(slot)] & kFree)) continue;
                const size_t e = counts[static_cast<size_t>(slot)]++;
                scr.entrySample[e] = static_cast<uint32_t>(n);
                scr.entryBasis[e] = scr.cornerWeight[8 * n + k];
                scr.entryWeight[e] = scr.cornerWeight[8 * n + k] * screenWeight_[n];
            }
    }

    // Stencils of the Laplacian: one for interior nodes, the halved elements at the cube's faces.
    const auto boundaryStencil = [&](const int c[3], double out[27]) {
        double m[3][3], k[3][3];
        for (int a = 0; a < 3; ++a)
            for (int o = -1; o <= 1; ++o) {
                const bool inside = c[a] + o >= 0 && c[a] + o <= cells;
                m[a][o + 1] = inside ? bspline::mass1(o, c[a], cells, h) : 0.0;
                k[a][o + 1] = inside ? bspline::stiffness1(o, c[a], cells, h) : 0.0;
            }
        for (int dz = 0; dz < 3; ++dz)
            for (int dy = 0; dy < 3; ++dy)
                for (int dx = 0; dx < 3; ++dx)
                    out[dz * 9 + dy * 3 + dx] = k[0][dx] * m[1][dy] * m[2][dz] + m[0][dx] * k[1][dy] * m[2][dz] +
                                                m[0][dx] * m[1][dy] * k[2][dz];
    };
    double interiorClass[4] = {0.0, 0.0, 0.0, 0.0};
    if (cells >= 2) {
        double interior[27];
        const int c[3] = {1, 1, 1};
        boundaryStencil(c, interior);
        // Centre, a face neighbour, an edge neighbour, a corner neighbour.
        interiorClass[0] = interior[13];
        interiorClass[1] = interior[12];
        interiorClass[2] = interior[9];
        interiorClass[3] = interior[0];
    }

    // Blocks without a free node only clear their slots of y.
    std::vector<uint8_t> hasFree(blocks, 0);
    for (size_t i = 0; i < slots; ++i)
        if (flags[i] & kFree) hasFree[i / SparseGrid::kBlockSlots] = 1;

    // y = (L + beta S) x at the free nodes, x given at the valued nodes.
    std::vector<double> atSample(count, 0.0);
    const auto apply = [&](const std::vector<double>& x, std::vector<double>& y) {
        if (beta > 0.0) {
#pragma omp parallel for schedule(static) if (parallel)
            for (long long n = 0; n < static_cast<long long>(count); ++n)
                atSample[static_cast<size_t>(n)] = sampleValue(scr, static_cast<size_t>(n), x);
        }
#pragma omp parallel for schedule(static) if (parallel)
        for (long long b = 0; b < static_cast<long long>(blocks); ++b) {
            if (!hasFree[static_cast<size_t>(b)]) {
                std::fill_n(y.begin() + b * SparseGrid::kBlockSlots, SparseGrid::kBlockSlots, 0.0);
                continue;
            }
            // The block's values with a one-node margin from its 26 neighbour blocks.
            const std::array<int, 3>& o = level.nodes.blockOrigin(static_cast<size_t>(b));
            int32_t around[27];
            for (int k = 0; k < 27; ++k)
                around[k] = level.nodes.blockAt((o[0] >> 2) + k % 3 - 1, (o[1] >> 2) + (k / 3) % 3 - 1, (o[2] >> 2) + k / 9 - 1);
            double halo[216];
            gatherHalo(around, x.data(), halo);
            const bool nearFace = o[0] == 0 || o[1] == 0 || o[2] == 0 || o[0] + 3 >= cells || o[1] + 3 >= cells ||
                                  o[2] + 3 >= cells;
            for (int l = 0; l < SparseGrid::kBlockSlots; ++l) {
                const size_t i = static_cast<size_t>(b) * SparseGrid::kBlockSlots + l;
                if (!(flags[i] & kFree)) {
                    y[i] = 0.0;
                    continue;
                }
                const int lx = l & 3, ly = (l >> 2) & 3, lz = l >> 4;
                const int c[3] = {o[0] + lx, o[1] + ly, o[2] + lz};
                double sum;
                if (nearFace && (c[0] == 0 || c[1] == 0 || c[2] == 0 || c[0] == cells || c[1] == cells || c[2] == cells)) {
                    double local[27];
                    boundaryStencil(c, local);
                    sum = 0.0;
                    for (int dz = 0; dz < 3; ++dz)
                        for (int dy = 0; dy < 3; ++dy) {
                            const double* row = &halo[(lz + dz) * 36 + (ly + dy) * 6 + lx];
                            const double* st = local + dz * 9 + dy * 3;
                            sum += st[0] * row[0] + st[1] * row[1] + st[2] * row[2];
                        }
                } else {
                    sum = interiorStencil(&halo[(lz + 1) * 36 + (ly + 1) * 6 + lx + 1], interiorClass);
                }
                if (beta > 0.0)
                    for (size_t e = scr.start[i]; e < scr.start[i + 1]; ++e)
                        sum += beta * scr.entryWeight[e] * atSample[scr.entrySample[e]];
                y[i] = sum;
            }
        }
    };

    // Right-hand side: the constraints, the screening target 0.5, less the coarse solution.
    std::vector<double> r(slots, 0.0), p(slots, 0.0), q(slots, 0.0), z(slots, 0.0), diag(slots, 0.0);
    apply(level.solution, q);
#pragma omp parallel for schedule(static) if (parallel)
    for (long long slot = 0; slot < static_cast<long long>(slots); ++slot) {
        const size_t i = static_cast<size_t>(slot);
        if (!(flags[i] & kFree)) continue;
        double target = 0.0, screen = 0.0;
        if (beta > 0.0)
            for (size_t e = scr.start[i]; e < scr.start[i + 1]; ++e) {
                target += scr.entryWeight[e] * 0.5;
                screen += scr.entryWeight[e] * scr.entryBasis[e];
            }
        r[i] = level.rhs[i] + beta * target - q[i];
        const std::array<int, 3> c = level.nodes.coordinates(slot);
        double k[3], mm[3];
        for (int a = 0; a < 3; ++a) {
            mm[a] = bspline::mass1(0, c[a], cells, h);
            k[a] = bspline::stiffness1(0, c[a], cells, h);
        }
        diag[i] = k[0] * mm[1] * mm[2] + mm[0] * k[1] * mm[2] + mm[0] * mm[1] * k[2] + beta * screen;
    }

    // Preconditioned conjugate gradients on the correction at the free nodes.
    std::vector<double> delta(slots, 0.0);
    const auto precondition = [&]() {
#pragma omp parallel for schedule(static) if (parallel)
        for (long long slot = 0; slot < static_cast<long long>(slots); ++slot) {
            const size_t i = static_cast<size_t>(slot);
            z[i] = (flags[i] & kFree) ? r[i] / diag[i] : 0.0;
        }
    };
    const double initial = std::sqrt(blockSum(blocks, [&](size_t i) { return r[i] * r[i]; }));
    const int iterations = toAccuracy ? std::max(kMaxBaseIterations, info.iters) : info.iters;
    const int passes = toAccuracy ? std::max(1, info.baseVCycles) : 1;
    const std::vector<double> rhs = passes > 1 ? r : std::vector<double>();
    for (int pass = 0; pass < passes; ++pass) {
        if (pass > 0) {
            // A further pass restarts the iteration from the current correction.
            apply(delta, q);
            for (size_t i = 0; i < slots; ++i) r[i] = (flags[i] & kFree) ? rhs[i] - q[i] : 0.0;
        }
        precondition();
        p = z;
        double rz = blockSum(blocks, [&](size_t i) { return r[i] * z[i]; });
        for (int it = 0; it < iterations && initial > 0.0; ++it) {
            apply(p, q);
            const double pq = blockSum(blocks, [&](size_t i) { return p[i] * q[i]; });
            if (!(pq > 0.0)) break;
            const double alpha = rz / pq;
#pragma omp parallel for schedule(static) if (parallel)
            for (long long slot = 0; slot < static_cast<long long>(slots); ++slot) {
                const size_t i = static_cast<size_t>(slot);
                delta[i] += alpha * p[i];
                r[i] -= alpha * q[i];
            }
            const double residual = std::sqrt(blockSum(blocks, [&](size_t i) { return r[i] * r[i]; }));
            if (residual <= info.cgAccuracy * initial) break;
            precondition();
            const double rzNext = blockSum(blocks, [&](size_t i) { return r[i] * z[i]; });
            const double beta2 = rzNext / rz;
            rz = rzNext;
#pragma omp parallel for schedule(static) if (parallel)
            for (long long slot = 0; slot < static_cast<long long>(slots); ++slot) {
                const size_t i = static_cast<size_t>(slot);
                p[i] = z[i] + beta2 * p[i];
            }
        }
    }
    for (size_t i = 0; i < slots; ++i) level.solution[i] += delta[i];
}

}  // namespace PoissonRecon
