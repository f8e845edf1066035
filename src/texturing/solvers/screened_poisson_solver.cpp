// Conjugate gradients preconditioned by one symmetric V-cycle of an aggregation multigrid:
// each coarser level joins the unknowns of 2 x 2 pixel blocks (piecewise-constant transfer,
// Galerkin coarse matrices), smoothed by multicolour Gauss-Seidel; the coarsest level is
// factorised by a simplicial LDL^T.
// Based on: Notay, Vassilevski. Recursive Krylov-based multigrid cycles. 2008 (aggregation
// with Galerkin coarse operators as a CG preconditioner).
#include "texturing/solvers/screened_poisson_solver.h"

#include "foundation/check.h"
#include "texturing/solvers/direct_solve.h"
#include "texturing/solvers/conjugate_gradients.h"

#include <Eigen/OrderingMethods>
#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numeric>

namespace texturing_detail {

namespace {

// Union-find over the unknowns.
class Parts {
public:
    explicit Parts(size_t n) : parent_(n) { std::iota(parent_.begin(), parent_.end(), int32_t(0)); }
    // Finds the representative of i's part and halves the path on the way: each step points i at
    // its grandparent and moves there. With parents 3 -> 2 -> 1 -> 0, root(3) links 3 straight to
    // 1, then 1 to 0, so later lookups are shorter. It writes to parent_ even though it reads like
    // a query, so concurrent calls would race.
    int32_t root(int32_t i) {
        while (parent_[size_t(i)] != i) i = parent_[size_t(i)] = parent_[size_t(parent_[size_t(i)])];
        return i;
    }
    // Hangs the root of a's part below the root of b's. Joining two members of one part writes the
    // root onto itself, so repeated links and cycles do no harm.
    void join(int32_t a, int32_t b) { parent_[size_t(root(a))] = root(b); }

private:
    std::vector<int32_t> parent_;
};


// One level of the preconditioner, in single precision: it only has to approximate the
// inverse, the conjugate gradients run in double.
struct Level {
    // Number of unknowns. The entries of row i lie at [start[i], start[i + 1]) in `column` and
    // `weight`, hence start has n + 1 values.
    size_t n = 0;
    // Links in both directions, one merged entry per neighbour, columns ascending.
    std::vector<int32_t> start;
    std::vector<int32_t> column;
    // Stored positive: the matrix entry is minus this value, which is why smoothing and residual
    // add w * x instead of subtracting it.
    std::vector<float> weight;
    // The part of the diagonal that does not come from links. It is kept apart because coarsening
    // sums it over a block, while links inside the block drop out.
    std::vector<double> extra;
    std::vector<float> inverseDiag;
    std::vector<double> diag;
    std::vector<cv::Point> pixels;  // distinct, in row-major order
    // Rows grouped by colour: no two rows of one colour are linked.
    std::vector<size_t> colourStart;
    std::vector<int32_t> colourRows;
    // For the next level: the coarse row of each row, and the rows of each coarse row.
    std::vector<int32_t> aggregate;
    // The inverse of `aggregate` in the same start/list form as the links: coarse row c owns
    // members[memberStart[c]] up to members[memberStart[c + 1]]. It lets restriction run in
    // parallel over coarse rows with a single writer per row.
    std::vector<int32_t> memberStart;
    std::vector<int32_t> members;
    // Work vectors, n x channels.
    std::vector<float> b, x, r;
    // Set only on the coarsest level, where it also tells vCycle to stop recursing.
    std::unique_ptr<DirectSolver> direct;
};

// Derives the diagonal and sizes the work vectors, so n, start, weight and extra must be final
// before the call. The diagonal is positive on each row: a row without extra term belongs to a
// part that has one elsewhere, and so has at least one link leading there.
void finishLevel(Level& level, size_t channels) {
    const size_t n = level.n;
    level.diag.resize(n);
    level.inverseDiag.resize(n);
    parallelRange(n, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            double d = level.extra[i];
            // Rows of A sum to their extra term: with extra 0.5 and links of weight 1 and 2 the
            // diagonal is 3.5 and the off-diagonals are -1 and -2.
            for (int32_t e = level.start[i]; e < level.start[i + 1]; ++e) d += double(level.weight[size_t(e)]);
            level.diag[i] = d;
            level.inverseDiag[i] = float(1.0 / d);
        }
    });
    level.b.assign(n * channels, 0.0f);
    level.x.assign(n * channels, 0.0f);
    level.r.assign(n * channels, 0.0f);
}

