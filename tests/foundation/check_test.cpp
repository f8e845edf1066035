#include "foundation/check.h"

#include "support/log_capture.h"
#include "support/matchers.h"

namespace {

using testing_support::LogCapture;

TEST(Check, FailuresThrowWithGlogTexts) {
    const int one = 1, two = 2;
    const int* none = nullptr;
    EXPECT_CHECK_FAILURE(CHECK(one > two) << "more", "Check failed: one > two more");
    EXPECT_CHECK_FAILURE(CHECK_EQ(one, two) << "more", "Check failed: one == two (1 vs. 2) more");
    EXPECT_CHECK_FAILURE(CHECK_LT(two, one), "Check failed: two < one (2 vs. 1) ");
    EXPECT_CHECK_FAILURE(CHECK_NOTNULL(none), "Check failed: 'none' Must be non NULL ");
    EXPECT_CHECK_FAILURE(LOG(FATAL) << "fatal text", "fatal text");
}

TEST(Check, PassingChecksDoNothingAndNotNullReturnsItsValue) {
    int value = 3;
    CHECK(value == 3) << "unused";
    CHECK_GE(value, 3);
    EXPECT_EQ(CHECK_NOTNULL(&value), &value);
}

TEST(Check, FailureIsWrittenThroughGlogAtErrorSeverity) {
    LogCapture log;
    EXPECT_CHECK_FAILURE(CHECK(false) << "logged", "logged");
    EXPECT_TRUE(log.contains("Check failed: false logged", google::GLOG_ERROR)) << log.text();
}

TEST(Check, FailureCaughtAsStandardException) {
    try {
        CHECK_NE(1, 1);
        FAIL() << "no exception";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Check failed: 1 != 1 (1 vs. 1) ");
    }
}

// A destructor that checks during unwinding must not end the process with std::terminate.
struct CheckingDestructor {
    ~CheckingDestructor() { CHECK(false) << "during unwinding"; }
};

TEST(Check, FailureWhileUnwindingIsLoggedNotThrown) {
    LogCapture log;
    EXPECT_THROW(
        {
            CheckingDestructor d;
            throw std::runtime_error("first");
        },
        std::runtime_error);
    EXPECT_TRUE(log.contains("during unwinding", google::GLOG_ERROR));
}

}  // namespace
