// The stage threads of a pipeline driver. A stage body hands back what it threw instead of
// ending the process; the driver's failures and the stages' meet here, so that no thread is
// left running when a failure leaves the driver, and the caller sees the failure that came
// first.
#pragma once

#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace korvilan {

class StageThreads {
public:
    using Body = std::function<std::exception_ptr()>;

    StageThreads() = default;
    // Joins every thread still running; failures nobody collected are logged.
    ~StageThreads();
    StageThreads(const StageThreads&) = delete;
    StageThreads& operator=(const StageThreads&) = delete;

    // Runs `body` on a thread of its own; its result (or what escapes it) is its failure.
    // Returns the stage's handle for join. A thread that cannot be started throws
    // std::system_error on the caller's thread.
    size_t start(const std::string& name, Body body);

    // Waits for the stage. When it failed, joins every other started stage and rethrows the
    // run's first failure (by the time it was recorded).
    void join(size_t stage);

    // For a failure of the driver itself (or any failure arriving at the driver's catch):
    // joins every started stage, then rethrows the earliest of the stages' failures and
    // `driverFailure`. A failure already being reported is rethrown as it is.
    [[noreturn]] void fail(std::exception_ptr driverFailure);

    size_t started() const { return stages_.size(); }

private:
    struct Stage {
        std::string name;
        std::thread thread;
        std::exception_ptr failure;
        unsigned long order = 0;  // when the failure was recorded, 1 first
    };
    void joinAll() noexcept;
    [[noreturn]] void rethrowFirst(std::exception_ptr driverFailure, unsigned long driverOrder);

    std::vector<std::unique_ptr<Stage>> stages_;
    std::atomic<unsigned long> failures_{0};
    bool failing_ = false;
};

}  // namespace korvilan
