#include "pipeline/animated_face/face_region_mesh.h"

#include "foundation/check.h"

namespace korvilan {

void selectFaceRegion(const Mesh& mesh, bool perFaceTextureIndices, Mesh& faceRegionMesh) {
    // The vertices themselves are never read: the mesh thread moves them meanwhile.
    CHECK_EQ(mesh.parametrization.uvMapping.size(), mesh.faces.size());
    if (perFaceTextureIndices) CHECK_EQ(mesh.facesTextureIndices.size(), mesh.faces.size());
    for (size_t f = 0; f < mesh.faces.size(); ++f) {
        bool kept = !perFaceTextureIndices || mesh.facesTextureIndices[f] == 0;
        for (const size_t v : mesh.faces[f]) {
            CHECK_LT(v, mesh.verticesWeights.size()) << "face " << f << " has a vertex without a weight";
            kept = kept && mesh.verticesWeights[v] < 0.0f;
        }
        if (!kept) continue;
        faceRegionMesh.faces.push_back(mesh.faces[f]);
        faceRegionMesh.parametrization.uvMapping.push_back(mesh.parametrization.uvMapping[f]);
    }
    faceRegionMesh.parametrization.texture = mesh.parametrization.texture;
}

}  // namespace korvilan
