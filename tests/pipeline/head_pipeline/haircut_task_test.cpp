#include "pipeline/head_pipeline/haircut_task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

namespace korvilan {
namespace {

using namespace std::chrono_literals;

TEST(HaircutTask, WhatTheBodyThrowsIsRethrownAtTheJoinOnce) {
    HaircutTask task;
    task.start([] { throw std::runtime_error("haircut failed"); });
    EXPECT_TRUE(task.started());
    EXPECT_THROW(
        {
            try {
                task.join();
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "haircut failed");
                throw;
            }
        },
        std::runtime_error);
    EXPECT_FALSE(task.started());
    EXPECT_NO_THROW(task.join());  // the failure was handed over
}

TEST(HaircutTask, ABodyThatEndsWellJoinsQuietlyAndItsWritesAreSeen) {
    HaircutTask task;
    int result = 0;
    task.start([&result] { result = 42; });
    task.join();
    EXPECT_EQ(result, 42);
    HaircutTask never;
    EXPECT_NO_THROW(never.join());
}

// A run that fails while the haircut is being built leaves the task's scope with the thread
// still running: the destructor waits for it instead of ending the process.
TEST(HaircutTask, DestroyedWhileTheBodyRunsItWaitsForIt) {
    auto finished = std::make_shared<std::atomic<bool>>(false);
    try {
        HaircutTask task;
        task.start([finished] {
            std::this_thread::sleep_for(50ms);
            finished->store(true);
            throw std::runtime_error("dropped");
        });
        throw std::logic_error("the run fails");
    } catch (const std::logic_error&) {
    }
    EXPECT_TRUE(finished->load());
}

TEST(HaircutTask, StartingATaskTwiceFailsACheck) {
    HaircutTask task;
    task.start([] {});
    EXPECT_ANY_THROW(task.start([] {}));
    task.join();
}

}  // namespace
}  // namespace korvilan
