/*
 * Checks when StageThreads reports a failure and which one it reports. A stage's body hands back
 * its outcome as an exception_ptr, null for success, and a body that throws counts as failed too.
 * The driving thread meets a failure through join, which takes the number start returned, or
 * through fail, which takes the driver's own exception. Atomics and short sleeps put the stages in
 * the order a test needs.
 */
#include "pipeline/animated_face/stage_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

namespace korvilan {
namespace {

using namespace std::chrono_literals;

std::exception_ptr failure(const char* what) { return std::make_exception_ptr(std::runtime_error(what)); }

// What `statement` threw, as text.
template <typename Statement>
std::string thrown(Statement&& statement) {
    try {
        statement();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "nothing";
}

TEST(StageThreads, StagesThatSucceedJoinQuietlyAndTheirWritesAreSeen) {
    StageThreads threads;
    // Plain ints do here: joining a thread makes its writes visible, and the sum is read after
    // both joins.
    int a = 0, b = 0;
    const size_t first = threads.start("first", [&a] { a = 1; return std::exception_ptr(); });
    const size_t second = threads.start("second", [&b] { b = 2; return std::exception_ptr(); });
    threads.join(second);
    threads.join(first);
    threads.join(first);  // a second join is harmless
    EXPECT_EQ(a + b, 3);
}

TEST(StageThreads, AFailedStageIsRethrownAtItsJoinOnlyAfterEveryOtherStageIsJoined) {
    StageThreads threads;
    std::atomic<bool> slowFinished{false};
    const size_t failing = threads.start("failing", [] { return failure("mesh failed"); });
    // A stage that escapes its exception counts as failed too, but later.
    threads.start("slow", [&] {
        std::this_thread::sleep_for(30ms);
        slowFinished = true;
        return std::exception_ptr();
    });
    EXPECT_EQ(thrown([&] { threads.join(failing); }), "mesh failed");
    EXPECT_TRUE(slowFinished);
}

TEST(StageThreads, TheEarliestFailureWinsWhicheverStageIsJoinedFirst) {
    StageThreads threads;
    std::atomic<bool> early{false};
    // The return type is spelled out because the body only throws; deduced, it would be void and
    // not exception_ptr.
    const size_t late = threads.start("late", [&]() -> std::exception_ptr {
        while (!early) std::this_thread::yield();
        std::this_thread::sleep_for(20ms);
        throw std::runtime_error("late failure");
    });
    threads.start("early", [&] {
        early = true;
        return failure("early failure");
    });
    EXPECT_EQ(thrown([&] { threads.join(late); }), "early failure");
}

TEST(StageThreads, TheDriversFailureJoinsRunningStagesAndYieldsToAnEarlierStageFailure) {
    {
        StageThreads threads;
        std::atomic<bool> finished{false};
        threads.start("running", [&] {
            std::this_thread::sleep_for(30ms);
            finished = true;
            return std::exception_ptr();
        });
        EXPECT_EQ(thrown([&] { threads.fail(failure("driver failed")); }), "driver failed");
        EXPECT_TRUE(finished);
    }
    {
        StageThreads threads;
        std::atomic<bool> done{false};
        threads.start("failed before", [&] {
            done = true;
            return failure("stage failed first");
        });
        while (!done) std::this_thread::yield();
        std::this_thread::sleep_for(20ms);  // its failure is recorded once the body returned
        EXPECT_EQ(thrown([&] { threads.fail(failure("driver failed")); }), "stage failed first");
    }
}

TEST(StageThreads, TheDriversCatchRethrowsAFailureAlreadyReportedAsItIs) {
    StageThreads threads;
    const size_t stage = threads.start("failing", [] { return failure("stage failed"); });
    const std::string what = thrown([&] {
        try {
            threads.join(stage);
        } catch (...) {
            // The exception that join threw goes back in through fail, which throws out of this
            // handler; the outer lambda ends with that second throw.
            threads.fail(std::current_exception());
        }
    });
    EXPECT_EQ(what, "stage failed");
}

TEST(StageThreads, ThreadsLeftRunningAreJoinedOnDestruction) {
    std::atomic<bool> finished{false};
    {
        // The inner block ends the object's life before finished is read, so the destructor has to
        // wait out the sleep; the failure the stage returns is not thrown from it.
        StageThreads threads;
        threads.start("running", [&] {
            std::this_thread::sleep_for(20ms);
            finished = true;
            return failure("nobody asked");
        });
    }
    EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace korvilan
