/*
 * Drives thread_worker on a real thread and checks what its callbacks leave in a probe. Triggered
 * workers go through execute and wait, while the free-running one is only polled and stopped. The
 * callbacks reach the probe through one global pointer, set before a test body and cleared after
 * it. A worker belongs to a local unique_ptr, so it is destroyed while that pointer is still set.
 */
#include "foundation/thread_worker.h"

#include "foundation/task_manager.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

struct Probe {
    std::atomic<int> runs{0};
    std::atomic<void*> lastArg{nullptr};
    std::atomic<int> taskId{0};
    std::vector<int> notes;  // written on the worker, read after it ended
};

Probe* gProbe = nullptr;

// Raises runs last, so a thread that sees the new count also sees that run's argument and task id.
void record(void* arg) {
    gProbe->lastArg = arg;
    gProbe->taskId = get_task_id();
    ++gProbe->runs;
}

void note(void*, int phase) { gProbe->notes.push_back(phase); }

class ThreadWorkerTest : public ::testing::Test {
protected:
    void SetUp() override { gProbe = &probe; }
    void TearDown() override { gProbe = nullptr; }
    Probe probe;
};

TEST_F(ThreadWorkerTest, TriggeredRunsOncePerExecute) {
    int first = 0, second = 0;
    std::unique_ptr<thread_worker> worker(create_worker(record, &first, 0, 0, note));
    EXPECT_TRUE(worker->wait(false));  // nothing pending yet
    for (int i = 0; i < 3; ++i) {
        // Null keeps the argument given at creation; a later non-null one replaces it.
        worker->execute(nullptr);
        EXPECT_TRUE(worker->wait(true));
    }
    EXPECT_EQ(probe.runs.load(), 3);
    EXPECT_EQ(probe.lastArg.load(), &first);
    worker->execute(&second);
    worker->wait(true);
    EXPECT_EQ(probe.lastArg.load(), &second);
    worker->stop();
    worker->stop();
    EXPECT_EQ(probe.runs.load(), 4);
    // Four runs and two stops leave one 1 and one 0: the phases bracket the thread, not each run.
    EXPECT_EQ(probe.notes, (std::vector<int>{1, 0}));
}

TEST_F(ThreadWorkerTest, ArgumentOneIsTheWorkerAndPriorityMarksTheThread) {
    std::unique_ptr<thread_worker> worker(create_worker(record, reinterpret_cast<void*>(1), 0, -1, nullptr));
    worker->execute(nullptr);
    worker->wait(true);
    EXPECT_EQ(probe.lastArg.load(), static_cast<void*>(worker.get()));
    EXPECT_EQ(probe.taskId.load(), -2);
}

TEST_F(ThreadWorkerTest, LockedRunsWaitForTheUserMutex) {
    std::unique_ptr<thread_worker> worker(create_worker(record, nullptr, THREAD_WORKER_LOCKED, 0, nullptr));
    // Taken before execute, so the run cannot slip through before the mutex is held.
    worker->lock();
    worker->execute(nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(worker->wait(false));
    EXPECT_EQ(probe.runs.load(), 0);
    worker->unlock();
    EXPECT_TRUE(worker->wait(true));
    EXPECT_EQ(probe.runs.load(), 1);
}

TEST_F(ThreadWorkerTest, FreeRunningRepeatsUntilStopped) {
    std::unique_ptr<thread_worker> worker(create_worker(record, nullptr, THREAD_WORKER_FREE_RUNNING, 0, note));
    // Bounds the polling, so a worker that does not run fails the count check instead of hanging
    // the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (probe.runs.load() < 100 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    worker->stop();
    // Read after stop returned; a later rise would mean a run outlived it.
    const int runs = probe.runs.load();
    EXPECT_GE(runs, 100);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(probe.runs.load(), runs);
    EXPECT_EQ(probe.notes, (std::vector<int>{1, 0}));
}

TEST_F(ThreadWorkerTest, AThrowingCallbackIsLoggedAndTheWorkerGoesOn) {
    testing_support::LogCapture log;
    std::unique_ptr<thread_worker> worker(create_worker(
        [](void*) {
            // Counted before the throw, so a failing run still shows.
            ++gProbe->runs;
            throw std::runtime_error("boom");
        },
        nullptr, 0, 0, nullptr));
    worker->execute(nullptr);
    worker->wait(true);
    worker->execute(nullptr);
    worker->wait(true);
    worker.reset();
    EXPECT_EQ(probe.runs.load(), 2);
    EXPECT_EQ(log.count("thread_worker callback failed: boom"), 2u) << log.text();
}

}  // namespace