// Greedy colouring in row order; a 4-neighbour grid gets the two checkerboard colours.
void colourLevel(Level& level) {
    const size_t n = level.n;
    std::vector<int32_t> colour(n, -1);
    // One slot more than the colours in use, so the search below always finds a free one: at worst
    // it ends at index `colours` and opens a new colour.
    std::vector<uint8_t> used;
    int32_t colours = 0;
    for (size_t i = 0; i < n; ++i) {
        used.assign(size_t(colours) + 1, 0);
        for (int32_t e = level.start[i]; e < level.start[i + 1]; ++e) {
            const int32_t c = colour[size_t(level.column[size_t(e)])];
            // Neighbours still at -1 come later in row order. They will see this row's colour
            // through their own copy of the link, so links must be present in both directions.
            if (c >= 0) used[size_t(c)] = 1;
        }
        int32_t c = 0;
        while (used[size_t(c)] != 0) ++c;
        colour[i] = c;
        colours = std::max(colours, c + 1);
    }
    level.colourStart.assign(size_t(colours) + 1, 0);
    // Counting sort by colour, with counts shifted by one so that the running sum yields starts.
    // Colours 0, 1, 0 give colourStart 0, 2, 3 and colourRows 0, 2, 1.
    for (size_t i = 0; i < n; ++i) ++level.colourStart[size_t(colour[i]) + 1];
    for (size_t c = 0; c < size_t(colours); ++c) level.colourStart[c + 1] += level.colourStart[c];
    level.colourRows.resize(n);
    std::vector<size_t> fill(level.colourStart.begin(), level.colourStart.end() - 1);
    for (size_t i = 0; i < n; ++i) level.colourRows[fill[size_t(colour[i])]++] = int32_t(i);
}

// The level's rows from row i's (column, weight) entries at [start[i], rowEnd[i]): sorted by
// column, repeats merged.
void mergeRows(Level& level, const std::vector<int64_t>& start, const std::vector<int64_t>& rowEnd,
               const std::vector<int32_t>& column, const std::vector<float>& weight) {
    const size_t n = level.n;
    // Row i writes only count[i + 1] and its own stretch of the merged arrays, so the rows can be
    // handled in parallel. Merging never lengthens a row, so the input's size is enough.
    std::vector<int64_t> count(n + 1, 0);
    std::vector<int32_t> mergedColumn(column.size());
    std::vector<float> mergedWeight(column.size());
    parallelRange(n, [&](size_t begin, size_t end) {
        std::vector<std::pair<int32_t, float>> row;
        for (size_t i = begin; i < end; ++i) {
            row.clear();
            for (int64_t e = start[i]; e < rowEnd[i]; ++e) row.emplace_back(column[size_t(e)], weight[size_t(e)]);
            std::sort(row.begin(), row.end(),
                      [](const std::pair<int32_t, float>& a, const std::pair<int32_t, float>& b) {
                          return a.first < b.first;
                      });
            int64_t w = start[i];
            for (size_t k = 0; k < row.size(); ++k) {
                if (k > 0 && row[k].first == row[k - 1].first) {
                    // Equal columns are adjacent after the sort, so the last entry written is the
                    // one to add to. Entries (5, 1), (3, 1), (5, 1) become (3, 1), (5, 2).
                    mergedWeight[size_t(w - 1)] += row[k].second;
                } else {
                    mergedColumn[size_t(w)] = row[k].first;
                    mergedWeight[size_t(w)] = row[k].second;
                    ++w;
                }
            }
            count[i + 1] = w - start[i];
        }
    });
    // The merged rows still sit at their old starts with gaps between them. These offsets close
    // the gaps, and the second parallel pass copies each row to its final place.
    std::vector<int64_t> offset(n + 1, 0);
    for (size_t i = 0; i < n; ++i) offset[i + 1] = offset[i] + count[i + 1];
    // The sum is taken in 64 bits and checked before it is narrowed to the 32-bit row starts.
    CHECK(offset[n] < int64_t(std::numeric_limits<int32_t>::max())) << "Too many links for one system.";
    level.start.resize(n + 1);
    for (size_t i = 0; i <= n; ++i) level.start[i] = int32_t(offset[i]);
    level.column.resize(size_t(offset[n]));
    level.weight.resize(size_t(offset[n]));
    parallelRange(n, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            std::copy(mergedColumn.begin() + start[i], mergedColumn.begin() + start[i] + count[i + 1],
                      level.column.begin() + offset[i]);
            std::copy(mergedWeight.begin() + start[i], mergedWeight.begin() + start[i] + count[i + 1],
                      level.weight.begin() + offset[i]);
        }
    });
}

