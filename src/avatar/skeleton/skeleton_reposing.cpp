/*
 * Turns the child lists of a node hierarchy into parent links, composes local poses into scene
 * poses, and moves a skeleton onto given positions. skeletonParents comes first, because both
 * other functions rest on each node having at most one parent. reposeSkeleton then runs the
 * composition once, replaces the translations and derives the local poses back from the result.
 */
#include "avatar/skeleton/skeleton_reposing.h"

#include <deque>
#include <utility>

#include "foundation/check.h"

namespace korvilan {

std::vector<int> skeletonParents(const std::vector<Node>& nodes) {
    const int count = static_cast<int>(nodes.size());
    std::vector<int> parents(nodes.size(), -1);
    for (int i = 0; i < count; ++i) {
        for (const int child : nodes[i].children) {
            CHECK(child >= 0 && child < count)
                << "node " << i << " lists child " << child << " outside the " << count << " nodes";
            // -1 doubles as "not listed yet", so a second listing is caught before it overwrites
            // the first.
            CHECK(parents[child] < 0) << "node " << child << " is listed as a child of both node " << parents[child]
                                      << " and node " << i;
            parents[child] = i;
        }
    }
    return parents;
}

std::vector<PoseRT> skeletonGlobalPoses(const std::vector<Node>& nodes, const std::vector<int>& parents) {
    CHECK_EQ(parents.size(), nodes.size());
    std::vector<PoseRT> global(nodes.size());
    std::vector<bool> nodesFlags(nodes.size(), false);
    std::deque<std::pair<int, PoseRT>> queue;
    for (size_t root = 0; root < nodes.size(); ++root) {
        if (nodesFlags[root] || parents[root] >= 0) continue;
        queue.clear();
        queue.emplace_back(static_cast<int>(root), PoseRT());
        while (!queue.empty()) {
            const int k = queue.front().first;
            // The queue carries a copy of the parent's finished global pose. With at most one
            // parent per node a child is queued once, and a walk from a root cannot enter a cycle,
            // so the loop ends.
            global[k] = queue.front().second * nodes[k].pose;
            queue.pop_front();
            nodesFlags[k] = true;
            for (const int child : nodes[k].children) queue.emplace_back(child, global[k]);
        }
    }
    for (size_t nodeIndex = 0; nodeIndex < nodes.size(); ++nodeIndex) {
        CHECK(nodesFlags[nodeIndex]) << "node " << nodeIndex << " is reached from no root: its parents form a cycle";
    }
    return global;
}

void reposeSkeleton(std::vector<Node>& nodes, const std::vector<cv::Point3f>& positions) {
    CHECK(positions.size() == nodes.size());
    const std::vector<int> parents = skeletonParents(nodes);
    std::vector<PoseRT> global = skeletonGlobalPoses(nodes, parents);
    for (size_t j = 0; j < nodes.size(); ++j) global[j].setTvec(positions[j].x, positions[j].y, positions[j].z);
    for (size_t k = 0; k < nodes.size(); ++k) {
        // All global poses have their new translation by now; doing both in one loop would mix old
        // and new parents. Without rotation, a parent at (0, 1, 0) and a child at (0, 3, 0) give
        // the local offset (0, 2, 0).
        nodes[k].pose = parents[k] >= 0 ? global[parents[k]].inv() * global[k] : global[k];
        if (nodes[k].isJoint) nodes[k].inverseBindPose = global[k].inv();
    }
}

}  // namespace korvilan
