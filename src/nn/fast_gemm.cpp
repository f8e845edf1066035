// Driver, task body and block loop of the blocked multiplication.
// Based on: Goto, van de Geijn. Anatomy of High-Performance Matrix Multiplication. 2008.
#include "nn/fast_gemm.h"

#include "foundation/check.h"
#include "nn/gemm_kernels.h"
#include "nn/kernel_runtime.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <thread>
#include <type_traits>

namespace {

constexpr uint64_t kSplitThreshold = 1000000;
// Two passes of the widest AVX-512 tile. The networks' layers post-process, so they take whole
// column blocks and never see the chunk.
constexpr long kColumnChunk = 96;
constexpr uint64_t kShareColumns = 96;  // column block of a shared packed B, one chunk
// Rows a chunk's pair copy must serve to pay for itself: the copy costs about 7 % of a sweep
// of 128 rows and the pair kernel saves about 11 % of each.
constexpr long kPairCopyMinRows = 128;
// Row blocks taken by the tasks: down to two row panels, so that a small product still gives
// every task a few blocks (a task that gets none leaves a core idle, one slowed by other load
// holds up the rest).
constexpr uint64_t kMinItemRows = 16, kMaxItemRows = 128;
constexpr uint64_t kDeferBlocks = 1024;  // B blocks a task may leave for later while packed

// 8-byte units of SharedState (defined below) in the scratch buffer.
constexpr uint64_t kSharedStateUnits = 5;

// Packing states of a shared B block.
enum : uint32_t { kBlockEmpty = 0, kBlockPacking = 1, kBlockReady = 2, kBlockFailed = 3 };

// What the tasks of a row split over a shared packed B coordinate through, in the scratch
// buffer after the tile scratch: the next work item, a failure flag, per cell the depth
// blocks done, per (depth block, column block) of B and per (depth block, row block) of A the
// packing state.
struct SharedState {
    std::atomic<int64_t> next;
    std::atomic<bool> failed;
    std::atomic<int64_t>* progress;
    std::atomic<uint32_t>* ready;
    std::atomic<uint32_t>* a_ready;  // per (depth block, row block) of packed A
};
static_assert(sizeof(SharedState) <= kSharedStateUnits * 8, "SharedState outgrew its units");

// One step of a wait for another task: a pause at first, then the processor given up, since on
// a machine with more threads than cores the task waited for may need this one's core.
class SpinWait {
public:
    void operator()() {
        if (spins_ < kSpinsBeforeYield) {
            ++spins_;
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        } else {
            std::this_thread::yield();
        }
    }

private:
    static constexpr int kSpinsBeforeYield = 2000;
    int spins_ = 0;
};

inline uint64_t roundUp(uint64_t v, uint64_t m) { return (v + m - 1) / m * m; }

// Element (r, col) of C in its layout.
template <typename T>
inline T* elementAt(T* c, uint64_t ldc, long r, long col, bool blocked) {
    return blocked ? c + (r / 8) * 8 * static_cast<long>(ldc) + col * 8 + (r % 8)
                   : c + r * static_cast<long>(ldc) + col;
}

// Start of the tile at row panel r (a multiple of 8 from the block's row), column col.
template <typename T>
inline T* tileAt(T* c, uint64_t ldc, long r, long col, bool blocked) {
    return blocked ? c + (r / 8) * 8 * static_cast<long>(ldc) + col * 8
                   : c + r * static_cast<long>(ldc) + col;
}

// Clears rows [r0, r1) times columns [c0, c1) of C.
template <typename T>
void clearRegion(T* c, uint64_t ldc, long r0, long r1, long c0, long c1, bool blocked) {
    for (long i = r0; i < r1; ++i) {
        if (blocked)
            for (long j = c0; j < c1; ++j) *elementAt(c, ldc, i, j, true) = T(0);
        else
            std::fill(c + i * static_cast<long>(ldc) + c0, c + i * static_cast<long>(ldc) + c1, T(0));
    }
}

// Clears cell `cell` (a row block times a range of B blocks) of a shared row split.
template <typename T>
void clearCell(const gemm_data<T>& d, long cell) {
    const long N = static_cast<long>(d.b->rows), R = static_cast<long>(d.a->rows);
    const long nc = static_cast<long>(d.n_block), item_rows = static_cast<long>(d.item_rows);
    const long row_blocks = (R + item_rows - 1) / item_rows, range_blocks = static_cast<long>(d.item_blocks);
    const long range = cell / row_blocks, row0 = cell % row_blocks * item_rows;
    clearRegion(d.c, d.ldc, row0, std::min(row0 + item_rows, R), range * range_blocks * nc,
                std::min(N, (range + 1) * range_blocks * nc), d.flags & kGemmBlockedC);
}

template <typename T>
struct Instance;
template <>
struct Instance<float> {
    static constexpr long nr = 8;
    static constexpr bool to_float = true;
    static void kernel(const float* a, const float* b, ptrdiff_t bstep, long cols, int kf,
                       long depth, float* out, long ostride) {
        korvilan::currentGemmKernelF()(a, b, bstep, cols, kf, depth, out, ostride);
    }
};
template <>
struct Instance<double> {
    static constexpr long nr = 2;
    static constexpr bool to_float = false;
    static void kernel(const double* a, const double* b, ptrdiff_t bstep, long cols, int kf,
                       long depth, double* out, long ostride) {
        gemm_kernel_plain_d(a, b, bstep, cols, kf, depth, out, ostride);
    }
};

// The pair form of the kernel as one product uses it.
struct PairForm {
    GemmPairKernelF kernel = nullptr;  // null: the 8-column kernel only
    GemmPairPackF pack = nullptr;
    float* room = nullptr;    // the task's room for the pair copy of one chunk
    bool b_in_pairs = false;  // packed B is one chunk already in the pair layout
};

// gemm_block, with `after_panel(q)` called after row panel q of each chunk (q counted from
// row_begin) and the pair form where `pf` gives one, in the plain case only (whole depth per
// panel, all columns).
template <typename T, typename AfterPanel>
void multiplyBlock(T* c, unsigned long ldc, const T* packed_a, const T* packed_b, long row_begin,
                   long row_end, long col_begin, long col_end, long depth_begin, long depth_count,
                   unsigned long k, int flags, long /*mr*/, long nr, long n_block, T* scratch,
                   const ResultProcessorBase* processor, const PairForm& pf, AfterPanel&& after_panel) {
    const bool blocked = flags & kGemmBlockedC;
    const bool upper = flags & kGemmAUpper;
    const bool lower = (flags & kGemmALower) && !upper;
    const bool sym = flags & kGemmSymmetric;
    const bool store_first = depth_begin == 0 && (flags & kGemmStoreFirst);
    const bool last_block = static_cast<unsigned long>(depth_begin + depth_count) >= k;
    const ptrdiff_t b_panel_bytes = static_cast<ptrdiff_t>(depth_count * nr * sizeof(T));
    // With a lower-triangular A the panels wholly above the depth block add nothing: the
    // kernel starts at the panel holding the block's first row (packed A is laid out in whole
    // panels from row_begin), but the processor still sees every panel in the last block.
    const long first_live =
        lower ? row_begin + std::max(0L, depth_begin - row_begin) / 8 * 8 : row_begin;
    const long start = (processor && last_block) ? row_begin : first_live;
    long stop = row_end;
    if (sym) stop = std::min(stop, col_end);
    if (upper) stop = std::min(stop, depth_begin + depth_count);
    // Without post-processing the columns go in chunks, each swept over all row panels, so the
    // chunk's packed B stays in the second-level cache while the A panels stream past it.
    const long chunk = (processor || sym) ? col_end - col_begin : kColumnChunk;
    const bool pair_case = pf.kernel && !sym && !upper && !lower;
    CHECK(!pf.b_in_pairs || (pair_case && col_end - col_begin <= kColumnChunk))
        << "pair-packed B outside the pair form's case";
    for (long c0 = col_begin; c0 < col_end;) {
        long c1 = std::min(c0 + chunk, col_end);
        if (col_end - c1 < nr) c1 = col_end;
        const T* pa = packed_a + (start - row_begin) * depth_count;
        // The chunk's B copied once into pair panels, then used by every row panel.
        const bool paired = pair_case && c1 - c0 >= 16 && (pf.b_in_pairs || stop - start >= kPairCopyMinRows);
        const float* pairs = nullptr;
        if constexpr (std::is_same<T, float>::value) {
            pairs = pf.b_in_pairs ? packed_b : pf.room;
            if (paired && !pf.b_in_pairs)
                pf.pack(pf.room, packed_b + (c0 - col_begin) * depth_count, b_panel_bytes, c1 - c0, depth_count);
        }
        for (long r = start; r < stop; after_panel((r - row_begin) / 8), r += 8, pa += 8 * depth_count) {
            long col = c0;
            const T* pb = packed_b + (c0 - col_begin) * depth_count;
            if (sym && r > col_begin) {
                col = r;
                pb += (r - col_begin) * depth_count;
            }
            if (col >= c1) continue;
            const long rows = std::min(r + 8, row_end) - r;
            const long cols = c1 - col;
            T* tile = tileAt(c, ldc, r - row_begin, col - col_begin, blocked);
            if (r < first_live) {
                if constexpr (std::is_same<T, float>::value)
                    processor->transform(tile, ldc, r, rows, col, cols, blocked ? 4 : 0);
                continue;
            }
            long dofs = 0, dcount = depth_count;
            if (upper && r > depth_begin) {
                dofs = r - depth_begin;
                dcount = depth_count - dofs;
                if (dcount < 1) break;
            } else if (lower) {
                dcount = std::min(depth_begin + depth_count, r + 8) - depth_begin;
            }
            const bool direct = cols >= nr && (rows == 8 || blocked);
            int kflags = blocked ? kGemmKernelBlocked : 0;
            if (store_first || !direct) kflags |= kGemmKernelStore;
            T* const out = direct ? tile : scratch;
            const long ostride = direct ? static_cast<long>(ldc) : (blocked ? n_block * 8 : n_block);
            if constexpr (std::is_same<T, float>::value) {
                if (paired)
                    pf.kernel(pa, pairs, cols, kflags, dcount, out, ostride * static_cast<long>(sizeof(T)));
            }
            if (!paired)
                Instance<T>::kernel(pa + dofs * 8, pb + dofs * nr, b_panel_bytes, cols, kflags,
                                    dcount, out, ostride * static_cast<long>(sizeof(T)));
            if (!direct) {
                if (blocked) {
                    if (store_first) std::memcpy(tile, scratch, sizeof(T) * cols * 8);
                    else
                        for (long e = 0; e < cols * 8; ++e) tile[e] += scratch[e];
                } else {
                    for (long i = 0; i < rows; ++i) {
                        T* dst = tile + i * static_cast<long>(ldc);
                        const T* src = scratch + i * n_block;
                        if (store_first) std::memcpy(dst, src, sizeof(T) * cols);
                        else
                            for (long j = 0; j < cols; ++j) dst[j] += src[j];
                    }
                }
            }
            if (processor && last_block) {
                if constexpr (std::is_same<T, float>::value)
                    processor->transform(tile, ldc, r, rows, col, cols, blocked ? 4 : 0);
            }
        }
        c0 = c1;
    }
}

// The room for the pair copy in a task's scratch, after its tile (null when the plan gave
// none), aligned to a cache line so that each B vector is one line.
template <typename T>
float* pairRoom(const gemm_data<T>& d, T* scratch) {
    if constexpr (std::is_same<T, float>::value) {
        if (!d.pair_kernel) return nullptr;
        const uintptr_t at = reinterpret_cast<uintptr_t>(scratch + d.n_block * 8);
        return reinterpret_cast<float*>((at + 63) & ~uintptr_t(63));
    }
    return nullptr;
}

// Columns [j, je) of rows [row0, rend) against packed A at pa and packed B at pb (depth bk
// per packed column), over the depth block [dk, dk + kb); after_panel(q) after row panel q.
// With b_in_pairs, pb is one chunk in the pair layout, whose last partial panel (if any) lies
// where it does in the 8-column layout.
template <typename T, typename AfterPanel>
void multiplyColumns(const gemm_data<T>& d, long row0, long rend, long j, long je, const T* pa,
                     const T* pb, long bk, long dk, long kb, T* scratch, bool b_in_pairs,
                     AfterPanel&& after_panel) {
    const bool blocked = d.flags & kGemmBlockedC;
    const long nr = d.nr, nc = static_cast<long>(d.n_block);
    const unsigned long K = d.a->cols;
    T* cptr = tileAt(d.c, d.ldc, row0, j, blocked);
    const long main_end = je / nr * nr;
    PairForm pf;
    pf.room = pairRoom(d, scratch);
    if (pf.room) {
        pf.kernel = d.pair_kernel;
        pf.pack = d.pair_pack;
    }
    PairForm tail = pf;
    tail.b_in_pairs = false;
    pf.b_in_pairs = b_in_pairs;
    auto none = [](long) {};
    if (main_end > j)
        multiplyBlock<T>(cptr, d.ldc, pa, pb, row0, rend, j, main_end, dk, kb, K, d.flags, 8, nr, nc,
                         scratch, d.processor, pf, after_panel);
    if (je > main_end) {
        const long done = main_end - j;
        if (main_end > j)
            multiplyBlock<T>(cptr + done * (blocked ? 8 : 1), d.ldc, pa, pb + done * bk, row0, rend,
                             main_end, je, dk, kb, K, d.flags, 8, nr, nc, scratch, d.processor, tail, none);
        else
            multiplyBlock<T>(cptr, d.ldc, pa, pb, row0, rend, j, je, dk, kb, K, d.flags, 8, nr, nc, scratch,
                             d.processor, tail, after_panel);
    }
}

template <typename T>
void multiplyColumns(const gemm_data<T>& d, long row0, long rend, long j, long je, const T* pa,
                     const T* pb, long bk, long dk, long kb, T* scratch) {
    multiplyColumns(d, row0, rend, j, je, pa, pb, bk, dk, kb, scratch, false, [](long) {});
}

// multiplyColumns with a prefetch into the second-level cache after each row panel of its share
// of the `ahead_count` elements at `ahead` (none when null): a shared B block is one column
// chunk, swept row panel by row panel.
template <typename T>
void multiplyPrefetching(const gemm_data<T>& d, long row0, long rend, long j, long je, const T* pa,
                         const T* pb, long bk, long dk, long kb, T* scratch, bool b_in_pairs,
                         const T* ahead, long ahead_count) {
    if (!ahead || je - j > kColumnChunk) {
        multiplyColumns(d, row0, rend, j, je, pa, pb, bk, dk, kb, scratch, b_in_pairs, [](long) {});
        return;
    }
    constexpr long kLine = 64 / static_cast<long>(sizeof(T));
    const long panels = (rend - row0 + 7) / 8;
    const long lines = (ahead_count + kLine - 1) / kLine;
    long done = 0;
    multiplyColumns(d, row0, rend, j, je, pa, pb, bk, dk, kb, scratch, b_in_pairs, [&](long q) {
        for (const long until = lines * (q + 1) / panels; done < until; ++done)
            __builtin_prefetch(ahead + done * kLine, 0, 2);
    });
}

// A shared packed block whose packing state is `state`: packs it with `pack` when no task has
// (kBlockReady after), reports kBlockPacking while another task packs it unless `wait` (then
// waits for that task, which is running, so the wait ends), kBlockFailed when that task failed
// (its exception reaches the caller).
template <typename Pack, typename Help = bool (*)()>
uint32_t sharedPacking(std::atomic<uint32_t>& state, bool wait, Pack&& pack, Help&& help = [] { return false; }) {
    uint32_t seen = state.load(std::memory_order_acquire);
    if (seen == kBlockEmpty && state.compare_exchange_strong(seen, kBlockPacking, std::memory_order_acq_rel)) {
        try {
            pack();
        } catch (...) {
            state.store(kBlockFailed, std::memory_order_release);
            throw;
        }
        state.store(kBlockReady, std::memory_order_release);
        return kBlockReady;
    }
    if (seen == kBlockEmpty) seen = state.load(std::memory_order_acquire);
    for (SpinWait pause; wait && seen == kBlockPacking;) {
        if (!help()) pause();
        seen = state.load(std::memory_order_acquire);
    }
    return seen;
}

// Columns [j, je) of depth block [dk, dk + kb) of the shared packed B, at `place`; given
// `pair_pack`, packed through the task's pair room into the pair layout, once for all tasks.
template <typename T, typename Help = bool (*)()>
uint32_t sharedBlock(const gemm_data<T>& d, std::atomic<uint32_t>& state, T* place, long j, long je,
                     long dk, long kb, bool wait, GemmPairPackF pair_pack, float* pair_room,
                     Help&& help = [] { return false; }) {
    return sharedPacking(state, wait, [&] {
        void* p = place;
        if constexpr (std::is_same<T, float>::value) {
            if (pair_pack) p = pair_room;
        }
        d.b->gemm_copy(Instance<T>::to_float, p, j, je, dk, kb, d.nr,
                       (d.flags & kGemmBDepthMajor) ? kCopyDepthMajor : 0, 1.0, 0);
        if constexpr (std::is_same<T, float>::value) {
            if (pair_pack) {
                pair_pack(place, static_cast<const float*>(p), static_cast<ptrdiff_t>(8 * kb * sizeof(float)), je - j, kb);
                return;
            }
        }
        if (p != place) std::memcpy(place, p, sizeof(T) * roundUp(je - j, d.nr) * kb);
    }, help);
}

// Task body of a row split over shared packed A and B. The work is (depth block, cell) pairs,
// a cell being a row block times a range of B blocks, taken in depth-major order from a common
// counter: a task slowed by other load takes fewer, and all tasks stay in about the same depth
// block, so one depth block of packed B is what they share in cache. Within a depth block the
// cells go range by range, so the tasks at work at one time share the B blocks of one range,
// and the cells of one row block, which share its packed A, are far apart. A cell's depth
// blocks run in order (its results add up): a task that takes one before the previous is done
// waits for the task running that one.
template <typename T>
void gemm_par_shared(const gemm_data<T>& d) {
    const long N = static_cast<long>(d.b->rows), K = static_cast<long>(d.a->cols);
    const long R = static_cast<long>(d.a->rows);
    const long nc = static_cast<long>(d.n_block), kc = static_cast<long>(d.k_block);
    const long idx = korvilan::kernel_rt::taskIndex();
    const long item_rows = static_cast<long>(d.item_rows);
    const long row_blocks = (R + item_rows - 1) / item_rows;
    const long blocks = (N + nc - 1) / nc;
    const long range_blocks = static_cast<long>(d.item_blocks);
    const long cells = row_blocks * ((blocks + range_blocks - 1) / range_blocks);
    // The last depth block's items are halves of their cells (by B blocks), taken after every
    // first half: the tasks then end within about half an item of each other, and an element
    // still gets its depth blocks in order. Not with one depth block, whose items clear their
    // whole cell.
    const long depth_blocks = (K + kc - 1) / kc;
    const long last_parts = depth_blocks >= 2 && range_blocks >= 2 ? 2 : 1;
    const long whole_items = (depth_blocks - 1) * cells;
    const long work = whole_items + cells * last_parts;
    T* const a_area = reinterpret_cast<T*>(d.a_pack);
    T* const b_area = reinterpret_cast<T*>(d.b_pack);
    T* const scratch = d.tile_scratch + idx * d.task_scratch;
    // With the pair form each shared B block is stored in its pair layout, copied once when
    // packed instead of once per task and row block.
    const GemmPairPackF shared_pairs = d.pair_pack;
    float* const pairs = pairRoom(d, scratch);
    SharedState& shared = *static_cast<SharedState*>(d.shared);
    const int a_copy = (d.flags & kGemmADepthMajor) ? kCopyDepthMajor : 0;
    const long N_r = static_cast<long>(roundUp(static_cast<uint64_t>(N), static_cast<uint64_t>(d.nr)));
    const long R_r = static_cast<long>(roundUp(static_cast<uint64_t>(R), 8));
    // B block `b` (depth block times column block, in that order) at its place, packed here
    // when no task has claimed it; what a task's packing wait does instead of pausing.
    const long b_blocks = (K + kc - 1) / kc * blocks;
    const auto packIfUnclaimed = [&](long b) {
        const long db = b / blocks, jb = b % blocks, dk = db * kc, kb = std::min(kc, K - dk);
        const long j = jb * nc, je = std::min(j + nc, N);
        std::atomic<uint32_t>& state = shared.ready[b];
        if (state.load(std::memory_order_relaxed) != kBlockEmpty) return false;
        return sharedBlock(d, state, b_area + dk * N_r + j * kb, j, je, dk, kb, false, shared_pairs, pairs) ==
               kBlockReady;
    };
    try {
        for (long w; (w = shared.next.fetch_add(1, std::memory_order_relaxed)) < work;) {
            const bool whole = w < whole_items;
            const long depth_block = whole ? w / cells : depth_blocks - 1;
            const long cell = whole ? w % cells : (w - whole_items) % cells;
            const long part = whole ? 0 : (w - whole_items) / cells, parts = whole ? 1 : last_parts;
            const long range = cell / row_blocks, row_block = cell % row_blocks;
            std::atomic<int64_t>& progress = shared.progress[cell];
            for (SpinWait pause; progress.load(std::memory_order_acquire) < depth_block;) {
                if (shared.failed.load(std::memory_order_relaxed)) return;
                pause();
            }
            // Cleared here rather than by the caller: the tasks share the writes, and the
            // cell's part of C is in cache when its first depth block adds to it. Before
            // anything can fail, so that the caller knows which cells are left to clear.
            if (depth_block == 0 && (d.task_mode & 16)) clearCell(d, cell);
            const long row0 = row_block * item_rows, row1 = std::min(row0 + item_rows, R);
            const long dk = depth_block * kc, kb = std::min(kc, K - dk);
            T* const pa = a_area + dk * R_r + row0 * kb;
            const uint32_t a_state = sharedPacking(shared.a_ready[depth_block * row_blocks + row_block], true, [&] {
                void* p = pa;
                d.a->gemm_copy(Instance<T>::to_float, p, row0, row1, dk, kb, 8, a_copy,
                               static_cast<double>(d.alpha), 0);
                if (p != pa) std::memcpy(pa, p, sizeof(T) * roundUp(row1 - row0, 8) * kb);
            });
            if (a_state != kBlockReady) {
                shared.failed.store(true, std::memory_order_relaxed);
                return;
            }
            const long range0 = range * range_blocks, range_count = std::min(blocks, range0 + range_blocks) - range0;
            const long jb0 = range0 + range_count * part / parts;
            const long count = range0 + range_count * (part + 1) / parts - jb0;
            T* const region = b_area + dk * N_r;
            // The tasks start their column walks spread over the range's B blocks, so the first
            // pass over a depth block packs B in parallel; a block another task is packing is
            // left for a second pass (up to kDeferBlocks of them), which waits for it.
            const long first = row_block * count / row_blocks;
            uint64_t deferred[kDeferBlocks / 64] = {};
            bool any_deferred = false;
            // A task that would wait for a block packs one that no task has claimed yet, from
            // the next range on: work some task does later anyway, and the same bits whoever
            // packs it.
            long ahead_block = depth_block * blocks + jb0 + count;
            const auto help = [&] {
                while (ahead_block < b_blocks)
                    if (packIfUnclaimed(ahead_block++)) return true;
                return false;
            };
            for (int pass = 0; pass < 2; ++pass) {
                for (long s = 0; s < count; ++s) {
                    const long jb = jb0 + (first + s) % count;
                    const bool later = jb < static_cast<long>(kDeferBlocks);
                    if (pass == 1 && !(later && (deferred[jb / 64] >> (jb % 64) & 1))) continue;
                    const long j = jb * nc, je = std::min(j + nc, N);
                    T* const place = region + j * kb;
                    const uint32_t state = sharedBlock(d, shared.ready[depth_block * blocks + jb], place, j,
                                                       je, dk, kb, pass == 1 || !later, shared_pairs, pairs, help);
                    if (state == kBlockPacking) {
                        deferred[jb / 64] |= uint64_t(1) << (jb % 64);
                        any_deferred = true;
                        continue;
                    }
                    if (state != kBlockReady) {
                        shared.failed.store(true, std::memory_order_relaxed);
                        return;
                    }
                    // The block this task takes next, when another task has packed it, is
                    // brought into the second-level cache while this one is multiplied.
                    const T* ahead = nullptr;
                    long ahead_count = 0;
                    if (pass == 0 && s + 1 < count) {
                        const long nb = jb0 + (first + s + 1) % count;
                        if (shared.ready[depth_block * blocks + nb].load(std::memory_order_acquire) == kBlockReady) {
                            const long nj = nb * nc;
                            ahead = region + nj * kb;
                            ahead_count = static_cast<long>(roundUp(std::min(nj + nc, N) - nj, d.nr)) * kb;
                        }
                    }
                    multiplyPrefetching(d, row0, row1, j, je, pa, place, kb, dk, kb, scratch, shared_pairs != nullptr,
                                        ahead, ahead_count);
                }
                if (!any_deferred) break;
            }
            progress.store(depth_block + 1, std::memory_order_release);
        }
    } catch (...) {
        shared.failed.store(true, std::memory_order_relaxed);
        throw;
    }
}

template <typename T>
void gemm_par(const gemm_data<T>& d) {
    const MatrixBase& A = *d.a;
    const MatrixBase& B = *d.b;
    const long M = static_cast<long>(A.rows), N = static_cast<long>(B.rows);
    const long K = static_cast<long>(A.cols);
    const int flags = d.flags;
    const bool upper = flags & kGemmAUpper;
    const uint64_t tasks = d.num_tasks;
    const long idx = tasks == 1 ? 0 : korvilan::kernel_rt::taskIndex();
    const long begin = idx ? static_cast<long>(d.bounds[idx - 1]) : 0;
    const long end = static_cast<long>(d.bounds[idx]);
    long row0 = 0, row1 = M, col0 = 0, col1 = N;
    if ((d.task_mode & 1) && tasks > 1) {
        row0 = begin;
        row1 = end;
    } else if (tasks > 1) {
        col0 = begin;
        col1 = end;
    }
    if (row0 >= row1 || col0 >= col1) return;
    if (d.task_mode & 16) clearRegion(d.c, d.ldc, 0, M, col0, col1, flags & kGemmBlockedC);
    const bool a_pre = d.task_mode & 2, b_pre = d.task_mode & 4;
    const long nr = d.nr;
    const long nc = static_cast<long>(d.n_block);
    const long kc = static_cast<long>(d.k_block);
    T* const a_area = reinterpret_cast<T*>(d.a_pack);
    T* const b_area = reinterpret_cast<T*>(d.b_pack);
    T* const a_place = (tasks > 1 && d.a_pack_stride == 0)
                           ? a_area + (a_pre ? K : static_cast<long>(d.k_alloc)) * row0
                           : a_area + d.a_pack_stride * idx;
    T* const b_place = (b_pre && tasks > 1) ? b_area + K * col0 : b_area + d.b_pack_stride * idx;
    T* const scratch = d.tile_scratch + idx * d.task_scratch;
    const int a_copy = ((flags & kGemmADepthMajor) ? kCopyDepthMajor : 0) |
                       (upper ? kCopyUpperTriangular : 0);
    const int b_copy = (flags & kGemmBDepthMajor) ? kCopyDepthMajor : 0;

    for (long dk = 0; dk < K; dk += kc) {
        const long kb = std::min(kc, K - dk);
        const long rend = upper ? std::min(dk + kb, row1) : row1;
        if (rend <= row0) continue;
        const T* pa = a_place;
        if (!a_pre) {
            void* p = a_place;
            A.gemm_copy(Instance<T>::to_float, p, row0, rend, dk, kb, 8, a_copy,
                        static_cast<double>(d.alpha), 0);
            pa = static_cast<const T*>(p);
        }
        const T* pb_pre = b_place;
        for (long j = col0; j < col1; j += nc) {
            const long je = std::min(j + nc, col1);
            const T* pb = pb_pre;
            if (!b_pre) {
                void* p = b_place;
                B.gemm_copy(Instance<T>::to_float, p, j, je, dk, kb, nr, b_copy, 1.0, 0);
                pb = static_cast<const T*>(p);
            }
            multiplyColumns(d, row0, rend, j, je, pa, pb, b_pre ? K : kb, dk, kb, scratch);
            if (b_pre) pb_pre += K * nc;
        }
    }
}

// Clears what alpha 0 overwrites.
template <typename T>
void clearResult(T* c, uint64_t m, uint64_t n, uint64_t ldc, int flags) {
    const bool blocked = flags & kGemmBlockedC;
    for (uint64_t i = 0; i < m; ++i) {
        const uint64_t from = (flags & kGemmSymmetric) ? std::min<uint64_t>(i / 8 * 8, n) : 0;
        if (blocked)
            for (uint64_t j = from; j < n; ++j) *elementAt(c, ldc, i, j, true) = T(0);
        else
            std::fill(c + i * ldc + from, c + i * ldc + n, T(0));
    }
}

}  // namespace

