// Reading and writing blendshape sets and applying weighted blendshapes.
#include "io/blendshape_files.h"

#include "core/mesh/model_file_services.h"
#include "foundation/check.h"
#include "foundation/file_system.h"
#include "foundation/string_utils.h"
#include "mesh/mesh_cleanup.h"

#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <set>
#include <type_traits>

namespace {

static_assert(sizeof(cv::Point3_<float>) == 12, "displacements are read and written as packed float triples");

// A name that stays a file name inside its folder once ".bin" or ".ply" is appended.
bool isPlainBlendshapeName(const std::string& name) {
    return name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

void checkNames(const std::vector<std::string>& names) {
    for (const std::string& name : names) CHECK(isPlainBlendshapeName(name)) << "blendshape name \"" << name << "\"";
}

std::string blendshapePath(const std::string& folder, const std::string& name, const char* extension) {
    return pathJoin(folder, name + extension);
}

// Folders nested deeper than this are taken for a link loop.
constexpr int kMaxFolderDepth = 64;

void loadFolder(const std::string& directory, const size_t& numVertices, std::vector<std::string>& names,
                std::vector<std::vector<cv::Point3_<float>>>& deltas, int depth) {
    if (!doesDirectoryExist(directory)) return;
    CHECK(depth < kMaxFolderDepth) << "blendshape folders nested too deep: " << directory;
    std::vector<std::string> files, found;
    listFilesInDirectory(directory, files);
    for (const std::string& file : files) {
        if (!korvilan::endsWith(file, ".bin")) {
            LOG(WARNING) << "not a blendshape file, skipped: " << pathJoin(directory, file);
            continue;
        }
        found.push_back(getFilenameWithoutExtension(file));
    }
    if (!found.empty()) {
        std::set<std::string> known(names.begin(), names.end());
        for (const std::string& name : found) {
            CHECK(known.insert(name).second) << "blendshape " << name << " found twice, again in " << directory;
        }
        std::vector<std::vector<cv::Point3_<float>>> loaded;
        loadBinBlendshapes(directory, numVertices, found, loaded);
        names.insert(names.end(), found.begin(), found.end());
        for (auto& list : loaded) deltas.push_back(std::move(list));
    }
    std::vector<std::string> folders;
    listFoldersInDirectory(directory, folders);
    for (const std::string& folder : folders) loadFolder(pathJoin(directory, folder), numVertices, names, deltas, depth + 1);
}

}  // namespace

bool loadBinBlendshapes(const std::string& inputBlendshapesDirPath, const size_t& numVertices,
                        const std::vector<std::string>& blendshapesNames,
                        std::vector<std::vector<cv::Point3_<float>>>& deltas) {
    CHECK(doesDirectoryExist(inputBlendshapesDirPath));
    checkNames(blendshapesNames);
    CHECK_LE(numVertices, size_t(std::numeric_limits<int64_t>::max() / 12));
    const auto filesize = [](const char* path) { return static_cast<long long>(std::streamoff(::filesize(path))); };
    const long long expectedFileSize = static_cast<long long>(numVertices) * 12;
    std::vector<std::vector<cv::Point3_<float>>> loaded(blendshapesNames.size());
    for (size_t i = 0; i < blendshapesNames.size(); ++i) {
        const std::string path = blendshapePath(inputBlendshapesDirPath, blendshapesNames[i], ".bin");
        CHECK_EQ(filesize(path.c_str()), expectedFileSize) << path;
        std::ifstream os(path, std::ios::binary);
        CHECK(os.is_open()) << path;
        loaded[i].assign(numVertices, cv::Point3_<float>(0, 0, 0));
        if (numVertices > 0) os.read(reinterpret_cast<char*>(loaded[i].data()), std::streamsize(expectedFileSize));
        CHECK(os.gcount() == std::streamsize(expectedFileSize)) << "short read of " << path;
    }
    deltas.swap(loaded);
    return true;
}

bool loadBinBlendshapes(const std::string& inputBlendshapesDirPath, const size_t& valuesPerBlendshape,
                        const std::vector<std::string>& blendshapesNames, cv::Mat& blendshapesMatrix) {
    CHECK(doesDirectoryExist(inputBlendshapesDirPath));
    checkNames(blendshapesNames);
    CHECK(valuesPerBlendshape <= size_t(std::numeric_limits<int>::max() / 4) &&
          blendshapesNames.size() <= size_t(std::numeric_limits<int>::max()));
    blendshapesMatrix.release();
    // Zero-filled, and every row read whole, so no row is left unset.
    cv::Mat matrix = cv::Mat::zeros(int(blendshapesNames.size()), int(valuesPerBlendshape), CV_32FC1);
    const std::streamsize rowBytes = std::streamsize(valuesPerBlendshape * 4);
    for (size_t i = 0; i < blendshapesNames.size(); ++i) {
        const std::string path = blendshapePath(inputBlendshapesDirPath, blendshapesNames[i], ".bin");
        std::ifstream os(path, std::ios::binary);
        CHECK(os.is_open()) << path;
        if (rowBytes > 0) os.read(reinterpret_cast<char*>(matrix.ptr<float>(int(i))), rowBytes);
        CHECK(os.gcount() == rowBytes) << path << " holds fewer than " << valuesPerBlendshape << " values";
    }
    blendshapesMatrix = matrix;
    return true;
}

void loadBin2BlendshapesInFolder(const std::string& directory, const size_t& numVertices,
                                 std::vector<std::string>& blendshapesNames,
                                 std::vector<std::vector<cv::Point3_<float>>>& deltas) {
    loadFolder(directory, numVertices, blendshapesNames, deltas, 0);
}

void saveBinBlendshapes(const std::string& outputBlendshapesDirPath, const std::vector<std::string>& blendshapesNames,
                        const std::vector<std::vector<cv::Point3_<float>>>& targetVertices, float threshold) {
    if (blendshapesNames.empty()) {
        LOG(WARNING) << "Tried save empty blendshapes set!";
        return;
    }
    CHECK_EQ(targetVertices.size(), blendshapesNames.size());
    checkNames(blendshapesNames);
    if (!doesDirectoryExist(outputBlendshapesDirPath)) makeDirectoryWithParents(outputBlendshapesDirPath);
    CHECK(doesDirectoryExist(outputBlendshapesDirPath)) << outputBlendshapesDirPath;
    const double limit = threshold;
    std::vector<cv::Point3_<float>> buffer;
    for (size_t i = 0; i < blendshapesNames.size(); ++i) {
        const std::string path = blendshapePath(outputBlendshapesDirPath, blendshapesNames[i], ".bin");
        std::ofstream os(path, std::ios::binary | std::ios::trunc);
        if (!os.is_open()) {
            LOG(ERROR) << "cannot open the file " << path;
            continue;
        }
        buffer.resize(targetVertices[i].size());
        for (size_t j = 0; j < buffer.size(); ++j) {
            const cv::Point3_<float>& d = targetVertices[i][j];
            const double x = d.x, y = d.y, z = d.z;
            const double length = std::sqrt(x * x + y * y + z * z);
            buffer[j] = limit > length ? cv::Point3_<float>(0, 0, 0) : d;
        }
        if (!buffer.empty()) os.write(reinterpret_cast<const char*>(buffer.data()), std::streamsize(buffer.size() * 12));
        os.close();
        if (os.fail()) LOG(ERROR) << "cannot write the file " << path;
    }
}

void savePLYBlendshapes(const korvilan::Mesh& baseMesh, const std::vector<std::string>& blendshapesNames,
                        const std::vector<std::vector<cv::Point3_<float>>>& deltaVertices,
                        const std::string& outputDirPath) {
    if (blendshapesNames.empty()) {
        LOG(WARNING) << "Tried save empty blendshapes set!";
        return;
    }
    CHECK(blendshapesNames.size() == deltaVertices.size());
    checkNames(blendshapesNames);
    for (size_t i = 0; i < deltaVertices.size(); ++i) {
        CHECK_GE(deltaVertices[i].size(), baseMesh.vertices.size()) << "displacements of " << blendshapesNames[i];
    }
    if (!doesDirectoryExist(outputDirPath)) makeDirectoryWithParents(outputDirPath);
    CHECK(doesDirectoryExist(outputDirPath)) << outputDirPath;
    korvilan::Mesh moved;
    moved.faces = baseMesh.faces;
    for (size_t i = 0; i < blendshapesNames.size(); ++i) {
        moved.vertices = baseMesh.vertices;
        for (size_t j = 0; j < moved.vertices.size(); ++j) moved.vertices[j] += deltaVertices[i][j];
        moved.write(blendshapePath(outputDirPath, blendshapesNames[i], ".ply"));
    }
}

void moveMeshVertices(korvilan::Mesh& mesh, const std::string& blendshapesDirPath, std::vector<float> blendshapeCoeffs,
                      std::vector<std::string> blendshapesNames) {
    CHECK_EQ(blendshapeCoeffs.size(), blendshapesNames.size());
    const size_t verticesCount = mesh.vertices.size();
    std::vector<size_t> newToOld;
    removeUnreferencedVertices(mesh.vertices, mesh.faces, nullptr, &newToOld);
    // Per-vertex data follows the kept vertices, so the mesh stays consistent (and savable).
    const auto renumber = [&newToOld, verticesCount](auto& perVertex) {
        if (perVertex.size() != verticesCount) return;
        std::remove_reference_t<decltype(perVertex)> kept(newToOld.size());
        for (size_t j = 0; j < newToOld.size(); ++j) kept[j] = perVertex[newToOld[j]];
        perVertex.swap(kept);
    };
    renumber(mesh.verticesNormals);
    renumber(mesh.verticesWeights);
    for (auto& entry : mesh.blendshapes) renumber(entry.second);
    std::vector<std::vector<cv::Point3_<float>>> deltaVertices;
    loadBinBlendshapes(blendshapesDirPath, verticesCount, blendshapesNames, deltaVertices);
    CHECK(deltaVertices.size() == blendshapesNames.size());
    for (size_t blendshapeNum = 0; blendshapeNum < deltaVertices.size(); ++blendshapeNum) {
        CHECK(deltaVertices[blendshapeNum].size() == verticesCount);
        const float c = blendshapeCoeffs[blendshapeNum];
        for (size_t j = 0; j < mesh.vertices.size(); ++j) {
            const cv::Point3_<float>& d = deltaVertices[blendshapeNum][newToOld[j]];
            mesh.vertices[j].x += c * d.x;
            mesh.vertices[j].y += c * d.y;
            mesh.vertices[j].z += c * d.z;
        }
    }
}

namespace {

void splitWeights(const std::map<std::string, float>& weights, std::vector<std::string>& names,
                  std::vector<float>& coeffs) {
    for (const auto& entry : weights) {
        names.push_back(entry.first);
        coeffs.push_back(entry.second);
    }
}

}  // namespace

void applyBlendshapes(korvilan::Mesh& mesh, const std::string& blendshapesDirPath,
                      const std::map<std::string, float>& weights) {
    std::vector<std::string> names;
    std::vector<float> coeffs;
    splitWeights(weights, names, coeffs);
    moveMeshVertices(mesh, blendshapesDirPath, coeffs, names);
}

void applyBlendshapes(const std::string& inputMeshFilename, const std::string& outputMeshFilename,
                      const std::string& blendshapesDirPath, const std::string& textureName,
                      const std::map<std::string, float>& weights) {
    std::vector<std::string> names;
    std::vector<float> coeffs;
    splitWeights(weights, names, coeffs);
    applyBlendshapes(inputMeshFilename, outputMeshFilename, blendshapesDirPath, textureName, names, coeffs);
}

void applyBlendshapes(const std::string& inputMeshFilename, const std::string& outputMeshFilename,
                      const std::string& blendshapesDirPath, const std::string& textureName,
                      const std::vector<std::string>& blendshapesNames, const std::vector<float>& blendshapeCoeffs) {
    CHECK(blendshapesNames.size() == blendshapeCoeffs.size());
    CHECK(doesFileExist(inputMeshFilename)) << inputMeshFilename;
    korvilan::Mesh mesh;
    std::vector<std::vector<cv::Point_<double>>> uvMapping;
    std::string loadedTextureName;
    // The displacements are in the model's own units: the result keeps them.
    morvane::loadModel(inputMeshFilename, &mesh.vertices, nullptr, &mesh.faces, &uvMapping, nullptr,
                       &loadedTextureName, &mesh.units);
    if (!textureName.empty()) loadedTextureName = textureName;
    moveMeshVertices(mesh, blendshapesDirPath, blendshapeCoeffs, blendshapesNames);
    if (korvilan::endsWith(outputMeshFilename, "fbx") || korvilan::endsWith(outputMeshFilename, "FBX")) {
        LOG(ERROR) << "Unable to save model in FBX. FBX SDK is disabled!";
        return;
    }
    morvane::saveModel(outputMeshFilename, &mesh.vertices, nullptr, &mesh.faces, uvMapping.empty() ? nullptr : &uvMapping,
                       loadedTextureName, nullptr, nullptr, nullptr, mesh.units, false);
}
