// Assertions for the library's two kinds of failed precondition, and a cancel-flag fixture.
#pragma once

#include "foundation/cancel.h"
#include "foundation/check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

// The statement fails a check whose message contains `substring` (e.g. "Check failed: x > 0").
#define EXPECT_CHECK_FAILURE(statement, substring)                                         \
    EXPECT_THAT([&] { statement; },                                                        \
                ::testing::ThrowsMessage<::korvilan::CheckFailure>(::testing::HasSubstr(substring)))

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

// Starts and ends every test with the host's cancel flag cleared.
class CancelFlagTest : public ::testing::Test {
protected:
    void SetUp() override { die_morvane_die = 0; }
    void TearDown() override { die_morvane_die = 0; }
};

}  // namespace testing_support
