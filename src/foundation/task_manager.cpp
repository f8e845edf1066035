#include "foundation/task_manager.h"

#include "foundation/aligned_memory.h"
#include "foundation/check.h"
#include "foundation/java_vm.h"

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <limits>
#include <memory>

uint64_t NUM_PHYSICAL_PROC = 0;
uint64_t NUM_THREADS = 0;
uint32_t g_tls = 0;

namespace {

// Whether g_tls names a live key. Set under gKeyMutex, read without it on every query.
std::atomic<bool> gTlsCreated{false};
std::mutex gKeyMutex;
// Whether the lazy start of the default pool has run since load or the last UninitTaskmgr.
// Kept apart from the key: get_mul_buf may create the key before the first group, and that
// must not leave the default pool unstarted.
std::atomic<bool> gDefaultPoolStarted{false};
std::mutex gStartMutex;

// Kernels may split work from static initialisers of their own: settle the counts and the
// pools before ordinary initialisers run.
struct LoadTimeCounts {
    LoadTimeCounts() {
        NUM_PHYSICAL_PROC = static_cast<uint64_t>(GetSystemProcessorsNumber());
        NUM_THREADS = static_cast<uint64_t>(GetSystemProcessorsNumber());
    }
};
__attribute__((init_priority(150))) LoadTimeCounts gLoadTimeCounts;

void createKeyIfMissing() {
    if (gTlsCreated.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> lock(gKeyMutex);
    if (gTlsCreated.load(std::memory_order_relaxed)) return;
    pthread_key_t key;
    const int status = pthread_key_create(&key, tls_free);
    CHECK_EQ(status, 0) << "pthread_key_create";
    g_tls = static_cast<uint32_t>(key);
    gTlsCreated.store(true, std::memory_order_release);
}

thread_data* currentThreadData() {
    if (!gTlsCreated.load(std::memory_order_acquire)) return nullptr;
    return static_cast<thread_data*>(pthread_getspecific(static_cast<pthread_key_t>(g_tls)));
}

void startDefaultPoolWithKey() {
    if (gDefaultPoolStarted.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> lock(gStartMutex);
    if (gDefaultPoolStarted.load(std::memory_order_relaxed)) return;
    g_task_manager.Init(false);
    gDefaultPoolStarted.store(true, std::memory_order_release);
}

// Raises the thread's scheduling priority by `delta` within its policy; a policy whose
// range admits no such change refuses it, which is ignored.
void addToPriority(pthread_t thread, int delta) {
    int policy = 0;
    sched_param param{};
    if (pthread_getschedparam(thread, &policy, &param) == 0) {
        param.sched_priority += delta;
        pthread_setschedparam(thread, policy, &param);
    }
}

// Tells the core that this is a spin-wait loop.
inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
    asm volatile("yield" ::: "memory");
#endif
}

// Spins for up to `limit` while `ready` is false, reading the clock only now and then.
// Groups of short tasks come back to back: a worker or caller that blocks at once pays a
// sleep and a wake-up per group, which costs more than the work itself. Every few
// microseconds the spinner gives way: a thread just woken onto its core (a worker with a
// task, a caller whose group is done) then runs at once instead of after a time slice.
template <typename Ready>
bool spinUntil(Ready ready, std::chrono::microseconds limit) {
    if (ready()) return true;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        for (int i = 0; i < 32; ++i) {
            if (ready()) return true;
            cpuRelax();
        }
        if (std::chrono::steady_clock::now() >= deadline) return ready();
        sched_yield();
    }
}

// A worker back from a task spins long enough to catch the next group of a caller that
// issues them back to back: the tasks of one group end up to ~0.1 ms apart, and a worker
// woken from sleep needs ~40 us to start, holding up the group's whole product. It does so
// only while groups came within that time of its tasks' ends, so that groups spaced further
// apart cost no more than the short spin. One that was woken and found nothing
// sleeps again soon.
constexpr std::chrono::microseconds kWorkerSpinAfterTask{300};
constexpr std::chrono::microseconds kWorkerSpin{50};

int64_t steadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
constexpr int64_t nanosecondsOf(std::chrono::microseconds t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t).count();
}
constexpr std::chrono::microseconds kCallerSpin{100};

