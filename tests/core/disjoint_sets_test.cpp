/*
 * A disjoint-set structure is tested through merges, group lookups and its two exported forms, a
 * root per element and a list of members per group. The tests rely on the root of a set being its
 * smallest element, which makes the expected output exact rather than true up to relabelling. A
 * random run compares the structure with a plain label array.
 */
#include "core/disjoint_sets.h"

#include "support/matchers.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using Groups = std::vector<std::vector<unsigned>>;

TEST(DisjointSetsNaive, MergeKeepsTheSmallestRoot) {
    DisjointSetsNaive sets(5);
    EXPECT_EQ(sets.size(), 5u);
    sets.merge(3, 1);
    sets.merge(4, 3);
    // Merging 4 with 3 attaches it to 3's root, which is already 1. The size counts sets, not
    // elements: 5 less two merges is 3.
    EXPECT_EQ(sets.findGroup(4), 1u);
    EXPECT_EQ(sets.size(), 3u);
    sets.merge(1, 4);  // already one set
    EXPECT_EQ(sets.size(), 3u);

    std::vector<unsigned> grouping{7, 7};
    sets.getFinalGrouping(grouping);
    // The old contents {7, 7} must be replaced, not extended.
    EXPECT_EQ(grouping, (std::vector<unsigned>{0, 1, 2, 1, 1}));
    Groups groups{{9}};
    sets.getGroupsCombined(groups);
    EXPECT_EQ(groups, (Groups{{0}, {1, 3, 4}, {2}}));
}

TEST(DisjointSetsNaive, GrowCopyAndClear) {
    DisjointSetsNaive sets(2);
    EXPECT_EQ(sets.addNew(), 2u);
    EXPECT_EQ(sets.size(), 3u);
    sets.merge(2, 0);

    DisjointSetsNaive copy;
    EXPECT_TRUE(copy.empty());
    copy.copy(sets);
    EXPECT_EQ(copy.size(), 2u);
    EXPECT_EQ(copy.findGroup(2), 0u);
    sets.clear();
    EXPECT_TRUE(sets.empty());
    EXPECT_TRUE(sets.groupsList.empty());
    // The copy owns its data, so clearing the source leaves it intact.
    EXPECT_EQ(copy.findGroup(2), 0u);
}

TEST(DisjointSetsNaive, IndicesAreChecked) {
    DisjointSetsNaive sets(3);
    EXPECT_CHECK_FAILURE(sets.findGroup(3), "Check failed: x < this->groupsList.size()");
    EXPECT_CHECK_FAILURE(sets.merge(5, 0), "Check failed: x < this->groupsList.size()");
    EXPECT_CHECK_FAILURE(sets.merge(0, 3), "Check failed: y < this->groupsList.size()");
    EXPECT_EQ(sets.size(), 3u);
}

// Random merges against labels relabelled by brute force.
TEST(DisjointSetsNaive, AgreesWithBruteForceLabels) {
    const unsigned n = 60;
    DisjointSetsNaive sets(n);
    std::vector<unsigned> label(n);
    for (unsigned i = 0; i < n; ++i) label[i] = i;
    std::mt19937 gen(3);
    std::uniform_int_distribution<unsigned> pick(0, n - 1);
    for (int m = 0; m < 45; ++m) {
        const unsigned a = pick(gen), b = pick(gen);
        sets.merge(a, b);
        // Relabelling to the smaller label mirrors the smallest-root rule, so the two arrays can
        // be compared directly.
        const unsigned from = std::max(label[a], label[b]), to = std::min(label[a], label[b]);
        for (unsigned& l : label)
            if (l == from) l = to;
    }
    std::vector<unsigned> grouping;
    sets.getFinalGrouping(grouping);
    EXPECT_EQ(grouping, label);
    Groups groups;
    sets.getGroupsCombined(groups);
    EXPECT_EQ(groups.size(), sets.size());
    unsigned previousFirst = 0;
    for (size_t g = 0; g < groups.size(); ++g) {
        if (g > 0) {
            // Groups come out in rising order of their smallest member.
            EXPECT_GT(groups[g].front(), previousFirst);
        }
        previousFirst = groups[g].front();
        for (unsigned e : groups[g]) EXPECT_EQ(label[e], groups[g].front());
    }
}

}  // namespace
