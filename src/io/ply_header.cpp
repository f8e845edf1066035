/*
 * Turns the text header of a PLY file into a layout that says where each known property sits, and
 * writes such headers. Reading has two stages: readHeader gathers elements, properties and
 * comments in file order, then readLayout maps the first vertex and face elements to fields and
 * refuses shapes the readers cannot decode. Declaration order is kept throughout, because it is
 * also the order of the bytes in a binary body. Properties without a field stay listed so that a
 * walk can step over them.
 */
#include "io/ply_header.h"

#include "foundation/check.h"
#include "io/model_file_helpers.h"

#include <opencv2/core.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <sstream>

namespace morvane {
namespace ply {
namespace {

[[noreturn]] void fail(const std::string& message) { CV_Error(cv::Error::StsParseError, "Error: " + message); }

// Counting '\r' as a blank lets headers with CRLF line ends read like any other.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// A run of blanks is one gap, so no empty word is returned and a blank line gives an empty list.
std::vector<std::string> splitWords(const std::string& line) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isBlank(line[i])) ++i;
        const size_t start = i;
        while (i < line.size() && !isBlank(line[i])) ++i;
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

// The line after its first word and the blanks that follow it.
std::string afterFirstWord(const std::string& line) {
    // Blanks inside the rest survive, which keeps file names with spaces whole: "comment
    // TextureFile my skin.png" gives "TextureFile my skin.png".
    size_t i = 0;
    while (i < line.size() && isBlank(line[i])) ++i;
    while (i < line.size() && !isBlank(line[i])) ++i;
    while (i < line.size() && isBlank(line[i])) ++i;
    return line.substr(i);
}

// compare stops at the end of the text, so a text shorter than the prefix simply gives false.
bool startsWith(const std::string& text, const char* prefix) { return text.compare(0, std::strlen(prefix), prefix) == 0; }

// Old and sized spellings lead to the same type, as "uchar" and "uint8" do. An unknown name
// returns false and leaves type as it was.
bool parseType(const std::string& name, Type& type) {
    static const struct {
        const char* name;
        Type type;
    } names[] = {{"char", Type::Int8},     {"int8", Type::Int8},      {"uchar", Type::UInt8},   {"uint8", Type::UInt8},
                 {"short", Type::Int16},   {"int16", Type::Int16},    {"ushort", Type::UInt16}, {"uint16", Type::UInt16},
                 {"int", Type::Int32},     {"int32", Type::Int32},    {"uint", Type::UInt32},   {"uint32", Type::UInt32},
                 {"float", Type::Float32}, {"float32", Type::Float32}, {"double", Type::Float64},
                 {"float64", Type::Float64}};
    for (const auto& entry : names) {
        if (name == entry.name) {
            type = entry.type;
            return true;
        }
    }
    return false;
}

size_t parseCount(const std::string& text, const std::string& line) {
    // Checked before the conversion because strtoull would accept a sign or leading blanks and
    // stop quietly at the first other character: "-1" and "12a" are both refused here.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
        fail("invalid PLY element count: " + line);
    }
    // strtoull sets errno on overflow but does not clear it on success, so an older error would
    // otherwise be taken for this one.
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
    // The second test matters where size_t is narrower than the parsed type: with a 32-bit size_t,
    // 4294967296 is refused instead of wrapping to 0.
    if (errno == ERANGE || value > static_cast<unsigned long long>(static_cast<size_t>(-1))) {
        fail("invalid PLY element count: " + line);
    }
    return static_cast<size_t>(value);
}

Property parseProperty(const std::vector<std::string>& words, const std::string& line) {
    Property property;
    const bool isList = words.size() > 1 && words[1] == "list";
    // A list line has five words, as in "property list uchar int vertex_indices", and a single
    // value three, as in "property float x". Extra words are refused too.
    if (words.size() != (isList ? 5u : 3u)) fail("invalid PLY property line: " + line);
    property.isList = isList;
    property.name = words.back();
    // Word 3 of a list line is the type of its values; word 2 is the type of the count in front of
    // them.
    const std::string& valueType = words[isList ? 3 : 1];
    if (!parseType(valueType, property.type)) fail("unknown PLY property type " + valueType + " in: " + line);
    if (isList) {
        if (!parseType(words[2], property.countType)) fail("unknown PLY property type " + words[2] + " in: " + line);
        // readInteger returns 0 for a floating type, so such a list would be walked as empty and
        // each later value read from the wrong place.
        if (!isInteger(property.countType)) fail("a PLY list needs an integer count type: " + line);
    }
    return property;
}

// Names that belong to a face even when they are declared under the vertex element; readHeader
// splits the element on them.
bool isFaceProperty(const std::string& name) {
    return name == "vertex_indices" || name == "vertex_index" || name == "texcoord" || name == "texnumber";
}

// Several names may lead to one field, as the two spellings of the index list do.
struct FieldName {
    const char* name;
    Field field;
};

// Maps the properties of one element to fields, refusing shapes the readers cannot decode.
void mapElement(Layout& layout, const Element& element, const FieldName* names, size_t nameCount) {
    for (size_t p = 0; p < element.properties.size(); ++p) {
        const Property& property = element.properties[p];
        for (size_t k = 0; k < nameCount; ++k) {
            if (property.name != names[k].name) continue;
            const Field field = names[k].field;
            // Catches a repeated name and also "vertex_index" beside "vertex_indices", since both
            // lead to the same field.
            if (layout.has(field)) {
                fail("the PLY element " + element.name + " declares " + property.name +
                     (field == VertexIndices ? " or its other spelling" : "") + " twice");
            }
            // Together these state what each field accepts: an integer list for the indices, a
            // list of any type for texcoord, one integer for texnumber, one uchar per colour, and
            // a single number of any type for the rest. So "double x" passes and "float red" is
            // refused.
            const bool wantsList = field == VertexIndices || field == TexCoord;
            const bool wantsInteger = field == VertexIndices || field == TexNumber;
            const bool wantsByte = field == Red || field == Green || field == Blue;
            if (property.isList != wantsList || (wantsInteger && !isInteger(property.type)) ||
                (wantsByte && property.type != Type::UInt8)) {
                fail("the PLY " + element.name + " property " + property.name + " must be " +
                     (wantsByte      ? "a uchar"
                      : wantsList    ? (wantsInteger ? "a list of integers" : "a list")
                      : wantsInteger ? "an integer"
                                     : "a single number"));
            }
            // The position within the element, not a byte offset: lists make offsets differ
            // between records, so a walk matches properties by position.
            layout.property[field] = p;
            layout.types[field] = property.type;
        }
    }
}

}  // namespace

