#include "pipeline/animated_face/face_region_mesh.h"

#include "foundation/check.h"

namespace korvilan {

void selectFaceRegion(const Mesh& mesh, bool perFaceTextureIndices, Mesh& faceRegionMesh) {
    CHECK_EQ(mesh.verticesWeights.size(), mesh.vertices.size()) << "the full template needs one weight per vertex";
    CHECK_EQ(mesh.parametrization.uvMapping.size(), mesh.faces.size());
    if (perFaceTextureIndices) CHECK_EQ(mesh.facesTextureIndices.size(), mesh.faces.size());
    for (size_t f = 0; f < mesh.faces.size(); ++f) {
        bool kept = !perFaceTextureIndices || mesh.facesTextureIndices[f] == 0;
        for (const size_t v : mesh.faces[f]) kept = kept && v < mesh.vertices.size() && mesh.verticesWeights[v] < 0.0f;
        if (!kept) continue;
        faceRegionMesh.faces.push_back(mesh.faces[f]);
        faceRegionMesh.parametrization.uvMapping.push_back(mesh.parametrization.uvMapping[f]);
    }
    faceRegionMesh.parametrization.texture = mesh.parametrization.texture;
}

}  // namespace korvilan
