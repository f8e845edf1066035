// The generated haircut's thread: the only thread a head pipeline run starts.
#pragma once

#include <exception>
#include <functional>
#include <thread>

namespace korvilan {

// Whatever leaves the body is kept and rethrown by join(), so a failed haircut fails the
// run instead of ending the process. The destructor joins on every exit path (a failure of
// the run while the haircut is being built waits for it and drops its outcome).
class HaircutTask {
public:
    HaircutTask() = default;
    HaircutTask(const HaircutTask&) = delete;
    HaircutTask& operator=(const HaircutTask&) = delete;
    ~HaircutTask();

    // Runs `body` on a new thread; a task already started fails a check.
    void start(std::function<void()> body);
    // True between start() and join().
    bool started() const { return thread_.joinable(); }
    // Waits for the body and rethrows what it threw; nothing when never started.
    void join();

private:
    std::thread thread_;
    std::exception_ptr failure_;
};

}  // namespace korvilan
