// The PLY header vocabulary: the one header writer and the one header parser of every PLY
// reader and writer (binary, text and flat-array), and the mesh view of a parsed header.
#pragma once

#include "core/enumerations.h"

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace morvane {
namespace ply {

// The scalar types of the format; each has two spellings ("uchar" and "uint8", ...).
enum class Type : unsigned char { Int8, UInt8, Int16, UInt16, Int32, UInt32, Float32, Float64 };

size_t typeSize(Type type);
bool isInteger(Type type);

struct Property {
    std::string name;
    Type type = Type::Float32;  // the value type of a list
    bool isList = false;
    Type countType = Type::UInt8;  // lists only; always an integer type
};

struct Element {
    std::string name;
    size_t count = 0;
    std::vector<Property> properties;
};

// A header as declared: elements and their properties in file order.
struct Header {
    std::string format;  // the format line's second word: "ascii", "binary_little_endian", ...
    std::vector<Element> elements;
    std::vector<std::string> textureNames;  // base names from "comment TextureFile <name>"
    bool unitsSeen = false;                 // a "comment Physical units: <units>" line
    PhysicalUnits units = static_cast<PhysicalUnits>(0);
};

// Reads header lines up to and including the "end_header" line, or until the stream ends.
// A line's first word decides what it is, so comments never count as keywords; "\r" and
// trailing blanks are dropped, and other lines ("ply", "obj_info", ...) are skipped. The
// first units comment counts. Lines that cannot be decoded (an element without a whole
// non-negative count, a property of unknown type, a list counted by a non-integer type) raise
// cv::Exception (StsParseError) with a message beginning "Error: ". Property lines before any
// element describe nothing and are dropped; a face property in the vertex element (files whose
// writer left out "element face 0") opens an empty face element.
Header readHeader(std::istream& input);

// The mesh parts a header declares. A part exists when its properties are all declared:
// positions x y z, normals nx ny nz, colours red green blue (uchar) in the element "vertex",
// weights w; in the element "face", corner lists vertex_indices (or vertex_index) of an
// integer type, texcoord lists, and texnumber integers. Every other element and property is
// skipped by the readers.
enum Field { X, Y, Z, NX, NY, NZ, Red, Green, Blue, W, VertexIndices, TexCoord, TexNumber, FieldCount };

struct Layout {
    Header header;
    static constexpr size_t none = static_cast<size_t>(-1);
    size_t vertexElement = none, faceElement = none;  // indices into header.elements
    size_t property[FieldCount];                      // index in its element, or none
    Type types[FieldCount] = {};                      // value type of each declared field
    size_t vertexCount = 0, faceCount = 0;
    bool existVertices = false, existVerticesNormals = false, existVerticesColors = false;
    bool existVerticesWeights = false, existFaces = false, existUvMapping = false;
    bool existFacesTextureIndices = false;

    Layout() {
        for (size_t& p : property) p = none;
    }
    bool has(Field field) const { return property[field] != none; }
    Type type(Field field) const { return types[field]; }
};

// Reads the header and maps it. A mapped property of a shape the readers cannot decode (a list
// for a position, float corner indices, colours other than uchar, a name declared twice)
// raises cv::Exception (StsParseError) with a message beginning "Error: ".
Layout readLayout(std::istream& input);

// Sets `units` (when given) from the header, "unknown" without a units comment.
void assignUnits(const Layout& layout, PhysicalUnits* units);

}  // namespace ply
}  // namespace morvane

// Reads the header as readHeader does and sets what it finds; it never clears a flag, so
// callers start from false and zero counts. existExtraValue: a "flags" or "value" property in
// the vertex element. With `units` given and no units comment, units become "unknown".
// Undecodable headers raise cv::Exception (StsParseError).
void parsePlyHeader(std::istream& input, std::vector<std::string>& textureNames, bool& existVertices,
                    bool& existVerticesNormals, bool& existExtraValue, bool& existVerticesColors,
                    bool& existVerticesWeights, bool& existFaces, bool& existUvMapping,
                    bool& existFacesTextureIndices, size_t& vertexCount, size_t& faceCount,
                    PhysicalUnits* units);

// The header text of a written PLY file, every line ending in "\n". An element line stands
// whenever one of its properties is written, with a count of 0 for an empty array, so no
// property line is ever left without its element. Comments and texture names holding a line
// break would end their header line early; they fail a -215 assertion.
std::string dumpPlyHeader(const std::vector<std::string>& textureNames, bool vertices, bool normals,
                          bool faces, bool uvMapping, bool facesFlags, bool facesTextureIndices,
                          bool binary, size_t vertexCount, size_t faceCount,
                          const std::vector<std::string>* comments, PhysicalUnits units,
                          bool verticesColors, bool verticesWeights);

// Base name of a texture path: the text after the last "/" or "\".
std::string textureBaseName(const std::string& name);