// The next level: 2 x 2 pixel blocks of `fine` become one unknown each.
void coarsen(Level& fine, Level& coarse, size_t channels) {
    const size_t n = fine.n;
    fine.aggregate.assign(n, -1);
    // Rows are sorted by (y, x): merge the lines 2Y and 2Y + 1 by x / 2.
    std::vector<cv::Point> coarsePixels;
    size_t line = 0;
    while (line < n) {
        const int Y = fine.pixels[line].y >> 1;
        size_t a = line, aEnd = line;
        while (aEnd < n && fine.pixels[aEnd].y == fine.pixels[line].y) ++aEnd;
        size_t b = aEnd, bEnd = aEnd;
        if ((fine.pixels[line].y & 1) == 0) {
            while (bEnd < n && fine.pixels[bEnd].y == fine.pixels[line].y + 1) ++bEnd;
        }
        // No halved x can equal this value, so the first pixel of a line pair always opens a new
        // block.
        int lastX = std::numeric_limits<int>::min();
        while (a < aEnd || b < bEnd) {
            size_t i;
            // Taking the smaller block column first keeps X ascending over both lines, so a
            // block's pixels come one after another and comparing with lastX suffices. Upper x 0,
            // 1, 4 and lower x 1, 5 give blocks 0 and 2, with aggregates 0, 0, 1 and 0, 1. The
            // coarse pixels come out distinct and in row-major order, as the next coarsening
            // needs.
            if (b >= bEnd || (a < aEnd && (fine.pixels[a].x >> 1) <= (fine.pixels[b].x >> 1))) {
                i = a++;
            } else {
                i = b++;
            }
            const int X = fine.pixels[i].x >> 1;
            if (X != lastX) {
                coarsePixels.emplace_back(X, Y);
                lastX = X;
            }
            fine.aggregate[i] = int32_t(coarsePixels.size() - 1);
        }
        // Without a partner line bEnd equals aEnd, so this steps over one line or two.
        line = bEnd;
    }
    coarse.n = coarsePixels.size();
    coarse.pixels = std::move(coarsePixels);
    const size_t m = coarse.n;
    fine.memberStart.assign(m + 1, 0);
    for (size_t i = 0; i < n; ++i) ++fine.memberStart[size_t(fine.aggregate[i]) + 1];
    for (size_t c = 0; c < m; ++c) fine.memberStart[c + 1] += fine.memberStart[c];
    fine.members.resize(n);
    {
        std::vector<int32_t> fill(fine.memberStart.begin(), fine.memberStart.end() - 1);
        for (size_t i = 0; i < n; ++i) fine.members[size_t(fill[size_t(fine.aggregate[i])]++)] = int32_t(i);
    }
    // Extra terms add up over a block. The fine links of its members are counted as an upper bound
    // for its row, since those inside the block are dropped later; rowEnd records where each row
    // really ends.
    coarse.extra.assign(m, 0.0);
    std::vector<int64_t> start(m + 1, 0);
    for (size_t c = 0; c < m; ++c) {
        int64_t links = 0;
        for (int32_t k = fine.memberStart[c]; k < fine.memberStart[c + 1]; ++k) {
            const size_t i = size_t(fine.members[size_t(k)]);
            coarse.extra[c] += fine.extra[i];
            links += fine.start[i + 1] - fine.start[i];
        }
        start[c + 1] = start[c] + links;
    }
    std::vector<int32_t> column(static_cast<size_t>(start[m]));
    std::vector<float> weight(static_cast<size_t>(start[m]));
    std::vector<int64_t> rowEnd(m);
    parallelRange(m, [&](size_t begin, size_t end) {
        for (size_t c = begin; c < end; ++c) {
            int64_t w = start[c];
            for (int32_t k = fine.memberStart[c]; k < fine.memberStart[c + 1]; ++k) {
                const size_t i = size_t(fine.members[size_t(k)]);
                for (int32_t e = fine.start[i]; e < fine.start[i + 1]; ++e) {
                    // Several fine links between two blocks yield the same J more than once, and
                    // mergeRows adds them. Two full blocks side by side share two unit links, so
                    // their coarse link has weight 2; with extra 0.1 on each pixel and no other
                    // neighbour the coarse diagonal is 0.4 + 2 = 2.4.
                    const int32_t J = fine.aggregate[size_t(fine.column[size_t(e)])];
                    if (size_t(J) == c) continue;  // inside the block: cancels in the Galerkin product
                    column[size_t(w)] = J;
                    weight[size_t(w)] = fine.weight[size_t(e)];
                    ++w;
                }
            }
            rowEnd[c] = w;
        }
    });
    // The order matters: finishLevel sums the merged weights into the diagonal.
    mergeRows(coarse, start, rowEnd, column, weight);
    finishLevel(coarse, channels);
}

