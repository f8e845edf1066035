// Matrix-vector product of unsigned 8-bit codes with a float vector (the kernel of quantised
// fully connected layers; the caller maps raw sums to real values with its range), and small
// element-wise activation helpers.
#pragma once

#include <cstdint>

// out[r] = sum_j matrix[r*cols + j]*vec[j], each row accumulated in single precision in column
// order from 0 (cols 0 gives 0). At least 1,000,000 codes are split by rows over NUM_THREADS
// tasks unless the caller already runs inside a task.
void gemva(float* out, const uint8_t* matrix, const float* vec, uint64_t rows, uint64_t cols);
// The same product on the calling thread alone.
void _gemva(float* out, const uint8_t* matrix, const float* vec, uint64_t rows, uint64_t cols);

// One task's share of gemva, and the task body run for it.
struct gemva_task {
    float* out;
    const uint8_t* matrix;
    const float* vec;
    uint64_t rows;
    uint64_t cols;
    uint64_t num_tasks;
};
void gemva_func(void* task_record);

// Task count of gemva: thread_count when not inside a task and rows*cols >= 1,000,000, else 1.
uint64_t gemva_task_count(uint64_t rows, uint64_t cols, uint64_t thread_count, bool inside_task);
// Rows [begin, end) of task d of n: round8(rows*d/n) and round8(rows*(d+1)/n), capped at rows.
void gemva_task_rows(uint64_t rows, uint64_t d, uint64_t n, uint64_t& begin, uint64_t& end);

// The row kernel gemva runs, "avx2" or "plain": the widest that passes its self-check (one
// small product against gemva_rows_plain), chosen and logged on first use.
const char* gemvaKernelName();
// Runs the choice with its self-check again and returns the kernel now in use (tests).
const char* chooseGemvaKernel();

// The plain C++ row kernel (reference of the vectorised one) and the AVX2 one.
void gemva_rows_plain(float* out, const uint8_t* matrix, const float* vec, uint64_t rows,
                      uint64_t cols);
void gemva_rows_avx2(float* out, const uint8_t* matrix, const float* vec, uint64_t rows,
                     uint64_t cols);

// 4096 (argument, e^argument) pairs for arguments i/64, i = -2048 .. 2047, at slot i mod 4096.
extern float g_fexp_table[4096][2];
extern bool g_fexp_table_ready;
// Fills g_fexp_table once; not thread-safe before its first call completes.
void init_exp_table();

// ELU in place: x > 0 ? x : (e^x - 1)*alpha (a NaN takes the second branch).
void slow_elu8(float* v, float alpha);
void vector_elu(float* v, uint64_t n, float alpha);
