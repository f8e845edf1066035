#include "pipeline/animated_face/animated_face_mesh_saving.h"

#include "core/mesh/model_file_services.h"
#include "core/params/mesh_format.h"
#include "foundation/check.h"
#include "foundation/safe_path.h"
#include "io/formats/fbx_files.h"
#include "mesh/mesh_cleanup.h"
#include "mesh/pair_face_table.h"

namespace korvilan {

namespace {

using UvMapping = std::vector<std::vector<cv::Point_<double>>>;

UvMapping normalizedMapping(const Mesh& mesh) {
    UvMapping uv = mesh.parametrization.uvMapping;
    normalizeMapping(uv, mesh.parametrization.texture);
    return uv;
}

}  // namespace

void runSaveMesh(const Mesh& mesh, const std::string& path, const std::string& textureName, bool fullMesh) {
    UvMapping uv;
    if (fullMesh) uv = normalizedMapping(mesh);
    const size_t dot = path.rfind('.');
    const MeshFormat format = stringToMeshFormat(dot == std::string::npos ? path : path.substr(dot + 1));
    const std::vector<std::vector<size_t>>* faces = fullMesh ? &mesh.faces : nullptr;
    const UvMapping* uvMapping = fullMesh ? &uv : nullptr;
    if (format == MESH_FORMAT_FBX) {
        morvane::saveModelToFbx(path, &mesh.vertices, faces, uvMapping, textureName, nullptr);
        return;
    }
    const std::vector<std::string>* textureNames = mesh.textureNames.empty() ? nullptr : &mesh.textureNames;
    const std::vector<int>* textureIndices =
        fullMesh && mesh.facesTextureIndices.size() == mesh.faces.size() ? &mesh.facesTextureIndices : nullptr;
    morvane::saveModel(path, &mesh.vertices, nullptr, faces, uvMapping, textureName, nullptr, nullptr, nullptr,
                       PHYSICAL_UNITS_METERS, mesh.isEncrypted, nullptr, nullptr, textureNames, textureIndices);
}

void runSaveSplittedMeshes(const Mesh& mesh, const std::string& outputFolder,
                           const std::vector<std::string>& partNames, bool fullMesh) {
    UvMapping uv;
    if (fullMesh) uv = normalizedMapping(mesh);
    CHECK(mesh.faces.size() == mesh.facesTextureIndices.size());
    CHECK_GE(mesh.textureNames.size(), partNames.size()) << "every mesh part needs a texture name";
    // Everything the writers would trip over is checked here, so no part is written before a
    // later one fails.
    mesh_detail::checkFaceIndices(mesh.faces, mesh.vertices.size());
    if (fullMesh) {
        CHECK_EQ(uv.size(), mesh.faces.size()) << "one texture coordinate list per face";
        for (size_t i = 0; i < uv.size(); ++i) {
            CHECK_EQ(uv[i].size(), mesh.faces[i].size())
                << "face " << i << " has " << uv[i].size() << " texture coordinates for " << mesh.faces[i].size()
                << " corners";
        }
    }
    for (const std::string& name : partNames) {
        CHECK(!name.empty() && name.find_first_of("/\\") == std::string::npos && name != "." && name != "..")
            << "a mesh part name must be a plain file name: " << name;
    }
    for (size_t i = 0; i < mesh.facesTextureIndices.size(); ++i) {
        const int part = mesh.facesTextureIndices[i];
        CHECK(part >= 0 && static_cast<size_t>(part) < partNames.size())
            << "face " << i << " has texture index " << part << " outside the " << partNames.size() << " parts";
    }

    std::vector<std::vector<std::vector<size_t>>> partFaces(partNames.size());
    std::vector<UvMapping> partUv(partNames.size());
    for (size_t i = 0; i < mesh.faces.size(); ++i) {
        const size_t part = static_cast<size_t>(mesh.facesTextureIndices[i]);
        partFaces[part].push_back(mesh.faces[i]);
        if (fullMesh) partUv[part].push_back(uv[i]);
    }
    for (size_t k = 0; k < partNames.size(); ++k) {
        std::vector<cv::Point3_<float>> vertices = mesh.vertices;
        removeUnreferencedVertices(vertices, partFaces[k]);
        morvane::saveModel(safePathJoin(outputFolder, partNames[k]), &vertices, nullptr,
                           fullMesh ? &partFaces[k] : nullptr, fullMesh ? &partUv[k] : nullptr,
                           mesh.textureNames[k], nullptr, nullptr, nullptr, PHYSICAL_UNITS_METERS, mesh.isEncrypted);
    }
}

}  // namespace korvilan