// Passes on the diagonal and the lower triangle only, as the matrix is symmetric and each link is
// stored in both rows. Two unknowns with extra 1 and one unit link give (0, 0, 2), (1, 0, -1), (1,
// 1, 2).
void factorise(Level& level) {
    const int n = int(level.n);
    std::vector<Eigen::Triplet<double, int>> triplets;
    triplets.reserve(level.column.size() / 2 + level.n);
    for (size_t i = 0; i < level.n; ++i) {
        triplets.emplace_back(int(i), int(i), level.diag[i]);
        for (int32_t e = level.start[i]; e < level.start[i + 1]; ++e) {
            const int j = level.column[size_t(e)];
            if (j > int(i)) triplets.emplace_back(j, int(i), -double(level.weight[size_t(e)]));
        }
    }
    level.direct = factoriseEntries(n, triplets);
}

// x = A^-1 b of a factorised level; b and x are n x channels in unknown order.
template <typename From, typename To>
void solveDirect(const Level& level, size_t channels, const From* b, To* x) {
    // The element types are free because the V-cycle passes its float vectors, while a system
    // small enough to need no multigrid passes doubles and keeps full precision.
    solveFactorised(*level.direct, level.n, channels, b, x);
}

// The channel count is a compile-time constant, so the inner loops have fixed length and the sums
// live on the stack. The channels share one matrix and are interleaved: channel ch of row i is at
// i * C + ch.
template <int C>
struct Kernels {
    // One Gauss-Seidel pass over the colours in the given order (x updated in place).
    static void smooth(Level& level, bool forward) {
        const size_t colours = level.colourStart.size() - 1;
        const float* b = level.b.data();
        float* x = level.x.data();
        for (size_t k = 0; k < colours; ++k) {
            // The pass after the coarse correction runs the colours in reverse of the one before
            // it. This makes the whole cycle a symmetric operator, which plain conjugate gradients
            // require of a preconditioner.
            const size_t colour = forward ? k : colours - 1 - k;
            const size_t first = level.colourStart[colour];
            // Rows of one colour do not read each other's x, so they can be updated in place in
            // parallel and the result does not depend on how the range is split. The colours
            // themselves must run one after another.
            parallelRange(level.colourStart[colour + 1] - first, [&](size_t begin, size_t end) {
                for (size_t q = first + begin; q < first + end; ++q) {
                    const size_t i = size_t(level.colourRows[q]);
                    float sum[C];
                    for (int ch = 0; ch < C; ++ch) sum[ch] = b[i * C + size_t(ch)];
                    for (int32_t e = level.start[i]; e < level.start[i + 1]; ++e) {
                        const float* xj = x + size_t(level.column[size_t(e)]) * C;
                        const float w = level.weight[size_t(e)];
                        for (int ch = 0; ch < C; ++ch) sum[ch] += w * xj[ch];
                    }
                    const float inverse = level.inverseDiag[i];
                    // Solves row i for its own unknown with the neighbours held fixed: x = (b +
                    // sum of w * xj) / diagonal. For b = 1, one neighbour at 2 with weight 1 and
                    // extra 1, this is (1 + 2) / 2 = 1.5.
                    for (int ch = 0; ch < C; ++ch) x[i * C + size_t(ch)] = sum[ch] * inverse;
                }
            });
        }
    }

