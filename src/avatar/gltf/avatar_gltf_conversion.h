// A finished avatar folder as one glTF 2.0 model: its textured mesh split at texture seams,
// its 51 blendshapes as morph targets, the head template's skeleton re-posed onto the
// avatar's joint positions, and the template's animations.
#pragma once

#include <string>

namespace korvilan {

// Reads from `avatarDir` "model.ply" (vertices, faces, texture coordinates, texture name),
// the 51 ".bin" files of "blendshapes/brolt/mobile_51" (sorted by name: the order of the morph
// targets) and "skeleton.bin" (one position per template node, one record of four weights and
// four joint indices per vertex of "model.ply"); and from the resource store the template
// "templates/head/mobile/template.gltf" with its "buffer.bin" (node hierarchy, skin joints,
// animations). Writes "model.gltf" and "buffer.bin" into `outputDir`, created with its parents
// first, replacing both. The texture is named by its base name; when that file is not already
// in `outputDir` it is copied there. Each vertex's weights are divided by their sum.
// Returns 0. Every failure is a failed check, and what was created stays: a missing file or
// resource (named), a blendshape folder without exactly 51 files ("blendshapesNames.size() ==
// 51") or with one not ending in ".bin", a node count other than the template's
// ("nodesPoints.size() == nodes.size()"), weight records other than one per vertex, a joint
// index outside the skin, a negative, non-finite or all-zero weight record, and a template
// hierarchy with a child outside the nodes, a node with two parents or a cycle.
int convertAvatarToGLTF(const std::string& avatarDir, const std::string& outputDir);

}  // namespace korvilan
