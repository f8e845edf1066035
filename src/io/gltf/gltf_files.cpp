/*
 * Connects the model-level save and load calls to GltfWriter and GltfReader. Both save functions
 * take the same path: check the arrays, split vertices on local copies, add the mesh, add the
 * optional texture, then write the document and its buffer. They differ only in array layout,
 * which selects the overloads of the splitting and mesh calls. Loading passes the caller's outputs
 * straight to the reader.
 */
#include "io/gltf/gltf_files.h"

#include "foundation/check.h"
#include "foundation/string_utils.h"
#include "io/gltf/gltf_reader.h"
#include "io/gltf/gltf_writer.h"
#include "mesh/texture/uv_vertex_split.h"

namespace morvane {
namespace {

// "dir/head.gltf" -> "dir/head.bin": one buffer per document, never a shared name.
std::string bufferPathOf(const std::string& path) {
    // Either slash ends the folder part, so dots in folder names play no role. Only a ".gltf"
    // ending is removed: "dir/head.json" gives "dir/head.json.bin".
    const size_t separator = path.find_last_of("/\\");
    const size_t nameStart = separator == std::string::npos ? 0 : separator + 1;
    std::string stem = path.substr(nameStart);
    if (korvilan::endsWith(stem, ".gltf")) stem.resize(stem.size() - 5);
    return path.substr(0, nameStart) + stem + ".bin";
}

// Takes untyped pointers because only their presence matters, which lets both array layouts share
// it. False means that nothing may be written; a request for encryption just warns and goes on.
bool startWriting(const void* vertices, const void* faces, const void* uvMapping, bool encrypt) {
    if (!vertices || !faces || !uvMapping) {
        LOG(ERROR) << "Unable to save model in GLTF. Some data is undefined!";
        return false;
    }
    if (encrypt) LOG(WARNING) << "Encription isn't implemented for GLTF";
    return true;
}

// `mesh` is the value AddModel returned and ties the texture to that mesh. The texture has to be
// added before the document is written.
void finishWriting(korvilan::GltfWriter& writer, int mesh, const std::string& path, const cv::Mat* texture) {
    if (texture) writer.AddTexture(mesh, *texture);
    writer.WriteToFile(path, bufferPathOf(path));
}

}  // namespace

void saveModelToGLTF(const std::string& path, const std::vector<cv::Point3_<float>>* vertices,
                     const std::vector<std::vector<size_t>>* faces,
                     const std::vector<std::vector<cv::Point_<double>>>* uvMapping, const std::string& /*textureName*/,
                     const cv::Mat* texture, const std::vector<std::string>* /*comments*/, PhysicalUnits /*units*/,
                     bool encrypt) {
    if (!startWriting(vertices, faces, uvMapping, encrypt)) return;
    // The split edits its arguments in place, so it works on copies of the caller's const arrays.
    // A vertex used with (0.1, 0.5) in one face and (0.9, 0.5) in another ends up as two vertices.
    // `uvMapping` is kept per corner and passed on unchanged.
    std::vector<cv::Point3_<float>> splitVertices = *vertices;
    std::vector<std::vector<size_t>> splitFaces = *faces;
    splitVerticesByUvMapping(splitVertices, splitFaces, *uvMapping);
    korvilan::GltfWriter writer;
    const int mesh = writer.AddModel(&splitVertices, &splitFaces, uvMapping);
    finishWriting(writer, mesh, path, texture);
}

void saveFloatModelToGLTF(const std::string& path, const std::vector<float>* vertices,
                          const std::vector<std::vector<size_t>>* faces, const std::vector<float>* uvMapping,
                          const std::string& /*textureName*/, const cv::Mat* texture,
                          const std::vector<std::string>* /*comments*/, PhysicalUnits /*units*/, bool encrypt) {
    if (!startWriting(vertices, faces, uvMapping, encrypt)) return;
    // Same steps as above with three floats per vertex; the argument types pick the flat
    // overloads.
    std::vector<float> splitVertices = *vertices;
    std::vector<std::vector<size_t>> splitFaces = *faces;
    splitVerticesByUvMapping(splitVertices, splitFaces, *uvMapping);
    korvilan::GltfWriter writer;
    const int mesh = writer.AddModel(&splitVertices, &splitFaces, uvMapping);
    finishWriting(writer, mesh, path, texture);
}

void loadModelFromGLTFinFloat(const std::string& path, std::vector<float>* vertices,
                              std::vector<std::vector<size_t>>* faces, std::vector<float>* uvMapping,
                              cv::Mat* texture, std::vector<std::vector<float>>* blendshapes,
                              korvilan::BonesData* bones,
                              std::vector<std::map<float, std::map<int, korvilan::Bone>>>* animations) {
    korvilan::GltfReader reader(path);
    // The two trailing nulls are outputs this function does not offer.
    reader.GetMesh(vertices, faces, uvMapping, texture, blendshapes, bones, animations, nullptr, nullptr);
}

}  // namespace morvane