    // r = b - A x over the level's rows.
    static void residual(Level& level) {
        const float* b = level.b.data();
        const float* x = level.x.data();
        float* r = level.r.data();
        parallelRange(level.n, [&](size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i) {
                float sum[C];
                const float d = float(level.diag[i]);
                for (int ch = 0; ch < C; ++ch) sum[ch] = b[i * C + size_t(ch)] - d * x[i * C + size_t(ch)];
                for (int32_t e = level.start[i]; e < level.start[i + 1]; ++e) {
                    const float* xj = x + size_t(level.column[size_t(e)]) * C;
                    const float w = level.weight[size_t(e)];
                    for (int ch = 0; ch < C; ++ch) sum[ch] += w * xj[ch];
                }
                for (int ch = 0; ch < C; ++ch) r[i * C + size_t(ch)] = sum[ch];
            }
        });
    }

    // out = A v in double over the finest level.
    static void multiply(const Level& level, const double* v, double* out) {
        // This product defines the system that the conjugate gradients solve, so it uses the
        // double diagonal. The finest weights are counts of unit links, which float holds exactly
        // at any realistic number of repeats.
        parallelRange(level.n, [&](size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i) {
                double sum[C];
                for (int ch = 0; ch < C; ++ch) sum[ch] = level.diag[i] * v[i * C + size_t(ch)];
                for (int32_t e = level.start[i]; e < level.start[i + 1]; ++e) {
                    const double* vj = v + size_t(level.column[size_t(e)]) * C;
                    const double w = double(level.weight[size_t(e)]);
                    for (int ch = 0; ch < C; ++ch) sum[ch] -= w * vj[ch];
                }
                for (int ch = 0; ch < C; ++ch) out[i * C + size_t(ch)] = sum[ch];
            }
        });
    }

    // x of level l from b of level l, starting from zero: one symmetric V-cycle.
    static void vCycle(std::vector<Level>& levels, size_t l) {
        Level& level = levels[l];
        // The coarsest level is solved directly and overwrites x, so it needs no zero start and no
        // smoothing.
        if (level.direct) {
            solveDirect(level, C, level.b.data(), level.x.data());
            return;
        }
        // x still holds the result of the previous cycle. Starting from zero keeps the output a
        // linear function of b alone, as a fixed preconditioner must be.
        std::fill(level.x.begin(), level.x.end(), 0.0f);
        smooth(level, true);
        residual(level);
        Level& coarse = levels[l + 1];
        // Restriction is the transpose of the transfer below: a coarse right-hand side is the
        // plain sum of its members' residuals, not their mean. Residuals 1, 2, 0, 1 in a block
        // give 4.
        parallelRange(coarse.n, [&](size_t begin, size_t end) {
            for (size_t c = begin; c < end; ++c) {
                float sum[C] = {};
                for (int32_t k = level.memberStart[c]; k < level.memberStart[c + 1]; ++k) {
                    const float* r = level.r.data() + size_t(level.members[size_t(k)]) * C;
                    for (int ch = 0; ch < C; ++ch) sum[ch] += r[ch];
                }
                for (int ch = 0; ch < C; ++ch) coarse.b[c * C + size_t(ch)] = sum[ch];
            }
        });
        vCycle(levels, l + 1);
        parallelRange(level.n, [&](size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i) {
                const float* xc = coarse.x.data() + size_t(level.aggregate[i]) * C;
                // Every pixel of a block gets the same correction, times a constant factor. Being
                // one number for all unknowns, the factor leaves the cycle symmetric.
                for (int ch = 0; ch < C; ++ch) level.x[i * C + size_t(ch)] += kCoarseScale * xc[ch];
            }
        });
        smooth(level, false);
    }

    // Ties the double-precision iteration to the single-precision cycle: the residual is rounded
    // into the finest level's b, and its x is read back as the preconditioned residual. The
    // levels' work vectors are overwritten on each application, so one set of levels serves one
    // solve at a time. A negative return value means the tolerance was not reached.
    static int conjugateGradients(std::vector<Level>& levels, const std::vector<double>& b, std::vector<double>& x,
                                  double tolerance) {
        Level& top = levels.front();
        const size_t n = top.n;
        const auto multiplyTop = [&](const double* v, double* out) { multiply(top, v, out); };
        const auto precondition = [&](const double* r, double* z) {
            for (size_t k = 0; k < n * C; ++k) top.b[k] = float(r[k]);
            vCycle(levels, 0);
            for (size_t k = 0; k < n * C; ++k) z[k] = double(top.x[k]);
        };
        // The qualified name is needed because this member function hides the shared solver of the
        // same name.
        return texturing_detail::conjugateGradients<C>(n, multiplyTop, precondition, b, x, tolerance,
                                                       kMaxIterations);
    }
};

