/*
 * Checks the worker pools behind do_parallel: pool sizes, per-thread records, scratch buffers,
 * nesting, exceptions and shutdown. A task learns its id and group size from the record of the
 * thread it runs on, so most bodies tally ids and compare thread handles. The global pools are
 * shared by the tests, and those that need special worker or CPU counts build their own
 * CTaskManager. Tests that change priority or query a bare record use a fresh thread so that no
 * mark or record is left on the main one. Several tests vary pauses between groups to catch
 * workers both spinning and asleep.
 */
#include "foundation/task_manager.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Holds every arriving thread until `parties` have arrived, so that a group of as many
// tasks as workers provably occupies every worker at once. Gives up after a timeout so
// that a broken pool fails the test instead of hanging it.
class Barrier {
public:
    explicit Barrier(size_t parties) : parties_(parties) {}
    // Meant for a single round: arrived_ is never set back, so a thread that comes after the group
    // is complete passes at once. The last arrival finds its condition true and doesn't sleep.
    // Returns false on timeout.
    bool arriveAndWait() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (++arrived_ == parties_) cond_.notify_all();
        return cond_.wait_for(lock, std::chrono::seconds(30), [this] { return arrived_ >= parties_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cond_;
    size_t parties_;
    size_t arrived_ = 0;
};

// do_parallel takes a plain function pointer and a void pointer, so a lambda without captures
// casts the pointer back and calls body. body is not copied and must outlive the group, which
// holds because the call returns after the last task.
template <typename F>
void parallel(F& body, size_t count) {
    do_parallel([](void* p) { (*static_cast<F*>(p))(); }, &body, count, 0);
}

// A new thread starts without a task record or priority mark. Joining before the return lets body
// capture the caller's locals by reference.
template <typename F>
void onFreshThread(F body) {
    std::thread t(body);
    t.join();
}

// Looks the handle up in the pool's own list, so a thread of another pool or the caller itself
// gives false. A stopped pool has no threads and gives false as well.
bool isWorkerOf(const CTaskManager& pool, pthread_t thread) {
    for (size_t i = 0; i < pool.threadCount(); ++i) {
        if (pthread_equal(pool.threadHandles()[i], thread)) return true;
    }
    return false;
}

size_t workers() { return static_cast<size_t>(NUM_PHYSICAL_PROC); }

// Starts `threads` workers while this thread may use only its first `cpus` CPUs, the mask the
// pool then takes for the CPUs it may use; the caller's own mask is restored afterwards.
bool startUnderCpus(CTaskManager& pool, size_t cpus, size_t threads) {
    // Process id 0 means the calling thread, so only its mask is saved and changed.
    cpu_set_t saved;
    if (sched_getaffinity(0, sizeof(saved), &saved) != 0) return false;
    cpu_set_t some;
    CPU_ZERO(&some);
    // Picks from the CPUs already allowed, since a container may exclude CPU 0. If fewer than
    // `cpus` are allowed, the mask simply holds fewer.
    for (size_t cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < cpus; ++cpu) {
        if (CPU_ISSET(cpu, &saved)) {
            CPU_SET(cpu, &some);
            ++taken;
        }
    }
    if (sched_setaffinity(0, sizeof(some), &some) != 0) return false;
    // Must stand between the two mask changes: new threads inherit the mask of the thread that
    // creates them, and the pool reads the narrowed mask here.
    pool.set_num_threads(threads, 0);
    return sched_setaffinity(0, sizeof(saved), &saved) == 0 && pool.threadCount() == threads;
}

TEST(TaskManager, PoolSizeIsOnlineProcessorsUpTo64) {
    struct Case {
        long online;
        size_t workers;
    };
    // An unknown count (-1) or 0 still gives one worker, and 128 processors are cut to 64.
    const Case cases[] = {{-1, 1}, {0, 1}, {1, 1}, {8, 8}, {63, 63}, {64, 64}, {128, 64}};
    for (const Case& c : cases) EXPECT_EQ(task_pool_size(c.online), c.workers) << c.online;
    EXPECT_EQ(NUM_PHYSICAL_PROC, task_pool_size(sysconf(_SC_NPROCESSORS_ONLN)));
    EXPECT_EQ(NUM_THREADS, NUM_PHYSICAL_PROC);
    EXPECT_EQ(static_cast<uint64_t>(GetSystemProcessorsNumber()), NUM_PHYSICAL_PROC);
}

TEST(TaskManager, ThreadRecordQueries) {
    onFreshThread([] {
        EXPECT_EQ(get_task_id(), -1);
        EXPECT_EQ(get_num_tasks(), -1);
        set_priority(0);  // only a negative delta marks the thread
        set_priority(1);
        EXPECT_EQ(get_task_id(), -1);
        alloc_ptd();
        EXPECT_EQ(get_task_id(), -1);
        // An allocated record reports 0 tasks, while a thread without one reports -1. The id is -1
        // in both cases, so the count is what tells them apart.
        EXPECT_EQ(get_num_tasks(), 0);
        set_priority(-1);
        // The low-priority mark shows as id -2. It lives in the record, so freeing the record
        // removes it.
        EXPECT_EQ(get_task_id(), -2);
        free_ptd();
        EXPECT_EQ(get_task_id(), -1);
        EXPECT_EQ(get_num_tasks(), -1);
    });
}

TEST(TaskManager, EveryTaskRunsOnceWithItsIdBeforeTheCallReturns) {
    // Sizes range from a group of two to groups larger than the pool, where workers must take more
    // than one task.
    const size_t counts[] = {2, 8, workers(), 4 * workers() + 3, 1000};
    for (size_t count : counts) {
        std::vector<std::atomic<int>> runs(count);
        std::atomic<int> wrongCount{0};
        std::atomic<int> onCaller{0};
        const pthread_t caller = pthread_self();
        auto body = [&] {
            const int id = get_task_id();
            if (get_num_tasks() != static_cast<int>(count)) ++wrongCount;
            if (pthread_equal(pthread_self(), caller)) ++onCaller;
            // A little work so that late tasks are still running when early ones end.
            volatile double sink = 0;
            for (int i = 0; i < 2000; ++i) sink = sink + i;
            // An id out of range is not written, so it shows up below as a task that ran zero
            // times.
            if (id >= 0 && static_cast<size_t>(id) < count) runs[id].fetch_add(1);
        };
        parallel(body, count);
        // Read right after the call: had it returned early, a slow task would still be at 0.
        for (size_t i = 0; i < count; ++i) ASSERT_EQ(runs[i].load(), 1) << "task " << i << " of " << count;
        EXPECT_EQ(wrongCount.load(), 0) << count;
        EXPECT_EQ(onCaller.load(), 0) << count;
    }
}

// Sleeping workers are woken only as far as a group needs; a lost wake-up would hang here.
TEST(TaskManager, GroupsAfterIdleAndFromSeveralCallersAllRun) {
    InitTaskmgr();
    for (size_t count : {size_t{2}, size_t{3}, workers(), 2 * workers() + 1}) {
        std::this_thread::sleep_for(std::chrono::milliseconds(3));  // long past the workers' spin
        std::atomic<size_t> runs{0};
        auto body = [&] { runs.fetch_add(1); };
        parallel(body, count);
        EXPECT_EQ(runs.load(), count);
    }
    std::atomic<size_t> runs{0};
    std::vector<std::thread> callers;
    for (size_t c = 0; c < 4; ++c) {
        callers.emplace_back([&runs, c] {
            auto body = [&runs] { runs.fetch_add(1); };
            for (int g = 0; g < 200; ++g) {
                // Each caller pauses at rounds 0, 50, 100 and 150, so some groups meet idle
                // workers and the rest follow back to back.
                if (g % 50 == 0) std::this_thread::sleep_for(std::chrono::microseconds(500));
                parallel(body, 2 + c);
            }
        });
    }
    for (std::thread& t : callers) t.join();
    // Four callers issue 200 groups each, of 2, 3, 4 and 5 tasks: 200 * 14 = 2800 runs.
    EXPECT_EQ(runs.load(), size_t{200 * (2 + 3 + 4 + 5)});
}

TEST(TaskManager, CountOneRunsOnTheCallerWithItsRecordUnchanged) {
    struct Seen {
        pthread_t thread;
        int id;
        int count;
    };
    auto runOne = [] {
        Seen seen{};
        // The values are read inside the task, where a group of one must see what its caller sees,
        // not id 0 of 1.
        auto body = [&seen] { seen = Seen{pthread_self(), get_task_id(), get_num_tasks()}; };
        parallel(body, 1);
        EXPECT_TRUE(pthread_equal(seen.thread, pthread_self()));
        return seen;
    };
    onFreshThread([&] {
        const Seen plain = runOne();
        EXPECT_EQ(plain.id, -1);
        EXPECT_EQ(plain.count, -1);
        set_priority(-1);
        const Seen low = runOne();
        // The low-priority mark stays visible inside the single task, and it is still there after
        // the call.
        EXPECT_EQ(low.id, -2);
        EXPECT_EQ(get_task_id(), -2);
    });
}

TEST(TaskManager, CountZeroReturnsAtOnce) {
    std::atomic<int> runs{0};
    auto body = [&runs] { ++runs; };
    parallel(body, 0);
    EXPECT_EQ(runs.load(), 0);
}

TEST(TaskManager, AGroupAsLargeAsThePoolOccupiesEveryWorker) {
    InitTaskmgr();
    ASSERT_EQ(g_task_manager.threadCount(), workers());
    // A worker blocked here can't take a second task, so the group completes only if each worker
    // holds exactly one.
    Barrier barrier(workers());
    std::mutex mutex;
    std::set<pthread_t> threads;
    std::atomic<int> timedOut{0};
    std::atomic<int> foreign{0};
    auto body = [&] {
        if (!isWorkerOf(g_task_manager, pthread_self())) ++foreign;
        {
            // The inner block frees the mutex before the barrier. Held any longer, it would keep
            // the other tasks from arriving.
            std::lock_guard<std::mutex> lock(mutex);
            threads.insert(pthread_self());
        }
        if (!barrier.arriveAndWait()) ++timedOut;
    };
    parallel(body, workers());
    EXPECT_EQ(timedOut.load(), 0);
    EXPECT_EQ(foreign.load(), 0);
    EXPECT_EQ(threads.size(), workers());
}

TEST(TaskManager, TheFirstGroupStartsTheDefaultPoolEvenWhenAScratchBufferMadeTheKey) {
    // Asks for a scratch buffer before this test issues any group. Whatever per-thread state that
    // creates, the group below must still run on a full default pool.
    ASSERT_NE(get_mul_buf(8), nullptr);
    std::atomic<int> foreign{0};
    auto body = [&foreign] {
        if (!isWorkerOf(g_task_manager, pthread_self())) ++foreign;
    };
    parallel(body, 2 * workers());
    EXPECT_EQ(g_task_manager.threadCount(), workers());
    EXPECT_EQ(foreign.load(), 0);
}

TEST(TaskManager, ScratchBuffersBelongToTheirThread) {
    const size_t n = workers();
    std::mutex mutex;
    std::map<pthread_t, uint64_t*> buffers;
    std::atomic<int> faults{0};
    Barrier barrier(n);
    auto fill = [&] {
        const int id = get_task_id();
        // Sizes differ by id, so the threads don't all ask for the same amount.
        const size_t elements = 1000 + static_cast<size_t>(id);
        auto* buf = static_cast<uint64_t*>(get_mul_buf(elements));
        if (buf == nullptr || reinterpret_cast<uintptr_t>(buf) % 64 != 0) {
            ++faults;
            return;
        }
        // Each element carries its writer and its index: task 1 stores 0x100000005 at index 5. A
        // buffer shared by two threads would show foreign ids in the second loop.
        for (size_t i = 0; i < elements; ++i) buf[i] = static_cast<uint64_t>(id) << 32 | i;
        {
            std::lock_guard<std::mutex> lock(mutex);
            buffers[pthread_self()] = buf;
        }
        barrier.arriveAndWait();  // every thread has written its own buffer by now
        for (size_t i = 0; i < elements; ++i) {
            if (buf[i] != (static_cast<uint64_t>(id) << 32 | i)) ++faults;
        }
    };
    parallel(fill, n);
    EXPECT_EQ(faults.load(), 0);
    // One entry per worker, because the barrier keeps a worker from taking two of the n tasks.
    ASSERT_EQ(buffers.size(), n);
    std::set<uint64_t*> distinct;
    for (const auto& entry : buffers) distinct.insert(entry.second);
    EXPECT_EQ(distinct.size(), n);

    // A smaller request later on the same worker hands back the same buffer.
    std::atomic<int> moved{0};
    auto reuse = [&] {
        void* buf = get_mul_buf(10);
        std::lock_guard<std::mutex> lock(mutex);
        // Tasks may land on workers in any order, so the buffer is looked up by thread and not by
        // task id.
        if (buffers.at(pthread_self()) != buf) ++moved;
    };
    parallel(reuse, 4 * n);
    EXPECT_EQ(moved.load(), 0);
}

TEST(TaskManager, ScratchBufferGrowsOnlyAndKeepsItsContents) {
    onFreshThread([] {
        auto* first = static_cast<uint64_t*>(get_mul_buf(100));
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % 64, 0u);
        for (uint64_t i = 0; i < 100; ++i) first[i] = i * 7 + 1;
        // Requests that fit in the current buffer return the same pointer, whether smaller or
        // equal.
        EXPECT_EQ(get_mul_buf(10), first);
        EXPECT_EQ(get_mul_buf(100), first);
        auto* grown = static_cast<uint64_t*>(get_mul_buf(1000));
        ASSERT_NE(grown, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(grown) % 64, 0u);
        // Growing may move the block, but the first 100 values must come along.
        for (uint64_t i = 0; i < 100; ++i) ASSERT_EQ(grown[i], i * 7 + 1);
        // Touches the last of the 1000 elements, so a memory checker would catch a block that is
        // too short.
        grown[999] = 5;

        testing_support::LogCapture log;
        // With 64-bit sizes and 8-byte elements this byte count doesn't fit in size_t. The next
        // request does fit, at 16 bytes below 2^64, but leaves no room for rounding up to 64. Both
        // must give null.
        EXPECT_EQ(get_mul_buf(std::numeric_limits<size_t>::max() / 4), nullptr);
        EXPECT_EQ(get_mul_buf(std::numeric_limits<size_t>::max() / 8 - 1), nullptr);
        EXPECT_EQ(log.count("Unable to allocate memory. Bytes count: "), 2u) << log.text();
        // A failed request leaves the existing buffer and its contents in place.
        EXPECT_EQ(get_mul_buf(1000), grown);
        EXPECT_EQ(grown[0], 1u);
    });
}

TEST(TaskManager, NestedGroupsRunInlineEvenWhenEveryWorkerIsBusy) {
    const size_t n = workers();
    Barrier barrier(n);
    std::atomic<int> faults{0};
    std::atomic<int> innerRuns{0};
    // The inner task is a plain function, so everything it needs travels through this struct.
    struct Inner {
        pthread_t outerThread;
        std::atomic<int>* faults;
        std::atomic<int>* runs;
        int seen[4];
    };
    auto outer = [&] {
        const int outerId = get_task_id();
        barrier.arriveAndWait();  // no worker is free for a queued group from here on
        Inner inner{pthread_self(), &faults, &innerRuns, {0, 0, 0, 0}};
        do_parallel(
            [](void* p) {
                auto* in = static_cast<Inner*>(p);
                if (!pthread_equal(pthread_self(), in->outerThread) || get_num_tasks() != 4) ++*in->faults;
                const int id = get_task_id();
                // Plain ints are enough, because the nested tasks must run one after another on
                // the outer task's thread.
                if (id >= 0 && id < 4) ++in->seen[id];
                ++*in->runs;
            },
            &inner, 4, 0);
        for (int v : inner.seen) {
            if (v != 1) ++faults;
        }
        // The nested group overwrites the thread's id and count while it runs, and both must be
        // put back for the rest of the outer task.
        if (get_task_id() != outerId || get_num_tasks() != static_cast<int>(n)) ++faults;
        // The calling idiom: a count of one inside a task sees the outer task's values.
        auto single = [&] {
            if (get_task_id() != outerId || get_num_tasks() != static_cast<int>(n)) ++faults;
        };
        parallel(single, 1);
    };
    parallel(outer, n);
    EXPECT_EQ(faults.load(), 0);
    EXPECT_EQ(innerRuns.load(), static_cast<int>(4 * n));
}

// Asked to, the caller runs task 0 itself and only the others go to the workers; its record
// shows the task while it runs and is restored after, a low-priority mark included. Inside a
// task the group runs inline as any other; exceptions from either side reach the caller.
TEST(TaskManager, ACallerThatTakesPartRunsTaskZeroAndTheWorkersTheRest) {
    // Generic over the body type: decltype(&body) gives the pointer type to cast back to, so one
    // helper serves the different lambdas below.
    auto group = [](auto& body, size_t count) {
        do_parallel_on_caller_too([](void* p) { (*static_cast<decltype(&body)>(p))(); }, &body, count);
    };
    onFreshThread([&] {
        // Normal priority goes first, because the mark set for -1 stays on this thread.
        for (const int priority : {0, -1}) {
            if (priority != 0) set_priority(priority);
            const int ownId = get_task_id(), ownCount = get_num_tasks();
            for (const size_t count : {size_t(2), size_t(8), workers(), 4 * workers() + 3}) {
                std::vector<std::atomic<int>> runs(count);
                std::atomic<int> misplaced{0}, wrongCount{0};
                const pthread_t caller = pthread_self();
                auto body = [&] {
                    const int id = get_task_id();
                    if (get_num_tasks() != static_cast<int>(count)) ++wrongCount;
                    // Fails in both directions: task 0 on a worker, or another task on the caller.
                    if ((id == 0) != static_cast<bool>(pthread_equal(pthread_self(), caller))) ++misplaced;
                    volatile double sink = 0;
                    for (int i = 0; i < 2000; ++i) sink = sink + i;
                    if (id >= 0 && static_cast<size_t>(id) < count) runs[id].fetch_add(1);
                };
                group(body, count);
                for (size_t i = 0; i < count; ++i) ASSERT_EQ(runs[i].load(), 1) << "task " << i << " of " << count;
                EXPECT_EQ(misplaced.load(), 0) << count;
                EXPECT_EQ(wrongCount.load(), 0) << count;
                EXPECT_EQ(get_task_id(), ownId);
                EXPECT_EQ(get_num_tasks(), ownCount);
            }
            EXPECT_EQ(get_task_id(), priority == 0 ? -1 : -2);
        }
    });
    // Task 0 throws on the calling thread and task 5 on a worker, so both ways of carrying an
    // exception back are covered.
    for (const int thrower : {0, 5}) {
        std::atomic<int> runs{0};
        auto body = [&] {
            ++runs;
            if (get_task_id() == thrower) throw std::runtime_error("task " + std::to_string(thrower));
        };
        try {
            group(body, 8);
            ADD_FAILURE() << "no exception from task " << thrower;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "task " + std::to_string(thrower));
        }
        // One failure doesn't cancel the others: all eight tasks have run by the time the
        // exception arrives.
        EXPECT_EQ(runs.load(), 8);
    }
    std::atomic<int> inner{0}, outsideItsTask{0};
    auto nested = [&] {
        const pthread_t self = pthread_self();
        auto body = [&] {
            if (!pthread_equal(pthread_self(), self)) ++outsideItsTask;
            ++inner;
        };
        group(body, 3);
    };
    parallel(nested, 4);
    // Four outer tasks run three inner ones each, 4 * 3 = 12, and all of them stay on their outer
    // task's thread.
    EXPECT_EQ(inner.load(), 12);
    EXPECT_EQ(outsideItsTask.load(), 0);
}

