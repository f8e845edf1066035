/*
 * Checks that names written with either slash reduce to one canonical form, and that joining
 * normalizes the name under its folder or fails the check when the name has a parent step.
 */
#include "foundation/safe_path.h"

#include "support/matchers.h"

#include <gtest/gtest.h>

namespace {

using korvilan::normalizeResourceName;

TEST(SafePath, BothSeparatorFormsGiveOneCanonicalName) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"brolt/bob", "brolt/bob"},
        {"brolt\\bob", "brolt/bob"},
        {"/brolt//bob/", "brolt/bob"},
        {"\\brolt\\/male\\\\bob", "brolt/male/bob"},
        {"./brolt/./bob", "brolt/bob"},
        {"bob", "bob"},
        {"...", "..."},  // only ".." itself names the parent
        {"..bob/bob..", "..bob/bob.."},
        {"", ""},
        {"/\\/", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(normalizeResourceName(c.in), c.out) << c.in;
}

TEST(SafePath, JoinStaysInsideItsFolder) {
    EXPECT_EQ(safePathJoin("", "brolt\\bob"), "brolt/bob");
    EXPECT_EQ(safePathJoin("haircuts", "brolt\\bob"), "haircuts/brolt/bob");
    // A leading slash in the name is dropped, so an absolute name still lands under the folder.
    EXPECT_EQ(safePathJoin("/out/avatar", "/etc/passwd"), "/out/avatar/etc/passwd");
    EXPECT_EQ(safePathJoin("brolt", ""), "brolt/");  // the folder itself is kept as given
    EXPECT_EQ(safePathJoin("../up", "x"), "../up/x");

    // Parent steps are refused, not resolved: "x/.." fails although it would only lead back to the
    // folder.
    for (const char* hostile : {"..", "../x", "brolt/../../x", "a\\..\\..\\b", "/..", "x/.."}) {
        EXPECT_CHECK_FAILURE(safePathJoin("haircuts", hostile), "name leaves its folder: ");
        EXPECT_CHECK_FAILURE(safePathJoin("", hostile), "name leaves its folder: ");
    }
}

}  // namespace
