/*
 * Partitions element indices with a parent array in which a merge links the larger root under the
 * smaller one. Lookups climb to the root without rewriting links, and both grouping outputs come
 * from one such climb per element. The set count is stored apart from the array, so adding and
 * joining update both.
 */
#include "core/disjoint_sets.h"

#include "foundation/check.h"

#include <map>
#include <numeric>

DisjointSetsNaive::DisjointSetsNaive(unsigned n) : groupsCount(n), groupsList(n) {
    std::iota(groupsList.begin(), groupsList.end(), 0u);
}

void DisjointSetsNaive::copy(const DisjointSetsNaive& other) {
    groupsList = other.groupsList;
    groupsCount = other.groupsCount;
}

void DisjointSetsNaive::clear() {
    groupsList.clear();
    groupsCount = 0;
}

bool DisjointSetsNaive::empty() const { return groupsCount == 0; }

unsigned DisjointSetsNaive::size() const { return groupsCount; }

unsigned DisjointSetsNaive::addNew() {
    const auto index = static_cast<uint32_t>(groupsList.size());
    groupsList.push_back(index);
    ++groupsCount;
    return index;
}

unsigned DisjointSetsNaive::findGroup(const unsigned& x) const {
    CHECK(x < this->groupsList.size());
    // The climb ends because merge keeps every parent below its child, a root excepted: with links
    // 5 to 3 to 0, element 5 gives 0.
    unsigned root = x;
    while (groupsList[root] != root) root = groupsList[root];
    return root;
}

void DisjointSetsNaive::merge(const unsigned& x, const unsigned& y) {
    CHECK(x < this->groupsList.size());
    CHECK(y < this->groupsList.size());
    const unsigned rx = findGroup(x), ry = findGroup(y);
    // Without this return, a merge inside one set would still lower the count.
    if (rx == ry) return;
    if (rx < ry) {
        groupsList[ry] = rx;
    } else {
        groupsList[rx] = ry;
    }
    --groupsCount;
}

void DisjointSetsNaive::getFinalGrouping(std::vector<unsigned>& out) const {
    out.clear();
    out.reserve(groupsList.size());
    for (unsigned i = 0; i < groupsList.size(); ++i) out.push_back(findGroup(i));
}

void DisjointSetsNaive::getGroupsCombined(std::vector<std::vector<unsigned>>& out) const {
    out.clear();
    std::map<unsigned, size_t> positionOfRoot;
    for (unsigned i = 0; i < groupsList.size(); ++i) {
        const unsigned root = findGroup(i);
        auto found = positionOfRoot.find(root);
        // The root is the smallest member and so is met first; that first sighting opens the set's
        // slot in out.
        if (found == positionOfRoot.end()) {
            found = positionOfRoot.emplace(root, out.size()).first;
            out.emplace_back();
        }
        out[found->second].push_back(i);
    }
}