TEST(TaskManager, FirstExceptionReachesTheCallerAfterTheWholeGroup) {
    std::atomic<int> runs{0};
    auto body = [&runs] {
        const int id = get_task_id();
        ++runs;
        // Two tasks throw, and which comes first depends on scheduling, so either message is
        // accepted.
        if (id == 3 || id == 11) throw std::runtime_error("task " + std::to_string(id));
    };
    try {
        parallel(body, 16);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_TRUE(std::string(e.what()) == "task 3" || std::string(e.what()) == "task 11") << e.what();
    }
    // The exception is held back until all 16 tasks have run, which matters because body lives on
    // the caller's stack.
    EXPECT_EQ(runs.load(), 16);

    // The pool is still whole.
    std::atomic<int> after{0};
    auto count = [&after] { ++after; };
    parallel(count, 3 * workers());
    EXPECT_EQ(after.load(), static_cast<int>(3 * workers()));
}

TEST(TaskManager, SetNumberOfThreadsStartsOrStopsButNeverResizes) {
    const size_t n = workers();
    CTaskManager pool(false);
    EXPECT_EQ(pool.threadCount(), 0u);
    EXPECT_EQ(pool.threadHandles(), nullptr);
    // A request above the processor limit is cut to n.
    pool.SetNumberOfThreads(std::numeric_limits<size_t>::max(), 0);
    EXPECT_EQ(pool.threadCount(), n);
    // Asks for a number that differs from n even when n is 1. A running pool ignores it.
    pool.SetNumberOfThreads(n > 1 ? n - 1 : 2, 0);
    EXPECT_EQ(pool.threadCount(), n);
    pool.SetNumberOfThreads(0, 0);
    EXPECT_EQ(pool.threadCount(), 0u);
    pool.SetNumberOfThreads(1000, 0);
    EXPECT_EQ(pool.threadCount(), n);
    pool.SetNumberOfThreads(0, 0);
    // Starting from a stopped pool, a request below the limit is taken as it is.
    pool.SetNumberOfThreads(1, 0);
    EXPECT_EQ(pool.threadCount(), 1u);
    pool.set_num_threads(3, 0);  // the rebuild itself does resize
    EXPECT_EQ(pool.threadCount(), 3u);
    pool.Init(true);  // has workers: left alone
    EXPECT_EQ(pool.threadCount(), 3u);
    CTaskManager started(true);
    EXPECT_EQ(started.threadCount(), n);
    CTaskManager low(false);
    // Init(true) on a pool without workers starts the full number, unlike the call above on a
    // running one.
    low.Init(true);
    EXPECT_EQ(low.threadCount(), n);

    std::vector<CTask> tasks;
    std::atomic<int> runs{0};
    for (int i = 0; i < 7; ++i) tasks.emplace_back([](void* p) { ++*static_cast<std::atomic<int>*>(p); }, &runs);
    task_group_info group;
    // Seven tasks on three workers, so workers have to come back for more. The group record then
    // names its pool and has nothing pending.
    pool.RunTasks(tasks.data(), &group, tasks.size());
    EXPECT_EQ(runs.load(), 7);
    EXPECT_EQ(group.manager, &pool);
    EXPECT_EQ(group.count, 7u);
    EXPECT_EQ(group.pending.load(), 0);
}

