// Conjugate gradients preconditioned by one symmetric W-cycle of a geometric multigrid on the
// pixel grid: each coarser grid joins 2 x 2 pixel blocks (piecewise-constant transfer, Galerkin
// coarse operators, which stay 4-neighbour stencils), smoothed by red-black Gauss-Seidel over
// dense images; the coarsest grid is factorised by a simplicial LDL^T. The link-list solver's
// aggregation without its link lists (every operator is an image of weights), and a second
// coarse cycle on every coarse grid but the smallest, which halves the iterations.
#include "texturing/solvers/grid_poisson_solver.h"

#include "foundation/check.h"
#include "texturing/solvers/direct_solve.h"
#include "texturing/solvers/conjugate_gradients.h"

#include <Eigen/OrderingMethods>
#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <numeric>
#include <utility>

#include <opencv2/imgproc.hpp>


namespace texturing_detail {

namespace {

struct Span {
    int x0, x1;  // [x0, x1) of one row
};

// An array of doubles and its length, as the callers hand them over.
struct Values {
    const double* data;
    size_t size;
};

// Leaves new elements uninitialised, so that the large images are first written (and their
// pages first touched) by the parallel loops that fill them.
template <typename T>
struct UninitialisedAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UninitialisedAllocator<U>;
    };
    UninitialisedAllocator() = default;
    template <typename U>
    UninitialisedAllocator(const UninitialisedAllocator<U>&) {}
    template <typename U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

template <typename T>
using Image = std::vector<T, UninitialisedAllocator<T>>;

template <typename F>
void parallelRows(int rows, const F& fn) {
    cv::parallel_for_(cv::Range(0, rows), [&](const cv::Range& range) {
        for (int y = range.start; y < range.end; ++y) fn(y);
    });
}

// `image` resized to `count` elements, all `value`, written in parallel.
template <typename T>
void fillImage(Image<T>& image, size_t count, T value) {
    image.resize(count);
    constexpr size_t kBlock = size_t(1) << 16;
    const int blocks = int((count + kBlock - 1) / kBlock);
    parallelRows(blocks, [&](int k) {
        const size_t begin = size_t(k) * kBlock;
        std::fill(image.begin() + std::ptrdiff_t(begin), image.begin() + std::ptrdiff_t(std::min(count, begin + kBlock)),
                  value);
    });
}

// One grid. Dense images of rows x cols; pixels that are not unknowns have zero weights and
// stay zero in x.
struct Grid {
    int rows = 0, cols = 0;
    bool wrap = false;
    size_t n = 0;
    std::vector<int32_t> rowStart;  // rows + 1, into spans
    std::vector<size_t> firstUnknown;  // rows + 1: the number of each row's first unknown
    std::vector<Span> spans;
    Image<double> diag;
    Image<float> inverseDiag;
    Image<float> east, south;  // weight of the link to the east / south neighbour
    Image<int32_t> compact;    // unknown number per pixel, -1 elsewhere
    Image<float> b, x, r;      // pixels x channels (r on coarse grids only)
    Image<float> saved;        // the first coarse cycle's result (coarse grids only)
    bool savedPending = false;  // whether the correction is x + saved (added where it is read)
    std::unique_ptr<DirectSolver> direct;