// CPUs this thread may run on (its affinity mask), which under a restricted mask is fewer
// than the machine has online.
size_t usableCpuCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0) return static_cast<size_t>(GetSystemProcessorsNumber());
    const int count = CPU_COUNT(&set);
    return count > 0 ? static_cast<size_t>(count) : 1;
}

long currentThreadId() { return static_cast<long>(syscall(SYS_gettid)); }

// Runs the group on the calling thread, its record showing each task's index in turn.
void runInline(CTask* tasks, task_group_info* group, size_t count) {
    thread_data* data = alloc_ptd();
    const int32_t savedId = data->task_id;
    const int32_t savedCount = data->num_tasks;
    for (size_t i = 0; i < count; ++i) {
        data->task_id = static_cast<int32_t>(i);
        data->num_tasks = static_cast<int32_t>(count);
        tasks[i].Execute(group);
    }
    data->task_id = savedId;
    data->num_tasks = savedCount;
}

void workerExit() {
    free_ptd();
    const long tid = currentThreadId();
    LOG(INFO) << "WorkThreadFunction" << " g_java_vm: " << static_cast<void*>(korvilan::javaVm())
              << " thread id: " << tid;
    korvilan::detachCurrentThreadFromJavaVm(tid);
}

}  // namespace

__attribute__((init_priority(150))) CTaskManager g_task_manager(false);
__attribute__((init_priority(150))) CTaskManager g_task_manager_lo(false);

size_t task_pool_size(long onlineProcessors) {
    if (onlineProcessors <= 0) return 1;
    return onlineProcessors >= 64 ? 64 : static_cast<size_t>(onlineProcessors);
}

int GetSystemProcessorsNumber() { return static_cast<int>(task_pool_size(sysconf(_SC_NPROCESSORS_ONLN))); }

void change_num_threads(long) {}

void empty_func(void*) {}

thread_data* alloc_ptd() {
    createKeyIfMissing();
    thread_data* data = currentThreadData();
    if (data == nullptr) {
        data = new thread_data{-1, 0, nullptr, 0};
        const int status = pthread_setspecific(static_cast<pthread_key_t>(g_tls), data);
        if (status != 0) delete data;
        CHECK_EQ(status, 0) << "pthread_setspecific";
    }
    return data;
}

void _free_ptd(thread_data* data) {
    if (data == nullptr) return;
    _aligned_free(data->mul_buf);
    delete data;
}

void free_ptd() {
    thread_data* data = currentThreadData();
    if (data == nullptr) return;
    _free_ptd(data);
    pthread_setspecific(static_cast<pthread_key_t>(g_tls), nullptr);
}

void tls_free(void* data) { _free_ptd(static_cast<thread_data*>(data)); }

int get_task_id() {
    const thread_data* data = currentThreadData();
    return data ? data->task_id : -1;
}

int get_num_tasks() {
    const thread_data* data = currentThreadData();
    return data ? data->num_tasks : -1;
}

void* get_mul_buf(size_t count) {
    thread_data* data = alloc_ptd();
    if (data->mul_buf_size < count) {
        if (count > std::numeric_limits<size_t>::max() / 8) {
            LOG(ERROR) << "Unable to allocate memory. Bytes count: " << count << " * 8";
            return nullptr;
        }
        void* grown = _aligned_realloc(data->mul_buf, count * 8, 64);
        if (grown == nullptr) return nullptr;
        data->mul_buf = grown;
        data->mul_buf_size = count;
    }
    return data->mul_buf;
}

void set_priority(int delta) {
    addToPriority(pthread_self(), delta);
    if (delta < 0) alloc_ptd()->task_id = -2;
}

void InitTaskmgr() { startDefaultPoolWithKey(); }

void UninitTaskmgr() {
    std::lock_guard<std::mutex> start(gStartMutex);
    if (g_task_manager.threadCount() > 0) g_task_manager.set_num_threads(0, 0);
    if (g_task_manager_lo.threadCount() > 0) g_task_manager_lo.set_num_threads(0, 0);
    free_ptd();
    gDefaultPoolStarted.store(false, std::memory_order_release);
    std::lock_guard<std::mutex> lock(gKeyMutex);
    if (gTlsCreated.load(std::memory_order_relaxed)) {
        pthread_key_delete(static_cast<pthread_key_t>(g_tls));
        g_tls = 0;
        gTlsCreated.store(false, std::memory_order_release);
    }
}

