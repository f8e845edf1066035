/*
 * Checks the guard that runs a piece of work and turns an escaping exception into an integer
 * status. On success the work's own status comes back and nothing is logged or stored. On failure
 * the guard logs one ERROR line and stores a last-error text, so the tests read three channels:
 * the return value, getLibraryError and the captured log.
 */
#include "foundation/shared_lib_utils.h"

#include "foundation/check.h"
#include "foundation/last_error.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>
#include <json/value.h>
#include <opencv2/core.hpp>

#include <functional>
#include <new>
#include <vector>

namespace {

using testing_support::LogCapture;

TEST(PlenmorErrorGuard, ReturnsTheWorksStatusAndReportsNothing) {
    setLibraryError("earlier failure");
    LogCapture log;
    EXPECT_EQ(PlenmorErrorGuard("entry", [] { return 13; }), 13);
    EXPECT_EQ(PlenmorErrorGuard("entry", [] { return 0; }), 0);
    // Success must not clear or replace the stored error, so text set before the calls is still
    // there.
    EXPECT_EQ(getLibraryError(), "earlier failure");
    EXPECT_TRUE(log.entries().empty()) << log.text();
}

TEST(PlenmorErrorGuard, MapsEachKindOfExceptionToItsCode) {
    struct Case {
        const char* kind;
        std::function<void()> raise;
        int code;
        const char* line;  // the whole ERROR line
    };
    // The codes follow the class hierarchy: std::logic_error gives -1, std::runtime_error and JSON
    // errors -2, other std::exception types -3, and anything else -42. A handler for a base class
    // placed ahead of a derived one would change these results.
    const std::vector<Case> cases = {
        {"out of range", [] { std::vector<int>().at(3); }, -1,
         "Logic error in entry: vector::_M_range_check: __n (which is 3) >= this->size() (which is 0)"},
        {"invalid argument", [] { requireArgument(false, "path"); }, -1, "Logic error in entry: path must not be null"},
        {"runtime error", [] { throw std::runtime_error("disk gone"); }, -2, "Runtime error in entry: disk gone"},
        // jsoncpp 1.9.5 derives its errors from std::exception only; they are JSON errors all the same.
        {"json conversion", [] { Json::Value("text").asInt(); }, -2,
         "Runtime error in entry: Value is not convertible to Int."},
        {"json runtime", [] { Json::throwRuntimeError("bad document"); }, -2, "Runtime error in entry: bad document"},
        {"failed check", [] { CHECK_EQ(1, 2) << "never"; }, -3, "Exception in entry: Check failed: 1 == 2 (1 vs. 2) never"},
        {"opencv", [] { CV_Error(cv::Error::StsBadArg, "bad"); }, -3, "Exception in entry: OpenCV("},
        {"allocation", [] { throw std::bad_alloc(); }, -3, "Exception in entry: std::bad_alloc"},
        // What the failure function installed at start-up throws.
        {"plain exception", [] { throw std::exception(); }, -3, "Exception in entry: std::exception"},
        {"integer", [] { throw 7; }, -42, "Unknown exception in entry"},
        {"foreign class", [] { throw std::string("not a std::exception"); }, -42, "Unknown exception in entry"},
    };
    for (const Case& c : cases) {
        setLibraryError("");
        LogCapture log;
        EXPECT_EQ(PlenmorErrorGuard("entry", [&] {
                      c.raise();
                      // Gives the lambda an int result. If raise did not throw, this 0 would
                      // differ from the expected code.
                      return 0;
                  }),
                  c.code)
            << c.kind;
        // The stored text carries the code alone; the exception's message goes to the log.
        EXPECT_EQ(getLibraryError(), "Error occurred in native library. Error code: " + std::to_string(c.code))
            << c.kind;
        std::vector<std::string> errors;
        for (const auto& e : log.entries()) {
            // A failed CHECK may log a line of its own, which is left out so that the guard's line
            // is the one counted.
            if (e.severity == google::GLOG_ERROR && e.message.rfind("Check failed", 0) != 0) errors.push_back(e.message);
        }
        ASSERT_EQ(errors.size(), 1u) << c.kind << "\n" << log.text();
        if (c.code == -42) {
            EXPECT_EQ(errors[0], c.line);  // nothing after the name
        } else {
            // rfind with position 0 is a prefix test, needed because the OpenCV message goes on
            // after the part given in the table.
            EXPECT_EQ(errors[0].rfind(c.line, 0), 0u) << c.kind << ": " << errors[0];
        }
    }
}

TEST(PlenmorErrorGuard, WorkIsUnwoundBeforeTheLineIsLogged) {
    LogCapture log;
    struct Witness {
        const LogCapture& log;
        bool& loggedBefore;
        ~Witness() { loggedBefore = log.contains("Runtime error in entry"); }
    };
    // Starts as true so that the test also fails if the witness is never destroyed.
    bool loggedBefore = true;
    PlenmorErrorGuard("entry", [&] {
        Witness witness{log, loggedBefore};
        throw std::runtime_error("x");
        // Never reached, but it makes the lambda return int instead of void.
        return 0;
    });
    EXPECT_FALSE(loggedBefore);
    EXPECT_TRUE(log.contains("Runtime error in entry: x", google::GLOG_ERROR));
}

}  // namespace