// Walks advance by these sizes and also divide by them, so no type that a header can declare may
// give 0.
size_t typeSize(Type type) {
    switch (type) {
        case Type::Int8:
        case Type::UInt8: return 1;
        case Type::Int16:
        case Type::UInt16: return 2;
        case Type::Int32:
        case Type::UInt32:
        case Type::Float32: return 4;
        case Type::Float64: return 8;
    }
    return 0;
}

// Defined by exclusion: a type added to the enum counts as an integer until it is named here.
bool isInteger(Type type) { return type != Type::Float32 && type != Type::Float64; }

Header readHeader(std::istream& input) {
    static const char textureTag[] = "TextureFile ";
    static const char unitsTag[] = "Physical units:";
    Header header;
    std::string line;
    // getline also takes the line break after end_header, so the stream is left at the first byte
    // of the body. A stream that ends earlier returns what was gathered so far, without an error.
    while (std::getline(input, line)) {
        while (!line.empty() && isBlank(line.back())) line.pop_back();
        const std::vector<std::string> words = splitWords(line);
        if (words.empty()) continue;
        const std::string& keyword = words[0];
        if (keyword == "end_header") break;
        if (keyword == "format") {
            // Keeps the encoding word and ignores the version behind it; a later format line
            // replaces an earlier one.
            if (words.size() > 1) header.format = words[1];
        } else if (keyword == "comment") {
            const std::string text = afterFirstWord(line);
            // sizeof counts the closing NUL, hence the - 1 that skips just the tag: "TextureFile
            // maps/a.png" is stored as "a.png".
            if (startsWith(text, textureTag)) {
                // Only the base name: a header never sends the reader into other directories.
                header.textureNames.push_back(textureBaseName(text.substr(sizeof textureTag - 1)));
            } else if (!header.unitsSeen && startsWith(text, unitsTag)) {
                // The last word after the tag is taken as the unit. Only the first such comment
                // counts, as unitsSeen shuts out the later ones.
                const std::vector<std::string> value = splitWords(text.substr(sizeof unitsTag - 1));
                header.units = string2physicalUnits(value.empty() ? std::string() : value.back());
                header.unitsSeen = true;
            }
        } else if (keyword == "element") {
            if (words.size() != 3) fail("invalid PLY element line: " + line);
            Element element;
            element.name = words[1];
            element.count = parseCount(words[2], line);
            header.elements.push_back(element);
        } else if (keyword == "property") {
            const Property property = parseProperty(words, line);
            // A property ahead of the first element belongs to nothing and is dropped, though a
            // malformed one has already raised above.
            if (header.elements.empty()) continue;
            // A face property under the vertex element opens a face element of its own, so that it
            // does not become part of each vertex record. That element is now the last one, so the
            // properties that follow join it too; its count is not set by any line.
            if (header.elements.back().name == "vertex" && isFaceProperty(property.name)) {
                Element faces;
                faces.name = "face";
                header.elements.push_back(faces);
            }
            header.elements.back().properties.push_back(property);
        }
    }
    return header;
}

