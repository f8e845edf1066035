// Assertion on the exact expression text of a failed OpenCV assertion.
#pragma once

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <functional>
#include <string>

namespace testing_support {

// The asserted expression of the cv::Exception (code -215) the call raises, or a note
// saying what happened instead.
inline std::string failedAssertionText(const std::function<void()>& call) {
    try {
        call();
    } catch (const cv::Exception& e) {
        return e.code == cv::Error::StsAssert ? e.err : "error code " + std::to_string(e.code) + ": " + e.err;
    }
    return "<no cv::Exception>";
}

}  // namespace testing_support

// The statement fails an OpenCV assertion whose expression text is exactly `text`.
#define EXPECT_CV_ASSERT(statement, text) \
    EXPECT_EQ(::testing_support::failedAssertionText([&] { statement; }), std::string(text))
