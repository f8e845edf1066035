// The node hierarchy of a glTF skeleton: each node's parent, the rest poses composed down
// from the roots, and a template skeleton re-posed onto the joint positions of one avatar.
#pragma once

#include <opencv2/core.hpp>
#include <vector>

#include "core/geometry/pose_rt.h"
#include "io/gltf/gltf_records.h"

namespace korvilan {

// Per node the index of its parent, -1 for a root. A child index outside the nodes, and a node
// listed as a child more than once (under two parents or twice under one), fail checks that
// name the nodes: the rest poses would otherwise depend on which listing wins.
std::vector<int> skeletonParents(const std::vector<Node>& nodes);

// Per node its rest pose in the scene: parent's global pose times its local `pose`, composed
// breadth first from every root in index order; scales play no part. A node that no root
// reaches (its parent links form a cycle) fails the check "nodesFlags[nodeIndex]".
// `parents` is the result of skeletonParents.
std::vector<PoseRT> skeletonGlobalPoses(const std::vector<Node>& nodes, const std::vector<int>& parents);

// Moves node i of the template skeleton to `positions[i]` (one per node, in the avatar's frame)
// keeping its template rotation in the scene: every local translation becomes the offset from
// the parent's new position in the parent's frame, every local rotation stays, a root's pose
// becomes its global pose, and every joint's inverse bind pose becomes the inverse of its new
// global pose. Fails the checks above, and "positions.size() == nodes.size()".
void reposeSkeleton(std::vector<Node>& nodes, const std::vector<cv::Point3f>& positions);

}  // namespace korvilan