    size_t at(int px, int py) const { return size_t(py) * size_t(cols) + size_t(px); }
    size_t eastOf(int px, int py) const { return at(px + 1 < cols ? px + 1 : 0, py); }
    size_t westOf(int px, int py) const { return at(px > 0 ? px - 1 : cols - 1, py); }
};

// Below this many unknowns a grid's loops run on the calling thread: the coarse grids of a
// W-cycle are visited many times, each loop too short to pay for waking the threads.
constexpr size_t kSerialUnknowns = 4096;
// A second coarse cycle only on coarse grids of at least this many unknowns: below it the
// grids run on one thread and each visit solves the coarsest grid again, costing more than the
// iterations the cycle saves (none on the texture fills).
constexpr size_t kSecondCycleUnknowns = 8192;
// Rows per block of the fused colour sweeps: set by the rows alone, so that no result depends
// on the threads; even, so that blocks hold whole coarse rows. Short grids (a strip of holes,
// the coarse levels) get shorter blocks, enough of them to share out.
constexpr int kSweepBlockRows = 32;
constexpr int kMinSweepBlockRows = 8;
constexpr int kWantedSweepBlocks = 16;

int sweepBlockRows(int rows) {
    return std::clamp(rows / kWantedSweepBlocks / 2 * 2, kMinSweepBlockRows, kSweepBlockRows);
}

template <typename F>
void gridRows(const Grid& grid, const F& fn) {
    if (grid.n < kSerialUnknowns) {
        for (int y = 0; y < grid.rows; ++y) fn(y);
        return;
    }
    parallelRows(grid.rows, fn);
}

// Spans, unknown numbers and work images from the unknown flags (the residual image only
// when asked); rows are laid out in parallel from their counts.
void layOut(Grid& grid, const std::vector<uint8_t>& unknown, size_t channels, bool residualImage) {
    const size_t pixels = size_t(grid.rows) * size_t(grid.cols);
    std::vector<int32_t> spanCount(size_t(grid.rows) + 1, 0);
    std::vector<size_t> firstUnknown(size_t(grid.rows) + 1, 0);
    parallelRows(grid.rows, [&](int y) {
        const uint8_t* row = unknown.data() + grid.at(0, y);
        int32_t spans = 0;
        size_t count = 0;
        for (int x = 0; x < grid.cols; ++x) {
            if (row[x] == 0) continue;
            ++count;
            if (x == 0 || row[x - 1] == 0) ++spans;
        }
        spanCount[size_t(y) + 1] = spans;
        firstUnknown[size_t(y) + 1] = count;
    });
    grid.rowStart.assign(size_t(grid.rows) + 1, 0);
    for (size_t y = 0; y < size_t(grid.rows); ++y) {
        grid.rowStart[y + 1] = grid.rowStart[y] + spanCount[y + 1];
        firstUnknown[y + 1] += firstUnknown[y];
    }
    grid.n = firstUnknown.back();
    grid.firstUnknown = firstUnknown;
    grid.spans.resize(size_t(grid.rowStart.back()));
    grid.compact.resize(pixels);
    parallelRows(grid.rows, [&](int y) {
        const uint8_t* row = unknown.data() + grid.at(0, y);
        int32_t* compact = grid.compact.data() + grid.at(0, y);
        Span* span = grid.spans.data() + grid.rowStart[size_t(y)];
        int32_t next = int32_t(firstUnknown[size_t(y)]);
        int x = 0;
        while (x < grid.cols) {
            if (row[x] == 0) {
                compact[x++] = -1;
                continue;
            }
            const int x0 = x;
            while (x < grid.cols && row[x] != 0) compact[x++] = next++;
            *span++ = {x0, x};
        }
    });
    fillImage(grid.diag, pixels, 0.0);
    fillImage(grid.inverseDiag, pixels, 0.0f);
    fillImage(grid.east, pixels, 0.0f);
    fillImage(grid.south, pixels, 0.0f);
    fillImage(grid.b, pixels * channels, 0.0f);
    fillImage(grid.x, pixels * channels, 0.0f);
    if (residualImage) fillImage(grid.r, pixels * channels, 0.0f);
}

template <typename F>
void forEachUnknown(const Grid& grid, int y, const F& fn) {
    for (int32_t s = grid.rowStart[size_t(y)]; s < grid.rowStart[size_t(y) + 1]; ++s) {
        for (int x = grid.spans[size_t(s)].x0; x < grid.spans[size_t(s)].x1; ++x) fn(x);
    }
}

// fn(x, y, i) for the unknowns i in [begin, end), in order.
template <typename F>
void forEachUnknownIn(const Grid& grid, size_t begin, size_t end, const F& fn) {
    if (begin >= end) return;
    int y = int(std::upper_bound(grid.firstUnknown.begin(), grid.firstUnknown.end(), begin) -
                grid.firstUnknown.begin()) - 1;
    size_t i = grid.firstUnknown[size_t(y)];
    for (; i < end; ++y) {
        for (int32_t s = grid.rowStart[size_t(y)]; s < grid.rowStart[size_t(y) + 1] && i < end; ++s) {
            const Span span = grid.spans[size_t(s)];
            const size_t length = size_t(span.x1 - span.x0);
            if (i + length <= begin) {
                i += length;
                continue;
            }
            int x = span.x0 + int(begin > i ? begin - i : 0);
            i = std::max(i, begin);
            for (; x < span.x1 && i < end; ++x, ++i) fn(x, y, i);
        }
    }
}

void finishDiagonal(Grid& grid) {
    parallelRows(grid.rows, [&](int y) {
        forEachUnknown(grid, y, [&](int x) {
            const size_t p = grid.at(x, y);
            grid.inverseDiag[p] = float(1.0 / grid.diag[p]);
        });
    });
}

// With `partsHeld` an unknown may lack an extra term, as long as its part has one.
Grid finestGrid(const cv::Mat& unknown, const Values& extra, size_t channels, bool wrap, bool partsHeld) {
    Grid grid;
    grid.rows = unknown.rows;
    grid.cols = unknown.cols;
    grid.wrap = wrap;
    std::vector<uint8_t> flags(size_t(grid.rows) * size_t(grid.cols));
    parallelRows(grid.rows, [&](int y) {
        const uchar* m = unknown.ptr<uchar>(y);
        for (int x = 0; x < grid.cols; ++x) flags[grid.at(x, y)] = m[x] != 0 ? 1 : 0;
    });
    // The finest grid's residual goes straight into the coarse right-hand side.
    layOut(grid, flags, channels, false);
    CHECK(extra.size == grid.n) << "one extra term per unknown";
    parallelRows(grid.rows, [&](int y) {
        forEachUnknown(grid, y, [&](int x) {
            const size_t p = grid.at(x, y);
            const bool hasEast = x + 1 < grid.cols || (wrap && grid.cols > 1);
            if (hasEast && grid.compact[grid.eastOf(x, y)] >= 0) grid.east[p] = 1.0f;
            if (y + 1 < grid.rows && grid.compact[grid.at(x, y + 1)] >= 0) grid.south[p] = 1.0f;
        });
    });
    parallelRows(grid.rows, [&](int y) {
        forEachUnknown(grid, y, [&](int x) {
            const size_t p = grid.at(x, y);
            const double e = extra.data[size_t(grid.compact[p])];
            if (partsHeld) {
                CHECK(e >= 0.0) << "A negative extra term makes the system indefinite.";
            } else {
                CHECK(e > 0.0) << "every unknown of a grid system needs a positive extra term";
            }
            double d = e + double(grid.east[p]) + double(grid.east[grid.westOf(x, y)]) + double(grid.south[p]);
            if (y > 0) d += double(grid.south[grid.at(x, y - 1)]);
            grid.diag[p] = d;
        });
    });
    finishDiagonal(grid);
    return grid;
}

// The next grid: 2 x 2 blocks of `fine`. Links inside a block cancel in the Galerkin product
// (twice their weight leaves the diagonal); links between blocks add up.
Grid coarsen(const Grid& fine, size_t channels) {
    Grid coarse;
    coarse.rows = (fine.rows + 1) / 2;
    coarse.cols = (fine.cols + 1) / 2;
    coarse.wrap = fine.wrap;
    std::vector<uint8_t> flags(size_t(coarse.rows) * size_t(coarse.cols), 0);
    parallelRows(coarse.rows, [&](int Y) {
        for (int y = 2 * Y; y < std::min(2 * Y + 2, fine.rows); ++y) {
            forEachUnknown(fine, y, [&](int x) { flags[coarse.at(x / 2, Y)] = 1; });
        }
    });
    layOut(coarse, flags, channels, true);
    fillImage(coarse.saved, coarse.x.size(), 0.0f);
    parallelRows(coarse.rows, [&](int Y) {
        for (int y = 2 * Y; y < std::min(2 * Y + 2, fine.rows); ++y) {
            forEachUnknown(fine, y, [&](int x) {
                const size_t p = fine.at(x, y);
                const size_t P = coarse.at(x / 2, Y);
                coarse.diag[P] += fine.diag[p];
                if (fine.east[p] > 0.0f) {
                    const int eastX = x + 1 < fine.cols ? x + 1 : 0;
                    if (eastX / 2 == x / 2) {
                        coarse.diag[P] -= 2.0 * double(fine.east[p]);
                    } else {
                        coarse.east[P] += fine.east[p];
                    }
                }
                if (fine.south[p] > 0.0f) {
                    if ((y + 1) / 2 == Y) {
                        coarse.diag[P] -= 2.0 * double(fine.south[p]);
                    } else {
                        coarse.south[P] += fine.south[p];
                    }
                }
            });
        }
    });
    finishDiagonal(coarse);
    return coarse;
}

void factorise(Grid& grid) {
    std::vector<Eigen::Triplet<double, int>> triplets;
    triplets.reserve(grid.n * 3);
    for (int y = 0; y < grid.rows; ++y) {
        forEachUnknown(grid, y, [&](int x) {
            const size_t p = grid.at(x, y);
            const int i = grid.compact[p];
            triplets.emplace_back(i, i, grid.diag[p]);
            const auto add = [&](size_t q, float w) {
                if (w <= 0.0f) return;
                const int j = grid.compact[q];
                triplets.emplace_back(std::max(i, j), std::min(i, j), -double(w));
            };
            add(grid.eastOf(x, y), grid.east[p]);
            if (y + 1 < grid.rows) add(grid.at(x, y + 1), grid.south[p]);
        });
    }
    grid.direct = factoriseEntries(int(grid.n), triplets);
}

// x = A^-1 b of a factorised grid; b and x are n x channels in unknown order.
template <typename From, typename To>
void solveDirect(const Grid& grid, size_t channels, const From* b, To* x) {
    solveFactorised(*grid.direct, grid.n, channels, b, x);
}

// Raw pointers of a grid's images: the project builds without strict aliasing, so loops
// through the vectors would reload their data pointers after every store.
struct GridView {
    int rows, cols;
    const float* east;
    const float* south;
    const float* inverseDiag;
    const double* diag;
    const int32_t* compact;
    explicit GridView(const Grid& g)
        : rows(g.rows), cols(g.cols), east(g.east.data()), south(g.south.data()), inverseDiag(g.inverseDiag.data()),
          diag(g.diag.data()), compact(g.compact.data()) {}
};

template <int C>
struct GridKernels {
    // sum += (minus the off-diagonal part of A) v at pixel p = (x, y). Dense values are zero
    // off the unknowns, so zero weights need no test; values in unknown order do.
    template <bool Dense, typename T, typename V>
    __attribute__((always_inline)) static inline void neighbourSum(const GridView& g, int x, int y, size_t p, const V* v, T sum[C]) {
        const size_t cols = size_t(g.cols);
        const size_t e = x + 1 < g.cols ? p + 1 : p + 1 - cols;
        const size_t w = x > 0 ? p - 1 : p + cols - 1;
        const auto add = [&](size_t q, float weight) {
            if (Dense) {
                const V* vq = v + q * C;
                for (int ch = 0; ch < C; ++ch) sum[ch] += T(weight) * T(vq[ch]);
            } else if (weight > 0.0f) {
                const V* vq = v + size_t(g.compact[q]) * C;
                for (int ch = 0; ch < C; ++ch) sum[ch] += T(weight) * T(vq[ch]);
            }
        };
        add(e, g.east[p]);
        add(w, g.east[w]);
        if (y > 0) add(p - cols, g.south[p - cols]);
        if (y + 1 < g.rows) add(p + cols, g.south[p]);
    }

