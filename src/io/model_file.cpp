/*
 * Chooses a model reader or writer by the ending of the file name and hands the caller's pointers
 * on to it. Loading by path accepts each ending in all lower or all upper case, while saving
 * accepts lower case only. PLY files take a longer path: the file is decrypted into memory if it
 * looks encrypted, its header is peeked at, and the result selects the text or the binary reader.
 * An unknown ending is only logged, so callers get neither an exception nor a return value to tell
 * them.
 */
#include "io/model_file.h"

#include "foundation/check.h"
#include "foundation/file_system.h"
#include "foundation/string_utils.h"
#include "io/ply_header.h"

#include <fstream>
#include <sstream>

namespace morvane {
namespace {

// What the dispatch needs to know of a PLY header before a reader runs.
struct HeaderPeek {
    bool ascii = false;  // "format ascii ...": the text reader's
    bool units = false;  // a "Physical units:" line: only then do the caller's units change
};

// Scans the header from the stream's current position and returns there. A stream that
// cannot go back is left to the reader, units included.
HeaderPeek peekHeader(std::istream& input) {
    HeaderPeek peek;
    const std::istream::pos_type start = input.tellg();
    if (start == std::istream::pos_type(-1)) {
        // `ascii` stays false, so loadPlyFile would go on to the binary reader, and the caller's
        // units pointer is passed along because nothing is known about the header.
        peek.units = true;
        return peek;
    }
    const ply::Header header = ply::readHeader(input);
    peek.ascii = header.format == "ascii";
    peek.units = header.unitsSeen;
    // Reading a short or broken header can leave the stream in a failed state, in which seekg does
    // nothing. The flags must be cleared first, or the reader would not start at the header.
    input.clear();
    input.seekg(start);
    return peek;
}

// A plain PLY starts with "ply" and its line end; anything else is taken as encrypted when its
// length is a whole number of cipher blocks.
bool looksEncrypted(std::ifstream& file) {
    // Tests the first four bytes and then the length, and leaves the file at its start for whoever
    // reads next.
    char magic[4] = {0, 0, 0, 0};
    file.read(magic, 4);
    // The line end is part of the test, so a file that merely begins with the letters "ply" does
    // not pass. Accepting a carriage return covers files with Windows line ends.
    const bool plain = file.gcount() == 4 && magic[0] == 'p' && magic[1] == 'l' && magic[2] == 'y' &&
                       (magic[3] == '\n' || magic[3] == '\r');
    // A file shorter than four bytes sets the end and fail flags, and tellg would then return -1
    // instead of the size.
    file.clear();
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    file.seekg(0);
    // A 4096-byte file without the magic is 256 whole blocks and counts as encrypted. One of 4100
    // bytes leaves a remainder of 4 and goes to the readers unchanged, as does an empty file.
    return !plain && size > 0 && size % 16 == 0;
}

void loadPlyFile(const std::string& path, std::vector<cv::Point3_<float>>* vertices,
                 std::vector<cv::Point3_<float>>* normals, std::vector<std::vector<size_t>>* faces,
                 std::vector<std::vector<cv::Point_<double>>>* uvMapping, cv::Mat* texture, std::string* textureName,
                 PhysicalUnits* units) {
    // A pipe or device would block the reader until a writer came: only regular files load.
    std::ifstream file;
    // For anything but a regular file the stream stays closed, so it ends in the same branch as a
    // file that cannot be opened: a log line, with all outputs left as they were.
    if (isRegularFile(path)) file.open(path, std::ios::binary);
    if (!file.is_open()) {
        LOG(INFO) << "Error: can't load mesh from " << path;
        return;
    }
    // Declared outside the branch below because `input` may point to it until the reader has
    // finished.
    std::stringstream plain;
    std::istream* input = &file;
    if (looksEncrypted(file)) {
        try {
            decryptIfstream(file, plain);
        } catch (const std::exception&) {
            // Replaces whatever the decryption threw with one OpenCV exception that names the
            // path. Unlike a file that cannot be opened, this failure does reach the caller.
            CV_Error(cv::Error::StsParseError, "Error: " + path + " is neither a PLY file nor a model file encrypted with the model-file key");
        }
        // The peek and the reader both work from the current position, so the decrypted text has
        // to be at its beginning.
        plain.seekg(0);
        input = &plain;
    }
    const HeaderPeek peek = peekHeader(*input);
    PhysicalUnits* fileUnits = peek.units ? units : nullptr;
    if (peek.ascii) {
        // The text reader receives the path and both texture outputs itself, so this branch
        // returns without calling loadTexture.
        loadModelFromTextPLY(*input, path, vertices, normals, faces, uvMapping, texture, textureName, fileUnits,
                             nullptr);
        return;
    }
    // The binary reader gets only a stream and cannot know the model's path. It puts the texture
    // name into this local, and loadTexture then receives it with the path and the caller's
    // outputs.
    std::string name;
    loadModelFromBinPLY(*input, vertices, normals, faces, uvMapping, &name, fileUnits);
    loadTexture(path, name, texture, textureName);
}

}  // namespace

void loadModel(const std::string& filename, std::vector<cv::Point3_<float>>* vertices,
               std::vector<cv::Point3_<float>>* normals, std::vector<std::vector<size_t>>* faces,
               std::vector<std::vector<cv::Point_<double>>>* uvMapping, cv::Mat* texture, std::string* textureName,
               PhysicalUnits* units) {
    using korvilan::endsWith;
    // Only the two spellings listed match, so a mixed-case ending such as ".Ply" is reported as
    // unknown.
    if (endsWith(filename, ".ply") || endsWith(filename, ".PLY")) {
        loadPlyFile(filename, vertices, normals, faces, uvMapping, texture, textureName, units);
    } else if (endsWith(filename, ".obj") || endsWith(filename, ".OBJ")) {
        loadModelFromOBJ(filename, vertices, normals, faces, uvMapping, texture, textureName, units);
    } else if (endsWith(filename, ".vrml") || endsWith(filename, ".wrl") || endsWith(filename, ".VRML") ||
               endsWith(filename, ".WRL")) {
        // No normals are passed on for VRML, so the caller's `normals` stays as it was. For SMD
        // the same holds for the texture, its name and the units.
        loadModelFromVRML(filename, vertices, faces, uvMapping, texture, textureName, units);
    } else if (endsWith(filename, ".smd") || endsWith(filename, ".SMD")) {
        loadModelFromSMD(filename, vertices, normals, faces, uvMapping);
    } else if (endsWith(filename, ".stl") || endsWith(filename, ".STL")) {
        // STL fills only vertices and faces; even the normals pointer is withheld from the reader.
        loadModelFromBinSTL(filename, vertices, nullptr, faces);
    } else {
        LOG(ERROR) << "Unknown data format!";
    }
}

// `filename` serves only to select the format; the data comes from `stream`. The texture is not
// loaded, only its name is returned.
void loadModel(const std::string& filename, std::istream& stream, std::vector<cv::Point3_<float>>* vertices,
               std::vector<cv::Point3_<float>>* normals, std::vector<std::vector<size_t>>* faces,
               std::vector<std::vector<cv::Point_<double>>>* uvMapping, std::string* textureName,
               PhysicalUnits* units) {
    if (korvilan::endsWith(filename, ".ply") || korvilan::endsWith(filename, ".PLY")) {
        // The peek runs while the arguments are evaluated, before the reader starts, and puts a
        // seekable stream back where it was, so the reader still sees the whole header.
        loadModelFromBinPLY(stream, vertices, normals, faces, uvMapping, textureName,
                            peekHeader(stream).units ? units : nullptr);
    } else {
        LOG(ERROR) << "Unknown data format! implement more istream loaders!";
    }
}

// What gets stored depends on the format. Vertex colours, weights and multiple textures go only to
// PLY and OBJ, and `facesFlags` only to PLY.
void saveModel(const std::string& filename, const std::vector<cv::Point3_<float>>* vertices,
               const std::vector<cv::Point3_<float>>* normals, const std::vector<std::vector<size_t>>* faces,
               const std::vector<std::vector<cv::Point_<double>>>* uvMapping, const std::string& textureName,
               const cv::Mat* texture, const std::vector<int>* facesFlags, const std::vector<std::string>* comments,
               PhysicalUnits units, bool encrypt, const std::vector<cv::Vec<unsigned char, 4>>* verticesColors,
               const std::vector<float>* verticesWeights, const std::vector<std::string>* textureNames,
               const std::vector<int>* facesTextureIndices) {
    using korvilan::endsWith;
    if (endsWith(filename, ".ply")) {
        saveModelToBinPLY(filename, vertices, normals, faces, uvMapping, textureName, texture, facesFlags, comments,
                          units, encrypt, verticesColors, verticesWeights, textureNames, facesTextureIndices);
    } else if (endsWith(filename, ".obj")) {
        saveModelToOBJ(filename, vertices, normals, faces, uvMapping, textureName, texture, comments, units, encrypt,
                       verticesColors, verticesWeights, textureNames, facesTextureIndices);
    } else if (endsWith(filename, ".vrml") || endsWith(filename, ".wrl")) {
        saveModelToVRML(filename, vertices, faces, uvMapping, textureName, texture, comments, units, encrypt);
    } else if (endsWith(filename, ".gltf")) {
        saveModelToGLTF(filename, vertices, faces, uvMapping, textureName, texture, comments, units, encrypt);
    } else if (endsWith(filename, ".stl")) {
        // The STL and FBX writers take no comments, units or encrypt argument, so those settings
        // have no effect for these two formats.
        saveModelToBinSTL(filename, vertices, nullptr, faces);
    } else if (endsWith(filename, ".fbx")) {
        saveModelToFbx(filename, vertices, faces, uvMapping, textureName, texture);
    } else {
        LOG(ERROR) << "Unknown data format!";
    }
}

}  // namespace morvane
