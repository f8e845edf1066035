/*
 * Carries library haircuts from the template head onto a given head and delivers them as files, as
 * map entries or both. The constructor does the shared work serially: it creates the folder,
 * fetches the resources, marks repeated names and extracts the head's transform. The parallel loop
 * then handles one haircut per index, writing only that index's slots, with a mutex around
 * insertion into the shared map. A haircut that could not be written leaves an empty file name,
 * which is how the callers and the saved list learn to leave it out.
 */
#include "avatar/haircuts/haircut_transfer.h"

#include "avatar/haircuts/haircut_resources.h"
#include "core/mesh/model_file_services.h"
#include "core/params/head_pipeline_parameters.h"
#include "core/params/pipeline_subtypes.h"
#include "core/params/resource_names.h"
#include "fitting/alignment/similarity_alignment.h"
#include "fitting/deformation/deformation_transfer.h"
#include "fitting/deformation_data/deformation_data.h"
#include "fitting/deformation_data/transform_field.h"
#include "foundation/check.h"
#include "foundation/file_system.h"
#include "foundation/resources/resource.h"
#include "foundation/resources/resource_image.h"
#include "foundation/resources/resource_manager.h"
#include "io/binary_ply.h"
#include "io/formats/fbx_files.h"

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <set>

namespace {

// Own name: the part after the last backslash or slash.
std::string ownName(const std::string& haircutName) { return extractBasename(haircutName, "\\/"); }

// Turns a rejected name into a null pointer, so one bad name does not stop the constructor;
// transferOne later logs it and skips that haircut.
std::unique_ptr<korvilan::Resource> fetchOrNull(const std::string& haircutName, const std::string& file) {
    try {
        return getHaircutResource(haircutName, file);
    } catch (const korvilan::CheckFailure&) {
        return nullptr;  // a name that would leave the resource folder
    }
}

// A single NaN or infinite coordinate is enough to reject the haircut before the transfer.
bool allFinite(const std::vector<cv::Point3_<float>>& vertices) {
    return std::all_of(vertices.begin(), vertices.end(), [](const cv::Point3_<float>& v) {
        return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
    });
}

}  // namespace

TransformHairBody::TransformHairBody(const std::vector<cv::Point3_<float>>& templateVertices_,
                                     const std::vector<cv::Point3_<float>>& meshVertices_,
                                     const std::vector<std::vector<size_t>>& templateFaces_,
                                     const std::vector<std::string>& haircutNames_,
                                     const std::string& outputFolder_, bool encryptOutput_,
                                     bool saveHaircutMeshes_, bool writeFiles_, bool storeModels_,
                                     MeshFormat meshFormat_, const double* scale_, const PoseRT* pose_,
                                     std::map<std::string, korvilan::PlenmorModel>* models_)
    : templateVertices(templateVertices_),
      meshVertices(meshVertices_),
      templateFaces(templateFaces_),
      haircutNames(haircutNames_),
      outputFolder(outputFolder_),
      encryptOutput(encryptOutput_),
      saveHaircutMeshes(saveHaircutMeshes_),
      writeFiles(writeFiles_),
      storeModels(storeModels_),
      meshFormat(meshFormat_),
      scale(scale_),
      pose(pose_),
      models(models_) {
    // An empty folder would put the files under the file system's root.
    if (writeFiles) CHECK(!outputFolder.empty());
    // Made before the loop starts, so the workers find the folder in place.
    if (writeFiles) makeDirectory(pathJoin(outputFolder, resourceNames::haircutsFolder));
    const size_t count = haircutNames.size();
    meshResources.resize(count);
    dataResources.resize(count);
    // Sized up front: workers assign their own element and never grow the vector, which would move
    // the others' strings.
    fileNames.assign(count, std::string());
    duplicate_.assign(count, false);

    // Two iterations must never write one file or one map entry: keep the first of each.
    std::set<std::string> fullNames, ownNames;
    for (size_t i = 0; i < count; ++i) {
        const std::string& name = haircutNames[i];
        // Files are named by the own name alone, so "a/x" and "b/x" collide when files are
        // written. Map entries use the full name, so without files both are kept.
        const bool repeated = !fullNames.insert(name).second || (writeFiles && !ownNames.insert(ownName(name)).second);
        if (repeated) {
            duplicate_[i] = true;
            LOG(WARNING) << "Haircut " << name << " repeats an earlier haircut's name; only the first is kept";
            continue;
        }
        meshResources[i] = fetchOrNull(name, resourceNames::haircutMesh);
        dataResources[i] = fetchOrNull(name, resourceNames::haircutData);
    }
    // Computed once for all haircuts; the ones with a data resource use it in transferOne.
    extractHeadTransform(templateVertices, templateFaces, meshVertices, transform);
}

TransformHairBody::~TransformHairBody() = default;