// Turns the run-time channel count into the template argument. The constructor admits 1 to 4 only,
// so the default case is 4.
int runConjugateGradients(std::vector<Level>& levels, size_t channels, const std::vector<double>& b,
                          std::vector<double>& x, double tolerance) {
    switch (channels) {
        case 1: return Kernels<1>::conjugateGradients(levels, b, x, tolerance);
        case 2: return Kernels<2>::conjugateGradients(levels, b, x, tolerance);
        case 3: return Kernels<3>::conjugateGradients(levels, b, x, tolerance);
        default: return Kernels<4>::conjugateGradients(levels, b, x, tolerance);
    }
}

}  // namespace

ScreenedPoissonSystem::ScreenedPoissonSystem(std::vector<cv::Point> pixels, int channels)
    : pixels_(std::move(pixels)), channels_(channels) {
    CHECK(channels >= 1 && channels <= 4) << "1 to 4 channels";
    // Rows and links are stored as int32_t, so the count has to fit; the casts further on rely on
    // this check.
    CHECK(pixels_.size() < size_t(std::numeric_limits<int32_t>::max())) << "Too many unknowns for one system.";
    extra_.assign(pixels_.size(), 0.0);
    rhs_.assign(pixels_.size() * size_t(channels), 0.0);
}

void ScreenedPoissonSystem::link(size_t i, size_t j) {
    // A link of an unknown to itself adds nothing to the Laplacian, as its difference is always 0.
    // Repeated pairs are kept on purpose: each adds 1 to the weight when the rows are merged.
    if (i != j) links_.emplace_back(int32_t(i), int32_t(j));
}