gemm_plan make_gemm_plan(uint64_t m, uint64_t n, uint64_t k, int flags, bool has_processor,
                         const gemm_params* params, bool is_double, uint64_t thread_count,
                         bool inside_task) {
    gemm_plan p{};
    const uint64_t col_round = is_double ? 2 : 8;
    const bool small = flags & kGemmSmallBlocks;
    const uint64_t k_cap = is_double ? 256 : ((has_processor || small) ? 256 : 512);
    const uint64_t n_cap = (has_processor || small) ? 128 : 256;
    const uint64_t k8 = roundUp(k, 8);
    uint64_t nc = std::min(n_cap, roundUp(n, col_round));
    uint64_t kc = std::min(k_cap, k8);
    const uint64_t granularity =
        params && params->k_granularity > 0 ? static_cast<uint64_t>(params->k_granularity) : 0;
    if (params && params->k_block > 0) {
        kc = std::min<uint64_t>(static_cast<uint64_t>(params->k_block), k8);
    } else if (granularity) {
        kc = std::min(((kc - 1) / granularity + 1) * granularity, k8);
    }
    p.k_block = kc;

    p.rows = (flags & kGemmAUpper) ? std::min(m, k) : m;
    const uint64_t R = p.rows;
    uint64_t T = 1;
    const unsigned __int128 work = static_cast<unsigned __int128>(k) * n * R;
    if (work > kSplitThreshold && !inside_task) T = std::max<uint64_t>(1, std::min<uint64_t>(thread_count, 64));
    p.row_split = (flags & kGemmSymmetric) ||
                  (R >= n / 2 && !(flags & (kGemmAUpper | kGemmALower)));
    if (T >= 2)
        T = p.row_split ? std::max<uint64_t>(1, std::min(T, R / 8))
                        : std::max<uint64_t>(1, std::min(T, n / col_round));
    // A row split would pack all of B once per task; the tasks share one packed copy instead,
    // in column blocks of kShareColumns, packed by whichever task needs a block first.
    p.share_b = T >= 2 && p.row_split && !(flags & kGemmSymmetric) && !small;
    p.prepack = T >= 2 && k <= kc && !has_processor && !small && !p.share_b;
    if (p.share_b) nc = std::min<uint64_t>(nc, kShareColumns);
    p.num_tasks = T;

    uint64_t width;
    if (p.prepack) width = n;
    else if (p.row_split) width = nc;
    else if (n > T * nc) width = nc;
    else {
        width = std::min(nc, ((n / T) / col_round + 1) * col_round);
        nc = width;
    }
    p.n_block = nc;

    const uint64_t u = kc + (small ? granularity : 0);
    p.k_alloc = u;
    if (p.share_b) {
        // Cells of up to kMaxItemRows rows (a packed B block then serves that many rows from
        // the second-level cache) times a range of B blocks, about three cells per task. For
        // R = N = 1024 on 8 threads 8 row blocks of 128 times 3 ranges, for 2048 16 times 2.
        p.item_rows = std::min<uint64_t>(kMaxItemRows, std::max<uint64_t>(kMinItemRows, roundUp((R + T - 1) / T, 8)));
        const uint64_t row_blocks = (R + p.item_rows - 1) / p.item_rows;
        const uint64_t col_blocks = (n + nc - 1) / nc;
        const uint64_t ranges = std::min(col_blocks, std::max<uint64_t>(1, (3 * T + row_blocks - 1) / row_blocks));
        p.item_blocks = (col_blocks + ranges - 1) / ranges;
        p.cells = row_blocks * ((col_blocks + p.item_blocks - 1) / p.item_blocks);
        // One packed copy of A too, each row block packed once per depth block.
        p.a_blocks = ((k + kc - 1) / kc) * row_blocks;
        p.a_pack_stride = 0;
        p.a_elements = k * roundUp(R, 8);
    } else {
        const uint64_t a_copy = u * roundUp(R, 8);
        const bool a_per_task = T >= 2 && !p.row_split && !p.prepack;
        p.a_pack_stride = a_per_task ? a_copy : 0;
        p.a_elements = a_copy * (a_per_task ? T : 1);
    }
    const uint64_t b_copy = u * roundUp(width, col_round);
    const bool b_per_task = T >= 2 && !p.prepack && !p.share_b;
    p.b_pack_stride = b_per_task ? b_copy : 0;
    // A shared B starts on a cache line (16 elements more to align it): its blocks are read a
    // line per depth step in the pair layout.
    p.b_elements = p.share_b ? k * roundUp(n, col_round) + 16 : b_copy * (b_per_task ? T : 1);
    p.b_blocks = p.share_b ? ((k + kc - 1) / kc) * ((n + nc - 1) / nc) : 0;
    p.share_units = p.share_b ? kSharedStateUnits + p.cells + p.b_blocks + p.a_blocks : 0;
    // Each task's tile scratch, and in the plain float case room for one column chunk (a whole
    // column block with a processor) of B copied into the pair layout of the AVX-512 kernel, a
    // cache line more to align it.
    const bool pair_room = !is_double && !(flags & (kGemmSymmetric | kGemmAUpper | kGemmALower));
    const long chunk_room = std::max<long>(kColumnChunk + 7, static_cast<long>(nc));
    p.task_scratch = nc * 8 + (pair_room ? static_cast<uint64_t>(gemmPairPackedElements(chunk_room, static_cast<long>(kc))) + 16 : 0);
    p.scratch_units = p.a_elements + p.b_elements + p.task_scratch * T + p.share_units;

    const uint64_t total = p.row_split ? R : n;
    for (uint64_t j = 0; j < T; ++j) p.bounds[j] = total;
    if (p.row_split && (flags & kGemmSymmetric) && T > 1) {
        // Balance the triangle: row i costs K*(N - i), or (N - i)*(K - i) when A is upper.
        const bool up = flags & kGemmAUpper;
        auto cost = [&](uint64_t i) -> unsigned __int128 {
            const uint64_t depth = up ? (k > i ? k - i : 0) : k;
            return static_cast<unsigned __int128>(n - i) * depth;
        };
        unsigned __int128 L = 0;
        for (uint64_t i = 0; i < n; ++i) L += cost(i);
        unsigned __int128 sum = 0;
        uint64_t j = 1;
        for (uint64_t i = 0; i < n && j < T; ++i) {
            sum += cost(i);
            if (sum * T >= L * j) p.bounds[j++ - 1] = roundUp(i, 8);
        }
    } else if (T > 1) {
        const uint64_t r = p.row_split ? 8 : col_round;
        for (uint64_t j = 0; j < T; ++j) p.bounds[j] = roundUp((j + 1) * total / T, r);
    }
    for (uint64_t j = 0; j + 1 < T; ++j) p.bounds[j] = std::min(p.bounds[j], total);
    p.bounds[T - 1] = total;
    return p;
}