// A pool started under a two-CPU mask: groups that fill those CPUs leave their callers waiting
// without a spin, smaller ones spin first. Neither may lose a task when several callers race,
// after idle gaps and back to back.
TEST(TaskManager, ShortGroupsFromSeveralCallersOnFewCpusGiveEachIdOnce) {
    CTaskManager pool(false);
    ASSERT_TRUE(startUnderCpus(pool, 2, 5));

    // Lives on the issuing caller's stack, so a task that ran after RunTasks returned would touch
    // a dead object.
    struct Group {
        std::vector<std::atomic<int>> seen;
        std::atomic<int> wrongCount{0};
        explicit Group(size_t n) : seen(n) {}
    };
    const auto record = [](void* p) {
        Group& g = *static_cast<Group*>(p);
        const int id = get_task_id();
        if (get_num_tasks() != static_cast<int>(g.seen.size())) g.wrongCount.fetch_add(1);
        if (id >= 0 && static_cast<size_t>(id) < g.seen.size()) g.seen[id].fetch_add(1);
    };
    std::atomic<int> bad{0};
    std::vector<std::thread> callers;
    for (size_t c = 0; c < 4; ++c) {
        callers.emplace_back([&, c] {
            for (size_t g = 0; g < 300; ++g) {
                // Comparing with the caller's number puts the pauses of the four callers in
                // different rounds.
                if (g % 60 == c) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                // For caller 0, round 0 gives 1 task and round 6 gives 7. Through RunTasks even a
                // group of one must see id 0 and count 1, whereas do_parallel leaves the caller's
                // record as it is.
                const size_t count = 1 + (g + c) % 7;  // 1 to 7: below, at and above the pool
                Group group(count);
                // The unary plus turns the captureless lambda into the function pointer that CTask
                // is given. The tasks of a group share one argument and differ only by their id.
                std::vector<CTask> tasks(count, CTask(+record, &group));
                task_group_info info;
                pool.RunTasks(tasks.data(), &info, count);
                bool ok = group.wrongCount.load() == 0;
                for (const std::atomic<int>& runs : group.seen) ok = ok && runs.load() == 1;
                if (!ok) bad.fetch_add(1);
            }
        });
    }
    for (std::thread& t : callers) t.join();
    EXPECT_EQ(bad.load(), 0);
    pool.set_num_threads(0, 0);
}

