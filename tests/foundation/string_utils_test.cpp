/*
 * Checks the string helpers for trimming, splitting, matching and upper-casing, and the small
 * numeric helpers for argmax, acos and per-element vector operations. The string cases run from
 * tables, while the numeric ones concentrate on ties, range ends, NaN and division by zero, where
 * the order of comparisons decides the result.
 */
#include "foundation/string_utils.h"

#include "support/matchers.h"

#include <cmath>
#include <limits>

namespace {

using korvilan::splitString;
using korvilan::trimString;
using Strings = std::vector<std::string>;

TEST(StringUtils, TrimRemovesOnlyOuterBytesOfTheSet) {
    struct Case { const char* name; std::string in; std::string set; std::string out; };
    // The second argument is a set of bytes, not a sequence: "yyx" strips x and y from both ends
    // of "xyaxy" and leaves "a".
    const Case cases[] = {
        {"outer whitespace", "  \r\nab c \t", " \r\n\t", "ab c"},
        {"only set bytes", " \t\r\n ", " \r\n\t", ""},
        {"empty text", "", " ", ""},
        {"empty set", "  x  ", "", "  x  "},
        {"order and repeats of the set", "xyaxy", "yyx", "a"},
        {"nothing to trim", "abc", " ", "abc"},
    };
    for (const Case& c : cases) EXPECT_EQ(trimString(c.in, c.set), c.out) << c.name;
}

TEST(StringUtils, SplitDropsEmptyPieces) {
    struct Case { const char* name; std::string in; std::string delims; Strings out; };
    // The last case passes an explicit length of 6 so that the NUL is part of the string. The
    // piece after it, "c", must not appear.
    const Case cases[] = {
        {"outer and doubled slashes", "/ab//cd/", "/", {"ab", "cd"}},
        {"two delimiters", "a\\b/c", "/\\", {"a", "b", "c"}},
        {"empty text", "", "/", {}},
        {"only delimiters", "///", "/", {}},
        {"empty delimiter set", "a/b", "", {"a/b"}},
        {"text ends at a NUL byte", std::string("a/b\0/c", 6), "/", {"a", "b"}},
    };
    for (const Case& c : cases) EXPECT_EQ(splitString(c.in, c.delims), c.out) << c.name;
}

TEST(StringUtils, PrefixSuffixAndSubstring) {
    EXPECT_TRUE(korvilan::startsWith("model.ply", "model"));
    EXPECT_FALSE(korvilan::startsWith("ab", "abc"));
    EXPECT_TRUE(korvilan::startsWith("ab", ""));
    EXPECT_TRUE(korvilan::endsWith("model.ply", ".ply"));
    // The text is shorter than the suffix, so a start offset computed as a plain size difference
    // would wrap around.
    EXPECT_FALSE(korvilan::endsWith("ly", ".ply"));
    EXPECT_FALSE(korvilan::endsWith("model.plyx", ".ply"));
    EXPECT_TRUE(korvilan::endsWith("", ""));
    EXPECT_TRUE(korvilan::contains("abc", ""));
    EXPECT_TRUE(korvilan::contains("abc", "bc"));
    EXPECT_FALSE(korvilan::contains("abc", "ac"));
}

TEST(StringUtils, ToUpperChangesOnlyAsciiLetters) {
    // Bytes from 0x80 up are negative where char is signed, and they must pass through unchanged.
    EXPECT_EQ(korvilan::toUpper("az AZ 09_-\x80\xe9\xff"), "AZ AZ 09_-\x80\xe9\xff");
}

TEST(ScalarFunctions, ArgmaxPrefersTheLowestIndexOnTies) {
    EXPECT_EQ(argmax(1, 1, 1), 0);
    EXPECT_EQ(argmax(0, 2, 2), 1);
    EXPECT_EQ(argmax(0, 1, 2), 2);
    EXPECT_EQ(argmax(3, 1, 2), 0);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Comparisons with NaN are false, so no index can win and the call must end in a failed check.
    EXPECT_CHECK_FAILURE(argmax(nan, nan, nan), "Check failed: false");
}

TEST(ScalarFunctions, SafeAcosClampsNearTheEnds) {
    EXPECT_EQ(safeAcos(1.0f), 0.0f);
    EXPECT_EQ(safeAcos(1.5f), 0.0f);
    EXPECT_EQ(safeAcos(-1.0f), 3.1415927f);
    EXPECT_EQ(safeAcos(0.5f), std::acos(0.5f));
    // Just below 1 the value must still go through acos; clamping too early would return 0 here.
    EXPECT_EQ(safeAcos(0.9999990f), std::acos(0.9999990f));
    EXPECT_TRUE(std::isnan(safeAcos(std::numeric_limits<float>::quiet_NaN())));
}

TEST(ScalarFunctions, VectorMinMaxKeepTheFirstOperandOnTiesAndNaN) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const cv::Vec3f a(1, 5, nan), b(2, 5, 7);
    const cv::Vec3f hi = max(a, b), lo = min(a, b);
    EXPECT_EQ(hi[0], 2);
    EXPECT_EQ(hi[1], 5);
    // The NaN sits in the first operand, and neither max nor min may replace it with the 7 from
    // the second.
    EXPECT_TRUE(std::isnan(hi[2]));
    EXPECT_EQ(lo[0], 1);
    EXPECT_TRUE(std::isnan(lo[2]));
    // Division works per element: 1/2 = 0.5, -1/0 is negative infinity and 0/0 is NaN.
    const cv::Vec3f q = cv::Vec3f(1, -1, 0) / cv::Vec3f(2, 0, 0);
    EXPECT_EQ(q[0], 0.5f);
    EXPECT_TRUE(std::isinf(q[1]) && q[1] < 0);
    EXPECT_TRUE(std::isnan(q[2]));
}

}  // namespace
