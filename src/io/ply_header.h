// The PLY header vocabulary: the one header writer and the one header parser of every PLY
// reader and writer (binary, text and flat-array).
#pragma once

#include "core/enumerations.h"

#include <cstddef>
#include <iosfwd>
#include <string>
#include <vector>

// What the parser learns beyond the flags of parsePlyHeader.
struct PlyHeaderDetails {
    std::string format;            // the format line's second word: "ascii", "binary_little_endian", ...
    bool existFacesFlags = false;  // "property int flags" inside the face element
};

// Reads header lines up to and including "end_header" (or until the stream fails) and sets
// what it finds; it never clears a flag, so callers start from false and zero counts. Every
// test searches the whole line. "property int flags" counts as one extra vertex value inside
// the vertex element and as a per-face integer inside the face element. Texture names are the
// base name after "comment TextureFile ". With `units` given and no units comment, units
// become "unknown". A negative element count raises cv::Exception (StsParseError).
void parsePlyHeader(std::istream& input, std::vector<std::string>& textureNames, bool& existVertices,
                    bool& existVerticesNormals, bool& existExtraValue, bool& existVerticesColors,
                    bool& existVerticesWeights, bool& existFaces, bool& existUvMapping,
                    bool& existFacesTextureIndices, size_t& vertexCount, size_t& faceCount,
                    PhysicalUnits* units, PlyHeaderDetails* details = nullptr);

// The header text of a written PLY file, every line ending in "\n". An element line stands
// whenever one of its properties is written, with a count of 0 for an empty array, so no
// property line is ever left without its element.
std::string dumpPlyHeader(const std::vector<std::string>& textureNames, bool vertices, bool normals,
                          bool faces, bool uvMapping, bool facesFlags, bool facesTextureIndices,
                          bool binary, size_t vertexCount, size_t faceCount,
                          const std::vector<std::string>* comments, PhysicalUnits units,
                          bool verticesColors, bool verticesWeights);

// Base name of a texture path: the text after the last "/" or "\".
std::string textureBaseName(const std::string& name);
