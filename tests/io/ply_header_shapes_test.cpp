// PLY files as other tools write them: property types in both spellings and in any order,
// extra properties and elements, other list count and index types, CRLF lines; header text
// that only looks like keywords; and headers the readers must refuse.
#include "io/model_file.h"

#include "io/ply_mesh_fixture.h"
#include "io/ply_reference_reader.h"
#include "support/log_capture.h"
#include "support/matchers.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>

using ply_fixture::Faces;
using ply_fixture::Fixture;
using ply_fixture::Points;
using ply_fixture::Uv;
using testing_support::LogCapture;
using testing_support::TempDir;

namespace {

// The default vertex record. vertexValue finds values by these property names, so a shape may
// reorder or retype them freely.
const std::vector<std::string> kVertex = {"float x",     "float y",     "float z",     "float nx",
                                          "float ny",    "float nz",    "uchar red",   "uchar green",
                                          "uchar blue",  "uchar alpha", "float w"};
const std::vector<std::string> kFace = {"list uchar int vertex_indices", "list uchar float texcoord", "int texnumber"};

// A file shape: property declarations ("type name" or "list count type name") in file order.
struct Shape {
    std::string name;
    std::vector<std::string> vertex = kVertex;
    std::vector<std::string> face = kFace;
    bool edgeBetween = false;  // an "edge" element between vertex and face
    // Puts the face records ahead of the vertices, so a reader cannot count on having the vertices
    // when it meets the faces.
    bool facesFirst = false;
    // The units and texture name that the readers are expected to return; shapes that add comments
    // keep these two.
    std::vector<std::string> comments = {"Physical units: meters", "TextureFile tex.png"};
    ply_reference::WriteOptions options;
};

// Starts from the default layout and applies edit, so each shape states only how it differs.
Shape shape(const std::string& name, const std::function<void(Shape&)>& edit) {
    Shape s;
    s.name = name;
    edit(s);
    return s;
}

// Splits a declaration into its parts: "list uchar int vertex_indices" gives count type uchar,
// value type int and the name, while "float x" gives just a value type and a name.
ply_reference::Property declare(const std::string& declaration) {
    std::istringstream words(declaration);
    ply_reference::Property p;
    std::string first;
    words >> first;
    p.isList = first == "list";
    if (p.isList) {
        words >> p.countType >> p.valueType >> p.name;
    } else {
        p.valueType = first;
        words >> p.name;
    }
    return p;
}

// Picks the value by property name and not by position. A reordered header therefore carries the
// same data, and one set of expectations serves every shape.
std::vector<double> vertexValue(const Fixture& f, size_t i, const std::string& name) {
    const cv::Point3f& v = f.vertices[i];
    const cv::Point3f& n = f.normals[i];
    const std::vector<std::string> channels = {"red", "green", "blue", "alpha"};
    for (size_t c = 0; c < 4; ++c) {
        if (name == channels[c]) return {double(f.colors[i][int(c)])};
    }
    if (name == "x") return {v.x};
    if (name == "y") return {v.y};
    if (name == "z") return {v.z};
    if (name == "nx") return {n.x};
    if (name == "ny") return {n.y};
    if (name == "nz") return {n.z};
    if (name == "w") return {f.weights[i]};
    // Differs from vertex to vertex, and stands in the record only to be skipped by the readers.
    return {0.5 + double(i)};  // s, t, confidence, ...
}

std::vector<double> faceValue(const Fixture& f, size_t i, const std::string& name) {
    // Both spellings of the corner list carry the same indices.
    if (name == "vertex_indices" || name == "vertex_index") return std::vector<double>(f.faces[i].begin(), f.faces[i].end());
    if (name == "texcoord") {
        std::vector<double> values;
        // The file holds v flipped, so 0.25 is stored as 0.75. The readers have to flip it back to
        // match the fixture.
        for (const cv::Point2d& uv : f.uv[i]) values.insert(values.end(), {uv.x, 1 - uv.y});
        return values;
    }
    if (name == "texnumber") return {double(f.textureIndices[i])};
    if (name == "flags") return {double(f.flags[i])};
    return {200};  // face colours, ...
}

// Turns a shape into the bytes of a file: declarations become properties, the fixture supplies a
// value for each, and the reference writer encodes the result. The library's own PLY writer takes
// no part, so an error shared by its writer and reader cannot hide.
std::string build(const Shape& s, const Fixture& f, const std::string& format) {
    ply_reference::File file;
    file.format = format;
    file.comments = s.comments;
    auto element = [](const std::string& name, size_t count, const std::vector<std::string>& declarations,
                      const std::function<std::vector<double>(size_t, const std::string&)>& value) {
        ply_reference::Element e;
        e.name = name;
        e.count = count;
        for (const std::string& d : declarations) e.properties.push_back(declare(d));
        for (size_t i = 0; i < count; ++i) {
            std::vector<std::vector<double>> record;
            // Values follow the declared order, which keeps each record in agreement with its
            // header.
            for (const ply_reference::Property& p : e.properties) record.push_back(value(i, p.name));
            e.records.push_back(record);
        }
        return e;
    };
    const ply_reference::Element vertex = element("vertex", f.vertices.size(), s.vertex, [&](size_t i, const std::string& n) {
        return vertexValue(f, i, n);
    });
    const ply_reference::Element face = element("face", f.faces.size(), s.face, [&](size_t i, const std::string& n) {
        return faceValue(f, i, n);
    });
    const ply_reference::Element edge = element("edge", 2, {"int vertex1", "int vertex2"}, [](size_t i, const std::string& n) {
        // The comparison adds 1 for the second property, so the edges are (0, 1) and (1, 2).
        return std::vector<double>{double(i + (n == "vertex2"))};
    });
    file.elements = s.facesFirst ? std::vector<ply_reference::Element>{face, vertex}
                                 : std::vector<ply_reference::Element>{vertex, face};
    // Position 1 lies between the two elements whichever of them comes first.
    if (s.edgeBetween) file.elements.insert(file.elements.begin() + 1, edge);
    return ply_reference::write(file, s.options);
}

// Lays points out as x, y, z in sequence, the form the flat reader returns.
std::vector<float> flat(const Points& points) {
    std::vector<float> values;
    for (const cv::Point3f& p : points) values.insert(values.end(), {p.x, p.y, p.z});
    return values;
}

// The shapes vary names, types, order and line ends but not the mesh, so a reader must return the
// same fixture for each of them.
std::vector<Shape> headerShapes() {
    return {
        shape("as the library writes them", [](Shape&) {}),
        shape("extra vertex values",
              [](Shape& s) {
                  // Inserted after x, y and z, so the normals and colours move and a reader with
                  // fixed offsets would take s and t for a normal.
                  s.vertex.insert(s.vertex.begin() + 3, {"float s", "float t"});
                  s.vertex.push_back("float confidence");
              }),
        shape("double coordinates",
              [](Shape& s) { s.vertex = {"double x", "double y", "double z", "float64 nx", "float64 ny", "float64 nz",
                                         "uchar red", "uchar green", "uchar blue", "double w"}; }),
        shape("normals before positions",
              [](Shape& s) { s.vertex = {"float nx", "float ny", "float nz", "float w", "float x", "float y",
                                         "float z", "uchar blue", "uchar green", "uchar red"}; }),
        shape("colours without alpha, an int quality",
              [](Shape& s) { s.vertex = {"float x", "float y", "float z", "uchar red", "uchar green", "uchar blue",
                                         "float nx", "float ny", "float nz", "int quality", "float w"}; }),
        shape("an edge element between vertex and face", [](Shape& s) { s.edgeBetween = true; }),
        shape("the face element first", [](Shape& s) { s.facesFirst = true; }),
        shape("face colours and flags",
              [](Shape& s) {
                  // Three single bytes come before the corner list, so the list no longer starts
                  // the record, and flags follow at its end.
                  s.face = {"uchar red", "uchar green", "uchar blue", "list uchar int vertex_indices",
                            "list uchar float texcoord", "int texnumber", "int flags"};
              }),
        shape("sized type names",
              [](Shape& s) {
                  // The sized spellings of the same types: float32 for float, uint8 for uchar.
                  s.vertex = {"float32 x", "float32 y", "float32 z", "float32 nx", "float32 ny", "float32 nz",
                              "uint8 red", "uint8 green", "uint8 blue", "uint8 alpha", "float32 w"};
                  s.face = {"list uint8 int32 vertex_indices", "list uint8 float32 texcoord", "int32 texnumber"};
              }),
        shape("uchar corner indices",
              [](Shape& s) { s.face = {"list uchar uchar vertex_indices", "list uchar float texcoord", "uchar texnumber"}; }),
        shape("ushort counts and indices",
              [](Shape& s) { s.face = {"list ushort ushort vertex_indices", "list ushort float texcoord", "short texnumber"}; }),
        shape("uint indices named vertex_index, coordinates first",
              [](Shape& s) { s.face = {"list int double texcoord", "list uchar uint vertex_index", "uint texnumber"}; }),
        shape("CRLF lines", [](Shape& s) { s.options.lineEnd = "\r\n"; }),
        shape("blanks after element lines", [](Shape& s) { s.options.blankAfterElementLine = true; }),
        shape("comments that look like keywords",
              [](Shape& s) {
                  // Placed ahead of the real comments. A reader that searched for keywords
                  // anywhere in a line would end the header early or expect nine faces. The bare
                  // "TextureFile" has no name and must not displace tex.png.
                  s.comments.insert(s.comments.begin(), {"end_header", "property float nx", "element face 9",
                                                         "format ascii 1.0", "TextureFile"});
              }),
    };
}

}  // namespace

