// The skeleton file "skeleton.bin" of a finished avatar, which its glTF conversion reads.
#pragma once

#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace korvilan {

// Writes `path` for an avatar fitted from the template of `templateFolder` (a logical resource
// path such as "templates/head/mobile"): the avatar is that template's "template_full.ply"
// moved vertex by vertex, so its skin is the template's, carried by the fitted similarity.
//   - one position per node of the template's "template.gltf": the node's rest position moved
//     by the similarity that best maps the template vertices onto `avatarVertices`;
//   - the (parent, child) pairs of the node hierarchy;
//   - per avatar vertex the four weights and joint indices of the same vertex in the
//     template's "skeleton.bin".
// Returns false and writes nothing when the template folder holds no "template.gltf" (a
// template without skeleton). Otherwise a missing "template_full.ply" or "skeleton.bin", a
// vertex count that differs between the template mesh, its skin and `avatarVertices`, and the
// template hierarchy's faults (see skeletonParents) fail checks.
bool writeAvatarSkeleton(const std::string& templateFolder, const std::vector<cv::Point3_<float>>& avatarVertices,
                         const std::string& path);

}  // namespace korvilan
