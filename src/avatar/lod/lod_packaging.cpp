/*
 * Reduces avatar files with one shared list of kept vertices, so that position i means the same
 * vertex in each reduced output. applyLOD reads the template, derives that list and the matching
 * faces in one step, then sends each input to the folder, skeleton or mesh reducer. A reducer
 * loads its input, compares its record count with the template's full count, and only then picks
 * records by index. Faces and kept list belong together: faces from one template with the list of
 * another would join the wrong points.
 */
#include "avatar/lod/lod_packaging.h"

#include "core/mesh/model_file_services.h"
#include "core/mesh/skeleton_file.h"
#include "foundation/check.h"
#include "foundation/file_replacement.h"
#include "foundation/file_system.h"
#include "foundation/string_utils.h"
#include "io/binary_ply.h"
#include "mesh/mesh_cleanup.h"

#include <cstdint>
#include <fstream>
#include <limits>

namespace {

using Faces = std::vector<std::vector<size_t>>;
using UvMapping = std::vector<std::vector<cv::Point_<double>>>;

// Three packed floats, 12 bytes: the record of vertex 5 fills bytes 60 to 71 of a raw file.
constexpr size_t kRawRecordSize = 3 * sizeof(float);
const char kSkeletonFileName[] = "skeleton.bin";

// Kept indices read records of the full file: one past its end would read outside it.
void checkKeptVertices(const std::vector<size_t>& keptVertices, size_t verticesCount) {
    for (const size_t index : keptVertices) {
        CHECK_LT(index, verticesCount) << "kept vertex past the template's vertices";
    }
}

// Does no range check of its own: callers first compare the record count and run
// checkKeptVertices. The result follows the order of the list, so kept {0, 2, 5} puts record 5 at
// position 2.
template <typename T>
std::vector<T> keptRecords(const std::vector<T>& records, const std::vector<size_t>& keptVertices) {
    std::vector<T> kept;
    kept.reserve(keptVertices.size());
    for (const size_t index : keptVertices) kept.push_back(records[index]);
    return kept;
}

// The copy that stands in for a file that cannot be reduced.
void copyUnchanged(const std::string& source, const std::string& target) {
    // A failed copy is only logged, so one bad file does not stop the rest of the package.
    if (copyFile(source, target) != 0) LOG(ERROR) << "Cannot copy " << source << " to " << target;
}

// True when the file has the template's vertex count; otherwise it is copied unchanged.
bool hasTemplateCount(const char* kind, const std::string& input, const std::string& output, size_t count,
                      int verticesCount) {
    // The sign is tested before the cast, because -1 as size_t would become the largest value
    // instead of an invalid count.
    if (verticesCount >= 0 && count == static_cast<size_t>(verticesCount)) return true;
    LOG(ERROR) << "Inconsistent data. Input " << kind << ": " << input << " has " << count << " vertices. Template has "
               << verticesCount << " vertices";
    copyUnchanged(input, output);
    // False tells the caller that the output is already dealt with and that it must return without
    // writing.
    return false;
}

// Reads the whole raw file into `buffer` (its size is the expected file size).
bool readRawFile(const std::string& path, std::vector<char>& buffer) {
    // A longer file is refused as well as a shorter one; reading just the first bytes would hide a
    // vertex count that does not match.
    if (filesize(path.c_str()) != static_cast<std::streamoff>(buffer.size())) return false;
    std::ifstream input(path, std::ios::binary);
    if (!input.is_open()) return false;
    input.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    // A read that ends early counts as a failure. The buffer may then mix bytes of two files, so
    // its content must not be used after false.
    return static_cast<size_t>(input.gcount()) == buffer.size();
}

void compressRawFile(const std::string& source, const std::string& target, const std::vector<size_t>& keptVertices,
                     std::vector<char>& buffer) {
    if (!readRawFile(source, buffer)) {
        LOG(ERROR) << "Inconsistent data: " << source;
        copyUnchanged(source, target);
        return;
    }
    std::string reduced;
    reduced.reserve(keptVertices.size() * kRawRecordSize);
    // The offsets stay inside the buffer because compressBlendshapesFolder has checked each index
    // against the vertex count that sized it.
    for (const size_t index : keptVertices) reduced.append(buffer.data() + index * kRawRecordSize, kRawRecordSize);
    // The reduced bytes are complete in memory before the target is touched.
    if (!replaceFileContents(target, reduced)) LOG(ERROR) << "cannot write the file " << target;
}

void compressPlyBlendshape(const std::string& source, const std::string& target,
                           const std::vector<size_t>& keptVertices, size_t verticesCount, const Faces& faces) {
    std::vector<cv::Point3_<float>> vertices;
    morvane::loadModel(source, &vertices, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (vertices.size() != verticesCount) {
        LOG(ERROR) << "Inconsistent data: " << source;
        copyUnchanged(source, target);
        return;
    }
    const std::vector<cv::Point3_<float>> kept = keptRecords(vertices, keptVertices);
    // Only positions are carried over from the source; the faces come from the template and must
    // index the reduced vertices.
    morvane::saveModel(target, &kept, nullptr, faces.empty() ? nullptr : &faces, nullptr, "", nullptr, nullptr,
                       nullptr, PHYSICAL_UNITS_METERS, false);
}

}  // namespace

void applyLOD(std::istream& lodTemplate, std::map<std::string, std::string> inputsToOutputs) {
    std::vector<cv::Point3_<float>> vertices;
    Faces faces;
    UvMapping uvMapping;
    morvane::loadModelFromBinPLY(lodTemplate, &vertices, nullptr, &faces, &uvMapping, nullptr, nullptr);
    // The reducers for meshes and skeletons take the count as int, so a larger template has to
    // fail before the cast below changes its value.
    CHECK_LE(vertices.size(), static_cast<size_t>(std::numeric_limits<int32_t>::max()));
    // Taken before unused vertices are removed: the inputs still have the full vertex list and are
    // compared with this count.
    const int32_t verticesCount = static_cast<int32_t>(vertices.size());
    std::vector<size_t> keptVertices;
    removeUnreferencedVertices(vertices, faces, nullptr, &keptVertices);

    for (const auto& [input, output] : inputsToOutputs) {
        if (doesDirectoryExist(input)) {
            compressBlendshapesFolder(keptVertices, static_cast<size_t>(verticesCount), faces, input, output);
        } else if (doesFileExist(input)) {
            if (extractBasename(input, "\\/") == kSkeletonFileName) {
                compressSkeleton(input, output, verticesCount, keptVertices);
            } else {
                compressMesh(input, output, verticesCount, faces, uvMapping, keptVertices);
            }
        } else {
            LOG(ERROR) << "Unknown inputPath type: " << input;
        }
    }
}

void compressBlendshapesFolder(const std::vector<size_t>& keptVertices, size_t verticesCount, const Faces& faces,
                               const std::string& inputFolder, const std::string& outputFolder) {
    CHECK(doesDirectoryExist(inputFolder));
    CHECK(!isStrictlyBelowFolder(outputFolder, inputFolder))
        << "the output folder " << outputFolder << " lies inside the input folder " << inputFolder;
    checkKeptVertices(keptVertices, verticesCount);

    std::vector<std::string> files;
    // The output folder is made only when this level has files, so an input folder without files
    // at any depth leaves no output folder.
    listFilesInDirectory(inputFolder, files);
    if (!files.empty()) {
        if (!doesDirectoryExist(outputFolder)) {
            // Reported below as the folder that does not exist, whichever level failed.
            try {
                makeDirectoryWithParents(outputFolder);
            } catch (const korvilan::CheckFailure&) {
            }
        }
        CHECK(doesDirectoryExist(outputFolder));
        // Guards the product on the next line: if it wrapped round, the buffer would be too small
        // for the offsets of the kept records.
        CHECK_LE(verticesCount, std::numeric_limits<size_t>::max() / kRawRecordSize);
        // One buffer serves all raw files of this folder, and its size doubles as the file size
        // that readRawFile expects.
        std::vector<char> buffer(verticesCount * kRawRecordSize);
        for (const std::string& name : files) {
            const std::string source = pathJoin(inputFolder, name);
            const std::string target = pathJoin(outputFolder, name);
            if (korvilan::endsWith(name, ".ply")) {
                compressPlyBlendshape(source, target, keptVertices, verticesCount, faces);
            } else {
                compressRawFile(source, target, keptVertices, buffer);
            }
        }
    }

    std::vector<std::string> folders;
    listFoldersInDirectory(inputFolder, folders);
    for (const std::string& name : folders) {
        // Sub-folders hold full-size files too, so the unreduced count and the same kept list go
        // down unchanged.
        compressBlendshapesFolder(keptVertices, verticesCount, faces, pathJoin(inputFolder, name),
                                  pathJoin(outputFolder, name));
    }
}

void compressSkeleton(std::string inputPath, std::string outputPath, int verticesCount,
                      const std::vector<size_t>& keptVertices) {
    std::vector<cv::Point3_<float>> nodes;
    Faces edges;
    std::vector<cv::Vec<float, 4>> weights;
    std::vector<cv::Vec<int, 4>> boneIndices;
    loadSkeletonData(inputPath, nodes, edges, weights, boneIndices);
    // A failed check reports its expression as text, so these two names appear in the message that
    // the header documents.
    const std::vector<cv::Vec<float, 4>>& verticesBonesWeights = weights;
    const std::vector<cv::Vec<int, 4>>& verticesBonesIndices = boneIndices;
    CHECK(verticesBonesWeights.size() == verticesBonesIndices.size());
    if (!hasTemplateCount("skeleton", inputPath, outputPath, weights.size(), verticesCount)) return;
    // Checking against the weights alone is enough for both arrays, since their sizes were found
    // equal above.
    checkKeptVertices(keptVertices, weights.size());
    saveSkeletonData(outputPath, nodes, edges, keptRecords(weights, keptVertices),
                     keptRecords(boneIndices, keptVertices));
}

void compressMesh(std::string inputPath, std::string outputPath, int verticesCount, const Faces& faces,
                  const UvMapping& uvMapping, const std::vector<size_t>& keptVertices) {
    std::vector<cv::Point3_<float>> vertices;
    std::string textureName;
    // The texture name is read only to be written back into the reduced file.
    morvane::loadModel(inputPath, &vertices, nullptr, nullptr, nullptr, nullptr, &textureName, nullptr);
    if (!hasTemplateCount("mesh", inputPath, outputPath, vertices.size(), verticesCount)) return;
    checkKeptVertices(keptVertices, vertices.size());
    const std::vector<cv::Point3_<float>> kept = keptRecords(vertices, keptVertices);
    // Texture coordinates are stored per face corner, parallel to the faces, so they need no
    // picking by vertex.
    morvane::saveModel(outputPath, &kept, nullptr, faces.empty() ? nullptr : &faces,
                       uvMapping.empty() ? nullptr : &uvMapping, textureName, nullptr, nullptr, nullptr,
                       PHYSICAL_UNITS_METERS, false);
}
