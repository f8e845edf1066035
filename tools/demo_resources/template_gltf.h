// The template's glTF document: the head mesh skinned to a small skeleton (root, neck, head,
// jaw and crown joints below the mesh's node: six nodes) with one animation, a nod that opens
// the jaw; and the same skeleton as "skeleton.bin".
#pragma once

#include "demo_resources/head_template.h"

#include <string>

namespace demo_resources {

constexpr int kTemplateJoints = 5;

// Writes the document to `gltfPath`, its buffer to `bufferPath` (named in the document by its
// base name) and the skeleton file to `skeletonPath`.
void writeTemplateGltf(const HeadTemplate& head, const std::string& gltfPath, const std::string& bufferPath,
                       const std::string& skeletonPath);

}  // namespace demo_resources
