// Internal to the PLY readers: the bounds-checked walk over a binary body, laid out as its
// header declares, shared by the point-vector and flat-array readers.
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

// A binary reader refuses bodies it cannot decode: ascii and big-endian files.
void requireBinaryLittleEndian(const Layout& layout, const char* function);

// The rest of the stream, from its current position.
std::string readRemaining(std::istream& input);

// Where the records of the vertex and face elements of a validated binary body start.
struct BinaryBody {
    const unsigned char* vertices = nullptr;  // vertexCount records, each within the body
    const unsigned char* faces = nullptr;     // faceCount records, when walked
};

// Checks the body against its header before anything is allocated: every element up to the
// vertex element must fit, and with `walkFaces` every element up to the face element, each
// face naming vertices below vertexCount and holding two texture coordinates per corner.
// Elements after those are not looked at. Failures raise cv::Exception (StsParseError) with a
// message beginning "Error: ".
BinaryBody validateBinaryBody(const Layout& layout, const std::string& body, bool walkFaces);

// A wanted output the file cannot supply: logs "Error: <part> doesn't exist in mesh file." at
// `severity` and drops the output, which then stays untouched.
template <typename T>
void dropMissing(T*& output, bool exists, const char* part, int severity) {
    if (!output || exists) return;
    LOG_AT_LEVEL(severity) << "Error: " << part << " doesn't exist in mesh file.";
    output = nullptr;
}

// Little-endian values of any PLY type.
int64_t readInteger(const unsigned char* p, Type type);
double readNumber(const unsigned char* p, Type type);
inline float readFloat(const unsigned char* p, Type type) {
    if (type == Type::Float32) {
        float v;
        std::memcpy(&v, p, 4);
        return v;
    }
    return static_cast<float>(readNumber(p, type));
}

// The mapped properties of one record of a validated body: where each one's values start
// and how many it holds (1 for a single value).
struct Record {
    const unsigned char* at[FieldCount] = {};
    size_t count[FieldCount] = {};
};

// Walks one record of `element` from `p`, calling visit(property index, value count, values)
// for each property, and returns where the record ends. A record that runs past `end` or a
// negative list count raises cv::Exception (StsParseError) naming `element` and `index`.
template <typename Visit>
const unsigned char* walkRecord(const Element& element, size_t index, const unsigned char* p,
                                const unsigned char* end, Visit&& visit);

// Calls visit(i, record) for every record of element `element` (the vertex or face element)
// of a body that validateBinaryBody walked, starting at `start`.
template <typename Visit>
void forEachRecord(const Layout& layout, size_t element, const unsigned char* start, Visit&& visit) {
    const Element& e = layout.header.elements[element];
    const Field first = element == layout.vertexElement ? X : VertexIndices;
    const Field last = element == layout.vertexElement ? W : TexNumber;
    // Property index -> field, for this element.
    std::vector<int> fieldOf(e.properties.size(), -1);
    for (int f = first; f <= last; ++f) {
        if (layout.has(Field(f))) fieldOf[layout.property[f]] = f;
    }
    const unsigned char* p = start;
    const unsigned char* end = nullptr;  // validated: no record runs past the body
    for (size_t i = 0; i < e.count; ++i) {
        Record record;
        p = walkRecord(e, i, p, end, [&](size_t property, size_t count, const unsigned char* values) {
            const int f = fieldOf[property];
            if (f < 0) return;
            record.at[f] = values;
            record.count[f] = count;
        });
        visit(i, record);
    }
}

// The corner indices of a face record, each widened to size_t.
void readFaceIndices(const Layout& layout, const Record& record, std::vector<size_t>& face);

namespace detail {
[[noreturn]] void recordOverrun(const Element& element, size_t index);
[[noreturn]] void negativeListCount(const Element& element, size_t index);
}  // namespace detail

template <typename Visit>
const unsigned char* walkRecord(const Element& element, size_t index, const unsigned char* p,
                                const unsigned char* end, Visit&& visit) {
    for (size_t k = 0; k < element.properties.size(); ++k) {
        const Property& property = element.properties[k];
        size_t count = 1;
        if (property.isList) {
            const size_t countSize = typeSize(property.countType);
            if (end && static_cast<size_t>(end - p) < countSize) detail::recordOverrun(element, index);
            const int64_t n = readInteger(p, property.countType);
            if (n < 0) detail::negativeListCount(element, index);
            count = static_cast<size_t>(n);
            p += countSize;
        }
        const size_t valueSize = typeSize(property.type);
        if (end && count > static_cast<size_t>(end - p) / valueSize) detail::recordOverrun(element, index);
        visit(k, count, p);
        p += count * valueSize;
    }
    return p;
}

}  // namespace ply
}  // namespace morvane
