/*
 * Covers two process-wide states: the last library error text and the cancel flag. Both are
 * written from other threads and read back on the test thread after a join, so the outcome does
 * not depend on timing.
 */
#include "foundation/cancel.h"
#include "foundation/last_error.h"

#include "support/matchers.h"

#include <thread>
#include <vector>

namespace {

// One test owns the whole lifetime of the process-wide text, so the "empty at start" case
// holds however the tests are ordered.
TEST(LastError, StartsEmptyAndIsSharedByAllThreads) {
    EXPECT_EQ(getLibraryError(), "");
    setLibraryError("first");
    std::string seen;
    std::thread([&] { seen = getLibraryError(); }).join();
    EXPECT_EQ(seen, "first");

    const std::string copy = getLibraryError();
    std::vector<std::thread> writers;
    for (int i = 0; i < 8; ++i) {
        writers.emplace_back([i] {
            // 1,600 overlapping writes; only the prefix is checked afterwards because the last
            // writer can be any of the eight.
            for (int k = 0; k < 200; ++k) setLibraryError("writer " + std::to_string(i));
        });
    }
    for (auto& t : writers) t.join();
    EXPECT_EQ(copy, "first");
    EXPECT_THAT(getLibraryError(), ::testing::StartsWith("writer "));
}

using CancelFlag = testing_support::CancelFlagTest;

TEST_F(CancelFlag, HandlerSetsOneAndCheckpointsThrow) {
    EXPECT_FALSE(isCancelRequested());
    EXPECT_NO_THROW(throwIfCancelRequested());
    std::thread([] { cancelRequestHandler(15); }).join();
    EXPECT_EQ(die_morvane_die, 1);
    // The argument does not reach the flag: 15 and 0 both leave it at 1.
    cancelRequestHandler(0);
    EXPECT_EQ(die_morvane_die, 1);
    EXPECT_TRUE(isCancelRequested());
    EXPECT_THROW(throwIfCancelRequested(), CancelException);
}

TEST_F(CancelFlag, AnyNonZeroValueWrittenByTheHostCancels) {
    die_morvane_die = -3;
    EXPECT_THROW(throwIfCancelRequested(), CancelException);
}

}  // namespace
