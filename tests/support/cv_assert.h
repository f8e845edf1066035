// Assertion on the exact expression text of a failed OpenCV assertion.
#pragma once

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <string>

// The statement raises cv::Exception with code -215 whose asserted expression is `text`.
#define EXPECT_CV_ASSERT(statement, text)                                             \
    do {                                                                              \
        bool thrown_ = false;                                                         \
        try {                                                                         \
            statement;                                                                \
        } catch (const cv::Exception& e) {                                            \
            thrown_ = true;                                                           \
            EXPECT_EQ(e.code, cv::Error::StsAssert) << e.what();                      \
            EXPECT_EQ(e.err, std::string(text));                                      \
        }                                                                             \
        EXPECT_TRUE(thrown_) << "expected a failed assertion from " #statement;       \
    } while (0)
