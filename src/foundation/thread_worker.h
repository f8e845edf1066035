// A single worker thread that runs one callback, either each time it is triggered or over
// and over (free-running). Exported for the host; the library's own work goes to the pools.
#pragma once

#include "plenmor_2/export.h"

// Flag bits of create_worker.
enum : int {
    THREAD_WORKER_LOCKED = 1,        // the callback runs under the worker's user mutex
    THREAD_WORKER_FREE_RUNNING = 2,  // the callback runs again at once, without execute()
};

class PLENMOR_EXPORT thread_worker {
public:
    // Stops the thread. Defined out of line, so the vtable has one home and is exported
    // whatever the optimiser inlines.
    virtual ~thread_worker();
    // A non-null `arg` replaces the callback's argument; then triggers one run.
    virtual void execute(void* arg) = 0;
    // Waits for the current run to end (block), or reports whether it has (poll).
    virtual bool wait(bool block) = 0;
    // Waits for a triggered run to end, then ends and joins the thread. Idempotent.
    virtual void stop() = 0;
    // The user mutex, also taken around each run with THREAD_WORKER_LOCKED.
    virtual void lock() = 0;
    virtual void unlock() = 0;
};

// Starts a worker running fn(arg); `arg` equal to (void*)1 stands for the worker itself.
// A non-zero `priority` is applied to the thread with set_priority. `notify`, when given,
// is called on the thread with (arg, 1) as it starts and (arg, 0) as it ends. A callback
// that throws is logged and the worker goes on. Delete the worker to stop it.
PLENMOR_EXPORT thread_worker* create_worker(void (*fn)(void*), void* arg, int flags, int priority,
                                            void (*notify)(void*, int));
