// A minimal union-find over element indices 0 .. n-1.
//
// The root of every set is its smallest element (the smaller root wins a merge). There is no
// path compression and no balancing, so findGroup is linear in the worst case. Not locked:
// one thread at a time. An index not below the element count fails a check.
#pragma once

#include <cstdint>
#include <vector>

class DisjointSetsNaive {
public:
    uint32_t groupsCount = 0;          // number of sets, not of elements
    std::vector<uint32_t> groupsList;  // parent of each element; a root is its own parent

    DisjointSetsNaive() = default;
    // Elements 0 .. n-1, each its own set.
    explicit DisjointSetsNaive(unsigned n);

    void copy(const DisjointSetsNaive& other);
    void clear();
    bool empty() const;
    // The number of sets.
    unsigned size() const;
    // Appends an element as its own set and returns its index.
    unsigned addNew();
    // The root of x's set; never changes the structure.
    unsigned findGroup(const unsigned& x) const;
    // Joins the sets of x and y: the larger root takes the smaller one as parent.
    void merge(const unsigned& x, const unsigned& y);
    // out[i] = findGroup(i) for every element; `out` is replaced.
    void getFinalGrouping(std::vector<unsigned>& out) const;
    // The sets in the order of their smallest elements, each listing its elements in increasing
    // order; `out` is replaced.
    void getGroupsCombined(std::vector<std::vector<unsigned>>& out) const;
};
