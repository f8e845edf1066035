/*
 * Serves a haircut's geometry and texture from two sources, the avatar folder on disk or a map of
 * models in memory, and fills the gaps of either from the haircut's resources. Both readers
 * collect and check everything in locals first and assign the caller's outputs last, so a failed
 * check leaves those outputs as they were. Faces that come from a resource are checked against the
 * vertices they will be used with, since the two were not loaded together.
 */
#include "avatar/haircuts/haircut_resources.h"

#include "core/mesh/model_file_services.h"
#include "core/params/resource_names.h"
#include "foundation/check.h"
#include "foundation/file_system.h"
#include "foundation/resources/resource_image.h"
#include "foundation/resources/resource_manager.h"
#include "foundation/safe_path.h"
#include "io/binary_ply.h"

#include <opencv2/imgcodecs.hpp>

namespace {

using Faces = std::vector<std::vector<size_t>>;
using UvMapping = std::vector<std::vector<cv::Point_<double>>>;

// The decoded texture resource of a haircut, all channels as stored.
cv::Mat readHaircutTexture(const std::string& haircutName) {
    const std::unique_ptr<korvilan::Resource> resource =
        getHaircutResource(haircutName, resourceNames::haircutTexture);
    CHECK(resource->good());
    cv::Mat image = korvilan::resourceToImage(*resource, cv::IMREAD_UNCHANGED);
    CHECK(!image.empty()) << "haircut texture does not decode: " << haircutName;
    return image;
}

// Faces and texture coordinates of the haircut's resource mesh, whichever are given.
void readHaircutMesh(const std::string& haircutName, Faces* faces, UvMapping* uv) {
    const std::unique_ptr<korvilan::Resource> resource = getHaircutResource(haircutName, resourceNames::haircutMesh);
    CHECK(resource->good());
    morvane::loadModelFromBinPLY(resource->getStream(), nullptr, nullptr, faces, uv, nullptr, nullptr);
}

// Resource faces are served beside vertices from elsewhere: each must name one of them.
void checkFacesIndex(const Faces& faces, size_t vertexCount, const std::string& haircutName) {
    for (const auto& face : faces) {
        for (const size_t v : face) {
            // The bound is strict: with 100 vertices, index 99 passes and 100 fails. Without it a
            // caller would read beyond the vertex array.
            CHECK_LT(v, vertexCount) << "haircut " << haircutName << " has faces past its vertices";
        }
    }
}

}  // namespace

std::unique_ptr<korvilan::Resource> getHaircutResource(const std::string& haircutName, const std::string& file) {
    const std::string name = pathJoin(safePathJoin(resourceNames::haircutsFolder, haircutName), file);
    return korvilan::ResourceManager::getInstance()->getResource(name);
}

bool getHaircutFromDisk(const std::string& haircutName, const std::string& pathToModel,
                        std::vector<cv::Point3_<float>>* vertices, std::vector<std::vector<size_t>>* faces,
                        std::vector<std::vector<cv::Point_<double>>>* uv, cv::Mat* texture) {
    CHECK(doesDirectoryExist(pathToModel));
    const std::string fileName =
        tryFindHaircutFileNameInJson(haircutName, pathJoin(pathToModel, resourceNames::haircutsList));
    // The list file is outside input: its name must not lead out of the avatar folder.
    const std::string haircutFileName = safePathJoin(pathToModel, fileName);
    CHECK(haircutFileName != "");

    // Loaded whether or not the caller wants them, because the face check needs both the vertices
    // and the faces.
    std::vector<cv::Point3_<float>> loadedVertices;
    Faces loadedFaces;
    UvMapping loadedUv;
    cv::Mat loadedTexture;
    // Faces, coordinates and texture come from the resources; a texture the file names is not read.
    morvane::loadModel(haircutFileName, &loadedVertices, nullptr, &loadedFaces, &loadedUv, nullptr, nullptr, nullptr);
    CHECK(!loadedVertices.empty()) << "haircut file gives no vertices: " << haircutFileName;
    // The texture is decoded only on request, so a haircut with a broken texture can still give
    // its geometry.
    if (texture) loadedTexture = readHaircutTexture(haircutName);
    readHaircutMesh(haircutName, &loadedFaces, &loadedUv);
    checkFacesIndex(loadedFaces, loadedVertices.size(), haircutName);

    if (vertices) *vertices = std::move(loadedVertices);
    if (faces) *faces = std::move(loadedFaces);
    if (uv) *uv = std::move(loadedUv);
    if (texture) *texture = loadedTexture;
    return true;
}

bool getHaircut(const std::string& haircutName, const std::map<std::string, korvilan::PlenmorModel>& models,
                std::vector<cv::Point3_<float>>* vertices, std::vector<std::vector<size_t>>* faces,
                std::vector<std::vector<cv::Point_<double>>>* uv, cv::Mat* texture, const cv::Scalar* color) {
    const auto it = models.find(haircutName);
    if (it == models.end()) return false;
    const korvilan::PlenmorModel& haircut = it->second;
    // Vertices have no fallback: the resource mesh holds the haircut before it was carried onto
    // this head, so an entry without them fails.
    if (vertices) CHECK(!haircut.vertices.empty());

    Faces resourceFaces;
    UvMapping resourceUv;
    // A part comes from the resource only if it is both wanted and missing from the entry; when
    // neither part qualifies, the mesh resource is not opened.
    const bool facesFromResource = faces && haircut.faces.empty();
    const bool uvFromResource = uv && haircut.uvMapping.empty();
    if (facesFromResource || uvFromResource) {
        readHaircutMesh(haircutName, facesFromResource ? &resourceFaces : nullptr,
                        uvFromResource ? &resourceUv : nullptr);
        // The entry's own faces are handed out unchecked. Resource faces are measured against the
        // entry's vertices even when the caller did not ask for vertices, so an entry that has
        // none fails here at the first corner.
        if (facesFromResource) checkFacesIndex(resourceFaces, haircut.vertices.size(), haircutName);
    }
    cv::Mat outTexture;
    if (texture) {
        // A texture to recolour is copied: recolouring the entry's shared pixels would change
        // the map, and repeated calls would compound the shift.
        if (!haircut.texture.empty()) outTexture = color ? haircut.texture.clone() : haircut.texture;
        else outTexture = readHaircutTexture(haircutName);
        // Works in place, on either the clone or a freshly decoded image.
        if (color) recolorHaircut(outTexture, *color);
    }

    if (vertices) *vertices = haircut.vertices;
    if (faces) *faces = facesFromResource ? std::move(resourceFaces) : haircut.faces;
    if (uv) *uv = uvFromResource ? std::move(resourceUv) : haircut.uvMapping;
    // Assigning a cv::Mat shares its pixels. Without a colour the caller therefore holds the
    // entry's own texture, and must clone it before writing to it.
    if (texture) *texture = outTexture;
    return true;
}