    // Updates the pixels of one colour in row y, in order (forward) or in reverse; from zero,
    // a pixel reads no neighbour.
    template <bool FromZero>
    __attribute__((always_inline)) static inline void sweepRow(const Grid& grid, const GridView& g, const float* b,
                                                               float* xs, int y, int colour, bool forward) {
        const int32_t first = grid.rowStart[size_t(y)], last = grid.rowStart[size_t(y) + 1];
        const Span* spans = grid.spans.data();
        const size_t row = size_t(y) * size_t(g.cols);
        const auto update = [&](int x) {
            const size_t p = row + size_t(x);
            float sum[C];
            for (int ch = 0; ch < C; ++ch) sum[ch] = b[p * C + size_t(ch)];
            if (!FromZero) neighbourSum<true>(g, x, y, p, xs, sum);
            const float inverse = g.inverseDiag[p];
            for (int ch = 0; ch < C; ++ch) xs[p * C + size_t(ch)] = sum[ch] * inverse;
        };
        if (forward) {
            for (int32_t s = first; s < last; ++s) {
                const Span span = spans[s];
                for (int x = span.x0 + ((span.x0 + y + colour) & 1); x < span.x1; x += 2) update(x);
            }
        } else {
            for (int32_t s = last - 1; s >= first; --s) {
                const Span span = spans[s];
                int x = span.x1 - 1;
                if (((x + y) & 1) != colour) --x;
                for (; x >= span.x0; x -= 2) update(x);
            }
        }
    }