template <typename T>
void gemm_block(T* c, unsigned long ldc, const T* packed_a, const T* packed_b, long row_begin,
                long row_end, long col_begin, long col_end, long depth_begin, long depth_count,
                unsigned long k, int flags, long mr, long nr, long n_block, T* scratch,
                const ResultProcessorBase* processor) {
    multiplyBlock(c, ldc, packed_a, packed_b, row_begin, row_end, col_begin, col_end, depth_begin,
                  depth_count, k, flags, mr, nr, n_block, scratch, processor, PairForm{}, [](long) {});
}

template <typename T>
void _fast_gemm(T* c, const MatrixBase& a, const MatrixBase& b, unsigned long ldc, int flags,
                T alpha, const ResultProcessorBase* processor, const gemm_params* params) {
    const uint64_t M = a.rows, N = b.rows, K = a.cols;
    if (M == 0 || N == 0 || K == 0) return;
    if (ldc == 0) ldc = N;
    constexpr bool is_double = std::is_same<T, double>::value;
    const bool clear = alpha == T(0) && !(flags & kGemmStoreFirst);
    if (alpha == T(0)) alpha = T(1);
    // With an upper-triangular A a row is first computed in the depth block that holds it, not
    // in the first one, so no depth block can store: the computed rows are cleared and added to.
    if ((flags & kGemmAUpper) && (flags & kGemmStoreFirst)) {
        clearResult(c, std::min(M, K), N, ldc, flags);
        flags &= ~kGemmStoreFirst;
    }
    const gemm_plan plan = make_gemm_plan(M, N, K, flags, processor != nullptr, params, is_double,
                                          korvilan::kernel_rt::threadCount(),
                                          korvilan::kernel_rt::insideTask());
    void* buffer = korvilan::kernel_rt::scratch(plan.scratch_units);
    // The tasks clear their own columns, or their cells; a row split of the triangle or of
    // small blocks leaves that to this thread, as does a product without scratch memory.
    const bool clear_in_tasks = clear && (plan.share_b || !plan.row_split);
    if (clear && (!clear_in_tasks || buffer == nullptr)) clearResult(c, M, N, ldc, flags);
    CHECK(buffer != nullptr) << "no scratch memory for a " << M << " x " << N << " x " << K
                             << " multiplication";
    T* area = static_cast<T*>(buffer);
    uint64_t bounds[64];
    std::copy(plan.bounds, plan.bounds + plan.num_tasks, bounds);

    gemm_data<T> d{};
    d.c = c;
    d.a = &a;
    d.b = &b;
    d.ldc = ldc;
    d.flags = flags;
    d.alpha = alpha;
    d.mr = 8;
    d.nr = Instance<T>::nr;
    d.n_block = plan.n_block;
    d.k_block = plan.k_block;
    d.k_alloc = plan.k_alloc;
    d.a_pack = reinterpret_cast<char*>(area);
    d.b_pack = reinterpret_cast<char*>(area + plan.a_elements);
    if (plan.share_b)
        d.b_pack = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(d.b_pack) + 63) & ~uintptr_t(63));
    d.tile_scratch = area + plan.a_elements + plan.b_elements;
    d.task_scratch = plan.task_scratch;
    if constexpr (!is_double) {
        // Read once: every task of the product uses the same form (and shared B layout). The
        // switch or the variant may change meanwhile, so a kernel is taken only with its copy.
        const GemmPairKernelF pair_kernel = korvilan::currentGemmPairKernelF();
        const GemmPairPackF pair_pack = korvilan::currentGemmPairPackF();
        if (plan.task_scratch > plan.n_block * 8 && pair_kernel && pair_pack) {
            d.pair_kernel = pair_kernel;
            d.pair_pack = pair_pack;
        }
    }
    d.bounds = bounds;
    d.a_pack_stride = plan.a_pack_stride;
    d.b_pack_stride = plan.b_pack_stride;
    d.num_tasks = plan.num_tasks;
    d.task_mode = (plan.row_split ? 1 : 0) | (clear_in_tasks ? 16 : 0);
    d.processor = processor;
    if (plan.share_b) {
        // SharedState, then the row blocks' progress, then the block states, 8 bytes apiece.
        uint64_t* const tail = static_cast<uint64_t*>(buffer) + (plan.scratch_units - plan.share_units);
        auto* progress = reinterpret_cast<std::atomic<int64_t>*>(tail + kSharedStateUnits);
        auto* ready = reinterpret_cast<std::atomic<uint32_t>*>(tail + kSharedStateUnits + plan.cells);
        auto* a_ready = reinterpret_cast<std::atomic<uint32_t>*>(tail + kSharedStateUnits + plan.cells + plan.b_blocks);
        for (uint64_t i = 0; i < plan.cells; ++i) new (progress + i) std::atomic<int64_t>(0);
        for (uint64_t i = 0; i < plan.b_blocks; ++i) new (ready + i) std::atomic<uint32_t>(kBlockEmpty);
        for (uint64_t i = 0; i < plan.a_blocks; ++i) new (a_ready + i) std::atomic<uint32_t>(kBlockEmpty);
        SharedState* shared = new (tail) SharedState;
        shared->next.store(0, std::memory_order_relaxed);
        shared->failed.store(false, std::memory_order_relaxed);
        shared->progress = progress;
        shared->ready = ready;
        shared->a_ready = a_ready;
        d.shared = shared;
        d.item_rows = plan.item_rows;
        d.item_blocks = plan.item_blocks;
        d.task_mode |= 8;
    }
    // A failure leaves no part of the product holding what C held: the parts no task has
    // cleared are cleared before the error goes on.
    bool running = false;
    try {
        if (plan.prepack) {
            const int a_copy = ((flags & kGemmADepthMajor) ? kCopyDepthMajor : 0) |
                               ((flags & kGemmAUpper) ? kCopyUpperTriangular : 0);
            void* pa = d.a_pack;
            a.gemm_copy(!is_double, pa, 0, static_cast<long>(plan.rows), 0, static_cast<long>(K), 8,
                        a_copy, static_cast<double>(alpha), 0);
            void* pb = d.b_pack;
            b.gemm_copy(!is_double, pb, 0, static_cast<long>(N), 0, static_cast<long>(K),
                        Instance<T>::nr, (flags & kGemmBDepthMajor) ? kCopyDepthMajor : 0, 1.0, 0);
            d.a_pack = static_cast<char*>(pa);
            d.b_pack = static_cast<char*>(pb);
            d.task_mode |= 6;
        }
        running = true;
        if (plan.share_b)
            korvilan::kernel_rt::runTasksOnCallerToo(is_double ? gemm_pard : gemm_parf, &d, plan.num_tasks);
        else
            korvilan::kernel_rt::runTasks(is_double ? gemm_pard : gemm_parf, &d, plan.num_tasks);
    } catch (...) {
        if (clear_in_tasks && !running) {
            clearResult(c, M, N, ldc, flags);
        } else if (clear_in_tasks && plan.share_b) {
            // Work items are taken in order and the first `cells` are the cells' first depth
            // blocks, each cleared by the task that took it.
            const auto taken = static_cast<SharedState*>(d.shared)->next.load(std::memory_order_acquire);
            for (auto cell = static_cast<long>(std::min<uint64_t>(taken, plan.cells)); cell < static_cast<long>(plan.cells); ++cell)
                clearCell(d, cell);
        }
        throw;
    }

    if ((flags & kGemmSymmetric) && !(flags & kGemmKeepLower)) {
        const bool blocked = flags & kGemmBlockedC;
        const uint64_t R = std::min<uint64_t>(plan.rows, N);
        for (uint64_t i = 0; i < R; ++i)
            for (uint64_t j = i + 1; j < R; ++j)
                *elementAt(c, ldc, j, i, blocked) = *elementAt(c, ldc, i, j, blocked);
    }
}