Layout readLayout(std::istream& input) {
    // Names missing here, such as the "alpha" that dumpPlyHeader writes, get no field but keep
    // their place in the element.
    static const FieldName vertexNames[] = {{"x", X},   {"y", Y},         {"z", Z},          {"nx", NX},
                                            {"ny", NY}, {"nz", NZ},       {"red", Red},      {"green", Green},
                                            {"blue", Blue}, {"w", W}};
    static const FieldName faceNames[] = {
        {"vertex_indices", VertexIndices}, {"vertex_index", VertexIndices}, {"texcoord", TexCoord}, {"texnumber", TexNumber}};
    Layout layout;
    layout.header = readHeader(input);
    for (size_t e = 0; e < layout.header.elements.size(); ++e) {
        const Element& element = layout.header.elements[e];
        // Only the first element of each name is mapped. A later one stays in the header, so its
        // bytes still count in a walk that passes it.
        if (element.name == "vertex" && layout.vertexElement == Layout::none) {
            layout.vertexElement = e;
            layout.vertexCount = element.count;
            mapElement(layout, element, vertexNames, sizeof vertexNames / sizeof vertexNames[0]);
        } else if (element.name == "face" && layout.faceElement == Layout::none) {
            layout.faceElement = e;
            layout.faceCount = element.count;
            mapElement(layout, element, faceNames, sizeof faceNames / sizeof faceNames[0]);
        }
    }
    // A triple is read whole or not at all.
    static const struct {
        Field first;
        const char* names;
    } triples[] = {{X, "x y z"}, {NX, "nx ny nz"}, {Red, "red green blue"}};
    for (const auto& t : triples) {
        // Needs the three fields of a triple to be neighbours in the Field enum. Each has() adds 0
        // or 1, so x and y without z give 2 and are refused.
        const int declared = layout.has(t.first) + layout.has(Field(t.first + 1)) + layout.has(Field(t.first + 2));
        if (declared != 0 && declared != 3) fail(std::string("the PLY vertex element declares only part of ") + t.names);
    }
    layout.existVertices = layout.has(X) && layout.has(Y) && layout.has(Z);
    layout.existVerticesNormals = layout.has(NX) && layout.has(NY) && layout.has(NZ);
    layout.existVerticesColors = layout.has(Red) && layout.has(Green) && layout.has(Blue);
    layout.existVerticesWeights = layout.has(W);
    // Speaks of the index list, not of the element: a face element with only texnumber leaves this
    // false while faceCount is still set.
    layout.existFaces = layout.has(VertexIndices);
    layout.existUvMapping = layout.has(TexCoord);
    layout.existFacesTextureIndices = layout.has(TexNumber);
    return layout;
}

void assignUnits(const Layout& layout, PhysicalUnits* units) {
    // Without a units comment the caller gets the enum's zero value, so a given pointer is written
    // either way.
    if (units) *units = layout.header.unitsSeen ? layout.header.units : static_cast<PhysicalUnits>(0);
}

}  // namespace ply
}  // namespace morvane

std::string textureBaseName(const std::string& name) {
    // Both separators count on every platform: "maps\skin.png" gives "skin.png". A name that ends
    // in a separator gives an empty string.
    const size_t separator = name.find_last_of("/\\");
    return separator == std::string::npos ? name : name.substr(separator + 1);
}

