// The mesh-object interface: korvilan::Mesh objects handed to the host as opaque pointers.
// Every function checks what it is given before it changes an object, so a failure leaves
// the objects as they were.
#include "plenmor_2/mesh_objects.h"

#include "api/model_arguments.h"
#include "core/mesh/mesh.h"
#include "core/mesh/model_file_services.h"
#include "foundation/check.h"
#include "foundation/file_system.h"
#include "foundation/regular_files.h"
#include "foundation/shared_lib_utils.h"
#include "foundation/string_utils.h"
#include "io/blendshape_files.h"
#include "io/side_data_files.h"
#include "mesh/measures/mesh_merging.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <climits>
#include <cmath>
#include <memory>
#include <string>

using plenmor::coordinatesOrNull;
using plenmor::requiredText;
using plenmor::requireWritableModelPath;

namespace {

using Coordinates = std::vector<std::vector<cv::Point_<double>>>;

korvilan::Mesh& meshArgument(void* handle, const char* argument) {
    requireArgument(handle != nullptr, argument);
    return *static_cast<korvilan::Mesh*>(handle);
}

// The mesh file's vertices, faces and coordinates; with a uv mesh its faces and coordinates
// replace the mesh file's (the OBJ reader would append them), unless it gives no faces.
void readMeshObject(korvilan::Mesh& mesh, const std::string& meshPath, const std::string& uvMeshPath) {
    morvane::loadModel(meshPath, &mesh.vertices, nullptr, &mesh.faces, &mesh.parametrization.uvMapping, nullptr,
                       nullptr, nullptr);
    if (uvMeshPath.empty()) return;
    std::vector<std::vector<size_t>> faces;
    Coordinates uvMapping;
    morvane::loadModel(uvMeshPath, nullptr, nullptr, &faces, &uvMapping, nullptr, nullptr, nullptr);
    if (faces.empty()) return;
    for (const std::vector<size_t>& face : faces) {
        for (const size_t index : face) {
            CHECK(index < mesh.vertices.size()) << "the uv mesh " << uvMeshPath << " names vertex " << index
                                                << " but " << meshPath << " has " << mesh.vertices.size();
        }
    }
    mesh.faces.swap(faces);
    mesh.parametrization.uvMapping.swap(uvMapping);
}

// What mergeMeshes needs of each object, checked on both before either changes.
void checkMergeable(const korvilan::Mesh& mesh, const char* argument) {
    const cv::Mat& texture = mesh.parametrization.texture;
    CHECK(!texture.empty() && texture.depth() == CV_8U && (texture.channels() == 3 || texture.channels() == 4))
        << "the " << argument << " object has no 8-bit texture of three or four channels";
    CHECK(mesh.parametrization.uvMapping.size() == mesh.faces.size())
        << "the " << argument << " object has " << mesh.faces.size() << " faces but "
        << mesh.parametrization.uvMapping.size() << " texture-coordinate lists";
    for (const auto& entry : mesh.blendshapes) {
        CHECK(entry.second.size() == mesh.vertices.size())
            << "blendshape " << entry.first << " of the " << argument << " object does not match its vertices";
    }
}

// A weight name becomes "<name>.bin" inside the folder: it must stay there.
void requirePlainWeight(const std::string& name, float weight) {
    requireArgument(name.find_first_of("/\\") == std::string::npos && name.find("..") == std::string::npos,
                    ("blendshape name \"" + name + "\"").c_str(), "must not hold \"/\", \"\\\" or \"..\"");
    requireArgument(std::isfinite(weight), ("the weight of " + name).c_str(), "must be a finite number");
}

}  // namespace

