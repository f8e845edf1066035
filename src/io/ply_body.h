// Internal to the PLY readers: the parsed header and the bounds-checked walk over a binary
// body, shared by the point-vector and flat-array readers.
#pragma once

#include "foundation/check.h"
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

// A wanted output the file cannot supply: logs "Error: <part> doesn't exist in mesh file." at
// `severity` and drops the output, which then stays untouched.
template <typename T>
void dropMissing(T*& output, bool exists, const char* part, int severity) {
    if (!output || exists) return;
    LOG_AT_LEVEL(severity) << "Error: " << part << " doesn't exist in mesh file.";
    output = nullptr;
}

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

// One face record of a validated body, its words still little-endian bytes.
struct FaceRecord {
    size_t corners = 0;
    const unsigned char* indices = nullptr;  // `corners` 32-bit vertex indices
    size_t uvValues = 0;                     // texture-coordinate floats (0 without texcoord)
    const unsigned char* uv = nullptr;
    int32_t textureIndex = 0;                // with "texnumber"
};

// Calls visit(i, record) for every face record of a body that validateBinaryBody walked.
template <typename Visit>
void forEachFaceRecord(const Layout& layout, const unsigned char* faces, Visit visit) {
    const unsigned char* p = faces;
    for (size_t i = 0; i < layout.faceCount; ++i) {
        FaceRecord record;
        record.corners = *p++;
        record.indices = p;
        p += 4 * record.corners;
        if (layout.existUvMapping) {
            record.uvValues = *p++;
            record.uv = p;
            p += 4 * record.uvValues;
        }
        if (layout.existFacesTextureIndices) record.textureIndex = readInt32(p);
        if (layout.details.existFacesFlags) p += 4;
        visit(i, record);
    }
}

// The corner indices of a record, each sign-extended to size_t.
inline void readFaceIndices(const FaceRecord& record, std::vector<size_t>& face) {
    face.resize(record.corners);
    const unsigned char* p = record.indices;
    for (size_t k = 0; k < record.corners; ++k) face[k] = static_cast<size_t>(static_cast<int64_t>(readInt32(p)));
}

}  // namespace ply
}  // namespace morvane
