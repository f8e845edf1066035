// Under ThreadSanitizer, OpenCV's parallel loops run on std::thread instead of OpenCV's TBB:
// TBB is not instrumented, so the sanitizer would not see its hand-over of a loop body to the
// workers and would report every body as a race. Threads it can see keep the workers' own
// accesses under its eye.
#if defined(__SANITIZE_THREAD__)

#include <opencv2/core.hpp>
#include <opencv2/core/parallel/parallel_backend.hpp>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <memory>
#include <thread>
#include <vector>

namespace {

thread_local int t_threadNum = 0;

class StdThreadBackend : public cv::parallel::ParallelForAPI {
public:
    // Tasks are dealt out in turn, and the workers start together after a barrier, so that
    // frames really load at the same time and the sanitizer sees any two that share memory.
    void parallel_for(int tasks, FN_parallel_for_body_cb_t body, void* data) override {
        const int count = std::max(1, std::min(tasks, threads_));
        std::mutex mutex;
        std::condition_variable allArrived;
        int arrived = 0;
        std::vector<std::thread> workers;
        for (int w = 0; w < count; ++w) {
            workers.emplace_back([&, w] {
                t_threadNum = w;
                {
                    std::unique_lock<std::mutex> lock(mutex);
                    if (++arrived == count) allArrived.notify_all();
                    allArrived.wait(lock, [&] { return arrived == count; });
                }
                for (int task = w; task < tasks; task += count) body(task, task + 1, data);
            });
        }
        for (std::thread& worker : workers) worker.join();
    }
    int getThreadNum() const override { return t_threadNum; }
    int getNumThreads() const override { return threads_; }
    int setNumThreads(int threads) override {
        const int previous = threads_;
        threads_ = threads > 0 ? threads : 8;
        return previous;
    }
    const char* getName() const override { return "std::thread"; }

private:
    int threads_ = 8;
};

const bool g_installed = (cv::parallel::setParallelForBackend(std::make_shared<StdThreadBackend>(), false), true);

}  // namespace

#endif