// Splits off the parts without a unique solution, renumbers the rest into the finest level, then
// solves directly or by preconditioned conjugate gradients depending on size. The levels rely on
// `pixels` having been given distinct and in row-major order, as renumbering keeps that order.
std::vector<double> ScreenedPoissonSystem::solve(const std::vector<double>& fallback, double tolerance) {
    const size_t n = pixels_.size();
    const size_t channels = size_t(channels_);
    CHECK(fallback.size() == channels);
    for (size_t i = 0; i < n; ++i) {
        // The comparison is also false for NaN, so a NaN term stops here too.
        CHECK(extra_[i] >= 0.0) << "A negative data or screening term makes the system indefinite.";
    }
    std::vector<double> solution(n * channels, 0.0);
    if (n == 0) return solution;

    // Parts without any extra term only fix differences: they take the fallback.
    Parts parts(n);
    for (const auto& l : links_) parts.join(l.first, l.second);
    std::vector<uint8_t> anchored(n, 0);
    for (size_t i = 0; i < n; ++i) {
        // One positive term anywhere makes the whole part's matrix positive definite, so the flag
        // is kept at the root. All joins must be done before this loop, or a flag could stay on a
        // node that is no longer a root.
        if (extra_[i] > 0.0) anchored[size_t(parts.root(int32_t(i)))] = 1;
    }
    std::vector<int32_t> row(n, -1);
    Level level;
    size_t singular = 0;
    for (size_t i = 0; i < n; ++i) {
        if (anchored[size_t(parts.root(int32_t(i)))] != 0) {
            // Unknowns that are solved for get consecutive rows, the others stay at -1. With five
            // unknowns, links 0-1 and 2-3 and positive terms at 1 and 4, `row` is 0, 1, -1, -1, 2,
            // and unknowns 2 and 3 take the fallback.
            row[i] = int32_t(level.n++);
        } else {
            ++singular;
            for (size_t ch = 0; ch < channels; ++ch) solution[i * channels + ch] = fallback[ch];
        }
    }
    if (singular > 0) {
        LOG(WARNING) << singular << " of " << n << " unknowns lie in parts that nothing holds; they take the fallback value.";
    }
    if (level.n == 0) return solution;

    level.pixels.reserve(level.n);
    level.extra.reserve(level.n);
    for (size_t i = 0; i < n; ++i) {
        if (row[i] < 0) continue;
        level.pixels.push_back(pixels_[i]);
        level.extra.push_back(extra_[i]);
    }
    {
        std::vector<int64_t> start(level.n + 1, 0);
        for (const auto& l : links_) {
            // Testing one end is enough: linked unknowns share a part, so both have a row or
            // neither has.
            if (row[size_t(l.first)] < 0) continue;
            ++start[size_t(row[size_t(l.first)]) + 1];
            ++start[size_t(row[size_t(l.second)]) + 1];
        }
        for (size_t i = 0; i < level.n; ++i) start[i + 1] += start[i];
        std::vector<int32_t> column(static_cast<size_t>(start[level.n]));
        const std::vector<float> weight(column.size(), 1.0f);
        std::vector<int64_t> fill(start.begin(), start.end() - 1);
        for (const auto& l : links_) {
            const int32_t a = row[size_t(l.first)], b = row[size_t(l.second)];
            if (a < 0) continue;
            column[size_t(fill[size_t(a)]++)] = b;
            column[size_t(fill[size_t(b)]++)] = a;
        }
        // The links now live in `column` in both directions. The object has none left, so a
        // further solve on it would not see them.
        links_ = {};
        // The rows are packed without gaps here, so each ends where the next starts.
        const std::vector<int64_t> rowEnd(start.begin() + 1, start.end());
        mergeRows(level, start, rowEnd, column, weight);
    }
    finishLevel(level, channels);
    std::vector<double> b(level.n * channels);
    for (size_t i = 0; i < n; ++i) {
        if (row[i] < 0) continue;
        for (size_t ch = 0; ch < channels; ++ch) b[size_t(row[i]) * channels + ch] = rhs_[i * channels + ch];
    }

    std::vector<Level> levels;
    levels.push_back(std::move(level));
    // Each level has at most as many unknowns as the one before, but scattered pixels may hardly
    // merge, so the number of levels is capped as well. The coarse level is built in a local and
    // moved in afterwards because push_back may reallocate the vector and invalidate references
    // into it.
    while (levels.back().n > kDirectSize && int(levels.size()) < kMaxLevels) {
        Level coarse;
        coarsen(levels.back(), coarse, channels);
        colourLevel(levels.back());
        levels.push_back(std::move(coarse));
    }
    if (levels.back().n > kDirectSize) colourLevel(levels.back());
    // Only the last level is factorised. If the first is already small enough it is also the last,
    // and the whole system is solved directly without using the tolerance.
    factorise(levels.back());

    // The iteration starts from zero. If it stops early the values reached are still returned,
    // with the warning below.
    std::vector<double> x(levels.front().n * channels, 0.0);
    if (levels.size() == 1) {
        solveDirect(levels.front(), channels, b.data(), x.data());
    } else if (runConjugateGradients(levels, channels, b, x, tolerance) < 0) {
        LOG(WARNING) << "The screened Poisson solve stopped after " << kMaxIterations
                     << " iterations above its tolerance.";
    }
    bool finite = true;
    for (size_t i = 0; i < n; ++i) {
        if (row[i] < 0) continue;
        for (size_t ch = 0; ch < channels; ++ch) {
            const double v = x[size_t(row[i]) * channels + ch];
            finite = finite && std::isfinite(v);
            // Scatters the solved rows back to the caller's numbering; the unknowns skipped above
            // already hold the fallback.
            solution[i * channels + ch] = v;
        }
    }
    // Checked once after the loop, over the solved values only.
    CHECK(finite) << "allFinite(): the screened Poisson system has a non-finite weight or right-hand side.";
    return solution;
}

}  // namespace texturing_detail