// How often each task id of a group ran.
struct IdTally {
    std::vector<std::atomic<int>> seen;
    explicit IdTally(size_t n) : seen(n) {}
    // Counts the calling task's id and returns it.
    int record() {
        // An id out of range is returned but not tallied, so the group shows a missing run.
        const int id = get_task_id();
        if (id >= 0 && static_cast<size_t>(id) < seen.size()) seen[id].fetch_add(1);
        return id;
    }
};

// Workers spin for a while after a task, then sleep, and a producer wakes sleepers only when
// too few workers spin for its entries. Groups issued at gaps on both sides of every spin
// limit, on a pool with more workers than CPUs, from one caller and from several: a worker
// counted as spinning that went to sleep instead would leave a group waiting for ever.
TEST(TaskManager, GroupsAtGapsAroundTheSpinLimitsGiveEachIdOnce) {
    CTaskManager pool(false);
    ASSERT_TRUE(startUnderCpus(pool, 2, 6));
    using Group = IdTally;
    const auto record = [](void* p) { static_cast<Group*>(p)->record(); };
    const int gapsUs[] = {0, 10, 40, 50, 60, 120, 250, 290, 300, 310, 400, 700};
    std::atomic<int> bad{0};
    const auto issue = [&](size_t caller, int rounds) {
        for (int r = 0; r < rounds; ++r) {
            for (size_t i = 0; i < sizeof(gapsUs) / sizeof(gapsUs[0]); ++i) {
                // Each caller starts at a different place in the table of 12 gaps, so concurrent
                // callers don't pause in step.
                std::this_thread::sleep_for(std::chrono::microseconds(gapsUs[(i + caller) % 12]));
                const size_t count = 2 + (i + r + caller) % 7;  // 2 to 8: below, at and above the pool
                Group group(count);
                std::vector<CTask> tasks(count, CTask(+record, &group));
                task_group_info info;
                pool.RunTasks(tasks.data(), &info, count);
                // Ids are checked one by one, since a task run twice and another skipped would
                // give the right total.
                for (const std::atomic<int>& runs : group.seen)
                    if (runs.load() != 1) bad.fetch_add(1);
            }
        }
    };
    // One caller goes first, so a failure here can't come from callers racing each other.
    issue(0, 4);
    EXPECT_EQ(bad.load(), 0) << "one caller";
    std::vector<std::thread> callers;
    for (size_t c = 0; c < 3; ++c) callers.emplace_back(issue, c, 3);
    for (std::thread& t : callers) t.join();
    EXPECT_EQ(bad.load(), 0) << "three callers";
    pool.set_num_threads(0, 0);
}