    // x of row y += the scaled coarse correction, at the pixels of `colour` (-1: all).
    static void prolongRow(Grid& fine, const Grid& coarse, int y, int colour) {
        const float* xc = coarse.x.data() + coarse.at(0, y / 2) * C;
        const float* saved = coarse.savedPending ? coarse.saved.data() + coarse.at(0, y / 2) * C : nullptr;
        float* xf = fine.x.data() + fine.at(0, y) * C;
        for (int32_t s = fine.rowStart[size_t(y)]; s < fine.rowStart[size_t(y) + 1]; ++s) {
            const Span span = fine.spans[size_t(s)];
            const int step = colour < 0 ? 1 : 2;
            const int first = colour < 0 ? span.x0 : span.x0 + ((span.x0 + y + colour) & 1);
            if (saved != nullptr) {
                for (int x = first; x < span.x1; x += step) {
                    for (int ch = 0; ch < C; ++ch) {
                        const size_t k = size_t(x / 2) * C + size_t(ch);
                        xf[size_t(x) * C + size_t(ch)] += kCoarseScale * (xc[k] + saved[k]);
                    }
                }
            } else {
                for (int x = first; x < span.x1; x += step) {
                    for (int ch = 0; ch < C; ++ch) xf[size_t(x) * C + size_t(ch)] += kCoarseScale * xc[size_t(x / 2) * C + size_t(ch)];
                }
            }
        }
    }

    // The pixels of one colour in order (forward) or in reverse.
    static void sweepColour(Grid& grid, int colour, bool forward) {
        const GridView g(grid);
        const float* b = grid.b.data();
        float* xs = grid.x.data();
        gridRows(grid, [&, g, b, xs](int y) { sweepRow<false>(grid, g, b, xs, y, colour, forward); });
    }

    // Whether both colours of a sweep can share one pass over the rows: a pixel's neighbours
    // then all have the other colour and lie in its own row or the next ones. A wrap that
    // joins two pixels of one colour makes the order within a row matter.
    static bool fusable(const Grid& grid) { return !(grid.wrap && grid.cols > 1 && (grid.cols - 1) % 2 == 0); }

    // One red-black sweep, both colours in one pass over the memory, with the results of two
    // separate colour sweeps. Forward: colour 0 of row y, then colour 1 of row y - 1, whose
    // colour-0 neighbours are then final; backward: colour 1 of row y, then colour 0 of row
    // y + 1, rows in reverse. Rows are cut into fixed blocks; a block's two edge rows of the
    // second colour read the neighbouring blocks' first colour and wait for a second pass.
    // With `coarse`, the forward sweep also restricts its residual (as restrictResidual) to
    // coarse rows whose fine rows and their neighbours are final, while they are in cache;
    // the rest follow in a third pass. With `correction`, the backward sweep first adds the
    // coarse correction, row by row just before the rows are read: only at the second
    // colour's pixels, since the first colour's are overwritten unread.
    template <bool FromZero>
    static void sweepFused(Grid& grid, bool forward, Grid* coarse = nullptr, const Grid* correction = nullptr) {
        const GridView g(grid);
        const float* b = grid.b.data();
        float* xs = grid.x.data();
        const int firstColour = forward ? 0 : 1, secondColour = 1 - firstColour;
        const int rows = grid.rows;
        const bool serial = grid.n < kSerialUnknowns;
        const int blockRows = serial ? std::max(rows, 1) : sweepBlockRows(rows);
        const int blocks = (rows + blockRows - 1) / blockRows;
        // Coarse rows [first, end) of block k: rows a and e - 1 are final only after the edge pass.
        std::vector<int> restricted(coarse != nullptr ? size_t(blocks) : 0);
        const auto inner = [&, g, b, xs](int k) {
            const int a = k * blockRows, e = std::min(rows, a + blockRows);
            if (forward) {
                const int lastY = coarse != nullptr ? std::min(coarse->rows, (e + 1) / 2) : 0;
                int nextY = a / 2 + 1;
                for (int y = a; y < e; ++y) {
                    sweepRow<FromZero>(grid, g, b, xs, y, firstColour, true);
                    if (y - 1 <= a) continue;
                    sweepRow<false>(grid, g, b, xs, y - 1, secondColour, true);
                    // Rows a + 1 to y - 1 are final; coarse row Y reads fine rows 2Y - 1 to 2Y + 2.
                    while (nextY < lastY && std::min(2 * nextY + 2, rows - 1) <= y - 1) {
                        restrictRow(grid, g, *coarse, nextY++);
                    }
                }
                if (coarse != nullptr) restricted[size_t(k)] = nextY;
            } else {
                for (int y = e - 1; y >= a; --y) {
                    // Row y - 1 before the first colour of row y reads it; rows a and e - 1 come
                    // first, as the neighbouring blocks read them too.
                    if (correction != nullptr && y - 1 > a) prolongRow(grid, *correction, y - 1, secondColour);
                    sweepRow<false>(grid, g, b, xs, y, firstColour, false);
                    if (y + 1 < e - 1) sweepRow<false>(grid, g, b, xs, y + 1, secondColour, false);
                }
            }
        };
        const auto edges = [&, g, b, xs](int k) {
            const int a = k * blockRows, e = std::min(rows, a + blockRows);
            sweepRow<false>(grid, g, b, xs, forward ? a : e - 1, secondColour, forward);
            if (e - 1 > a) sweepRow<false>(grid, g, b, xs, forward ? e - 1 : a, secondColour, forward);
        };
        const auto rest = [&, g](int k) {
            const int a = k * blockRows, e = std::min(rows, a + blockRows);
            const int lastY = std::min(coarse->rows, (e + 1) / 2);
            if (a / 2 < lastY) restrictRow(grid, g, *coarse, a / 2);
            for (int Y = std::max(restricted[size_t(k)], a / 2 + 1); Y < lastY; ++Y) restrictRow(grid, g, *coarse, Y);
        };
        const auto correctEdges = [&](int k) {
            const int a = k * blockRows, e = std::min(rows, a + blockRows);
            prolongRow(grid, *correction, e - 1, secondColour);
            if (e - 1 > a) prolongRow(grid, *correction, a, secondColour);
        };
        if (correction != nullptr) {
            if (serial) {
                for (int k = 0; k < blocks; ++k) correctEdges(k);
            } else {
                parallelRows(blocks, correctEdges);
            }
        }
        if (serial) {
            for (int k = 0; k < blocks; ++k) inner(k);
            for (int k = 0; k < blocks; ++k) edges(k);
            if (coarse != nullptr) {
                for (int k = 0; k < blocks; ++k) rest(k);
            }
        } else {
            parallelRows(blocks, inner);
            parallelRows(blocks, edges);
            if (coarse != nullptr) parallelRows(blocks, rest);
        }
    }

