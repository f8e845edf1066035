/*
 * Forwards the kernels' requests to the task manager; an empty group returns without reaching it,
 * so fn is not called at all.
 */
#include "nn/kernel_runtime.h"

#include "foundation/check.h"
#include "foundation/task_manager.h"

namespace korvilan {
namespace kernel_rt {

uint64_t threadCount() { return NUM_THREADS; }

bool insideTask() { return get_num_tasks() > 0; }

int taskIndex() {
    // The clamp keeps the result at 0 or above, so it can index an array.
    const int id = get_task_id();
    return id < 0 ? 0 : id;
}

void runTasks(void (*fn)(void*), void* arg, uint64_t count) {
    if (count == 0) return;
    do_parallel(fn, arg, static_cast<size_t>(count), 0);
}

void runTasksOnCallerToo(void (*fn)(void*), void* arg, uint64_t count) {
    if (count == 0) return;
    do_parallel_on_caller_too(fn, arg, static_cast<size_t>(count));
}

void* scratch(uint64_t count) { return get_mul_buf(static_cast<size_t>(count)); }

}  // namespace kernel_rt
}  // namespace korvilan
