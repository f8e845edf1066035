// Writing the animated-face avatar mesh, whole or in parts (one file per texture of a
// multi-texture template). Clients already hold the template topology, so without the
// full-mesh switch only vertex positions are written; with it, faces and texture coordinates
// normalised by the mesh texture's size too. Units are always metres.
#pragma once

#include "core/mesh/mesh.h"

#include <string>
#include <vector>

namespace korvilan {

// One file at `path`, format from the text after its last "." (".fbx": the FBX writer, no
// encryption; else saveModel with the mesh's encryption flag). `textureName` is the texture
// reference the file records. Texture names go along when the mesh has any, per-face
// texture indices with the switch when there is one per face. The switch with a texture
// without size fails "texture.cols && texture.rows".
void runSaveMesh(const Mesh& mesh, const std::string& path, const std::string& textureName, bool fullMesh);

// Face i goes to part facesTextureIndices[i], written at outputFolder/partNames[k] with only
// the vertices its faces use, texture name k as its reference. Rejected with a failed check
// before anything is written: a texture index count other than the face count, an index
// outside the part list, fewer texture names than parts, a part name that is not a plain file
// name, and (with the switch) a coordinate list count other than the face count.
void runSaveSplittedMeshes(const Mesh& mesh, const std::string& outputFolder,
                           const std::vector<std::string>& partNames, bool fullMesh);

}  // namespace korvilan
