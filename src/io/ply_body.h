// Internal to the PLY readers: the parsed header and the bounds-checked walk over a binary
// body, shared by the point-vector and flat-array readers.
#pragma once

#include "io/ply_header.h"

#include <cstdint>
#include <cstring>
#include <istream>
#include <string>
#include <vector>

namespace morvane {
namespace ply {

struct Layout {
    std::vector<std::string> textureNames;
    bool existVertices = false, existVerticesNormals = false, existExtraValue = false;
    bool existVerticesColors = false, existVerticesWeights = false;
    bool existFaces = false, existUvMapping = false, existFacesTextureIndices = false;
    size_t vertexCount = 0, faceCount = 0;
    PlyHeaderDetails details;

    // 4-byte slots of one binary vertex record: x y z, nx ny nz, extra value, rgba, w.
    size_t vertexSlots() const {
        return 3 * existVertices + 3 * existVerticesNormals + existExtraValue + existVerticesColors +
               existVerticesWeights;
    }
};

Layout readLayout(std::istream& input, PhysicalUnits* units);

// A binary reader refuses bodies it cannot decode: ascii and big-endian files.
void requireBinaryLittleEndian(const Layout& layout, const char* function);

// The rest of the stream, from its current position.
std::string readRemaining(std::istream& input);

// Where the records of a validated binary body start.
struct BinaryBody {
    const unsigned char* vertices = nullptr;  // vertexCount records of vertexSlots() * 4 bytes
    const unsigned char* faces = nullptr;     // faceCount records, each checked against the body
};

// Checks the body against its header before anything is allocated: the vertex block must fit,
// and, with `walkFaces`, every face record must fit, hold at most as many corners as its
// coordinates cover, and name vertices below vertexCount. Failures raise cv::Exception
// (StsParseError) with a message beginning "Error: ".
BinaryBody validateBinaryBody(const Layout& layout, const std::string& body, bool walkFaces);

inline int32_t readInt32(const unsigned char*& p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    p += 4;
    return v;
}

inline float readFloat(const unsigned char*& p) {
    float v;
    std::memcpy(&v, p, 4);
    p += 4;
    return v;
}

}  // namespace ply
}  // namespace morvane
