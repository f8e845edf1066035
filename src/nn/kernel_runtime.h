// The kernels' view of the task manager: task counts, the current task, the per-thread
// scratch buffer and running a group of tasks. One narrow seam so that the kernels do not
// depend on how the pools are built.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvilan {
namespace kernel_rt {

// Number of tasks a kernel splits large work into (the processor count, at most 64).
uint64_t threadCount();

// True when the calling thread already runs inside a task: the kernels then never split.
bool insideTask();

// Index of the task the calling thread runs; 0 outside a task (a negative id counts as 0).
int taskIndex();

// Runs fn(arg) count times as one group and returns when every task has ended. A count of 1
// runs inline on the calling thread.
void runTasks(void (*fn)(void*), void* arg, uint64_t count);
// The same, with the calling thread running task 0 itself: for a group whose tasks share
// their work as they go, so that a group of one task per CPU has one thread per CPU.
void runTasksOnCallerToo(void (*fn)(void*), void* arg, uint64_t count);

// The calling thread's scratch buffer of at least count 8-byte units, 64-byte aligned, kept
// across calls and only grown. Null when it cannot grow.
void* scratch(uint64_t count);

}  // namespace kernel_rt
}  // namespace korvilan
