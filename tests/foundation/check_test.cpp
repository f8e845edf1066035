#include "foundation/check.h"

#include "foundation/file_system.h"
#include "foundation/resources/resource_manager.h"
#include "support/log_capture.h"
#include "support/matchers.h"

#include <functional>
#include <stdexcept>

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

// Runs `check` in a destructor while another exception unwinds, catching there what the
// check throws. `after` is set only if the check lets its function go on.
struct CatchingDestructor {
    std::function<void()> check;
    std::string* caught;
    bool* after;
    ~CatchingDestructor() {
        try {
            check();
            *after = true;
        } catch (const korvilan::CheckFailure& e) {
            *caught = e.what();
        }
    }
};

void checkWhileUnwinding(const std::function<void()>& check, std::string& caught, bool& after) {
    caught.clear();
    after = false;
    try {
        CatchingDestructor d{check, &caught, &after};
        throw std::runtime_error("first");
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "first");
    }
}

TEST(Check, FailureWhileUnwindingThrowsToTheDestructorThatCatches) {
    int evaluations = 0;
    const int* none = nullptr;
    // The comparison passes from its third evaluation on: a form that loops would evaluate
    // it again and then run on past the check.
    const auto failsTwice = [&] { return ++evaluations >= 3 ? 1 : 0; };
    struct Case {
        const char* name;
        std::function<void()> check;
        const char* message;
    };
    const Case cases[] = {
        {"CHECK", [] { CHECK(false) << "guard"; }, "Check failed: false guard"},
        {"CHECK_EQ", [&] { CHECK_EQ(failsTwice(), 1) << "eq"; }, "Check failed: failsTwice() == 1 (0 vs. 1) eq"},
        {"CHECK_GE", [&] { CHECK_GE(failsTwice(), 1); }, "Check failed: failsTwice() >= 1 (0 vs. 1) "},
        {"CHECK_LT", [&] { CHECK_LT(1, failsTwice()); }, "Check failed: 1 < failsTwice() (1 vs. 0) "},
        {"CHECK_NE", [&] { CHECK_NE(failsTwice(), 0); }, "Check failed: failsTwice() != 0 (0 vs. 0) "},
        {"CHECK_STREQ", [] { CHECK_STREQ("a", "b"); }, "CHECK_STREQ failed"},
        {"CHECK_NOTNULL", [&] { CHECK_NOTNULL(none); }, "Must be non NULL"},
        {"LOG(FATAL)", [] { LOG(FATAL) << "fatal"; }, "fatal"},
    };
    for (const Case& c : cases) {
        evaluations = 0;
        std::string caught;
        bool after = false;
        LogCapture log;
        checkWhileUnwinding(c.check, caught, after);
        EXPECT_THAT(caught, testing::HasSubstr(c.message)) << c.name;
        EXPECT_FALSE(after) << c.name << " went on past its check";
        EXPECT_LE(evaluations, 1) << c.name << " evaluated its operands again";
        EXPECT_EQ(log.count(c.message), 1u) << c.name << log.text();
    }
}

TEST(Check, GuardOfTheStoreHoldsWhileUnwinding) {
    // A root check that logged and returned would hand the absolute path on.
    korvilan::ResourceManagerFilesystem store("", nullptr);
    std::string caught, path;
    bool after = false;
    checkWhileUnwinding([&] { path = store.fullPath("/etc/passwd"); }, caught, after);
    EXPECT_THAT(caught, testing::HasSubstr("Resource name leaves the store's root"));
    EXPECT_FALSE(after);
    EXPECT_EQ(path, "");

    // An overlong path: the comparison check of the directory maker.
    const std::string longPath = "/nonexistent/" + std::string(5000, 'd');
    checkWhileUnwinding([&] { makeDirectoryWithParents(longPath); }, caught, after);
    EXPECT_THAT(caught, testing::HasSubstr("path too long"));
    EXPECT_FALSE(after);
}

// An exception out of the message's own stream expression ends the check: the message must
// not add a second one, which would terminate the process.
struct ThrowsWhenStreamed {};
std::ostream& operator<<(std::ostream&, const ThrowsWhenStreamed&) { throw std::runtime_error("from the stream"); }

TEST(Check, ExceptionFromTheMessageTextPassesThrough) {
    const auto plain = [] { CHECK(false) << ThrowsWhenStreamed(); };
    const auto comparison = [] { CHECK_EQ(1, 2) << ThrowsWhenStreamed(); };
    EXPECT_THROW(plain(), std::runtime_error);
    EXPECT_THROW(comparison(), std::runtime_error);
}

struct EscapingDestructor {
    ~EscapingDestructor() noexcept(false) { CHECK(false) << "escapes during unwinding"; }
};

TEST(CheckDeathTest, FailureEscapingADestructorDuringUnwindingEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            try {
                EscapingDestructor d;
                throw std::runtime_error("first");
            } catch (...) {
            }
        },
        "Check failed: false escapes during unwinding");
}

}  // namespace