TEST(TaskManager, AStoppedPoolRunsTheGroupOnTheCaller) {
    CTaskManager pool(false);
    onFreshThread([&pool] {
        struct Probe {
            pthread_t caller;
            int ids[5];
            int faults;
        } probe{pthread_self(), {0, 0, 0, 0, 0}, 0};
        // All five tasks share the probe, and task 2 throws partway. The remaining ones must still
        // run before the exception leaves RunTasks.
        std::vector<CTask> tasks(5, CTask(
                                        [](void* p) {
                                            auto* pr = static_cast<Probe*>(p);
                                            if (!pthread_equal(pr->caller, pthread_self()) || get_num_tasks() != 5) {
                                                ++pr->faults;
                                            }
                                            // Needs no atomic, because without workers the tasks
                                            // run in turn on the calling thread.
                                            ++pr->ids[get_task_id()];
                                            if (get_task_id() == 2) throw std::logic_error("two");
                                        },
                                        &probe));
        task_group_info group;
        EXPECT_THROW(pool.RunTasks(tasks.data(), &group, tasks.size()), std::logic_error);
        EXPECT_EQ(probe.faults, 0);
        for (int v : probe.ids) EXPECT_EQ(v, 1);
        EXPECT_EQ(get_task_id(), -1);
        // The thread had no record before. A count of 0 instead of -1 shows that the run created
        // one and reset it afterwards.
        EXPECT_EQ(get_num_tasks(), 0);
    });
}