    // The backward red-black Gauss-Seidel sweep: the exact reverse of the forward one.
    static void smoothBackward(Grid& grid) {
        if (fusable(grid)) {
            sweepFused<false>(grid, false);
            return;
        }
        sweepColour(grid, 1, false);
        sweepColour(grid, 0, false);
    }

    // The forward sweep from x = 0, without a pass that zeroes x: the first colour reads no
    // neighbour (all still zero) but the one a wrap puts before it in its own row, and the
    // second colour's pixels are zeroed on the way.
    static void smoothFromZero(Grid& grid) {
        if (fusable(grid)) {
            // Every pixel of the second colour is written before it is read.
            sweepFused<true>(grid, true);
            return;
        }
        const GridView g(grid);
        const float* b = grid.b.data();
        float* xs = grid.x.data();
        const bool sameColourWrap = g.cols > 1 && (g.cols - 1) % 2 == 0;
        gridRows(grid, [&, g, b, xs](int y) {
            const size_t row = size_t(y) * size_t(g.cols);
            forEachUnknown(grid, y, [&](int x) {
                const size_t p = row + size_t(x);
                float* out = xs + p * C;
                if (((x + y) & 1) != 0) {
                    for (int ch = 0; ch < C; ++ch) out[ch] = 0.0f;
                    return;
                }
                float sum[C];
                for (int ch = 0; ch < C; ++ch) sum[ch] = b[p * C + size_t(ch)];
                if (sameColourWrap && x == g.cols - 1) {
                    const float* first = xs + row * C;  // pixel (0, y), already updated
                    for (int ch = 0; ch < C; ++ch) sum[ch] += g.east[p] * first[ch];
                }
                const float inverse = g.inverseDiag[p];
                for (int ch = 0; ch < C; ++ch) out[ch] = sum[ch] * inverse;
            });
        });
        sweepColour(grid, 1, true);
    }

    // sum = b - A x at pixel p = (x, y).
    __attribute__((always_inline)) static inline void residualAt(const GridView& g, const float* b, const float* xs,
                                                                 int x, int y, size_t p, float sum[C]) {
        const float d = float(g.diag[p]);
        for (int ch = 0; ch < C; ++ch) sum[ch] = b[p * C + size_t(ch)] - d * xs[p * C + size_t(ch)];
        neighbourSum<true>(g, x, y, p, xs, sum);
    }

    // coarse.b = the sums of fine's residuals over each 2 x 2 block, without storing them.
    // coarse.b of coarse row Y: the sums of fine's residuals over each 2 x 2 block.
    static void restrictRow(const Grid& fine, const GridView& g, Grid& coarse, int Y) {
        const float* b = fine.b.data();
        const float* xs = fine.x.data();
        forEachUnknown(coarse, Y, [&](int X) {
            for (int ch = 0; ch < C; ++ch) coarse.b[coarse.at(X, Y) * C + size_t(ch)] = 0.0f;
        });
        for (int y = 2 * Y; y < std::min(2 * Y + 2, g.rows); ++y) {
            const size_t row = size_t(y) * size_t(g.cols);
            forEachUnknown(fine, y, [&](int x) {
                float sum[C];
                residualAt(g, b, xs, x, y, row + size_t(x), sum);
                float* cb = coarse.b.data() + coarse.at(x / 2, Y) * C;
                for (int ch = 0; ch < C; ++ch) cb[ch] += sum[ch];
            });
        }
    }

    // coarse.b = the sums of fine's residuals over each 2 x 2 block, without storing them.
    static void restrictResidual(const Grid& fine, Grid& coarse) {
        const GridView g(fine);
        const auto block = [&, g](int Y) { restrictRow(fine, g, coarse, Y); };
        if (fine.n < kSerialUnknowns) {
            for (int Y = 0; Y < coarse.rows; ++Y) block(Y);
        } else {
            parallelRows(coarse.rows, block);
        }
    }

    static void residual(Grid& grid) {
        const GridView g(grid);
        const float* b = grid.b.data();
        const float* xs = grid.x.data();
        float* r = grid.r.data();
        gridRows(grid, [&, g, b, xs, r](int y) {
            const size_t row = size_t(y) * size_t(g.cols);
            forEachUnknown(grid, y, [&](int x) {
                const size_t p = row + size_t(x);
                float sum[C];
                residualAt(g, b, xs, x, y, p, sum);
                for (int ch = 0; ch < C; ++ch) r[p * C + size_t(ch)] = sum[ch];
            });
        });
    }

    // out = A v in double, v and out in unknown order, on the finest grid, in fixed chunks of
    // unknowns; with v . out per channel summed as channelDots sums it.
    static void multiplyWithDots(const Grid& grid, const double* v, double* out, double dots[C]) {
        const GridView g(grid);
        chunkSums<C>(
            grid.n,
            [&, g, v, out](size_t begin, size_t end, double s[C]) {
                forEachUnknownIn(grid, begin, end, [&](int x, int y, size_t i) {
                    const size_t p = size_t(y) * size_t(g.cols) + size_t(x);
                    double sum[C];
                    for (int ch = 0; ch < C; ++ch) sum[ch] = 0.0;
                    neighbourSum<false>(g, x, y, p, v, sum);
                    for (int ch = 0; ch < C; ++ch) {
                        const size_t k = i * C + size_t(ch);
                        out[k] = g.diag[p] * v[k] - sum[ch];
                        s[ch] += v[k] * out[k];
                    }
                });
            },
            dots);
    }