class PlyHeaderShapes : public testing_support::TempDirTest {};

TEST_F(PlyHeaderShapes, ReadersDecodeTheRecordLayoutTheHeaderDeclares) {
    const Fixture f;
    // Reads through the point-based binary reader and compares each part it returns with the
    // fixture.
    auto readBinary = [&](const std::string& bytes) {
        std::istringstream in(bytes);
        ply_fixture::BinaryParts p;
        // Preset to a unit the file does not name, so a reader that leaves units alone fails the
        // comparison below.
        p.units = PHYSICAL_UNITS_FOOT;
        morvane::loadModelFromBinPLY(in, &p.vertices, &p.normals, &p.faces, &p.uv, &p.textureName, &p.units, &p.colors,
                                     &p.weights, &p.textureNames, &p.textureIndices);
        EXPECT_EQ(p.vertices, f.vertices);
        EXPECT_EQ(p.normals, f.normals);
        EXPECT_EQ(p.faces, f.faces);
        EXPECT_EQ(p.uv, f.uv);
        for (size_t i = 0; i < p.colors.size(); ++i) {
            // The fourth channel is expected to be 0 even for shapes whose file has an alpha
            // value.
            EXPECT_EQ(p.colors[i], cv::Vec4b(f.colors[i][0], f.colors[i][1], f.colors[i][2], 0));
        }
        EXPECT_EQ(p.colors.size(), f.colors.size());
        EXPECT_EQ(p.weights, f.weights);
        EXPECT_EQ(p.textureIndices, f.textureIndices);
        EXPECT_EQ(p.textureNames, std::vector<std::string>{"tex.png"});
        EXPECT_EQ(p.units, PHYSICAL_UNITS_METERS);
    };
    auto readFlat = [&](const std::string& bytes) {
        std::istringstream in(bytes);
        std::vector<float> v, n, uv;
        Faces faces;
        // Texture indices must not be in the file given to this reader; the loop below removes
        // them first.
        morvane::loadModelFromBinPLYinFloat(in, &v, &n, &faces, &uv, nullptr, nullptr);
        EXPECT_EQ(v, flat(f.vertices));
        EXPECT_EQ(n, flat(f.normals));
        EXPECT_EQ(faces, f.faces);
        // Twelve numbers: u and v for each of six face corners.
        EXPECT_EQ(uv, (std::vector<float>{0, 0, 1, 0, 0, 0.25f, 0.5f, 0.5f, 0.125f, 1, 1, 1}));
    };
    auto readText = [&](const std::string& bytes) {
        std::istringstream in(bytes);
        Points v, n;
        Faces faces;
        Uv uv;
        std::vector<float> weights;
        std::string textureName;
        PhysicalUnits units = PHYSICAL_UNITS_FOOT;
        // The text comes from the stream. The path only supplies the folder for the texture name,
        // and no file is written there.
        morvane::loadModelFromTextPLY(in, tmp.file("m.ply"), &v, &n, &faces, &uv, nullptr, &textureName, &units,
                                      &weights);
        EXPECT_EQ(v, f.vertices);
        EXPECT_EQ(n, f.normals);
        EXPECT_EQ(faces, f.faces);
        EXPECT_EQ(uv, f.uv);
        EXPECT_EQ(weights, f.weights);
        // The name is joined to the folder with two slashes, and the comparison is exact.
        EXPECT_EQ(textureName, tmp.path() + "//tex.png");
        EXPECT_EQ(units, PHYSICAL_UNITS_METERS);
    };
    // The dispatch tells binary and ascii apart by the format line alone.
    auto readDispatched = [&](const std::string& bytes) {
        // Both formats are saved under the same name, so the extension gives no hint.
        const std::string path = tmp.write("shape.ply", bytes);
        Points v;
        Faces faces;
        Uv uv;
        morvane::loadModel(path, &v, nullptr, &faces, &uv, nullptr, nullptr, nullptr);
        EXPECT_EQ(v, f.vertices);
        EXPECT_EQ(faces, f.faces);
        EXPECT_EQ(uv, f.uv);
    };
    for (const Shape& s : headerShapes()) {
        SCOPED_TRACE(s.name);
        // The same shape in both encodings, so a failure in just one of them points to that
        // reader.
        const std::string binary = build(s, f, "binary_little_endian"), ascii = build(s, f, "ascii");
        // The flat reader refuses texture indices.
        Shape withoutIndices = s;
        // Matches any type before the name, such as "short texnumber" or "int32 texnumber". build
        // then leaves out the values too, since it follows the declarations.
        withoutIndices.face.erase(std::remove_if(withoutIndices.face.begin(), withoutIndices.face.end(),
                                                 [](const std::string& d) { return d.find("texnumber") != d.npos; }),
                                  withoutIndices.face.end());
        // An exception is recorded as a failure here and the loop goes on, so one refused shape
        // does not hide the results of the others.
        EXPECT_NO_THROW(readBinary(binary));
        EXPECT_NO_THROW(readFlat(build(withoutIndices, f, "binary_little_endian")));
        EXPECT_NO_THROW(readText(ascii));
        EXPECT_NO_THROW(readDispatched(binary));
        EXPECT_NO_THROW(readDispatched(ascii));
    }
}