TEST(TaskManager, LowPriorityThreadsUseTheLowPriorityPool) {
    onFreshThread([] {
        set_priority(-1);
        std::atomic<int> foreign{0};
        std::atomic<int> runs{0};
        auto body = [&] {
            // The pool is chosen by the mark on the calling thread, so the tasks must not land on
            // workers of the default pool.
            if (!isWorkerOf(g_task_manager_lo, pthread_self())) ++foreign;
            ++runs;
        };
        parallel(body, 2 * workers() + 1);
        EXPECT_EQ(runs.load(), static_cast<int>(2 * workers() + 1));
        EXPECT_EQ(foreign.load(), 0);
        EXPECT_EQ(g_task_manager_lo.threadCount(), workers());
    });
}

TEST(TaskManager, UninitStopsBothPoolsAndTheNextUseStartsAfresh) {
    // The low pool is started from a thread of its own, so the mark doesn't send this thread's
    // later groups there.
    onFreshThread([] {
        set_priority(-1);
        auto nothing = [] {};
        parallel(nothing, 2);
    });
    InitTaskmgr();
    get_mul_buf(64);
    ASSERT_EQ(g_task_manager.threadCount(), workers());
    ASSERT_EQ(g_task_manager_lo.threadCount(), workers());

    UninitTaskmgr();
    EXPECT_EQ(g_task_manager.threadCount(), 0u);
    EXPECT_EQ(g_task_manager_lo.threadCount(), 0u);
    // The thread-local key is gone as well, so the queries below must cope without one and answer
    // as for a thread without a record.
    EXPECT_EQ(g_tls, 0u);
    EXPECT_EQ(get_task_id(), -1);
    EXPECT_EQ(get_num_tasks(), -1);

    std::atomic<int> runs{0};
    auto body = [&runs] { ++runs; };
    parallel(body, 4);
    EXPECT_EQ(runs.load(), 4);
    EXPECT_EQ(g_task_manager.threadCount(), workers());
    // Pools restart separately: the low one stays down until it is started again.
    EXPECT_EQ(g_task_manager_lo.threadCount(), 0u);
}

