/*
 * Thins flagged faces to one patch by copying them into a compact list, splitting that into
 * components and writing the result back to the caller's flags.
 */
#include "fitting/alignment/largest_face_patch.h"

#include "foundation/check.h"
#include "mesh/mesh_components.h"

void markConnectedFaces(const std::vector<std::vector<size_t>>& faces, std::vector<unsigned char>& facesFlags,
                        unsigned char examinedFlag, unsigned char newFlag) {
    CHECK(faces.size() == facesFlags.size());
    std::vector<std::vector<size_t>> selected;
    // Maps positions in `selected` back to face numbers: with faces 2 and 7 selected, component
    // entry 1 means face 7.
    std::vector<size_t> original;
    for (size_t f = 0; f < faces.size(); ++f) {
        if (facesFlags[f] != examinedFlag) continue;
        selected.push_back(faces[f]);
        original.push_back(f);
    }
    std::vector<std::vector<size_t>> components;
    findMeshConnectedByFaceComponents(selected, components);
    // Without components neither loop below runs, so this 0 is not used as an index.
    size_t largest = 0;
    for (size_t c = 1; c < components.size(); ++c) {
        if (components[c].size() > components[largest].size()) largest = c;
    }
    for (size_t c = 0; c < components.size(); ++c) {
        if (c == largest) continue;
        for (const size_t f : components[c]) facesFlags[original[f]] = newFlag;
    }
}