    // x of grid l from b of grid l: one symmetric cycle from zero.
    static void vCycle(std::vector<Grid>& grids, size_t l) {
        Grid& g = grids[l];
        if (g.direct) {
            std::vector<float> b(g.n * C), x(g.n * C);
            for (int y = 0; y < g.rows; ++y) {
                forEachUnknown(g, y, [&](int px) {
                    const size_t p = g.at(px, y), i = size_t(g.compact[p]);
                    for (int ch = 0; ch < C; ++ch) b[i * C + size_t(ch)] = g.b[p * C + size_t(ch)];
                });
            }
            solveDirect(g, C, b.data(), x.data());
            for (int y = 0; y < g.rows; ++y) {
                forEachUnknown(g, y, [&](int px) {
                    const size_t p = g.at(px, y), i = size_t(g.compact[p]);
                    for (int ch = 0; ch < C; ++ch) g.x[p * C + size_t(ch)] = x[i * C + size_t(ch)];
                });
            }
            return;
        }
        Grid& coarse = grids[l + 1];
        if (fusable(g)) {
            sweepFused<true>(g, true, &coarse);
        } else {
            smoothFromZero(g);
            restrictResidual(g, coarse);
        }
        vCycle(grids, l + 1);
        coarse.savedPending = false;
        if (!coarse.direct && coarse.n >= kSecondCycleUnknowns) {
            // A second coarse cycle on what the first left (a W-cycle): the aggregated
            // correction alone loses accuracy with every level.
            residual(coarse);
            coarse.saved.swap(coarse.x);
            coarse.b.swap(coarse.r);
            vCycle(grids, l + 1);
            coarse.b.swap(coarse.r);
            // The two results are summed by the prolongation, not in a pass of their own.
            coarse.savedPending = true;
        }
        if (fusable(g)) {
            sweepFused<false>(g, false, nullptr, &coarse);
            return;
        }
        gridRows(g, [&](int y) { prolongRow(g, coarse, y, -1); });
        smoothBackward(g);
    }

