#include "foundation/sync_primitives.h"

#include "foundation/check.h"

#include <thread>

_sync_event::_sync_event(bool signalled_, bool auto_reset_) : signalled(signalled_), auto_reset(auto_reset_) {}

void _sync_event::set() {
    std::lock_guard<std::mutex> lock(mutex);
    signalled = true;
    // Notified under the mutex: a waiter that owns the event may destroy it as soon as it
    // sees the flag, which it cannot do before this thread lets go of the mutex.
    cond.notify_all();
}

void _sync_event::reset() {
    std::lock_guard<std::mutex> lock(mutex);
    signalled = false;
}

bool _sync_event::wait(bool block) {
    std::unique_lock<std::mutex> lock(mutex);
    if (!block) return signalled;
    cond.wait(lock, [this] { return signalled; });
    if (auto_reset) signalled = false;
    return true;
}

sync_event::sync_event(bool signalled, bool auto_reset) : event_(new _sync_event(signalled, auto_reset)) {}

sync_event::~sync_event() { delete event_; }

void sync_event::init(bool signalled, bool auto_reset) {
    delete event_;
    event_ = new _sync_event(signalled, auto_reset);
}

void sync_event::set() { event_->set(); }
void sync_event::reset() { event_->reset(); }
bool sync_event::wait(bool block) { return event_->wait(block); }

sync_mutex::sync_mutex() : mutex_(new std::recursive_mutex) {}
sync_mutex::~sync_mutex() { delete mutex_; }
void sync_mutex::lock() { mutex_->lock(); }
void sync_mutex::unlock() { mutex_->unlock(); }

spin_lock::spin_lock() : byte_(new unsigned char(0)) {}
spin_lock::~spin_lock() { delete byte_; }

void spin_lock::lock() {
    while (__atomic_exchange_n(byte_, static_cast<unsigned char>(1), __ATOMIC_ACQUIRE) != 0) {
    }
}

void spin_lock::unlock() { __atomic_store_n(byte_, static_cast<unsigned char>(0), __ATOMIC_RELEASE); }

void semaphore::wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    cond_.wait(lock, [this] { return count_ != 0; });
    --count_;
}

void semaphore::release(uint32_t n) {
    std::lock_guard<std::mutex> lock(mutex_);
    count_ += n;
    cond_.notify_all();
}

smart_lock::smart_lock(bool deferred) {
    if (!deferred) init();
}

smart_lock::~smart_lock() { delete semaphore_; }

void smart_lock::init() {
    if (semaphore_ == nullptr) semaphore_ = new semaphore();
}

void smart_lock::wait() {
    waiters_.fetch_add(1, std::memory_order_acq_rel);
    semaphore_->wait();
    waiters_.fetch_sub(1, std::memory_order_acq_rel);
}

void smart_lock::_release(unsigned n) { semaphore_->release(n); }

namespace {

constexpr srw_state kReaderOne = 1u;
constexpr srw_state kReadersMask = 0xFFu;
constexpr srw_state kWaitingReaderOne = 1u << 8;
constexpr srw_state kWaitingReadersMask = 0xFFu << 8;
constexpr srw_state kWaitingWriterOne = 1u << 16;
constexpr srw_state kWaitingWritersMask = 0x7FFFu << 16;
constexpr srw_state kWriter = 1u << 31;

}  // namespace

srw_lock::srw_lock(bool deferred) {
    if (!deferred) init();
}

srw_lock::~srw_lock() {
    delete writers_;
    delete readers_;
}

void srw_lock::init() {
    if (writers_ == nullptr) writers_ = new semaphore();
    if (readers_ == nullptr) readers_ = new semaphore();
}

void srw_lock::lock_shared() {
    for (;;) {
        srw_state s = state_.load(std::memory_order_acquire);
        const bool writerAround = (s & (kWriter | kWaitingWritersMask)) != 0;
        if (!writerAround && (s & kReadersMask) != kReadersMask) {
            if (state_.compare_exchange_weak(s, s + kReaderOne, std::memory_order_acq_rel)) return;
            continue;
        }
        // A full field cannot count one more: let the others move on and look again.
        if (!writerAround || (s & kWaitingReadersMask) == kWaitingReadersMask) {
            std::this_thread::yield();
            continue;
        }
        if (state_.compare_exchange_weak(s, s + kWaitingReaderOne, std::memory_order_acq_rel)) wait_read();
    }
}

void srw_lock::unlock_shared() {
    const srw_state s = state_.fetch_sub(kReaderOne, std::memory_order_acq_rel) - kReaderOne;
    if ((s & kReadersMask) == 0) release_shared(s);
}

void srw_lock::lock_exclusive() {
    for (;;) {
        srw_state s = state_.load(std::memory_order_acquire);
        if ((s & (kWriter | kReadersMask)) == 0) {
            if (state_.compare_exchange_weak(s, s | kWriter, std::memory_order_acq_rel)) return;
            continue;
        }
        if ((s & kWaitingWritersMask) == kWaitingWritersMask) {
            std::this_thread::yield();
            continue;
        }
        if (state_.compare_exchange_weak(s, s + kWaitingWriterOne, std::memory_order_acq_rel)) {
            writers_->wait();
            state_.fetch_sub(kWaitingWriterOne, std::memory_order_acq_rel);
        }
    }
}

void srw_lock::unlock_exclusive() {
    const srw_state s = state_.fetch_and(~kWriter, std::memory_order_acq_rel) & ~kWriter;
    release_shared(s);
}

void srw_lock::shared2exclusive() {
    // Dropping the hold wakes nobody: this thread takes the lock itself when it is free,
    // and whoever holds it now wakes the writers when they let go.
    state_.fetch_sub(kReaderOne, std::memory_order_acq_rel);
    lock_exclusive();
}

void srw_lock::exclusive2shared() {
    srw_state s = state_.load(std::memory_order_acquire);
    srw_state next;
    do {
        next = (s & ~kWriter) + kReaderOne;
    } while (!state_.compare_exchange_weak(s, next, std::memory_order_acq_rel));
    const srw_state waiting = (next & kWaitingReadersMask) >> 8;
    if (waiting != 0) readers_->release(waiting);
}

void srw_lock::_writers_yield() {
    unlock_shared();
    lock_shared();
}

void srw_lock::wait_read() {
    readers_->wait();
    state_.fetch_sub(kWaitingReaderOne, std::memory_order_acq_rel);
}

void srw_lock::release_shared(srw_state state) {
    if ((state & kWaitingWritersMask) != 0) {
        writers_->release(1);
    } else if (const srw_state waiting = (state & kWaitingReadersMask) >> 8) {
        readers_->release(waiting);
    }
}
