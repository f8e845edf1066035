/*
 * Checks events, mutual exclusion locks, semaphores and a reader-writer lock with real threads.
 * Where a test needs another thread to be blocked first, it polls a visible count or state through
 * eventually instead of sleeping for a guessed time. Counters guarded by the locks are plain
 * integers, so a failure to exclude shows as a wrong total or an unequal pair.
 */
#include "foundation/sync_primitives.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

// Polls `condition` for up to ten seconds; true as soon as it holds.
template <typename F>
bool eventually(F condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // Gives up the processor between polls so that the threads being watched can run.
        std::this_thread::yield();
    }
    return true;
}

TEST(SyncEvent, ManualAndAutoReset) {
    // The first argument is the initial state and the second selects auto reset. wait(false) polls
    // and returns the state, while wait(true) blocks until the event is set.
    _sync_event manual(false, false);
    EXPECT_FALSE(manual.wait(false));
    manual.set();
    EXPECT_TRUE(manual.wait(false));
    EXPECT_TRUE(manual.wait(true));
    EXPECT_TRUE(manual.wait(false));  // a manual event stays set
    manual.reset();
    EXPECT_FALSE(manual.wait(false));

    sync_event automatic(true, true);
    EXPECT_TRUE(automatic.wait(false));  // polling clears nothing
    EXPECT_TRUE(automatic.wait(true));
    EXPECT_FALSE(automatic.wait(false));

    std::thread waiter([&automatic] { automatic.wait(true); });
    // The order of set and wait doesn't matter: an event set early stays set until the waiter
    // consumes it.
    automatic.set();
    waiter.join();
    EXPECT_FALSE(automatic.wait(false));

    // init replaces both state and mode, so the event that was just consumed is set again.
    automatic.init(true, false);
    EXPECT_TRUE(automatic.wait(false));
}

// Four threads each add to one plain counter under the lock; ThreadSanitizer sees any gap.
template <typename Lock>
int hammer(Lock& lock) {
    // Needs no atomic, because the lock is held for each increment and the joins come before the
    // read. The result is 4 * 5000 = 20000.
    int counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 5000; ++i) {
                lock.lock();
                ++counter;
                lock.unlock();
            }
        });
    }
    for (std::thread& t : threads) t.join();
    return counter;
}

TEST(SyncLocks, MutexAndSpinLockExclude) {
    sync_mutex mutex;
    EXPECT_EQ(hammer(mutex), 20000);
    mutex.lock();
    // A lock that isn't recursive would hang here. Each lock needs its own unlock.
    mutex.lock();  // recursive
    mutex.unlock();
    mutex.unlock();
    spin_lock spin;
    EXPECT_EQ(hammer(spin), 20000);
}

TEST(SyncSemaphores, UnitsAndWaiters) {
    semaphore sem(2);
    sem.wait();
    // The two initial units are used up now, so the third wait can pass only through release.
    sem.wait();
    std::atomic<bool> passed{false};
    std::thread blocked([&] {
        sem.wait();
        passed = true;
    });
    sem.release(1);
    blocked.join();
    EXPECT_TRUE(passed);

    // Built with true, the object is set up by a separate init call.
    smart_lock deferred(true);
    deferred.init();
    smart_lock lock;
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&] {
            lock.wait();
            ++woken;
        });
    }
    // Releasing before all three threads wait would make the counts below depend on timing.
    ASSERT_TRUE(eventually([&] { return lock.waiters() == 3; }));
    lock._release(2);
    ASSERT_TRUE(eventually([&] { return woken.load() == 2; }));
    EXPECT_EQ(lock.waiters(), 1);
    lock._release(1);
    for (std::thread& t : waiters) t.join();
    EXPECT_EQ(woken.load(), 3);
    EXPECT_EQ(lock.waiters(), 0);
}

TEST(SrwLock, PackedStateAndWriterHandOver) {
    srw_lock lock;
    lock.lock_shared();
    lock.lock_shared();
    // The state packs several fields: active readers in the low byte, waiting readers in the next
    // byte, waiting writers from bit 16 and the active writer in bit 31.
    EXPECT_EQ(lock.state(), 2u);
    std::atomic<bool> writing{false};
    std::thread writer([&] {
        lock.lock_exclusive();
        writing = true;
        lock.unlock_exclusive();
    });
    ASSERT_TRUE(eventually([&] { return lock.state() == (2u | 1u << 16); }));
    // A waiting writer holds new readers back.
    std::thread reader([&] {
        lock.lock_shared();
        lock.unlock_shared();
    });
    // One reader waits in the second byte although the lock is held only in shared mode.
    ASSERT_TRUE(eventually([&] { return (lock.state() & 0xFF00u) == 1u << 8; }));
    lock.unlock_shared();
    // One shared hold is left, so the writer can't have entered yet. The next unlock lets it in.
    EXPECT_FALSE(writing);
    lock.unlock_shared();
    writer.join();
    reader.join();
    EXPECT_TRUE(writing);
    EXPECT_EQ(lock.state(), 0u);

    lock.lock_exclusive();
    EXPECT_EQ(lock.state(), 1u << 31);
    lock.exclusive2shared();
    // The writer turns into one reader without leaving the lock free in between, and the upgrade
    // below reverses it.
    EXPECT_EQ(lock.state(), 1u);
    lock.shared2exclusive();
    EXPECT_EQ(lock.state(), 1u << 31);
    lock.unlock_exclusive();
    EXPECT_EQ(lock.state(), 0u);
}

TEST(SrwLock, ReadersNeverSeeAHalfWrite) {
    srw_lock lock(true);
    lock.init();
    int a = 0, b = 0;  // a writer keeps them equal
    std::atomic<int> torn{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                // Offsetting by t keeps the threads in different roles at the same step. Over all
                // threads each branch is taken 2000 times.
                switch ((i + t) % 3) {
                    case 0:
                        lock.lock_exclusive();
                        ++a;
                        ++b;
                        lock.unlock_exclusive();
                        break;
                    case 1:
                        lock.lock_shared();
                        if (a != b) ++torn;
                        // Called while holding the lock in shared mode. The pair must be equal
                        // again afterwards, whether or not a writer ran meanwhile.
                        lock._writers_yield();
                        if (a != b) ++torn;
                        lock.shared2exclusive();
                        ++a;
                        ++b;
                        // Going down to shared keeps the pair readable, so the comparison after it
                        // is still made under the lock.
                        lock.exclusive2shared();
                        if (a != b) ++torn;
                        lock.unlock_shared();
                        break;
                    default:
                        lock.lock_shared();
                        if (a != b) ++torn;
                        lock.unlock_shared();
                }
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(torn.load(), 0);
    // The two writing branches run 2000 times each and add one per run: 2000 + 2000 = 4000.
    EXPECT_EQ(a, 4000);
    EXPECT_EQ(b, 4000);
    EXPECT_EQ(lock.state(), 0u);
}

}  // namespace
