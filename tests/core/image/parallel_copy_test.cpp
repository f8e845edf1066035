/*
 * Compares parallel copies with serial ones for several image shapes and thread counts.
 * cloneInParallel gives the destination a buffer of its own, while copyInParallel writes into
 * existing memory, which may be a region of a larger image, and must leave everything around it
 * alone. A destination of the wrong size or type is refused before anything is written.
 */
#include "core/image/parallel_copy.h"

#include "support/matchers.h"

#include <gtest/gtest.h>

namespace {

cv::Mat pattern(int rows, int cols, int type) {
    cv::Mat m(rows, cols, type);
    cv::randu(m, cv::Scalar::all(0), cv::Scalar::all(255));
    return m;
}

// Size and type are settled before cv::norm, which needs matching matrices; two empty ones count
// as equal without calling it.
bool sameBytes(const cv::Mat& a, const cv::Mat& b) {
    if (a.size() != b.size() || a.type() != b.type()) return false;
    return a.empty() || cv::norm(a, b, cv::NORM_INF) == 0.0;
}

}  // namespace

TEST(ParallelCopy, GivesTheBytesOfASerialCopyOnAnyThreadCount) {
    // Small images take the serial path; regions of larger ones have rows apart in memory.
    const cv::Mat big = pattern(1100, 1300, CV_8UC3);
    // The single row holds 1.2 MB that cannot be divided by rows. The region uses 3003 of the 3900
    // bytes in each row of the large image, so a copy that ignored the row step would go wrong.
    const struct {
        const char* name;
        cv::Mat src;
    } cases[] = {
        {"small", pattern(3, 5, CV_8UC3)},
        {"one row", pattern(1, 400000, CV_8UC3)},
        {"region", big(cv::Rect(17, 31, 1001, 877))},
        {"floats", pattern(700, 600, CV_32FC1)},
        {"empty", cv::Mat()},
    };
    // The thread count is a setting of the whole process, so it is saved here and put back at the
    // end for the tests that follow.
    const int threads = cv::getNumThreads();
    for (const int n : {1, 3, 8}) {
        cv::setNumThreads(n);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " on " + std::to_string(n) + " threads");
            cv::Mat clone = c.src;  // the clone replaces what `dst` held, even the source itself
            cloneInParallel(c.src, clone);
            EXPECT_TRUE(sameBytes(clone, c.src));
            // Both headers shared one buffer before the call, so a different pointer proves that a
            // new one was allocated.
            EXPECT_TRUE(c.src.empty() || clone.data != c.src.data);
            EXPECT_TRUE(clone.empty() || clone.isContinuous());

            // The canvas leaves 2 rows above and below the region and 3 columns on either side,
            // filled with 9, so that a write past any side shows.
            cv::Mat canvas(c.src.rows + 4, c.src.cols + 6, c.src.type(), cv::Scalar::all(9));
            // This header shares the canvas's pixels, so what is copied into it appears in the
            // canvas.
            cv::Mat inside = canvas(cv::Rect(3, 2, c.src.cols, c.src.rows));
            copyInParallel(c.src, inside);
            cv::Mat expected(canvas.size(), canvas.type(), cv::Scalar::all(9));
            // An empty source must write nothing, so the expected canvas keeps its nines.
            if (!c.src.empty()) c.src.copyTo(expected(cv::Rect(3, 2, c.src.cols, c.src.rows)));
            EXPECT_TRUE(sameBytes(canvas, expected)) << "only the region is written";
        }
    }
    cv::setNumThreads(threads);
}

TEST(ParallelCopy, RefusesADestinationOfAnotherSizeOrType) {
    const cv::Mat src = pattern(40, 50, CV_8UC3);
    // One destination is a single row short and the other differs only in its channel count, so
    // each breaks one condition.
    cv::Mat smaller(39, 50, CV_8UC3, cv::Scalar::all(1)), other(40, 50, CV_8UC1, cv::Scalar::all(1));
    for (cv::Mat* dst : {&smaller, &other}) {
        const cv::Mat before = dst->clone();
        EXPECT_CHECK_FAILURE(copyInParallel(src, *dst), "a parallel copy needs a destination of the source");
        // The refusal has to come before the first byte is copied, or the destination would be
        // left partly overwritten.
        EXPECT_TRUE(sameBytes(*dst, before));
    }
}
