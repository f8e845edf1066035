// The library's worker pools. A caller hands one function, one argument and a task count to
// do_parallel; every task runs fn(arg) and finds its slice from get_task_id() (its index)
// and get_num_tasks() (the group's size). Two pools start lazily: the default one, and a
// lower-priority one for threads marked by set_priority with a negative delta. Each has
// NUM_PHYSICAL_PROC workers. Each thread also owns a grow-only scratch buffer, get_mul_buf.
//
// Calling idiom: ask get_num_tasks() first. When it is 0 or less the caller is not inside a
// task and splits its work into NUM_THREADS tasks; when it is positive it runs its work as
// one task (count 1 runs inline). A task body treats a negative id as 0.
#pragma once

#include "foundation/sync_primitives.h"
#include "plenmor_2/export.h"

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <vector>

// Workers per pool: online processors clamped to 1..64. Set when the library is loaded.
extern PLENMOR_EXPORT uint64_t NUM_PHYSICAL_PROC;
// The same count, from a second query: the number of tasks callers split work into.
extern PLENMOR_EXPORT uint64_t NUM_THREADS;
// The thread-local key of every thread's thread_data; meaningful only while it exists
// (glibc may hand out key 0, so existence is tracked apart from the value).
extern PLENMOR_EXPORT uint32_t g_tls;

// The pool size for `onlineProcessors` as the system reports it: at most 64, and at least
// one worker, so that a failed or zero query still leaves a pool that can run a group.
size_t task_pool_size(long onlineProcessors);

// Per-thread record, private to its thread. Task id: -1 at creation, -2 on a thread marked
// low priority, on a worker the index of its current or last task. Task count: 0 at
// creation, on a worker the size of that task's group. The scratch buffer counts 8-byte
// elements and comes from _aligned_malloc at 64-byte alignment.
struct thread_data {
    int32_t task_id;
    int32_t num_tasks;
    void* mul_buf;
    uint64_t mul_buf_size;
};

struct task_group_info;

// One task of a group: fn(arg). A task's index is its position in the group's array.
class PLENMOR_EXPORT CTask {
public:
    CTask() = default;
    CTask(void (*fn)(void*), void* arg) : fn_(fn), arg_(arg) {}
    // Runs fn(arg), keeps the group's first exception, then counts the task off the group;
    // the last one signals the group's completion event.
    void Execute(task_group_info* group);

private:
    void (*fn_)(void*) = nullptr;
    void* arg_ = nullptr;
};

class CTaskManager;

// One do_parallel call, on the caller's stack. The pending counter falls as tasks finish.
// The first exception that a task throws is handed to the caller once the group is done.
// `stage` settles who finishes the handshake: the last task marks the group done, and it
// signals the completion event only when the caller already waits on it, so a caller that
// sees the group done while spinning never shares the event with a worker.
struct task_group_info {
    enum : uint32_t { kRunning = 0, kDone = 1, kCallerWaits = 2 };

    _sync_event* done = nullptr;
    CTask* tasks = nullptr;
    uint64_t count = 0;
    std::atomic<int64_t> pending{0};
    CTaskManager* manager = nullptr;
    std::atomic<bool> failed{false};
    std::exception_ptr error;
    std::atomic<uint32_t> stage{kRunning};
};

// A queue entry; both null is an exit request for one worker.
struct task_param {
    CTask* task;
    task_group_info* group;
};

// Worker body; `arg` is the owning CTaskManager.
void* WorkThreadFunction(void* arg);

// A pool of workers serving one queue, last in first out. Stopping or rebuilding a pool is
// done only while no group is in flight on it.
class PLENMOR_EXPORT CTaskManager {
public:
    // Empty; with `start` also creates the key if missing and starts NUM_PHYSICAL_PROC
    // workers at priority delta 0.
    explicit CTaskManager(bool start);
    // Stops the workers and frees what is left in the queue.
    ~CTaskManager();
    CTaskManager(const CTaskManager&) = delete;
    CTaskManager& operator=(const CTaskManager&) = delete;

    // Creates the key if missing; starts NUM_PHYSICAL_PROC workers (delta -1 when `low`)
    // unless the pool has workers.
    void Init(bool low);
    // Starts a stopped pool or stops a running one, never resizes a running pool: does
    // nothing for non-zero `n` on a running pool or for `n` equal to the worker count.
    // SIZE_MAX means NUM_PHYSICAL_PROC; other counts are capped at NUM_PHYSICAL_PROC.
    void SetNumberOfThreads(size_t n, int delta);
    // Stops every worker and starts `n` new ones whose scheduling priority is raised by
    // `delta` (failures of the scheduling calls are ignored). A worker that cannot be
    // created is logged; the pool keeps those that could.
    void set_num_threads(size_t n, int delta);
    // Queues the `count` tasks as one group and blocks until all have finished, then
    // rethrows the first exception a task threw. The caller runs the tasks itself, one
    // after the other with its record showing each index, when the pool has no workers or
    // when it already runs inside a task (queueing would deadlock a busy pool).
    void RunTasks(CTask* tasks, task_group_info* group, size_t count);
    // The same, with `callerRuns` the calling thread running the first task itself instead
    // of waiting, its record showing index 0 of `count`, and queuing only the others. Kept
    // out of the exported interface, which has the three-argument form only.
    __attribute__((visibility("hidden"))) void RunTasks(CTask* tasks, task_group_info* group, size_t count,
                                                        bool callerRuns);