// Adds to what the caller passes in: names are appended, flags are only ever raised, and a count
// is stored only if its element is declared. The caller must therefore initialise them all first.
// units is the exception and is overwritten when given.
void parsePlyHeader(std::istream& input, std::vector<std::string>& textureNames, bool& existVertices,
                    bool& existVerticesNormals, bool& existExtraValue, bool& existVerticesColors,
                    bool& existVerticesWeights, bool& existFaces, bool& existUvMapping,
                    bool& existFacesTextureIndices, size_t& vertexCount, size_t& faceCount,
                    PhysicalUnits* units) {
    using morvane::ply::Layout;
    const Layout layout = morvane::ply::readLayout(input);
    textureNames.insert(textureNames.end(), layout.header.textureNames.begin(), layout.header.textureNames.end());
    existVertices |= layout.existVertices;
    existVerticesNormals |= layout.existVerticesNormals;
    existVerticesColors |= layout.existVerticesColors;
    existVerticesWeights |= layout.existVerticesWeights;
    existFaces |= layout.existFaces;
    existUvMapping |= layout.existUvMapping;
    existFacesTextureIndices |= layout.existFacesTextureIndices;
    if (layout.vertexElement != Layout::none) {
        vertexCount = layout.vertexCount;
        for (const morvane::ply::Property& p : layout.header.elements[layout.vertexElement].properties) {
            // These two names have no field in the layout, so the vertex element's own property
            // list is searched for them.
            if (p.name == "flags" || p.name == "value") existExtraValue = true;
        }
    }
    if (layout.faceElement != Layout::none) faceCount = layout.faceCount;
    morvane::ply::assignUnits(layout, units);
}

// The order of the property lines fixes the order of the values in each record. The body must
// follow it: position, normal, colour with alpha and weight for a vertex; indices, texture
// coordinates, texture number and flags for a face, leaving out what is switched off.
std::string dumpPlyHeader(const std::vector<std::string>& textureNames, bool vertices, bool normals,
                          bool faces, bool uvMapping, bool facesFlags, bool facesTextureIndices,
                          bool binary, size_t vertexCount, size_t faceCount,
                          const std::vector<std::string>* comments, PhysicalUnits units,
                          bool verticesColors, bool verticesWeights) {
    std::ostringstream out;
    out << "ply\n";
    out << (binary ? "format binary_little_endian 1.0\n" : "format ascii 1.0\n");
    out << "comment " << getLabel() << "\n";
    // Stands ahead of the caller's comments, so readHeader takes this unit even if one of them
    // carries the same tag.
    out << "comment Physical units: " << physicalUnits2string(units) << "\n";
    if (comments) {
        for (const std::string& comment : *comments) {
            // A line break would end the comment early and turn the rest into a header line of its
            // own, which could even read as end_header.
            CV_Assert(isOneLine(comment));
            out << "comment " << comment << "\n";
        }
    }
    for (const std::string& name : textureNames) {
        if (name.empty()) continue;
        const std::string base = textureBaseName(name);
        CV_Assert(isOneLine(base));
        // Uses the tag that readHeader looks for. A name that ends in a separator has no base name
        // and is left out.
        if (!base.empty()) out << "comment TextureFile " << base << "\n";
    }
    // Any one vertex part is enough to declare the element, so a file may hold normals or colours
    // without positions.
    if (vertices || normals || verticesColors || verticesWeights) out << "element vertex " << vertexCount << "\n";
    if (vertices) out << "property float x\nproperty float y\nproperty float z\n";
    if (normals) out << "property float nx\nproperty float ny\nproperty float nz\n";
    if (verticesColors) {
        out << "property uchar red\nproperty uchar green\nproperty uchar blue\nproperty uchar alpha\n";
    }
    if (verticesWeights) out << "property float w\n";
    if (faces || uvMapping || facesTextureIndices || facesFlags) out << "element face " << faceCount << "\n";
    // The uchar count limits a face to 255 corners.
    if (faces) out << "property list uchar int vertex_indices\n";
    // Two values per corner share the same uchar count, which lowers the limit to 127 corners when
    // texture coordinates are written.
    if (uvMapping) out << "property list uchar float texcoord\n";
    if (facesTextureIndices) out << "property int texnumber\n";
    if (facesFlags) out << "property int flags\n";
    out << "end_header\n";
    return out.str();
}