    // Conjugate gradients from x = 0 with the arithmetic of conjugateGradients, their passes
    // fused with the preconditioner's copies: the residual goes into the finest grid's
    // right-hand side as it is updated, and the preconditioned residual is read off the grid
    // where it is needed, never stored.
    static int solve(std::vector<Grid>& grids, const double* b, double* xs, double tolerance) {
        Grid& top = grids.front();
        const size_t n = top.n, cols = size_t(top.cols);
        Image<double> r(n * C), p(n * C), q(n * C);
        double* rs = r.data();
        double* ps = p.data();
        double* qs = q.data();
        float* gridB = top.b.data();
        const float* gridX = top.x.data();
        const auto unknownChunks = [&](const auto& fn) {
            parallelRange(n, [&](size_t begin, size_t end) { forEachUnknownIn(top, begin, end, fn); });
        };
        const auto unknownSums = [&](const auto& fn, double out[C]) {
            chunkSums<C>(
                n,
                [&](size_t begin, size_t end, double s[C]) {
                    forEachUnknownIn(top, begin, end, [&](int px, int y, size_t i) { fn(px, y, i, s); });
                },
                out);
        };
        // The preconditioned residual z (on the grid) and r . z.
        const auto precondition = [&](double dots[C]) {
            vCycle(grids, 0);
            unknownSums(
                [&](int px, int y, size_t i, double s[C]) {
                    const float* z = gridX + (size_t(y) * cols + size_t(px)) * C;
                    for (int ch = 0; ch < C; ++ch) s[ch] += rs[i * C + size_t(ch)] * double(z[ch]);
                },
                dots);
        };
        double bb[C], rz[C], pq[C], rr[C], next[C];
        bool active[C];
        unknownSums(
            [&](int px, int y, size_t i, double s[C]) {
                float* grid = gridB + (size_t(y) * cols + size_t(px)) * C;
                for (int ch = 0; ch < C; ++ch) {
                    const size_t k = i * C + size_t(ch);
                    rs[k] = b[k];
                    s[ch] += rs[k] * rs[k];
                    grid[ch] = float(rs[k]);
                }
            },
            rr);
        for (int ch = 0; ch < C; ++ch) {
            // A NaN or infinite right-hand side would stop its channel at once with x = 0.
            CHECK(std::isfinite(rr[ch])) << "allFinite(): the grid Poisson system has a non-finite value.";
            bb[ch] = rr[ch];
            active[ch] = bb[ch] > 0.0;
        }
        if (stopConvergedChannels<C>(rr, bb, tolerance, active) == 0) return 0;
        precondition(rz);
        unknownChunks([&](int px, int y, size_t i) {
            const float* z = gridX + (size_t(y) * cols + size_t(px)) * C;
            for (int ch = 0; ch < C; ++ch) ps[i * C + size_t(ch)] = double(z[ch]);
        });
        // x starts at zero: the first step writes it (0 + a p is a p), no pass zeroes it first.
        bool first = true;
        for (int iteration = 1; iteration <= kMaxIterations; ++iteration) {
            multiplyWithDots(top, ps, qs, pq);
            double alpha[C] = {};
            for (int ch = 0; ch < C; ++ch) alpha[ch] = active[ch] && pq[ch] > 0.0 ? rz[ch] / pq[ch] : 0.0;
            unknownSums(
                [&](int px, int y, size_t i, double s[C]) {
                    float* grid = gridB + (size_t(y) * cols + size_t(px)) * C;
                    for (int ch = 0; ch < C; ++ch) {
                        const size_t k = i * C + size_t(ch);
                        xs[k] = (first ? 0.0 : xs[k]) + alpha[ch] * ps[k];
                        rs[k] -= alpha[ch] * qs[k];
                        s[ch] += rs[k] * rs[k];
                        grid[ch] = float(rs[k]);
                    }
                },
                rr);
            first = false;
            if (stopConvergedChannels<C>(rr, bb, tolerance, active) == 0) return iteration;
            precondition(next);
            double beta[C] = {};
            for (int ch = 0; ch < C; ++ch) {
                beta[ch] = rz[ch] != 0.0 ? next[ch] / rz[ch] : 0.0;
                rz[ch] = next[ch];
            }
            unknownChunks([&](int px, int y, size_t i) {
                const float* z = gridX + (size_t(y) * cols + size_t(px)) * C;
                for (int ch = 0; ch < C; ++ch) {
                    const size_t k = i * C + size_t(ch);
                    if (active[ch]) ps[k] = double(z[ch]) + beta[ch] * ps[k];
                }
            });
        }
        return -1;
    }
};

int runSolve(std::vector<Grid>& grids, int channels, const double* b, double* x, double tolerance) {
    switch (channels) {
        case 1: return GridKernels<1>::solve(grids, b, x, tolerance);
        case 2: return GridKernels<2>::solve(grids, b, x, tolerance);
        case 3: return GridKernels<3>::solve(grids, b, x, tolerance);
        default: return GridKernels<4>::solve(grids, b, x, tolerance);
    }
}

// The system of the unknowns of `unknown`, which must all lie inside it, into x (n x channels,
// not read before it is written).
void solveInBox(const cv::Mat& unknown, const Values& extra, const Values& rhs, int channels, bool horizontalWrap,
                double tolerance, bool partsHeld, double* x) {
    const size_t c = size_t(channels);
    std::vector<Grid> grids;
    grids.push_back(finestGrid(unknown, extra, c, horizontalWrap, partsHeld));
    const size_t n = grids.front().n;
    CHECK(rhs.size == n * c) << "n x channels right-hand sides";
    if (n == 0) return;
    while (grids.back().n > kDirectSize && int(grids.size()) < kMaxLevels) {
        grids.push_back(coarsen(grids.back(), c));
    }
    factorise(grids.back());
    if (grids.size() == 1) {
        solveDirect(grids.front(), c, rhs.data, x);
    } else {
        const int iterations = runSolve(grids, channels, rhs.data, x, tolerance);
        if (iterations == 0) parallelRange(n * c, [&](size_t begin, size_t end) { std::fill(x + begin, x + end, 0.0); });
        if (iterations < 0) {
            LOG(WARNING) << "The grid Poisson solve stopped after " << kMaxIterations
                         << " iterations above its tolerance.";
        }
    }
    std::atomic<bool> finite{true};
    parallelRange(n * c, [&](size_t begin, size_t end) {
        if (!std::all_of(x + begin, x + end, [](double v) { return std::isfinite(v); })) finite = false;
    });
    CHECK(finite) << "allFinite(): the grid Poisson system has a non-finite value.";
}

std::vector<double> solveInBox(const cv::Mat& unknown, const Values& extra, const Values& rhs, int channels,
                               bool horizontalWrap, double tolerance, bool partsHeld) {
    std::vector<double> x(extra.size * size_t(channels));
    solveInBox(unknown, extra, rhs, channels, horizontalWrap, tolerance, partsHeld, x.data());
    return x;
}

// Blocks of pixels whose grids coarsen alike wherever the box starts: the crop changes no
// aggregate of the levels a solve reaches, so no bit of the result.
constexpr int kBoxAlignment = 64;

// Whether the 8 bytes from p are all zero.
bool zeroWord(const uchar* p) {
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word == 0;
}

// The bounding box of the non-zero pixels of an 8-bit mask, scanned a word at a time. Our own:
// OpenCV's boundingRect of a mask two or three columns wide can miss rows of it.
cv::Rect nonZeroBounds(const cv::Mat& mask) {
    int top = -1, bottom = -1, left = mask.cols, right = -1;
    for (int y = 0; y < mask.rows; ++y) {
        const uchar* m = mask.ptr<uchar>(y);
        int end = mask.cols;  // one past the row's last non-zero byte
        while (end >= 8 && zeroWord(m + end - 8)) end -= 8;
        while (end > 0 && m[end - 1] == 0) --end;
        if (end == 0) continue;
        if (top < 0) top = y;
        bottom = y;
        right = std::max(right, end - 1);
        // Only a first non-zero byte left of those seen so far matters.
        const int stop = std::min(left, end);
        int x = 0;
        while (x + 8 <= stop && zeroWord(m + x)) x += 8;
        while (x < stop && m[x] == 0) ++x;
        left = std::min(left, x);
    }
    if (top < 0) return cv::Rect();
    return cv::Rect(left, top, right - left + 1, bottom - top + 1);
}

// `unknown` cut to the rows (and, without a wrap, the columns) that hold unknowns: the dense
// images of every level then cover the unknowns' bounding box, not the whole image.
cv::Mat unknownBox(const cv::Mat& unknown, bool horizontalWrap) {
    const cv::Rect tight = nonZeroBounds(unknown);
    if (tight.empty()) return cv::Mat(unknown, cv::Rect(0, 0, 0, 0));
    const int x0 = horizontalWrap ? 0 : tight.x / kBoxAlignment * kBoxAlignment;
    const int x1 = horizontalWrap ? unknown.cols : tight.x + tight.width;
    const int y0 = tight.y / kBoxAlignment * kBoxAlignment;
    return unknown(cv::Rect(x0, y0, x1 - x0, tight.y + tight.height - y0));
}

void checkArguments(const cv::Mat& unknown, int channels) {
    CHECK(unknown.type() == CV_8UC1);
    CHECK(channels >= 1 && channels <= 4) << "1 to 4 channels";
    CHECK(unknown.total() < size_t(std::numeric_limits<int32_t>::max())) << "Too many unknowns for one system.";
}

// Union-find over the labels of connected parts.
int32_t labelRoot(std::vector<int32_t>& parent, int32_t i) {
    while (parent[size_t(i)] != i) i = parent[size_t(i)] = parent[size_t(parent[size_t(i)])];
    return i;
}

}  // namespace

