/*
 * Multiplies a matrix of 8-bit codes by a float vector, splitting large products by rows, and
 * provides exponential table and ELU helpers. gemva fills one task record that its tasks share;
 * gemva_func derives its own row range from it and passes those rows to the chosen row kernel.
 * _gemva runs the same body directly as a single task. The kernel sits in a slot shared by all
 * calls, and the AVX2 candidate is compared with the plain one on a small product. init_exp_table
 * must run before g_fexp_table is read, while the ELU functions call std::exp and need no setup.
 */
#include "nn/gemva.h"

#include "foundation/check.h"
#include "nn/kernel_runtime.h"
#include "nn/kernel_self_check.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

namespace {

// The limit is inclusive: 1000 x 1000 codes are split, 1000 x 999 are not.
constexpr uint64_t kSplitCodes = 1000000;

using RowsKernel = void (*)(float*, const uint8_t*, const float*, uint64_t, uint64_t);

using RowsChoice = korvilan::NamedKernel<RowsKernel>;

// 13 rows of 77 codes against small integers: exact in float in any summation order.
bool rowsAgree(RowsKernel kernel) {
    // Neither size is a multiple of 8, so a kernel working in eights also runs its leftover rows
    // and columns. A sum is at most 77 * 255 * 4 = 78540 in magnitude, well within float's exact
    // integers.
    constexpr uint64_t rows = 13, cols = 77;
    std::vector<uint8_t> codes(rows * cols);
    std::vector<float> vec(cols);
    uint32_t seed = 5;
    for (uint8_t& c : codes) c = static_cast<uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
    for (float& v : vec) v = static_cast<float>(static_cast<int>(((seed = seed * 1664525u + 1013904223u) >> 16) % 9) - 4);
    // The extra last element stays -1 unless a kernel writes one row too far, which then fails the
    // comparison.
    std::vector<float> want(rows + 1, -1.f), got(rows + 1, -1.f);
    gemva_rows_plain(want.data(), codes.data(), vec.data(), rows, cols);
    kernel(got.data(), codes.data(), vec.data(), rows, cols);
    return want == got;
}

const RowsChoice* chooseRows() {
    static const RowsChoice avx2{"avx2", gemva_rows_avx2}, plain{"plain", gemva_rows_plain};
    return korvilan::chooseAvx2OrPlain("gemva", &avx2, &plain, rowsAgree);
}

korvilan::KernelSlot<RowsKernel>& rowsChoice() {
    static korvilan::KernelSlot<RowsKernel> slot(chooseRows);
    return slot;
}

RowsKernel rowsKernel() { return rowsChoice().fn(); }

}  // namespace

void gemva_rows_plain(float* out, const uint8_t* matrix, const float* vec, uint64_t rows,
                      uint64_t cols) {
    for (uint64_t r = 0; r < rows; ++r) {
        const uint8_t* row = matrix + r * cols;
        float s = 0.f;
        for (uint64_t j = 0; j < cols; ++j) s += static_cast<float>(row[j]) * vec[j];
        out[r] = s;
    }
}

const char* gemvaKernelName() { return rowsChoice().name(); }

const char* chooseGemvaKernel() { return rowsChoice().rechoose(); }

uint64_t gemva_task_count(uint64_t rows, uint64_t cols, uint64_t thread_count, bool inside_task) {
    // The product is taken in 128 bits because rows * cols could wrap in 64 and fall below the
    // limit.
    const unsigned __int128 codes = static_cast<unsigned __int128>(rows) * cols;
    // The count is at least 1 even for a thread_count of 0, as gemva_task_rows divides by it.
    return (!inside_task && codes >= kSplitCodes) ? std::max<uint64_t>(1, thread_count) : 1;
}

// Neighbouring tasks compute their common boundary with the same formula, so ranges neither
// overlap nor leave gaps. For 100 rows and 3 tasks they are 0 to 40, 40 to 72 and 72 to 100.
// Multiples of 8 keep leftover rows out of all but the end of the matrix.
void gemva_task_rows(uint64_t rows, uint64_t d, uint64_t n, uint64_t& begin, uint64_t& end) {
    auto round8 = [](uint64_t v) { return (v + 7) / 8 * 8; };
    begin = std::min(round8(rows * d / n), rows);
    end = std::min(round8(rows * (d + 1) / n), rows);
}

void gemva_func(void* task_record) {
    const gemva_task& t = *static_cast<const gemva_task*>(task_record);
    // A lone task must take all rows. It may be running inside some other task, whose index would
    // select the wrong range.
    const uint64_t d = t.num_tasks == 1 ? 0 : static_cast<uint64_t>(korvilan::kernel_rt::taskIndex());
    uint64_t begin, end;
    gemva_task_rows(t.rows, d, t.num_tasks, begin, end);
    // Rounding up can leave a task without rows: with 8 rows and 4 tasks, task 0 takes them all
    // and the others get 8 to 8.
    if (begin >= end) return;
    if (t.cols < 1) {
        std::fill(t.out + begin, t.out + end, 0.f);
        return;
    }
    rowsKernel()(t.out + begin, t.matrix + begin * t.cols, t.vec, end - begin, t.cols);
}

void gemva(float* out, const uint8_t* matrix, const float* vec, uint64_t rows, uint64_t cols) {
    gemva_task task{out, matrix, vec, rows, cols,
                    gemva_task_count(rows, cols, korvilan::kernel_rt::threadCount(),
                                     korvilan::kernel_rt::insideTask())};
    korvilan::kernel_rt::runTasks(gemva_func, &task, task.num_tasks);
}

void _gemva(float* out, const uint8_t* matrix, const float* vec, uint64_t rows, uint64_t cols) {
    gemva_task task{out, matrix, vec, rows, cols, 1};
    gemva_func(&task);
}

float g_fexp_table[4096][2];
bool g_fexp_table_ready = false;

void init_exp_table() {
    if (g_fexp_table_ready) return;
    for (int i = -2048; i < 2048; ++i) {
        // Negative arguments wrap to the upper half: i = -1 goes to slot 4095 and i = -2048 to
        // slot 2048.
        const int slot = i < 0 ? i + 4096 : i;
        g_fexp_table[slot][0] = static_cast<float>(i / 64.0);
        g_fexp_table[slot][1] = static_cast<float>(std::exp(i / 64.0));
    }
    g_fexp_table_ready = true;
}

void vector_elu(float* v, uint64_t n, float alpha) {
    for (uint64_t i = 0; i < n; ++i)
        if (!(v[i] > 0.f)) v[i] = (std::exp(v[i]) + (-1.f)) * alpha;
}

// v must hold at least 8 elements.
void slow_elu8(float* v, float alpha) { vector_elu(v, 8, alpha); }