    // Workers running now, and their handles (null when none).
    size_t threadCount() const { return numThreads_.load(std::memory_order_acquire); }
    const pthread_t* threadHandles() const { return threads_; }

private:
    friend void* WorkThreadFunction(void*);
    void rebuild(size_t n, int delta);
    void startIfStopped(int delta);

    // Queue entries are appended and taken at the back; the storage is kept between groups.
    // Returns the queue's length after the push.
    size_t pushEntries(const task_param* entries, size_t n);
    void lockQueue();
    // Blocks on the wake event unless the queue has entries; spurious returns are harmless.
    void sleepUntilWoken();

    pthread_t* threads_ = nullptr;
    std::atomic<uint64_t> numThreads_{0};
    std::mutex queueMutex_;
    _sync_event wake_{false, false};
    std::vector<task_param> queue_;
    std::mutex controlMutex_;  // serialises starting and stopping
    // The queue's length, for workers that poll it while spinning; written under the mutex.
    std::atomic<size_t> queued_{0};
    // Workers about to block on or blocked on the wake event; producers signal only then.
    std::atomic<size_t> sleepers_{0};
    // Workers polling the queue before they sleep; each takes an entry it sees.
    std::atomic<size_t> spinning_{0};
    // When the last group was queued (steady clock, ns): tells a worker woken after its
    // short spin whether a long one would have caught that group.
    std::atomic<int64_t> lastPush_{0};
    // CPUs the process could run on when the pool was started.
    std::atomic<size_t> usableCpus_{1};
};

// The default pool and the low-priority pool; both start empty.
extern PLENMOR_EXPORT CTaskManager g_task_manager;
extern PLENMOR_EXPORT CTaskManager g_task_manager_lo;

// Runs fn(arg) `count` times as one group and returns when all have finished; the fourth
// argument is unused. Starts the key and the default pool on first use (the low-priority
// pool for a low-priority caller, which it then runs on). Count 0 returns at once; count 1
// calls fn(arg) on the calling thread with its record untouched. Called from inside a task
// with a larger count, the tasks run inline on the calling thread. The first exception a
// task throws reaches the caller after the whole group has run.
PLENMOR_EXPORT void do_parallel(void (*fn)(void*), void* arg, size_t count, int unused = 0);

// do_parallel whose caller runs task 0 itself: a group as large as the CPUs it may use
// then has one thread per CPU, where a waiting caller that wakes for the next group lands
// on a CPU of a worker and two of the group's threads can share one for the rest of it.
void do_parallel_on_caller_too(void (*fn)(void*), void* arg, size_t count);

// The calling thread's task id and task count; -1 for a thread without thread_data.
PLENMOR_EXPORT int get_task_id();
PLENMOR_EXPORT int get_num_tasks();

// The calling thread's scratch buffer of at least `count` 8-byte elements, 64-byte aligned.
// It only grows (keeping its contents) and lives until the thread's record is freed. A
// failed growth logs, returns null and keeps the previous buffer.
PLENMOR_EXPORT void* get_mul_buf(size_t count);

// Adds `delta` to the calling thread's scheduling priority, keeping its policy (no effect
// where the policy admits no change). A negative delta also marks the thread low priority.
PLENMOR_EXPORT void set_priority(int delta);

// Creates the key and starts the default pool, when the key does not exist yet.
PLENMOR_EXPORT void InitTaskmgr();
// Stops both pools, frees the calling thread's record and deletes the key. The next use
// starts everything afresh.
PLENMOR_EXPORT void UninitTaskmgr();
// Online processors clamped as for NUM_PHYSICAL_PROC.
PLENMOR_EXPORT int GetSystemProcessorsNumber();
// Kept for callers; the pool size is fixed.
PLENMOR_EXPORT void change_num_threads(long);
// The warm-up task; does nothing.
PLENMOR_EXPORT void empty_func(void*);

// The calling thread's record, created (task id -1, count 0) on first use. Creates the key
// when it does not exist.
thread_data* alloc_ptd();
// Frees the calling thread's record and its scratch buffer and clears the key's value.
void free_ptd();
void _free_ptd(thread_data* data);
// The key's destructor, run when a thread with a record ends.
void tls_free(void* data);

// Starts and warms the default pool for its owner, and releases the task manager again.
class PLENMOR_EXPORT rgbd_utils_init {
public:
    rgbd_utils_init() = default;
    ~rgbd_utils_init();
    rgbd_utils_init(const rgbd_utils_init&) = delete;
    rgbd_utils_init& operator=(const rgbd_utils_init&) = delete;

    // Starts the default pool when the key does not exist, then runs empty_func NUM_THREADS
    // times (once from inside a task). The argument is unused.
    void init(bool unused);
    // After init: frees the calling thread's record and calls UninitTaskmgr, once.
    void deinit();

private:
    bool initialized_ = false;
};
