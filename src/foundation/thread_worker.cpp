/*
 * Runs a stored callback on one dedicated thread, either once per trigger or in a continuous loop.
 * execute() stores the argument and sets the start event; the thread wakes, runs the callback and
 * sets the done event, on which wait() and stop() block. A free-running thread skips the start
 * event and checks only the atomic state between runs. The argument is atomic because execute()
 * may replace it while the thread is reading it.
 */
#include "foundation/thread_worker.h"

#include "foundation/check.h"
#include "foundation/sync_primitives.h"
#include "foundation/task_manager.h"

#include <atomic>
#include <exception>
#include <mutex>
#include <thread>

namespace {

constexpr int kRunning = 0;
constexpr int kStopped = 2;

}  // namespace

thread_worker::~thread_worker() = default;

class thread_worker_impl : public thread_worker {
public:
    thread_worker_impl(void (*fn)(void*), void* arg, int flags, int priority, void (*notify)(void*, int))
        : fn_(fn),
          arg_(arg == reinterpret_cast<void*>(1) ? static_cast<void*>(this) : arg),
          done_(true, (flags & THREAD_WORKER_FREE_RUNNING) != 0),
          priority_(priority),
          flags_(flags),
          notify_(notify) {
        // Started in the constructor body, once the events and flags that the thread reads at once
        // are initialised.
        thread_ = new std::thread([this] { worker_thread_func(); });
    }

    ~thread_worker_impl() override { stop(); }

    void execute(void* arg) override {
        if (arg != nullptr) arg_.store(arg, std::memory_order_release);
        // Reset before the trigger: in the other order a quick run could set the event first, and
        // the reset would erase it and leave wait() blocked.
        done_.reset();
        start_.set();
    }

    bool wait(bool block) override { return done_.wait(block); }

    void stop() override {
        if (thread_ == nullptr) return;
        if ((flags_ & THREAD_WORKER_FREE_RUNNING) == 0) {
            // Waiting first lets a triggered run finish, since the thread skips the callback once
            // it wakes and sees kStopped. Setting the start event afterwards releases the thread
            // from its wait, so that join can return.
            done_.wait(true);
            state_.store(kStopped, std::memory_order_release);
            start_.set();
        } else {
            state_.store(kStopped, std::memory_order_release);
        }
        thread_->join();
        delete thread_;
        thread_ = nullptr;
    }

    void lock() override { userMutex_.lock(); }
    void unlock() override { userMutex_.unlock(); }

private:
    bool stopped() const { return state_.load(std::memory_order_acquire) == kStopped; }

    void runCallback() {
        void* arg = arg_.load(std::memory_order_acquire);
        try {
            if ((flags_ & THREAD_WORKER_LOCKED) != 0) {
                // The mutex is recursive, so the callback may call lock() on its own worker.
                std::lock_guard<std::recursive_mutex> lock(userMutex_);
                fn_(arg);
            } else {
                fn_(arg);
            }
        } catch (const std::exception& e) {
            LOG(ERROR) << "thread_worker callback failed: " << e.what();
        } catch (...) {
            LOG(ERROR) << "thread_worker callback failed";
        }
    }

    void worker_thread_func() {
        if (priority_ != 0) set_priority(priority_);
        if (notify_ != nullptr) notify_(arg_.load(std::memory_order_acquire), 1);
        const bool freeRunning = (flags_ & THREAD_WORKER_FREE_RUNNING) != 0;
        while (!stopped()) {
            if (!freeRunning) {
                start_.wait(true);
                if (stopped()) break;
            }
            runCallback();
            done_.set();
        }
        if (notify_ != nullptr) notify_(arg_.load(std::memory_order_acquire), 0);
        free_ptd();
    }

    void (*fn_)(void*);
    std::atomic<void*> arg_;
    std::atomic<int> state_{kRunning};
    _sync_event start_{false, true};
    _sync_event done_;
    std::thread* thread_ = nullptr;
    std::recursive_mutex userMutex_;
    int priority_;
    int flags_;
    void (*notify_)(void*, int);
};

thread_worker* create_worker(void (*fn)(void*), void* arg, int flags, int priority, void (*notify)(void*, int)) {
    CHECK(fn != nullptr);
    return new thread_worker_impl(fn, arg, flags, priority, notify);
}