std::vector<double> solveGridPoisson(const cv::Mat& unknown, const std::vector<double>& extra,
                                     const std::vector<double>& rhs, int channels, bool horizontalWrap,
                                     double tolerance) {
    checkArguments(unknown, channels);
    return solveInBox(unknownBox(unknown, horizontalWrap), {extra.data(), extra.size()}, {rhs.data(), rhs.size()},
                      channels, horizontalWrap, tolerance, false);
}

std::vector<double> solveGridPoisson(const cv::Mat& unknown, const std::vector<double>& extra,
                                     const std::vector<double>& rhs, int channels, bool horizontalWrap,
                                     const std::vector<double>& fallback, double tolerance) {
    std::vector<double> x(extra.size() * size_t(std::max(channels, 0)));
    solveGridPoisson(unknown, extra.data(), extra.size(), rhs.data(), rhs.size(), channels, horizontalWrap, fallback,
                     x.data(), tolerance);
    return x;
}

void solveGridPoisson(const cv::Mat& unknown, const double* extraData, size_t extraCount, const double* rhsData,
                      size_t rhsCount, int channels, bool horizontalWrap, const std::vector<double>& fallback,
                      double* solution, double tolerance) {
    checkArguments(unknown, channels);
    CHECK(fallback.size() == size_t(channels)) << "one fallback value per channel";
    const Values extra{extraData, extraCount}, rhs{rhsData, rhsCount};
    const cv::Mat box = unknownBox(unknown, horizontalWrap);
    std::atomic<bool> allHeld{true};
    parallelRange(extra.size, [&](size_t begin, size_t end) {
        if (!std::all_of(extra.data + begin, extra.data + end, [](double e) { return e > 0.0; })) allHeld = false;
    });
    if (allHeld) {
        solveInBox(box, extra, rhs, channels, horizontalWrap, tolerance, false, solution);
        return;
    }
    // The 4-connected parts, joined across the wrap; a part is held when one of its unknowns
    // has an extra term.
    cv::Mat labels;
    const int count = cv::connectedComponents(box, labels, 4, CV_32S);
    std::vector<int32_t> parent(size_t(std::max(count, 1)));
    std::iota(parent.begin(), parent.end(), int32_t(0));
    if (horizontalWrap && box.cols > 1) {
        for (int y = 0; y < box.rows; ++y) {
            const int32_t a = labels.at<int32_t>(y, 0), b = labels.at<int32_t>(y, box.cols - 1);
            if (a > 0 && b > 0) parent[size_t(labelRoot(parent, a))] = labelRoot(parent, b);
        }
    }
    const size_t n = size_t(cv::countNonZero(box)), c = size_t(channels);
    CHECK(extra.size == n) << "one extra term per unknown";
    CHECK(rhs.size == n * c) << "n x channels right-hand sides";
    std::vector<uint8_t> held(parent.size(), 0);
    std::vector<int32_t> part(n);
    for (int y = 0, i = 0; y < box.rows; ++y) {
        const int32_t* row = labels.ptr<int32_t>(y);
        for (int x = 0; x < box.cols; ++x) {
            if (row[x] == 0) continue;
            part[size_t(i)] = labelRoot(parent, row[x]);
            if (extra.data[size_t(i)] > 0.0) held[size_t(part[size_t(i)])] = 1;
            ++i;
        }
    }
    size_t singular = 0;
    for (size_t i = 0; i < n; ++i) singular += held[size_t(part[i])] == 0 ? 1 : 0;
    if (singular == 0) {
        solveInBox(box, extra, rhs, channels, horizontalWrap, tolerance, true, solution);
        return;
    }
    LOG(WARNING) << singular << " of " << n << " unknowns lie in parts that nothing holds; they take the fallback value.";

    // The held unknowns alone, solved, and the others given the fallback.
    cv::Mat kept = box.clone();
    for (int y = 0; y < box.rows; ++y) {
        const int32_t* row = labels.ptr<int32_t>(y);
        uchar* k = kept.ptr<uchar>(y);
        for (int x = 0; x < box.cols; ++x) {
            if (row[x] != 0 && held[size_t(labelRoot(parent, row[x]))] == 0) k[x] = 0;
        }
    }
    std::vector<double> keptExtra, keptRhs;
    keptExtra.reserve(n - singular);
    keptRhs.reserve((n - singular) * c);
    for (size_t i = 0; i < n; ++i) {
        if (held[size_t(part[i])] == 0) continue;
        keptExtra.push_back(extra.data[i]);
        keptRhs.insert(keptRhs.end(), rhs.data + i * c, rhs.data + (i + 1) * c);
    }
    const std::vector<double> solved = solveInBox(unknownBox(kept, horizontalWrap), {keptExtra.data(), keptExtra.size()},
                                                  {keptRhs.data(), keptRhs.size()}, channels, horizontalWrap,
                                                  tolerance, true);
    for (size_t i = 0, j = 0; i < n; ++i) {
        const bool isHeld = held[size_t(part[i])] != 0;
        for (size_t ch = 0; ch < c; ++ch) solution[i * c + ch] = isHeld ? solved[j * c + ch] : fallback[ch];
        j += isHeld ? 1 : 0;
    }
}

}  // namespace texturing_detail
