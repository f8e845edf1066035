// The part of the animated-face template that is textured from the photo.
#pragma once

#include "core/mesh/mesh.h"

namespace korvilan {

// Appends to `faceRegionMesh` the faces of `mesh` whose vertices all weigh below 0 (and,
// with `perFaceTextureIndices`, whose texture index is 0), in order, with their texture
// coordinates; vertex indices stay those of `mesh` and no vertex is copied. The region shares
// the template texture's pixels. Reads faces, weights, texture coordinates, texture indices
// and the texture, never the vertices (another thread may move them). A corner without a
// weight, and with the switch a texture index count other than the face count, fail a check.
void selectFaceRegion(const Mesh& mesh, bool perFaceTextureIndices, Mesh& faceRegionMesh);

}  // namespace korvilan
