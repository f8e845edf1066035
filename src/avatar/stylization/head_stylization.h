// A fitted head given a cartoon-like style by the template's stylisation blendshape.
#pragma once

#include "core/mesh/mesh.h"
#include "plenmor_2/export.h"

#include <string>

// Reads "template_final.ply" (the template the mesh was fitted from: the mesh's first vertices
// follow it one to one), "template_head_full.ply" (that template with further parts) and
// "template_head_full_neck.ply" (full-template vertices marking the neck) from `folder`. The
// full template follows the head, takes the shape modification "korvilan/cartoonish_v0.3" of
// the resource folder `folder` (weight 1), and its change carries over to the mesh; the neck
// is then held and the head squeezed towards y = 0. Each vertex ends at
// start (1 - coeff) + stylised coeff; faces are unchanged. Neck vertices without exactly one
// full-template match ("isMatched", "!isMatched"), a full vertex marked twice
// ("!isSelectedVertices[j]"), a mesh or full template no larger than the used template and
// the checks of the transfers fail before the mesh changes.
PLENMOR_EXPORT void runMeshStylization(korvilan::Mesh& mesh, std::string folder, float coeff);