TEST(TaskManager, UtilsInitWarmsAndReleasesTheDefaultPool) {
    // Clears what earlier tests left running, so the count below shows the effect of init.
    UninitTaskmgr();
    {
        rgbd_utils_init utils;
        utils.init(false);
        EXPECT_EQ(g_task_manager.threadCount(), workers());
        utils.deinit();
        EXPECT_EQ(g_task_manager.threadCount(), 0u);
        // Released once: a pool started again afterwards outlives the object.
        InitTaskmgr();
    }
    EXPECT_EQ(g_task_manager.threadCount(), workers());
    {
        rgbd_utils_init utils;
        // deinit is not called this time, so the destructor has to release the pool.
        utils.init(true);
    }
    EXPECT_EQ(g_task_manager.threadCount(), 0u);
    change_num_threads(3);
    empty_func(nullptr);
}

// Tasks that throw, groups of 2 to 71 (on the heap past 64) from several callers at gaps around
// the spin limits, on a pool of 15 workers that may use one CPU. Each id runs once and every
// error reaches its caller; then a group that needs all 15 workers at once still gets them: a
// spinner count left too high would leave the sleepers unwoken.
TEST(TaskManager, ThrowingTasksOnOneCpuLeaveEveryWorkerWakeable) {
    CTaskManager pool(false);
    ASSERT_TRUE(startUnderCpus(pool, 1, 15));
    using Group = IdTally;
    const auto record = [](void* p) {
        // Ids 3, 8, 13 and so on throw, after their run has been tallied.
        const int id = static_cast<Group*>(p)->record();
        if (id % 5 == 3) throw std::runtime_error("task " + std::to_string(id));
    };
    std::atomic<int> bad{0}, finished{0};
    std::vector<std::thread> callers;
    for (unsigned c = 0; c < 4; ++c) {
        callers.emplace_back([&, c] {
            // Each caller gets its own fixed seed, so group sizes and pauses repeat from run to
            // run. Unsigned arithmetic wraps, which the generator relies on.
            unsigned r = c * 7919u + 1;
            for (int g = 0; g < 300; ++g) {
                r = r * 1103515245u + 12345u;
                const size_t count = 2 + (r >> 8) % 70;
                const unsigned gap = (r >> 16) % 4;
                // The four gap values mean no pause, 20, 60 or 350 microseconds.
                if (gap) std::this_thread::sleep_for(std::chrono::microseconds(gap == 1 ? 20 : gap == 2 ? 60 : 350));
                Group group(count);
                std::vector<CTask> tasks(count, CTask(+record, &group));
                task_group_info info;
                bool threw = false;
                try {
                    pool.RunTasks(tasks.data(), &info, count);
                } catch (const std::runtime_error&) {
                    threw = true;
                }
                // A group throws exactly when it contains id 3. Three tasks have ids 0 to 2 and
                // must succeed, while four tasks must throw.
                if (threw != (count > 3)) bad.fetch_add(1);
                for (const std::atomic<int>& runs : group.seen)
                    if (runs.load() != 1) bad.fetch_add(1);
            }
            finished.fetch_add(1);
        });
    }
    // A watchdog, so that a lost wake-up fails the run instead of hanging it.
    for (int i = 0; i < 1200 && finished.load() < 4; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Reached after at most about 1200 * 100 ms, or two minutes. The run is aborted because a
    // caller stuck in RunTasks could never be joined.
    if (finished.load() < 4) {
        std::fprintf(stderr, "a group never finished\n");
        std::abort();
    }
    for (std::thread& t : callers) t.join();
    EXPECT_EQ(bad.load(), 0);

    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // every worker asleep
    // Each of the 15 tasks holds its worker until all have arrived, so a single worker left asleep
    // makes the barrier time out.
    Barrier barrier(15);
    std::atomic<int> together{0};
    struct Meet {
        Barrier* barrier;
        std::atomic<int>* together;
    } meet{&barrier, &together};
    std::vector<CTask> tasks(15, CTask([](void* p) {
        auto* m = static_cast<Meet*>(p);
        if (m->barrier->arriveAndWait()) m->together->fetch_add(1);
    }, &meet));
    task_group_info info;
    pool.RunTasks(tasks.data(), &info, 15);
    // Counts the tasks whose wait succeeded. A late worker would let the group finish after the
    // timeout, but with fewer than 15 here.
    EXPECT_EQ(together.load(), 15);
    pool.set_num_threads(0, 0);
}

}  // namespace