// The library's own files keep their parts whatever their comments say.
TEST_F(PlyHeaderShapes, CommentsThatLookLikeKeywordsRoundTrip) {
    const Fixture f;
    // The last one repeats the form of the library's own units line with another unit, while the
    // files are saved in millimeters.
    const std::vector<std::string> comments = {"end_header", "property float nx", "element face 9",
                                               "format ascii 1.0", "comment Physical units: inches"};
    const std::string binary = tmp.file("b.ply"), text = tmp.file("t.ply");
    // Only the binary file gets colours, weights and texture indices, so these are checked by the
    // direct read further down and not in the loop over both files.
    morvane::saveModelToBinPLY(binary, &f.vertices, &f.normals, &f.faces, &f.uv, "tex.png", nullptr, &f.flags,
                               &comments, PHYSICAL_UNITS_MILLIMETERS, false, &f.colors, &f.weights, nullptr,
                               &f.textureIndices);
    morvane::saveModelToTextPLY(text, &f.vertices, &f.normals, &f.faces, &f.uv, "tex.png", nullptr, &f.flags,
                                &comments, PHYSICAL_UNITS_MILLIMETERS, false);
    // The five comments given and three more lines make 8. A comment that was dropped or split
    // would change the sum.
    EXPECT_EQ(ply_reference::parse(TempDir::read(binary)).comments.size(), 2 + comments.size() + 1);

    Points v, n;
    Faces faces;
    Uv uv;
    std::vector<float> weights;
    std::vector<int> textureIndices;
    PhysicalUnits units = PHYSICAL_UNITS_UNKNOWN;
    morvane::loadModelFromBinPLY(binary, &v, &n, &faces, &uv, nullptr, nullptr, &units, nullptr, &weights, nullptr,
                                 &textureIndices, false);
    EXPECT_EQ(v, f.vertices);
    EXPECT_EQ(n, f.normals);
    EXPECT_EQ(faces, f.faces);
    EXPECT_EQ(uv, f.uv);
    EXPECT_EQ(weights, f.weights);
    EXPECT_EQ(textureIndices, f.textureIndices);
    EXPECT_EQ(units, PHYSICAL_UNITS_MILLIMETERS);

    for (const std::string& path : {binary, text}) {
        Points v2, n2;
        Faces faces2;
        Uv uv2;
        // Reset for each file, or the second could pass with the units read from the first.
        units = PHYSICAL_UNITS_UNKNOWN;
        morvane::loadModel(path, &v2, &n2, &faces2, &uv2, nullptr, nullptr, &units);
        EXPECT_EQ(v2, f.vertices) << path;
        EXPECT_EQ(n2, f.normals) << path;
        EXPECT_EQ(faces2, f.faces) << path;
        EXPECT_EQ(uv2, f.uv) << path;
        EXPECT_EQ(units, PHYSICAL_UNITS_MILLIMETERS) << path;
    }
}

