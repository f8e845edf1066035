// Assertions for the library's two kinds of failed precondition, and a cancel-flag fixture.
#pragma once

#include "foundation/cancel.h"
#include "foundation/check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <string>

// The statement fails a check whose message contains `substring` (e.g. "Check failed: x > 0").
// A function rather than nested gtest macros: check macros expand to text with commas.
#define EXPECT_CHECK_FAILURE(statement, substring) \
    ::testing_support::expectCheckFailure([&] { statement; }, (substring), #statement, __FILE__, __LINE__)

// The statement raises cv::Exception with the given code (cv::Error::StsAssert is -215).
#define EXPECT_CV_ERROR(statement, expectedCode)                                     \
    do {                                                                             \
        bool thrown_ = false;                                                        \
        try {                                                                        \
            statement;                                                               \
        } catch (const cv::Exception& e) {                                           \
            thrown_ = true;                                                          \
            EXPECT_EQ(e.code, (expectedCode)) << e.what();                           \
        }                                                                            \
        EXPECT_TRUE(thrown_) << "expected cv::Exception from " #statement;           \
    } while (0)

namespace testing_support {

template <typename Statement>
void expectCheckFailure(Statement&& statement, const std::string& substring, const char* text,
                        const char* file, int line) {
    try {
        statement();
    } catch (const ::korvilan::CheckFailure& e) {
        if (std::string(e.what()).find(substring) == std::string::npos) {
            ADD_FAILURE_AT(file, line) << text << " failed a check with \"" << e.what()
                                       << "\", expected it to contain \"" << substring << "\"";
        }
        return;
    } catch (const std::exception& e) {
        ADD_FAILURE_AT(file, line) << text << " threw \"" << e.what() << "\", not a failed check";
        return;
    }
    ADD_FAILURE_AT(file, line) << text << " did not fail a check";
}

// Starts and ends every test with the host's cancel flag cleared.
class CancelFlagTest : public ::testing::Test {
protected:
    void SetUp() override { die_morvane_die = 0; }
    void TearDown() override { die_morvane_die = 0; }
};

}  // namespace testing_support