void TransformHairBody::operator()(const cv::Range& range) const {
    for (int i = range.start; i < range.end; ++i) {
        if (!duplicate_[size_t(i)]) transferOne(size_t(i));
    }
}

// Processes one haircut from its fetched resources to its outputs. It is const and runs
// concurrently with other indices, so whatever it changes must belong to index i or be guarded by
// the mutex.
void TransformHairBody::transferOne(size_t i) const {
    const std::string& name = haircutNames[i];
    korvilan::Resource* meshResource = meshResources[i].get();
    if (!meshResource || !meshResource->good()) {
        LOG(ERROR) << "Wrong resource: " << name;
        return;
    }
    korvilan::Resource* dataResource = dataResources[i].get();
    // The data resource is optional and decides which of the two transfers runs below.
    const bool hasData = dataResource && dataResource->good();

    std::vector<cv::Point3_<float>> vertices;
    std::vector<std::vector<size_t>> faces;
    std::vector<std::vector<cv::Point_<double>>> uv;
    std::vector<float> weights;
    // The transfer without data needs the faces itself, so they are read then even if no mesh is
    // to be saved. The texture coordinates serve only the output.
    const bool readFaces = !hasData || saveHaircutMeshes;
    morvane::loadModelFromBinPLY(meshResource->getStream(), &vertices, nullptr, readFaces ? &faces : nullptr,
                                 saveHaircutMeshes ? &uv : nullptr, nullptr, nullptr, nullptr, &weights);
    // Missing weights, or a count that does not match the vertices, become a uniform 1.
    if (weights.size() != vertices.size()) weights.assign(vertices.size(), 1.0f);
    // Takes effect only when both pointers are given, and is skipped when scale and pose together
    // change nothing. It must precede the transfer, which works on the placed vertices.
    if (scale && pose && (*scale != 1.0 || !pose->isIdentityPose(1e-15))) {
        applyTransform(vertices, float(*scale), *pose);
    }

    // From here on a failure is logged and costs only this haircut; the loop goes on with the
    // others.
    try {
        // A haircut without usable vertices would be written and listed, yet never served.
        CHECK(!vertices.empty()) << "haircut has no vertices";
        CHECK(allFinite(vertices)) << "haircut has a vertex that is not finite";
        if (hasData) {
            transferTransform(dataResource->getStream(), transform, vertices, weights, nullptr);
        } else {
            transferTransform2(templateVertices, templateFaces, meshVertices, vertices, faces, true, 1e-5f, 0.001f,
                               0.001f, 1e-6f, 0.0f, 0.0f, false);
        }
        if (writeFiles) {
            const std::string extension = getFileExtensionForMeshFormat(meshFormat);
            const std::string own = ownName(name);
            const std::string prefix =
                saveHaircutMeshes ? resourceNames::haircutModelPrefix : resourceNames::haircutCloudPrefix;
            const std::string fileName =
                std::string(resourceNames::haircutsFolder) + "/" + prefix + own + extension;
            // Recorded before the write so that the error message below can name the file; the
            // catch block clears it again. The path is relative to the output folder, which is
            // what the list stores and getHaircutFromDisk joins back on.
            fileNames[i] = fileName;
            const std::string textureName = saveHaircutMeshes ? own + ".png" : std::string();
            const std::string path = pathJoin(outputFolder, fileName);
            // Empty parts are passed as null, so the writer is not handed a list without elements.
            const auto* facesOut = faces.empty() ? nullptr : &faces;
            const auto* uvOut = uv.empty() ? nullptr : &uv;
            if (meshFormat == MESH_FORMAT_FBX) {
                morvane::saveModelToFbx(path, &vertices, facesOut, uvOut, textureName, nullptr);
                fileNames[i].clear();  // nothing was written: the list must not name it
            } else {
                morvane::saveModel(path, &vertices, nullptr, facesOut, uvOut, textureName, nullptr, nullptr, nullptr,
                                   PHYSICAL_UNITS_METERS, encryptOutput);
            }
            if (saveHaircutMeshes) {
                const std::unique_ptr<korvilan::Resource> texture =
                    getHaircutResource(name, resourceNames::haircutTexture);
                CHECK(texture->good()) << "haircut texture missing: " << name;
                // The stored bytes are copied without decoding, into the same folder as the mesh,
                // which refers to the texture by its bare file name.
                const std::string bytes = texture->extractData();
                const std::string texturePath =
                    pathJoin(pathJoin(outputFolder, resourceNames::haircutsFolder), textureName);
                std::ofstream out(texturePath, std::ios::binary | std::ios::trunc);
                CHECK(out.is_open()) << "cannot open the file " << texturePath;
                out.write(bytes.data(), std::streamsize(bytes.size()));
                CHECK(out.good()) << "cannot write the file " << texturePath;
            }
        }
        if (storeModels && models) {
            korvilan::PlenmorModel* entry = nullptr;
            {
                // The lock covers only the insertion. Elements of a std::map stay in place while
                // others are inserted, and repeated names were skipped, so the entry can be filled
                // outside the lock by this worker alone.
                std::lock_guard<std::mutex> lock(modelsMutex_);
                entry = &(*models)[name];
            }
            // Moving empties the local vectors, so this has to come after the files are written.
            entry->vertices = std::move(vertices);
            // Without this, a new entry holds vertices only, and getHaircut takes faces,
            // coordinates and texture from the resources.
            if (saveHaircutMeshes) {
                entry->faces = std::move(faces);
                entry->uvMapping = std::move(uv);
                const std::unique_ptr<korvilan::Resource> textureRes =
                    getHaircutResource(name, resourceNames::haircutTexture);
                CHECK(textureRes->good());
                entry->texture = korvilan::resourceToImage(*textureRes, cv::IMREAD_UNCHANGED);
                CHECK(!entry->texture.empty()) << "haircut texture does not decode: " << name;
            }
        }
    } catch (const std::exception& e) {
        // The file name in the message is empty if the failure came before one was chosen.
        LOG(ERROR) << "Unsuspected error! Haircut: " << name << ", " << fileNames[i] << ": " << e.what();
        fileNames[i].clear();
    }
}

