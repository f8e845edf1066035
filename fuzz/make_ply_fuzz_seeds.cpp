// Writes the seed inputs of the PLY fuzz targets into a folder: with the library's own writers
// a binary PLY with every optional part, a text PLY and one with per-face flags; by hand, the
// header shapes of other tools (CRLF lines, keyword-like comments, double coordinates, extra
// properties, an edge element, other list types) in binary and ascii, and a header whose
// writer left out the element line of its empty faces.
#include "io/model_file.h"

#include "foundation/file_system.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

// Produces PLY files through the library's savers and by assembling bytes, and loads the assembled
// ones again as a check. put appends a value in the machine's own byte order, which matches the
// little-endian headers on a little-endian host. The binary and text shapes share one header, so a
// change to its properties has to be made in both bodies, in the same order.
template <typename T>
void put(std::string& out, T value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

std::string shapesHeader(const char* format) {
    return std::string("ply\r\nformat ") + format +
           " 1.0\r\ncomment end_header\r\ncomment property float nx\r\ncomment Physical units: meters\r\n"
           "comment TextureFile t.png\r\nobj_info scanned\r\nelement vertex 3 \r\nproperty double x\r\n"
           "property double y\r\nproperty double z\r\nproperty float s\r\nproperty uint8 red\r\n"
           "property uint8 green\r\nproperty uint8 blue\r\nelement edge 1\r\nproperty list uchar int vertex\r\n"
           "element face 1 \r\nproperty uchar red\r\nproperty list ushort uint vertex_index\r\n"
           "property list uchar float64 texcoord\r\nproperty int16 flags\r\nend_header\r\n";
}

std::string binaryShapes() {
    std::string out = shapesHeader("binary_little_endian");
    // Each vertex takes 31 bytes: three doubles, a float and three colour bytes. The points are
    // (0, 0, 0.5), (1, 0, 0.5) and (0, 1, 0.5).
    for (int i = 0; i < 3; ++i) {
        put(out, double(i == 1));
        put(out, double(i == 2));
        put(out, 0.5);
        put(out, 0.25f);
        // Appending a literal stops at its first zero byte, so these colour values have to be
        // non-zero.
        out += "\x01\x02\x03";
    }
    // The edge record: a one-byte count of 2, then two int indices.
    out += '\2';
    put(out, int32_t(0));
    put(out, int32_t(1));
    out += '\x7f';
    put(out, uint16_t(3));
    for (uint32_t index : {0u, 1u, 2u}) put(out, index);
    // The count is of numbers and not of pairs: 6 for three corners with u and v each.
    out += '\6';
    for (double uv : {0.0, 0.0, 1.0, 0.0, 0.0, 1.0}) put(out, uv);
    put(out, int16_t(5));
    return out;
}

std::string textShapes() {
    return shapesHeader("ascii") + "0 0 0.5 0.25 1 2 3\r\n1 0 0.5 0.25 1 2 3\r\n0 1 0.5 0.25 1 2 3\r\n2 0 1\r\n"
                                   "127 3 0 1 2 6 0 0 1 0 0 1 5\r\n";
}

// The list properties follow the vertex element directly, yet the body holds just two vertices,
// (0, 1, 2) and (3, 4, 5), with no list counts after them. main expects 2 vertices and 0 faces
// from it.
std::string legacyEmptyFaces() {
    std::string out = "ply\nformat binary_little_endian 1.0\nelement vertex 2\nproperty float x\nproperty float y\n"
                      "property float z\nproperty list uchar int vertex_indices\nproperty list uchar float texcoord\n"
                      "end_header\n";
    for (int i = 0; i < 6; ++i) put(out, float(i));
    return out;
}

void writeBytes(const std::string& path, const std::string& bytes) {
    // Binary mode keeps the line ends as given, and the temporary stream closes the file when the
    // statement ends.
    std::ofstream(path, std::ios::binary) << bytes;
}

// A hand-made seed must decode, or the fuzzer would start from refused input only.
bool decodes(const std::string& bytes, bool text, size_t vertexCount, size_t faceCount) {
    std::istringstream in(bytes);
    std::vector<cv::Point3f> v;
    std::vector<std::vector<size_t>> f;
    try {
        if (text) {
            morvane::loadModelFromTextPLY(in, "seed.ply", &v, nullptr, &f, nullptr, nullptr, nullptr, nullptr, nullptr);
        } else {
            morvane::loadModelFromBinPLY(in, &v, nullptr, &f, nullptr, nullptr, nullptr);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "seed refused: %s\n", e.what());
        return false;
    }
    return v.size() == vertexCount && f.size() == faceCount;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_ply_fuzz_seeds <folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
    makeDirectoryWithParents(folder);
    const std::vector<cv::Point3f> v = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0.5f}};
    // The two triangles share the edge between vertices 1 and 2. Below, uv has one pair per face
    // corner, colors and weights one entry per vertex, indices and flags one per face.
    const std::vector<std::vector<size_t>> f = {{0, 1, 2}, {2, 1, 3}};
    const std::vector<std::vector<cv::Point2d>> uv = {{{0, 0}, {1, 0}, {0, 1}}, {{0, 1}, {1, 0}, {1, 1}}};
    const std::vector<cv::Vec4b> colors(4, cv::Vec4b(1, 2, 3, 4));
    const std::vector<float> weights = {1, 2, 3, 4};
    const std::vector<int> indices = {0, 1}, flags = {5, 6};
    const std::vector<std::string> names = {"a.png", "b.png"};
    morvane::saveModelToBinPLY(folder + "/binary.ply", &v, &v, &f, &uv, "", nullptr, nullptr, nullptr,
                               PHYSICAL_UNITS_METERS, false, &colors, &weights, &names, &indices);
    morvane::saveModelToBinPLY(folder + "/flags.ply", &v, nullptr, &f, nullptr, "t.png", nullptr, &flags, nullptr,
                               PHYSICAL_UNITS_INCHES, false);
    morvane::saveModelToTextPLY(folder + "/text.ply", &v, &v, &f, &uv, "t.png", nullptr, &flags, nullptr,
                                PHYSICAL_UNITS_METERS, false);
    writeBytes(folder + "/shapes_binary.ply", binaryShapes());
    writeBytes(folder + "/shapes_text.ply", textShapes());
    writeBytes(folder + "/legacy_empty_faces.ply", legacyEmptyFaces());
    // The files are already on disk here, so a seed that fails to decode stays in the folder and
    // shows in the exit code.
    const bool handMadeDecode = decodes(binaryShapes(), false, 3, 1) && decodes(textShapes(), true, 3, 1) &&
                                decodes(legacyEmptyFaces(), false, 2, 0);
    return handMadeDecode && doesFileExist(folder + "/text.ply") && doesFileExist(folder + "/legacy_empty_faces.ply")
               ? 0
               : 1;
}
