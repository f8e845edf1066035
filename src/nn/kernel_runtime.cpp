#include "nn/kernel_runtime.h"

#include "foundation/check.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

// Stand-in until the task manager's pools land: tasks of a group run one after the other on
// the calling thread, each seeing its own index, so the kernels' partitioning is exercised.
namespace korvilan {
namespace kernel_rt {
namespace {

thread_local int t_task_id = -1;
thread_local int t_num_tasks = -1;

struct ScratchBuffer {
    void* data = nullptr;
    uint64_t count = 0;
    ~ScratchBuffer() { std::free(data); }
};
thread_local ScratchBuffer t_scratch;

}  // namespace

uint64_t threadCount() {
    static const uint64_t count = [] {
        unsigned n = std::thread::hardware_concurrency();
        return static_cast<uint64_t>(std::clamp(n, 1u, 64u));
    }();
    return count;
}

bool insideTask() { return t_num_tasks > 0; }

int taskIndex() { return t_task_id < 0 ? 0 : t_task_id; }

void runTasks(void (*fn)(void*), void* arg, uint64_t count) {
    if (count == 0) return;
    if (count == 1) {
        fn(arg);
        return;
    }
    const int saved_id = t_task_id, saved_num = t_num_tasks;
    t_num_tasks = static_cast<int>(count);
    for (uint64_t i = 0; i < count; ++i) {
        t_task_id = static_cast<int>(i);
        fn(arg);
    }
    t_task_id = saved_id;
    t_num_tasks = saved_num;
}

void* scratch(uint64_t count) {
    if (count > t_scratch.count) {
        void* grown = std::aligned_alloc(64, ((count * 8 + 63) / 64) * 64);
        if (!grown) return nullptr;
        std::free(t_scratch.data);
        t_scratch.data = grown;
        t_scratch.count = count;
    }
    return t_scratch.data;
}

}  // namespace kernel_rt
}  // namespace korvilan