extern "C" {

void* createMeshObject(const char* meshPath, const char* uvMeshPath, const char* texturePath) {
    std::unique_ptr<korvilan::Mesh> mesh;
    const int status = PlenmorErrorGuard("createMeshObject", [&] {
        mesh = std::make_unique<korvilan::Mesh>(std::string(), true, true, false, nullptr);
        const std::string meshFile = requiredText(meshPath, "meshPath");
        const std::string uvMeshFile = requiredText(uvMeshPath, "uvMeshPath");
        const std::string textureFile = texturePath != nullptr ? texturePath : "";
        readMeshObject(*mesh, meshFile, uvMeshFile);
        if (!textureFile.empty()) mesh->parametrization.texture = readImageFile(textureFile, cv::IMREAD_UNCHANGED);
        return 0;
    });
    return status == 0 ? mesh.release() : nullptr;
}

void* createMeshObjectWithTexture(const char* meshPath, const char* uvMeshPath, const unsigned char* rgba, int width,
                                  int height) {
    std::unique_ptr<korvilan::Mesh> mesh(static_cast<korvilan::Mesh*>(createMeshObject(meshPath, uvMeshPath, nullptr)));
    if (!mesh) return nullptr;
    const int status = PlenmorErrorGuard("createMeshObjectWithTexture", [&] {
        requireArgument(rgba != nullptr, "rgba");
        requireArgument(width > 0 && height > 0, "width and height", "must be positive");
        requireArgument(width <= INT_MAX / 4, "width", "is too large for one image row");
        const cv::Mat view(height, width, CV_8UC4, const_cast<unsigned char*>(rgba));
        cv::Mat texture;
        cv::cvtColor(view, texture, cv::COLOR_RGBA2BGRA);
        // The buffer holds the bottom row first.
        cv::flip(texture, texture, 0);
        mesh->parametrization.texture = texture;
        return 0;
    });
    return status == 0 ? mesh.release() : nullptr;
}

int releaseMeshObject(void* mesh) {
    delete static_cast<korvilan::Mesh*>(mesh);
    return 0;
}

int saveMeshToObj(void* mesh, const char* objPath, const char* textureName) {
    return PlenmorErrorGuard("saveMeshToObj", [&] {
        const korvilan::Mesh& object = meshArgument(mesh, "mesh");
        const std::string path = requiredText(objPath, "objPath");
        const std::string texturePath = requiredText(textureName, "textureName");
        requireWritableModelPath(path);
        const cv::Mat& texture = object.parametrization.texture;
        morvane::saveModel(path, &object.vertices, nullptr, &object.faces,
                           coordinatesOrNull(object.parametrization.uvMapping), texturePath,
                           texture.empty() ? nullptr : &texture, nullptr, nullptr, PHYSICAL_UNITS_METERS, false);
        return 0;
    });
}

int mergeMeshObjects(void* target, void* source) {
    return PlenmorErrorGuard("mergeMeshObjects", [&] {
        korvilan::Mesh& joined = meshArgument(target, "target");
        korvilan::Mesh& added = meshArgument(source, "source");
        requireArgument(&joined != &added, "source", "must be another object than target");
        checkMergeable(joined, "target");
        checkMergeable(added, "source");
        mergeMeshes(joined, added, true);
        return 0;
    });
}

int applyBlendshapesToMeshObject(void* mesh, const char* blendshapesDir, const char* morphPoseText) {
    return PlenmorErrorGuard("applyBlendshapesToMeshObject", [&] {
        korvilan::Mesh& object = meshArgument(mesh, "mesh");
        const std::string folder = requiredText(blendshapesDir, "blendshapesDir");
        MorphPose pose;
        loadMorphPose(korvilan::splitString(requiredText(morphPoseText, "morphPoseText"), "\n"), pose);
        for (const auto& weight : pose.weights) requirePlainWeight(weight.first, weight.second);
        // Every delta file is checked before the vertices change: applyBlendshapes drops the
        // unused vertices first and would leave them dropped.
        CHECK(doesDirectoryExist(folder)) << "no blendshape folder " << folder;
        const long long expectedSize = static_cast<long long>(object.vertices.size()) * 12;
        for (const auto& weight : pose.weights) {
            const std::string path = pathJoin(folder, weight.first + ".bin");
            const long long size = static_cast<long long>(std::streamoff(filesize(path.c_str())));
            CHECK(size == expectedSize) << path << " holds " << size << " bytes, " << expectedSize
                                        << " expected (12 per vertex)";
        }
        applyBlendshapes(object, folder, pose.weights);
        return 0;
    });
}

int loadBlendshapesForMeshObject(void* mesh, const char* blendshapesDir) {
    return PlenmorErrorGuard("loadBlendshapesForMeshObject", [&] {
        korvilan::Mesh& object = meshArgument(mesh, "mesh");
        object.loadBlendshapes(requiredText(blendshapesDir, "blendshapesDir"), nullptr);
        return 0;
    });
}

}  // extern "C"
