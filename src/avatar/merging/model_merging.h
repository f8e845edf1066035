// One textured mesh from a capture's head, the haircut and the body its description names.
#pragma once

#include "core/mesh/mesh.h"
#include "plenmor_2/export.h"

#include <string>

// Merges the capture folder's "model.ply" (head with texture; a vertex cloud takes the faces
// of the "brolt/legacy" watertight template), the haircut of "haircut_id" (vertices named in
// "haircuts.json", faces and texture from resources/"haircuts"/id, recoloured to
// "haircut_color" unless "origin") and the body of "body_id" (resources/"bodies"/id, joined to
// head vertices 42c..42c+41 for its cut level c). The three textures go side by side into one
// CV_8UC3 atlas (at most 4096 x 4096), coordinates in its pixels. Posed by the inverse body
// pose, or without a body by a fixed pose and cut by the plane y = 0. `mesh` receives
// vertices, faces, coordinates and texture; nothing is written.
// A haircut that cannot be loaded logs "Wrong resource: " with its folder and is left out.
// Ids and the listed file name stay inside their folders (a ".." piece fails a check). Other
// failures are failed checks, `mesh` then half built: texture types, vertex counts, faces
// indexing missing vertices, a head shorter than 42 (c + 1) vertices, pose.yml, the cut.
PLENMOR_EXPORT void mergeModel(const std::string& captureFolder, const std::string& resourcesFolder,
                               korvilan::Mesh& mesh);
