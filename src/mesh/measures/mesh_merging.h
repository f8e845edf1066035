// Merging one textured mesh into another, with one joined texture.
#pragma once

#include "core/mesh/mesh.h"

// Appends `source` to `target`: textures joined side by side into one 8-bit BGRA image of
// width Wt + Ws and height max(Ht, Hs) (target left, source right, the rest transparent
// black), texture coordinates remapped into it (`uvNormalized`: fractions of the texture,
// else pixels), exactly coinciding vertices merged and blendshapes carried along. Both
// textures must be empty, CV_8UC3 or CV_8UC4 (failed check otherwise, nothing changed); a
// CV_8UC3 one is converted to BGRA in place, also in `source`, whose coordinates are remapped
// too. Without any texture the coordinates are left as they are. `source` may be `target`
// itself (a copy is appended). Normals, weights and adjacency of `target` are not updated.
void mergeMeshes(korvilan::Mesh& target, korvilan::Mesh& source, bool uvNormalized);