void gemm_parf(void* arg) {
    const auto& d = *static_cast<const gemm_data<float>*>(arg);
    (d.task_mode & 8) ? gemm_par_shared(d) : gemm_par(d);
}
void gemm_pard(void* arg) {
    const auto& d = *static_cast<const gemm_data<double>*>(arg);
    (d.task_mode & 8) ? gemm_par_shared(d) : gemm_par(d);
}

template void _fast_gemm<float>(float*, const MatrixBase&, const MatrixBase&, unsigned long, int,
                                float, const ResultProcessorBase*, const gemm_params*);
template void _fast_gemm<double>(double*, const MatrixBase&, const MatrixBase&, unsigned long,
                                 int, double, const ResultProcessorBase*, const gemm_params*);
template void gemm_block<float>(float*, unsigned long, const float*, const float*, long, long,
                                long, long, long, long, unsigned long, int, long, long, long,
                                float*, const ResultProcessorBase*);
template void gemm_block<double>(double*, unsigned long, const double*, const double*, long, long,
                                 long, long, long, long, unsigned long, int, long, long, long,
                                 double*, const ResultProcessorBase*);

void fast_gemmf(float* c, const float* a, const float* b, unsigned long m, unsigned long n,
                unsigned long k, unsigned long ldc, unsigned long lda, unsigned long ldb,
                int flags, float alpha) {
    const MatrixTyped<float> A(a, m, k, lda), B(b, n, k, ldb);
    _fast_gemm<float>(c, A, B, ldc, flags, alpha, nullptr, nullptr);
}

