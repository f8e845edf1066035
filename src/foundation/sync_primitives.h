// Synchronisation primitives exported for the host. Inside the library only _sync_event is
// used, by the task manager's queues. None of these types may be copied.
#pragma once

#include "plenmor_2/export.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

// A flag with waiters. A manual-reset event stays set until reset(); an auto-reset event is
// cleared by the blocking wait that consumes it.
struct PLENMOR_EXPORT _sync_event {
    _sync_event(bool signalled, bool auto_reset);
    _sync_event(const _sync_event&) = delete;
    _sync_event& operator=(const _sync_event&) = delete;

    // Sets the flag and wakes every waiter.
    void set();
    void reset();
    // block: waits until the flag is set, clears it when auto-reset, returns true.
    // !block: returns whether the flag is set, clearing nothing.
    bool wait(bool block);

    std::mutex mutex;
    std::condition_variable cond;
    bool signalled;
    bool auto_reset;
};

// Owning handle of a heap _sync_event; the default constructor creates none (init() does).
class PLENMOR_EXPORT sync_event {
public:
    sync_event() = default;
    sync_event(bool signalled, bool auto_reset);
    ~sync_event();
    sync_event(const sync_event&) = delete;
    sync_event& operator=(const sync_event&) = delete;

    // Creates the event, replacing (and destroying) any previous one.
    void init(bool signalled, bool auto_reset);
    void set();
    void reset();
    bool wait(bool block);

private:
    _sync_event* event_ = nullptr;
};

// A recursive mutex. lock() raises std::system_error when the mutex cannot be taken.
class PLENMOR_EXPORT sync_mutex {
public:
    sync_mutex();
    ~sync_mutex();
    sync_mutex(const sync_mutex&) = delete;
    sync_mutex& operator=(const sync_mutex&) = delete;
    void lock();
    void unlock();

private:
    std::recursive_mutex* mutex_;
};

// Busy-waiting lock on one byte, for very short critical sections.
class PLENMOR_EXPORT spin_lock {
public:
    spin_lock();
    ~spin_lock();
    spin_lock(const spin_lock&) = delete;
    spin_lock& operator=(const spin_lock&) = delete;
    void lock();
    void unlock();

private:
    unsigned char* byte_;
};

// Counting semaphore. wait() blocks while the count is 0, then takes one unit.
class PLENMOR_EXPORT semaphore {
public:
    explicit semaphore(uint32_t count = 0) : count_(count) {}
    semaphore(const semaphore&) = delete;
    semaphore& operator=(const semaphore&) = delete;
    void wait();
    // Adds `n` units and wakes every waiter.
    void release(uint32_t n);

private:
    uint32_t count_;
    std::mutex mutex_;
    std::condition_variable cond_;
};

// A semaphore that also counts its waiters. With `deferred` true the semaphore is created
// by init(), not by the constructor.
class PLENMOR_EXPORT smart_lock {
public:
    explicit smart_lock(bool deferred = false);
    ~smart_lock();
    smart_lock(const smart_lock&) = delete;
    smart_lock& operator=(const smart_lock&) = delete;
    void init();
    void wait();
    // Adds `n` units and wakes every waiter.
    void _release(unsigned n);
    // Threads blocked in wait() right now.
    int waiters() const { return waiters_.load(std::memory_order_acquire); }

private:
    semaphore* semaphore_ = nullptr;
    std::atomic<int> waiters_{0};
};

// Reader-writer lock on one packed word: active readers in bits 0-7, waiting readers in
// bits 8-15, waiting writers in bits 16-30, the writer in bit 31. Waiting writers go before
// new readers. With `deferred` true the two semaphores are created by init().
typedef uint32_t srw_state;

class PLENMOR_EXPORT srw_lock {
public:
    explicit srw_lock(bool deferred = false);
    ~srw_lock();
    srw_lock(const srw_lock&) = delete;
    srw_lock& operator=(const srw_lock&) = delete;
    void init();

    void lock_shared();
    void unlock_shared();
    void lock_exclusive();
    void unlock_exclusive();
    // The caller holds a read hold and leaves holding the write lock.
    void shared2exclusive();
    // The caller holds the write lock and leaves holding a read hold.
    void exclusive2shared();
    // A reader that holds a read hold lets waiting writers go first, then holds it again.
    void _writers_yield();
    // After registering as a waiting reader: waits for a wake-up and unregisters.
    void wait_read();
    // Wakes one waiting writer when `state` shows any, else every waiting reader.
    void release_shared(srw_state state);

    srw_state state() const { return state_.load(std::memory_order_acquire); }

private:
    std::atomic<srw_state> state_{0};
    semaphore* writers_ = nullptr;
    semaphore* readers_ = nullptr;
};
