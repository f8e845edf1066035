// Library-lifetime start-up of inference: the task manager's default pool, warmed up, and the
// library's kernels and layers installed into the dnn module, so that networks read afterwards
// keep their packed or quantised weights and run on those kernels.
#pragma once

#include "foundation/task_manager.h"

namespace korvilan {

class DnnInit {
public:
    // Starts and warms the default pool (the flag is handed on and unused), installs
    // fast_conv and gemva, and logs "AVX support enabled, set_fast_ops enabled". When
    // installing or logging throws, the pool is released again before the exception leaves.
    explicit DnnInit(bool flag);
    // Releases the pool (stopping the workers and freeing the calling thread's scratch); the
    // kernels stay installed for the rest of the process.
    ~DnnInit();
    DnnInit(const DnnInit&) = delete;
    DnnInit& operator=(const DnnInit&) = delete;

private:
    rgbd_utils_init init_;
};

}  // namespace korvilan