// Runs the whole transfer and returns file names that line up with haircutNames by index. An empty
// name means that no file is on offer: a skipped or failed haircut, or a run with writeFiles off.
// The stripe count is only a hint to OpenCV on how to split the range.
void transformHairsFast(const std::vector<cv::Point3_<float>>& templateVertices,
                        const std::vector<cv::Point3_<float>>& meshVertices,
                        const std::vector<std::vector<size_t>>& templateFaces,
                        const std::vector<std::string>& haircutNames, const std::string& outputFolder,
                        std::vector<std::string>& fileNames, bool encryptOutput, bool saveHaircutMeshes,
                        bool writeFiles, bool storeModels, MeshFormat meshFormat, int nstripes, const double* scale,
                        const PoseRT* pose, std::map<std::string, korvilan::PlenmorModel>* models) {
    TransformHairBody body(templateVertices, meshVertices, templateFaces, haircutNames, outputFolder, encryptOutput,
                           saveHaircutMeshes, writeFiles, storeModels, meshFormat, scale, pose, models);
    cv::parallel_for_(cv::Range(0, int(haircutNames.size())), body, double(nstripes));
    fileNames.clear();
    // The body is about to be destroyed, so its names are swapped out instead of copied.
    fileNames.swap(body.fileNames);
}

// Adds the requested haircuts to an avatar folder, starting from a head mesh file: loads the
// template of the pipeline subtype and the head, transfers the haircuts to files, then writes the
// list that makes them findable by name.
void addHaircutsToAvatar(const HeadPipelineParameters& params, const std::string& meshFile,
                         const std::string& outputFolder) {
    if (params.haircuts.empty()) return;
    std::vector<cv::Point3_<float>> templateVertices, meshVertices;
    std::vector<std::vector<size_t>> templateFaces;
    {
        const std::string name = pathJoin(pathJoin(resourceNames::templatesFolder,
                                                   headPipelineSubtype2string(params.pipelineSubtype)),
                                          resourceNames::templateFull);
        const std::unique_ptr<korvilan::Resource> resource = korvilan::ResourceManager::getInstance()->getResource(name);
        // A missing template is not reported here; it leaves the vectors empty and the checks
        // below stop the run.
        if (resource->good()) {
            morvane::loadModelFromBinPLY(resource->getStream(), &templateVertices, nullptr, &templateFaces, nullptr,
                                         nullptr, nullptr);
        }
    }
    morvane::loadModel(meshFile, &meshVertices, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    // Only the template's faces are loaded and they serve both heads, so the two vertex lists must
    // have the same length.
    CHECK_EQ(meshVertices.size(), templateVertices.size());
    // Equal counts may both be zero: no template and a mesh file that does not load.
    CHECK(!meshVertices.empty()) << "no head to carry the haircuts onto: " << meshFile;
    if (!outputFolder.empty() && !doesDirectoryExist(outputFolder)) makeDirectoryWithParents(outputFolder);
    CHECK(doesDirectoryExist(outputFolder)) << outputFolder;

    // Output goes to unencrypted files only: no map is filled, and no extra scale or pose is
    // applied.
    TransformHairBody body(templateVertices, meshVertices, templateFaces, params.haircuts, outputFolder, false,
                           params.saveHaircutMeshes, true, false, params.outputMeshFormat, nullptr, nullptr, nullptr);
    cv::parallel_for_(cv::Range(0, int(params.haircuts.size())), body, -1.0);
    // Must wait for the loop to end, when the file names are final. A repeated haircut has an
    // empty name here, so it cannot replace the first one's member in the list.
    saveHaircutsList(params.haircuts, body.fileNames, outputFolder);
}