void fast_gemm(double* c, const double* a, const double* b, unsigned long m, unsigned long n,
               unsigned long k, unsigned long ldc, unsigned long lda, unsigned long ldb,
               int flags, double alpha) {
    const MatrixTyped<double> A(a, m, k, lda), B(b, n, k, ldb);
    _fast_gemm<double>(c, A, B, ldc, flags, alpha, nullptr, nullptr);
}

void fast_gemmfd(double* c, const float* a, const float* b, unsigned long m, unsigned long n,
                 unsigned long k, unsigned long ldc, unsigned long lda, unsigned long ldb,
                 int flags, double alpha) {
    const MatrixTyped<float> A(a, m, k, lda), B(b, n, k, ldb);
    _fast_gemm<double>(c, A, B, ldc, flags, alpha, nullptr, nullptr);
}

void fast_gemmfc(float* c, float* a, const char* b, const float* depth_scales, unsigned long m,
                 unsigned long n, unsigned long k, unsigned long ldc, unsigned long lda,
                 unsigned long ldb, int flags, float alpha) {
    const unsigned long s = lda ? lda : k;
    if (m && k)
        for (unsigned long i = 0; i < m; ++i)
            for (unsigned long j = 0; j < k; ++j) a[i * s + j] *= depth_scales[j];
    const MatrixTyped<float> A(a, m, k, lda);
    const MatrixTyped<char> B(b, n, k, ldb);
    _fast_gemm<float>(c, A, B, ldc, flags, alpha, nullptr, nullptr);
}