// Files whose writer left out the element line of an empty array: the properties of that
// array stand in the element before, or before any element.
TEST(PlyLegacyHeaders, PropertiesWithoutTheirElementDescribeNoRecords) {
    const std::string vertex = "element vertex 2\nproperty float x\nproperty float y\nproperty float z\n";
    // With no element line of their own, these stand under the vertex element and would by plain
    // PLY rules belong to its records.
    const std::string faceProperties = "property list uchar int vertex_indices\nproperty list uchar float texcoord\n"
                                       "property int texnumber\nproperty int flags\n";
    // Two vertices of three 4-byte floats. If the face properties counted as part of the vertex
    // record, the body would be too short.
    const std::string twoVertices(24, '\0');
    {
        std::istringstream in("ply\nformat binary_little_endian 1.0\n" + vertex + faceProperties + "end_header\n" +
                              twoVertices);
        Points v;
        // Holds a face beforehand, so the test can tell "left alone" from "cleared".
        Faces faces = {{1}};
        morvane::loadModelFromBinPLY(in, &v, nullptr, &faces, nullptr, nullptr, nullptr);
        EXPECT_EQ(v, Points(2, cv::Point3f(0, 0, 0)));
        EXPECT_EQ(faces, (Faces{{1}}));  // an empty face element: nothing to read
    }
    {
        // The same header in ascii, with just three numbers on each vertex line and nothing for
        // the face properties.
        std::istringstream in("ply\nformat ascii 1.0\n" + vertex + faceProperties + "end_header\n0 0 0\n1 1 1\n");
        Points v;
        morvane::loadModelFromTextPLY(in, "x.ply", &v, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        EXPECT_EQ(v.size(), 2u);
    }
    {
        // Here the vertex properties come before any element. The body is one byte, the corner
        // count 0 of the single face.
        std::istringstream in("ply\nformat binary_little_endian 1.0\nproperty float x\nproperty float y\n"
                              "property float z\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n" +
                              std::string(1, '\0'));
        Faces faces;
        Points v = {{7, 7, 7}};
        LogCapture log;
        morvane::loadModelFromBinPLY(in, &v, nullptr, &faces, nullptr, nullptr, nullptr);
        // One face without corners: the record was read from the first byte, not after a supposed
        // vertex.
        EXPECT_EQ(faces, Faces(1));
        // The vertices given in are kept, and their absence from the file is logged rather than
        // thrown.
        EXPECT_EQ(v.size(), 1u);
        EXPECT_TRUE(log.contains("Error: vertices doesn't exist in mesh file."));
    }
}

TEST(PlyRefusals, HeadersAndBodiesTheReadersCannotDecode) {
    struct Case {
        const char* name;
        std::string header;  // between the format line and "end_header"
        // An empty body means the case is not run in that format.
        std::string binaryBody, asciiBody;
    };
    const std::string xyz = "element vertex 1\nproperty float x\nproperty float y\nproperty float z\n";
    // One vertex: three floats of 4 bytes.
    const std::string vertex(12, '\0');
    // Faults in the header come first, then bodies that do not fit it. Nine edges need 36 bytes
    // where 8 follow, a uchar count cannot be 256, and a triangle needs 6 texture numbers where 4
    // are given.
    const Case cases[] = {
        {"unknown type", "element vertex 1\nproperty float128 x\n", vertex, "0\n"},
        {"list counted by a float", xyz + "element face 1\nproperty list float int vertex_indices\n", vertex, ""},
        {"float corner indices", xyz + "element face 1\nproperty list uchar float vertex_indices\n", vertex, ""},
        {"one corner index", xyz + "element face 1\nproperty int vertex_indices\n", vertex, ""},
        {"float texture index", xyz + "element face 1\nproperty list uchar int vertex_indices\nproperty float texnumber\n",
         vertex, ""},
        {"single texture coordinate",
         xyz + "element face 1\nproperty list uchar int vertex_indices\nproperty float texcoord\n", vertex, ""},
        {"position as a list",
         "element vertex 1\nproperty list uchar float x\nproperty float y\nproperty float z\n", vertex, ""},
        {"float colours", xyz + "property float red\nproperty float green\nproperty float blue\n", vertex, ""},
        {"part of a position", "element vertex 1\nproperty float x\nproperty float y\n", vertex, "0 0\n"},
        {"x declared twice", xyz + "property double x\n", vertex, ""},
        {"both corner list spellings",
         xyz + "element face 1\nproperty list uchar int vertex_indices\nproperty list uchar int vertex_index\n", vertex,
         ""},
        {"count not a number", "element vertex 1x\nproperty float x\n", vertex, ""},
        {"element without a count", "element vertex\nproperty float x\n", vertex, ""},
        {"property without a name", "element vertex 1\nproperty float\n", vertex, ""},
        {"negative list count", xyz + "element face 1\nproperty list char int vertex_indices\n",
         vertex + std::string(1, '\xff'), ""},
        {"edge list past the body",
         xyz + "element edge 1\nproperty list uint int vertex\nelement face 1\nproperty list uchar int vertex_indices\n",
         vertex + std::string("\x40\x42\x0f\x00", 4) + std::string(8, '\0'), ""},
        {"edges past the body",
         xyz + "element edge 9\nproperty int a\nelement face 1\nproperty list uchar int vertex_indices\n",
         vertex + std::string(8, '\0'), "0 0 0\n0\n0\n3 0 0 0\n"},
        {"field that is not a number", xyz, "", "0 x 0\n"},
        {"corner count beyond its type",
         xyz + "element face 1\nproperty list uchar int vertex_indices\n", "",
         "0 0 0\n256" + [] {
             // Supplies all 256 indices that the count announces, so the only fault left is that
             // 256 exceeds what a uchar can hold.
             std::string zeros;
             for (int i = 0; i < 256; ++i) zeros += " 0";
             return zeros;
         }() + "\n"},
        {"too few texture coordinates",
         xyz + "element face 1\nproperty list uchar int vertex_indices\nproperty list uchar float texcoord\n", "",
         "0 0 0\n3 0 0 0 4 0 0 0 0\n"},
    };
    for (const Case& c : cases) {
        for (const bool binary : {true, false}) {
            const std::string& body = binary ? c.binaryBody : c.asciiBody;
            if (body.empty()) continue;
            // The units comment is valid and comes before the faulty part, so a reader that stored
            // the units as soon as it saw them would be caught below.
            const std::string bytes = std::string("ply\nformat ") + (binary ? "binary_little_endian" : "ascii") +
                                      " 1.0\ncomment Physical units: meters\n" + c.header + "end_header\n" + body;
            // Recognisable contents in each output; the checks after the read expect them
            // untouched.
            Points v = {{7, 7, 7}};
            Faces faces = {{1, 2}};
            PhysicalUnits units = PHYSICAL_UNITS_FOOT;
            std::istringstream in(bytes);
            try {
                if (binary) {
                    morvane::loadModelFromBinPLY(in, &v, nullptr, &faces, nullptr, nullptr, &units);
                } else {
                    morvane::loadModelFromTextPLY(in, "x.ply", &v, nullptr, &faces, nullptr, nullptr, nullptr, &units,
                                                  nullptr);
                }
                // Reached only when the reader returned without throwing.
                ADD_FAILURE() << c.name << (binary ? " (binary)" : " (ascii)") << ": no error";
            } catch (const cv::Exception& e) {
                EXPECT_EQ(e.code, cv::Error::StsParseError) << c.name;
                // rfind from position 0 can match only at the start, so this requires the text to
                // begin with "Error: ".
                EXPECT_EQ(e.err.rfind("Error: ", 0), 0u) << c.name << ": " << e.err;
            }
            // A refused file must leave the caller's data as it was, even when the fault lies in
            // the body, after the vertices.
            EXPECT_EQ(v, (Points{{7, 7, 7}})) << c.name;
            EXPECT_EQ(faces, (Faces{{1, 2}})) << c.name;
            EXPECT_EQ(units, PHYSICAL_UNITS_FOOT) << c.name;
        }
    }
}

// assimp's importer as a second reader of the same files. It triangulates, so faces are
// compared as triangles, and vertices by count and bounding box.
TEST_F(PlyHeaderShapes, AssimpReadsTheSameVerticesAndTriangles) {
    // The shell finds the tool or the test is skipped; assimp runs as a separate program and is
    // not linked in.
    if (std::system("command -v assimp > /dev/null 2>&1") != 0) GTEST_SKIP() << "assimp-utils not installed";
    const Fixture f;
    for (const Shape& s : headerShapes()) {
        for (const char* format : {"binary_little_endian", "ascii"}) {
            SCOPED_TRACE(s.name + ", " + format);
            if (s.facesFirst) continue;  // legal, but assimp's importer wants the vertices first
            // The same two files are overwritten in each round, so the report has to be read
            // before the next one.
            const std::string path = tmp.write("a.ply", build(s, f, format)), report = tmp.file("a.txt");
            ASSERT_EQ(std::system(("assimp info '" + path + "' > '" + report + "' 2>&1").c_str()), 0);
            std::istringstream lines(TempDir::read(report));
            size_t assimpVertices = 0, assimpFaces = 0;
            cv::Point3f low, high;
            for (std::string line; std::getline(lines, line);) {
                // Each sscanf stores a value only when the line begins with its own words, so the
                // four can be tried on each line without disturbing what was found earlier.
                std::sscanf(line.c_str(), "Vertices: %zu", &assimpVertices);
                std::sscanf(line.c_str(), "Faces: %zu", &assimpFaces);
                std::sscanf(line.c_str(), "Minimum point (%f %f %f)", &low.x, &low.y, &low.z);
                std::sscanf(line.c_str(), "Maximum point (%f %f %f)", &high.x, &high.y, &high.z);
            }
            Points v;
            Faces faces;
            morvane::loadModel(path, &v, nullptr, &faces, nullptr, nullptr, nullptr, nullptr);
            size_t triangles = 0;
            // A face with n corners splits into n - 2 triangles, so a quad counts as 2. The sum is
            // unsigned and relies on faces of at least two corners.
            for (const std::vector<size_t>& face : faces) triangles += face.size() - 2;
            // Starts from a real vertex, because a box grown from (0, 0, 0) would contain the
            // origin even if the mesh does not. at() throws when no vertices were read.
            cv::Point3f readLow = v.at(0), readHigh = v.at(0);
            for (const cv::Point3f& p : v) {
                readLow = cv::Point3f(std::min(readLow.x, p.x), std::min(readLow.y, p.y), std::min(readLow.z, p.z));
                readHigh = cv::Point3f(std::max(readHigh.x, p.x), std::max(readHigh.y, p.y), std::max(readHigh.z, p.z));
            }
            EXPECT_EQ(assimpVertices, v.size());
            EXPECT_EQ(assimpFaces, triangles);
            // An exact comparison with numbers parsed from printed text, so the fixture's extreme
            // coordinates must survive the digits that assimp prints.
            EXPECT_EQ(low, readLow);
            EXPECT_EQ(high, readHigh);
        }
    }
}