namespace {

void runGroup(void (*fn)(void*), void* arg, size_t count, bool callerRuns) {
    if (count == 0) return;
    CHECK(fn != nullptr);
    CHECK_LE(count, static_cast<size_t>(INT32_MAX)) << "tasks in one group";
    const thread_data* data = currentThreadData();
    const bool low = data != nullptr && data->task_id == -2;
    startDefaultPoolWithKey();
    if (low) g_task_manager_lo.Init(true);
    if (count == 1) {
        fn(arg);
        return;
    }
    // A group of up to one task per worker, the usual size, needs no heap array.
    CTask local[64];
    std::unique_ptr<CTask[]> heap(count > 64 ? new CTask[count] : nullptr);
    CTask* tasks = heap ? heap.get() : local;
    for (size_t i = 0; i < count; ++i) tasks[i] = CTask(fn, arg);
    task_group_info group;
    (low ? g_task_manager_lo : g_task_manager).RunTasks(tasks, &group, count, callerRuns);
}

}  // namespace

void do_parallel(void (*fn)(void*), void* arg, size_t count, int) { runGroup(fn, arg, count, false); }

void do_parallel_on_caller_too(void (*fn)(void*), void* arg, size_t count) { runGroup(fn, arg, count, true); }

void CTask::Execute(task_group_info* group) {
    try {
        fn_(arg_);
    } catch (...) {
        if (!group->failed.exchange(true, std::memory_order_acq_rel)) group->error = std::current_exception();
    }
    // After its own decrement a task must not touch the group: the caller may be gone. The
    // last one may, until it has marked the group done; a waiting caller stays for the event.
    if (group->pending.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    if (group->stage.exchange(task_group_info::kDone, std::memory_order_acq_rel) == task_group_info::kCallerWaits) {
        group->done->set();
    }
}

CTaskManager::CTaskManager(bool start) {
    if (start) Init(false);
}

CTaskManager::~CTaskManager() {
    std::lock_guard<std::mutex> lock(controlMutex_);
    if (numThreads_.load(std::memory_order_acquire) > 0) rebuild(0, 0);
}

void CTaskManager::Init(bool low) {
    createKeyIfMissing();
    startIfStopped(low ? -1 : 0);
}

void CTaskManager::startIfStopped(int delta) {
    std::lock_guard<std::mutex> lock(controlMutex_);
    if (numThreads_.load(std::memory_order_acquire) == 0) rebuild(NUM_PHYSICAL_PROC, delta);
}

void CTaskManager::SetNumberOfThreads(size_t n, int delta) {
    std::lock_guard<std::mutex> lock(controlMutex_);
    const size_t running = numThreads_.load(std::memory_order_acquire);
    if ((n != 0 && running > 0) || n == running) return;
    if (n == std::numeric_limits<size_t>::max() || n > NUM_PHYSICAL_PROC) n = NUM_PHYSICAL_PROC;
    rebuild(n, delta);
}

void CTaskManager::set_num_threads(size_t n, int delta) {
    std::lock_guard<std::mutex> lock(controlMutex_);
    rebuild(n, delta);
}

void CTaskManager::rebuild(size_t n, int delta) {
    const size_t running = numThreads_.load(std::memory_order_acquire);
    if (running > 0) {
        // Served last in, first out: the exit requests go before anything still queued.
        const std::vector<task_param> exits(running, task_param{nullptr, nullptr});
        pushEntries(exits.data(), exits.size());
        wake_.set();
        for (size_t i = 0; i < running; ++i) pthread_join(threads_[i], nullptr);
    }
    delete[] threads_;
    threads_ = nullptr;
    numThreads_.store(0, std::memory_order_release);
    if (n == 0) return;

    createKeyIfMissing();
    usableCpus_.store(usableCpuCount(), std::memory_order_relaxed);
    threads_ = new pthread_t[n];
    size_t started = 0;
    for (; started < n; ++started) {
        const int status = pthread_create(&threads_[started], nullptr, WorkThreadFunction, this);
        if (status != 0) {
            LOG(ERROR) << "Unable to start a worker thread, error " << status << "; the pool keeps " << started;
            break;
        }
        if (delta != 0) addToPriority(threads_[started], delta);
    }
    if (started == 0) {
        delete[] threads_;
        threads_ = nullptr;
    }
    numThreads_.store(started, std::memory_order_release);
}

void CTaskManager::lockQueue() {
    // Held only for a push or a pop: a short spin beats sleeping on a contended mutex.
    // Backing off keeps the waiting workers from hammering the mutex's cache line.
    for (int i = 0, pauses = 1; i < 256; ++i) {
        if (queueMutex_.try_lock()) return;
        for (int p = 0; p < pauses; ++p) cpuRelax();
        if (pauses < 32) pauses *= 2;
    }
    queueMutex_.lock();
}

size_t CTaskManager::pushEntries(const task_param* entries, size_t n) {
    lockQueue();
    std::lock_guard<std::mutex> lock(queueMutex_, std::adopt_lock);
    // Reserved first so that a failed allocation queues nothing.
    queue_.reserve(queue_.size() + n);
    queue_.insert(queue_.end(), entries, entries + n);
    queued_.store(queue_.size(), std::memory_order_release);
    return queue_.size();
}

void CTaskManager::RunTasks(CTask* tasks, task_group_info* group, size_t count) { RunTasks(tasks, group, count, false); }

void CTaskManager::RunTasks(CTask* tasks, task_group_info* group, size_t count, bool callerRuns) {
    if (count == 0) return;
    CHECK_LE(count, static_cast<size_t>(INT32_MAX)) << "tasks in one group";
    _sync_event done(false, false);
    group->done = &done;
    group->tasks = tasks;
    group->count = count;
    group->pending.store(static_cast<int64_t>(count), std::memory_order_relaxed);
    group->manager = this;
    group->failed.store(false, std::memory_order_relaxed);
    group->error = nullptr;
    group->stage.store(task_group_info::kRunning, std::memory_order_relaxed);

    const thread_data* data = currentThreadData();
    bool runHere = data != nullptr && data->num_tasks > 0;
    if (!runHere && numThreads_.load(std::memory_order_acquire) == 0) {
        // A pool being started elsewhere is waited for; a stopped one runs the group here.
        std::lock_guard<std::mutex> lock(controlMutex_);
        runHere = numThreads_.load(std::memory_order_acquire) == 0;
    }
    callerRuns = callerRuns && !runHere && count >= 2;
    const size_t first = callerRuns ? 1 : 0;
    if (runHere) {
        runInline(tasks, group, count);
    } else {
        task_param local[64];
        std::unique_ptr<task_param[]> heap(count > 64 ? new task_param[count] : nullptr);
        task_param* entries = heap ? heap.get() : local;
        for (size_t i = first; i < count; ++i) entries[i - first] = task_param{&tasks[i], group};
        // The record the caller's task shows is made before anything is queued: once workers
        // hold the group, nothing may throw past it before it has ended.
        const bool hadRecord = data != nullptr;
        thread_data* const own = callerRuns ? alloc_ptd() : nullptr;
        const size_t queued = pushEntries(entries, count - first);
        lastPush_.store(steadyNanoseconds(), std::memory_order_relaxed);
        // A worker counts itself a sleeper before its last look at the queue (under the
        // mutex), so one that found the queue empty is seen here and woken. While enough
        // workers spin for entries none is woken: a woken worker needs a core, and it takes
        // one from a worker busy with this group.
        if (sleepers_.load(std::memory_order_seq_cst) > 0 && spinning_.load(std::memory_order_seq_cst) < queued)
            wake_.set();
        if (callerRuns) {
            // A record made for the task goes with it: the caller keeps the state it had.
            const int32_t savedId = own->task_id, savedCount = own->num_tasks;
            own->task_id = 0;
            own->num_tasks = static_cast<int32_t>(count);
            tasks[0].Execute(group);
            own->task_id = savedId;
            own->num_tasks = savedCount;
            if (!hadRecord) free_ptd();
        }
    }
    const auto finished = [group] {
        return group->stage.load(std::memory_order_acquire) == task_group_info::kDone;
    };
    // When the group's workers alone fill every CPU we may use, a spinning caller holds the
    // core one of them was woken onto, and that worker starts only when the others are done.
    // A caller that ran a task holds a CPU of the group's own.
    const size_t busy = std::min<size_t>(count - first, numThreads_.load(std::memory_order_relaxed));
    const bool spin = runHere || callerRuns || busy < usableCpus_.load(std::memory_order_relaxed);
    if (!(spin ? spinUntil(finished, kCallerSpin) : finished()) &&
        group->stage.exchange(task_group_info::kCallerWaits, std::memory_order_acq_rel) != task_group_info::kDone) {
        done.wait(true);
    }
    group->done = nullptr;
    if (group->error) std::rethrow_exception(group->error);
}

void CTaskManager::sleepUntilWoken() {
    sleepers_.fetch_add(1, std::memory_order_seq_cst);
    std::unique_lock<std::mutex> lock(queueMutex_);
    if (queue_.empty()) {
        // Cleared under the queue mutex: a producer appends under it, then sets the event
        // when it sees a sleeper, which this thread now is.
        wake_.reset();
        lock.unlock();
        wake_.wait(true);
    } else {
        lock.unlock();
    }
    sleepers_.fetch_sub(1, std::memory_order_acq_rel);
}

void* WorkThreadFunction(void* arg) {
    CTaskManager* manager = static_cast<CTaskManager*>(arg);
    thread_data* data = alloc_ptd();
    // Polled without the mutex: a worker back from a task mostly finds the queue empty and
    // need not contend with the workers still taking theirs.
    const auto queued = [manager] { return manager->queued_.load(std::memory_order_relaxed) > 0; };
    // Whether the last group came within the long spin of this worker's task before: then
    // it spins long after its next one too.
    bool afterTask = false, backToBack = false;
    int64_t taskEnd = 0;
    for (;;) {
        const bool longSpin = afterTask && backToBack;
        // Counted as spinning only while it polls: one that stops before its last look at
        // the queue, so a producer that counted it finds it taking an entry.
        manager->spinning_.fetch_add(1, std::memory_order_seq_cst);
        const bool found = spinUntil(queued, longSpin ? kWorkerSpinAfterTask : kWorkerSpin);
        manager->spinning_.fetch_sub(1, std::memory_order_seq_cst);
        if (!found) {
            manager->sleepUntilWoken();
            if (afterTask) {
                // Woken for a group that a long spin would have caught, or for a later one.
                const int64_t gap = manager->lastPush_.load(std::memory_order_relaxed) - taskEnd;
                backToBack = !longSpin && gap >= 0 && gap <= nanosecondsOf(kWorkerSpinAfterTask);
            }
            afterTask = false;
            continue;
        }
        if (afterTask) backToBack = true;
        manager->lockQueue();
        std::unique_lock<std::mutex> lock(manager->queueMutex_, std::adopt_lock);
        if (manager->queue_.empty()) continue;  // taken by another worker
        const task_param entry = manager->queue_.back();
        manager->queue_.pop_back();
        manager->queued_.store(manager->queue_.size(), std::memory_order_relaxed);
        lock.unlock();
        if (entry.task == nullptr && entry.group == nullptr) break;
        data->num_tasks = static_cast<int32_t>(entry.group->count);
        data->task_id = static_cast<int32_t>(entry.task - entry.group->tasks);
        entry.task->Execute(entry.group);
        taskEnd = steadyNanoseconds();
        afterTask = true;
    }
    workerExit();
    return nullptr;
}

rgbd_utils_init::~rgbd_utils_init() { deinit(); }

void rgbd_utils_init::init(bool) {
    startDefaultPoolWithKey();
    const thread_data* data = currentThreadData();
    const size_t count = data != nullptr && data->num_tasks > 0 ? 1 : static_cast<size_t>(NUM_THREADS);
    do_parallel(empty_func, nullptr, count, 0);
    initialized_ = true;
}

void rgbd_utils_init::deinit() {
    if (!initialized_) return;
    initialized_ = false;
    free_ptd();
    UninitTaskmgr();
}
