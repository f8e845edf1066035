// OBJ meshes with their material libraries: the written text, the corner forms a reader meets
// in files from other tools, bad files, and two independent readers.
#include "io/model_file.h"

#include "foundation/file_system.h"
#include "io/formats/format_fixtures.h"
#include "support/cv_assert.h"
#include "support/log_capture.h"
#include "support/matchers.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#ifdef PLENMOR_HAVE_TINYOBJLOADER
#include <tiny_obj_loader.h>
#endif

using namespace format_fixtures;
using testing_support::LogCapture;
using testing_support::TempDir;

namespace {

// The leading "\nnewmtl material_0" is 18 characters long, so kMaterial + 18 starts at the line
// break before "Ka". Tests use that tail to build the expected text of materials with other names,
// and a change to the first line must keep that offset right.
const char* const kMaterial =
    "\nnewmtl material_0\nKa 1.000000 0.000000 0.000000\nKd 1.000000 1.000000 1.000000\n"
    "Ks 0.000000 0.000000 0.000000\nTr 0.000000\nillum 0\nNs 0.000000\n";

// Asks the reader for every output at once. The units start at metres because a file that states
// none yields "unknown": metres afterwards, with no units line in the file, means that the reader
// wrote nothing.
struct ObjRead {
    Points vertices, normals;
    Faces faces;
    Uv uv;
    cv::Mat texture;
    std::string textureName;
    PhysicalUnits units = PHYSICAL_UNITS_METERS;
    void load(const std::string& path) {
        morvane::loadModelFromOBJ(path, &vertices, &normals, &faces, &uv, &texture, &textureName, &units);
    }
};

}  // namespace

class ObjFiles : public testing_support::TempDirTest {};

TEST_F(ObjFiles, WriterTextAndMaterialLibrary) {
    const TexturedSquare m;
    const std::string path = tmp.file("m.obj");
    const std::vector<std::string> comments = {"first"};
    morvane::saveModelToOBJ(path, &m.vertices, nullptr, &m.faces, &m.uv, "maps\\tex.png", nullptr, &comments,
                            PHYSICAL_UNITS_METERS, false);
    // Each face writes its own texture points just before its "f" line, so the square has six of
    // them although corners are shared. Indices count from 1 and v is flipped: (0.75, 0.25)
    // becomes "vt 0.75 0.75", the sixth point, and is used as 4/6. The text ends without a line
    // break.
    EXPECT_EQ(TempDir::read(path),
              "# Created by Korvilan\n# Physical units: meters\n# first\n# Vertices: 4\n# Faces: 2\n"
              "# Texture points: 6\nmtllib ./m.obj.mtl\n"
              "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0.5\nusemtl material_0\n"
              "vt 0 1\nvt 1 1\nvt 0 0\nf 1/1 2/2 3/3\nvt 0 0\nvt 1 1\nvt 0.75 0.75\nf 3/4 2/5 4/6\n# End of File");
    // The material keeps only the file name of the texture, and the backslash in "maps\tex.png"
    // counts as a folder separator too.
    EXPECT_EQ(TempDir::read(path + ".mtl"), std::string("# Created by Korvilan\n") + kMaterial + "map_Kd tex.png\n");

    // Ten significant digits of the widened float; normals listed but never referenced.
    const Points tenth = {{0.1f, 0, 0}};
    // A single point is enough here, since a face may name the same vertex three times.
    const Faces one = {{0, 0, 0}};
    morvane::saveModelToOBJ(path, &tenth, &tenth, &one, nullptr, "", nullptr, nullptr, PHYSICAL_UNITS_MILLIMETERS,
                            false);
    const std::string text = TempDir::read(path);
    EXPECT_NE(text.find("# Physical units: millimeters\n"), std::string::npos);
    EXPECT_NE(text.find("v 0.1000000015 0 0\nvn 0.1000000015 0 0\nusemtl material_0\nf 1 1 1\n"), std::string::npos);
    // Without a texture name the material has no map_Kd line. The library of the first save is
    // replaced, not extended.
    EXPECT_EQ(TempDir::read(path + ".mtl"), std::string("# Created by Korvilan\n") + kMaterial);
}

TEST_F(ObjFiles, MaterialSwitchesFollowTextureIndices) {
    const Points v = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const Faces f(4, {0, 1, 2});
    // A usemtl line is written only where the index changes, so the first two faces share one.
    // Index -1 selects material_unknown, which gets a library entry of its own but no texture.
    const std::vector<int> indices = {0, 0, 1, -1};
    const std::vector<std::string> names = {"a/skin.png", "eyes.jpg"};
    const std::string path = tmp.file("multi.obj");
    morvane::saveModelToOBJ(path, &v, nullptr, &f, nullptr, "", nullptr, nullptr, PHYSICAL_UNITS_METERS, false, nullptr,
                            nullptr, &names, &indices);
    const std::string text = TempDir::read(path);
    EXPECT_NE(text.find("usemtl material_0\nf 1 2 3\nf 1 2 3\nusemtl material_1\nf 1 2 3\n"
                        "usemtl material_unknown\nf 1 2 3\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(TempDir::read(path + ".mtl"), std::string("# Created by Korvilan\n") + kMaterial + "map_Kd skin.png\n" +
                                                "\nnewmtl material_1" + (kMaterial + 18) + "map_Kd eyes.jpg\n" +
                                                "\nnewmtl material_unknown" + (kMaterial + 18));
    // No faces: no material library, though the reference stays.
    morvane::saveModelToOBJ(tmp.file("bare.obj"), &v, nullptr, nullptr, nullptr, "", nullptr, nullptr,
                            PHYSICAL_UNITS_METERS, false);
    EXPECT_FALSE(doesFileExist(tmp.file("bare.obj.mtl")));
    EXPECT_NE(TempDir::read(tmp.file("bare.obj")).find("mtllib ./bare.obj.mtl\n"), std::string::npos);
}

TEST_F(ObjFiles, RoundTripThroughTheDispatch) {
    const TexturedSquare m;
    const cv::Mat image = checkerTexture();
    const std::string texturePath = tmp.file("skin.png");
    // The image is handed over in memory and the writer stores it at the texture path. No other
    // step creates skin.png, so the pixels compared at the end have been through that file.
    morvane::saveModel(tmp.file("head.obj"), &m.vertices, &m.normals, &m.faces, &m.uv, texturePath, &image, nullptr,
                       nullptr, PHYSICAL_UNITS_CENTIMETRES, false);
    // Upper case reads too; the OBJ still names "./head.obj.mtl", found beside it.
    ASSERT_EQ(std::rename(tmp.file("head.obj").c_str(), tmp.file("head.OBJ").c_str()), 0);
    Points v, n;
    Faces f;
    Uv uv;
    cv::Mat texture;
    std::string textureName;
    PhysicalUnits units = PHYSICAL_UNITS_UNKNOWN;
    morvane::loadModel(tmp.file("head.OBJ"), &v, &n, &f, &uv, &texture, &textureName, &units);
    EXPECT_EQ(v, m.vertices);
    EXPECT_EQ(n, m.normals);
    EXPECT_EQ(f, m.faces);
    ASSERT_EQ(uv.size(), m.uv.size());
    // Coordinates are compared with a small tolerance because they pass through decimal text and
    // are flipped twice.
    for (size_t i = 0; i < uv.size(); ++i) {
        ASSERT_EQ(uv[i].size(), m.uv[i].size());
        for (size_t k = 0; k < uv[i].size(); ++k) EXPECT_NEAR(cv::norm(uv[i][k] - m.uv[i][k]), 0, 1e-7);
    }
    EXPECT_EQ(units, PHYSICAL_UNITS_CENTIMETRES);
    Uv alone;  // coordinates without faces still come per face
    morvane::loadModelFromOBJ(tmp.file("head.OBJ"), nullptr, nullptr, nullptr, &alone, nullptr, nullptr, nullptr);
    EXPECT_EQ(alone, uv);
    // The folder keeps its trailing slash and is joined with another one. The comparison is on
    // text, so the double slash is part of the expected result.
    EXPECT_EQ(textureName, tmp.path() + "//skin.png");
    ASSERT_FALSE(texture.empty());
    // The largest difference over all pixels and channels is zero, so the image is the same to the
    // last bit.
    EXPECT_EQ(cv::norm(texture, image, cv::NORM_INF), 0);
}

// Face lines as other tools write them, after four points and three texture points.
TEST_F(ObjFiles, CornerFormsIndicesAndSpacing) {
    struct Case {
        const char* name;
        std::string faces;
        Faces expectedFaces;
        Uv expectedUv;  // empty: no texture coordinates in the file
    };
    const cv::Point2d a(0, 1), b(1, 1), c(0.5, 0);  // the texture points below, v flipped back
    const cv::Point2d none(0, 0);
    // Relative indices count back from the last line read so far: with four points, -4 is index 0
    // and -1 is index 3. A face with even one corner lacking a texture index gets zero coordinates
    // for all its corners, as in "f 1/1 2 3", once another face in the file has them. Quads stay
    // quads, and an "f" without corners is skipped. The file has no vn lines, so the normal
    // indices in these cases are accepted without anything to point at.
    const Case cases[] = {
        {"plain", "f 1 2 3\n", {{0, 1, 2}}, {}},
        {"texture", "f 1/1 2/2 3/3\n", {{0, 1, 2}}, {{a, b, c}}},
        {"normal only", "f 1//1 2//2 3//3\n", {{0, 1, 2}}, {}},
        {"all three", "f 4/3/1 2/2/1 1/1/1\n", {{3, 1, 0}}, {{c, b, a}}},
        {"relative", "f -4/-3 -3/-2 -1/-1\n", {{0, 1, 3}}, {{a, b, c}}},
        {"blanks", "f  1/1\t 2/2   3/3  \r\n", {{0, 1, 2}}, {{a, b, c}}},
        {"quad", "f 1/1 2/2 4/3 3/1\n", {{0, 1, 3, 2}}, {{a, b, c, a}}},
        {"mixed faces",
         "f 1 2 3\nf 2/1 4/2 3/3\nf 1/1 2 3\n",
         {{0, 1, 2}, {1, 3, 2}, {0, 1, 2}},
         {{none, none, none}, {a, b, c}, {none, none, none}}},
        {"empty face", "f\nf 1 2 3\n", {{0, 1, 2}}, {}},
    };
    for (const Case& t : cases) {
        const std::string path =
            tmp.write("c.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nvt 0 0\nvt 1 0\nvt 0.5 1\n" + t.faces);
        ObjRead r;
        LogCapture log;
        r.load(path);
        EXPECT_EQ(r.faces, t.expectedFaces) << t.name;
        EXPECT_EQ(r.uv, t.expectedUv) << t.name;
        // The message must appear exactly when no coordinates come back. The log belongs to this
        // one case, so an earlier case cannot supply it.
        EXPECT_EQ(log.contains("uvMapping doesn't exist in mesh file."), t.expectedUv.empty()) << t.name;
        for (const std::vector<size_t>& face : r.faces) {
            for (size_t i : face) EXPECT_LT(i, r.vertices.size()) << t.name;
        }
    }
}

TEST_F(ObjFiles, BadLinesFailAndLeaveTheOutputsUntouched) {
    struct Case {
        const char* name;
        std::string body;
        bool parseError;  // cv::Exception; otherwise the fatal "Wrong data format!"
    };
    // Each body follows four points and one texture point, so 5 and -5 are the nearest vertex
    // indices out of range, and 2 is the first texture index beyond the end. Bad indices and
    // malformed corners raise a parse error, while a v, vn or vt line with the wrong number of
    // values ends in a failed check.
    const Case cases[] = {
        {"index 0", "f 0 1 2\n", true},
        {"beyond the vertices", "f 1 2 5\n", true},
        {"relative before the first", "f -5 1 2\n", true},
        {"texture point 0", "f 1/0 2/1 3/1\n", true},
        {"beyond the texture points", "f 1/2 2/1 3/1\n", true},
        {"not a number", "f 1 x 3\n", true},
        {"too many slashes", "f 1/1/1/1 2 3\n", true},
        {"short vertex", "v 1 2\n", false},
        {"bare normal", "vn\n", false},
        {"short normal", "vn 1 2\n", false},
        {"long texture point", "vt 1 2 3\n", false},
    };
    for (const Case& t : cases) {
        const std::string path = tmp.write("bad.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nvt 0 0\n" + t.body);
        ObjRead r;
        if (t.parseError) {
            EXPECT_CV_ERROR(r.load(path), cv::Error::StsParseError);
        } else {
            EXPECT_CHECK_FAILURE(r.load(path), "Wrong data format!");
        }
        // Four good points precede each bad line, so empty arrays show that the outputs are filled
        // only after the whole file has parsed.
        EXPECT_TRUE(r.vertices.empty() && r.faces.empty() && r.uv.empty()) << t.name;
        // A finished load of this file, which states no units, would have set them to unknown.
        EXPECT_EQ(r.units, PHYSICAL_UNITS_METERS) << t.name;
    }
    // Forward references are checked against every vertex of the file.
    ObjRead forward;
    forward.load(tmp.write("fwd.obj", "f 1 2 3\nv 0 0 0\nv 1 0 0\nv 0 1 0\n"));
    EXPECT_EQ(forward.faces, (Faces{{0, 1, 2}}));
}

TEST_F(ObjFiles, UnitsMissingFilesAndMissingParts) {
    ObjRead r;
    r.units = PHYSICAL_UNITS_METERS;
    LogCapture log;
    // The carriage return after the unit must not become part of its name. The three numbers after
    // the position are ignored, so the point is still (4, 5, 6).
    r.load(tmp.write("u.obj", "# Physical units: millimeters\r\nv 4 5 6 0.5 0.5 0.5\n"));
    EXPECT_EQ(r.units, PHYSICAL_UNITS_MILLIMETERS);
    EXPECT_EQ(r.vertices, (Points{{4, 5, 6}}));
    EXPECT_TRUE(log.contains("Error: faces doesn't exist in mesh file."));
    // The file has no mtllib line, and the reader then looks for the model's own path with ".mtl"
    // added. Not finding it is logged and does not stop the load.
    EXPECT_TRUE(log.contains("Error: can't load mtl from " + tmp.file("u.obj.mtl")));
    EXPECT_TRUE(r.texture.empty() && r.textureName.empty());

    ObjRead plain;
    plain.load(tmp.write("plain.obj", "v 1 2 3\n"));
    // No units line means unknown, which replaces the metres set beforehand.
    EXPECT_EQ(plain.units, PHYSICAL_UNITS_UNKNOWN);

    ObjRead absent;
    // A file that cannot be opened is only logged, and unlike the case above the units keep their
    // old value.
    absent.load(tmp.file("absent.obj"));
    EXPECT_TRUE(log.contains("Error: can't load mesh from " + tmp.file("absent.obj")));
    EXPECT_EQ(absent.units, PHYSICAL_UNITS_METERS);
}

// Names read from the files are joined to the model's folder only when they stay inside it.
TEST_F(ObjFiles, MaterialAndTextureNamesStayInTheModelFolder) {
    // The picture outside the model folder is a real, readable image. If its name were followed
    // the texture would load, so an empty texture comes from the folder rule and not from a bad
    // file.
    const cv::Mat image = checkerTexture();
    const std::string outside = tmp.file("secret.png");
    ASSERT_TRUE(cv::imwrite(outside, image));
    const std::string outsideMtl = tmp.write("outside.mtl", "map_Kd secret.png\n");
    // Writes an empty placeholder so that the maps folder exists, because cv::imwrite does not
    // create folders. The image then replaces it.
    tmp.write("model/maps/skin.png", "");
    ASSERT_TRUE(cv::imwrite(tmp.file("model/maps/skin.png"), image));
    tmp.write("model/in.mtl", "newmtl a\nmap_Kd maps/skin.png\n");
    // This library lies inside the folder and only the texture it names leads out, so the rule has
    // to be applied again to names found in the library.
    tmp.write("model/up.mtl", "map_Kd ../secret.png\n");
    struct Case {
        const char* library;
        bool textured;
    };
    // The refused names cover a texture that climbs out, a library that climbs out, an absolute
    // path, and a path that mixes both kinds of slash after a harmless first folder. A leading
    // "./" stays allowed, since the writer puts it in its own files.
    const Case cases[] = {{"in.mtl", true},          {"./in.mtl", true},          {"up.mtl", false},
                          {"../outside.mtl", false}, {outsideMtl.c_str(), false}, {"maps/..\\..\\outside.mtl", false}};
    for (const Case& t : cases) {
        const std::string path = tmp.write("model/m.obj", std::string("mtllib ") + t.library + "\nv 0 0 0\n");
        ObjRead r;
        LogCapture log;
        r.load(path);
        EXPECT_EQ(!r.texture.empty(), t.textured) << t.library;
        // A refusal must be logged as an error, and an accepted name must not cause one.
        EXPECT_EQ(log.contains("leaves the folder", google::GLOG_ERROR), !t.textured) << t.library;
        if (t.textured) {
            EXPECT_EQ(r.textureName, tmp.file("model/") + "/maps/skin.png");
        }
    }
}

TEST_F(ObjFiles, WriterRejectsWhatItCannotStore) {
    const TexturedSquare m;
    const std::string path = tmp.file("x.obj");
    // Colours and weights have one entry for each of the four vertices, so their refusal is about
    // the kind of data and not about a wrong count.
    const std::vector<cv::Vec4b> colors(4);
    const std::vector<float> weights(4);
    // One entry of coordinates for two faces, used below to break the rule that both lists have
    // the same length.
    const Uv shortUv(1, m.uv[0]);
    const std::vector<int> shortIndices = {0};
    EXPECT_CHECK_FAILURE(morvane::saveModelToOBJ(path, &m.vertices, nullptr, &m.faces, nullptr, "", nullptr, nullptr,
                                                 PHYSICAL_UNITS_METERS, false, &colors),
                         "Check failed: !verticesColors Not implemented yet!");
    EXPECT_CHECK_FAILURE(morvane::saveModelToOBJ(path, &m.vertices, nullptr, &m.faces, nullptr, "", nullptr, nullptr,
                                                 PHYSICAL_UNITS_METERS, false, nullptr, &weights),
                         "Check failed: !verticesWeights Not implemented yet!");
    EXPECT_CV_ASSERT(morvane::saveModelToOBJ(path, nullptr, &m.normals, &m.faces, nullptr, "", nullptr, nullptr,
                                             PHYSICAL_UNITS_METERS, false),
                     "saveVertices || !saveVerticesNormals");
    EXPECT_CV_ASSERT(morvane::saveModelToOBJ(path, &m.vertices, nullptr, nullptr, &m.uv, "", nullptr, nullptr,
                                             PHYSICAL_UNITS_METERS, false),
                     "saveFaces || !saveUvMapping");
    EXPECT_CV_ASSERT(morvane::saveModelToOBJ(path, &m.vertices, nullptr, &m.faces, &shortUv, "", nullptr, nullptr,
                                             PHYSICAL_UNITS_METERS, false),
                     "!saveUvMapping || uvMapping->size() == faces->size()");
    EXPECT_CHECK_FAILURE(
        morvane::saveModelToOBJ(path, &m.vertices, nullptr, &m.faces, nullptr, "", nullptr, nullptr,
                                PHYSICAL_UNITS_METERS, false, nullptr, nullptr, nullptr, &shortIndices),
        "faces->size() == facesTextureIndices->size()");
    // Faces name vertices of the file, which the reader would refuse otherwise.
    const Faces outside = {{0, 1, 4}};
    // The square has four vertices, so index 4 is the first one out of range.
    EXPECT_CV_ASSERT(morvane::saveModelToOBJ(path, &m.vertices, nullptr, &outside, nullptr, "", nullptr, nullptr,
                                             PHYSICAL_UNITS_METERS, false),
                     "index < vertexCount");
    // With no vertices to write the count is zero, and even index 0 is refused.
    EXPECT_CV_ASSERT(morvane::saveModelToOBJ(path, nullptr, nullptr, &m.faces, nullptr, "", nullptr, nullptr,
                                             PHYSICAL_UNITS_METERS, false),
                     "index < vertexCount");
    const std::vector<std::string> twoLines = {"note\nv 9 9 9"};  // would read back as a vertex
    EXPECT_CV_ASSERT(morvane::saveModelToOBJ(path, &m.vertices, nullptr, &m.faces, nullptr, "", nullptr, &twoLines,
                                             PHYSICAL_UNITS_METERS, false),
                     "isOneLine(comment)");
    // All the calls above share this path, so finding neither file shows that the checks run
    // before either output is opened.
    EXPECT_FALSE(doesFileExist(path));
    EXPECT_FALSE(doesFileExist(path + ".mtl"));
}

TEST_F(ObjFiles, FlatArraysWriteTheSameFile) {
    const TexturedSquare m;
    std::vector<float> flat, flatUv;
    // Twelve numbers for four points; with the stray one below there are 13, and the writer takes
    // 13 / 3 = 4 whole points.
    for (const cv::Point3f& p : m.vertices) flat.insert(flat.end(), {p.x, p.y, p.z});
    flat.push_back(9);  // no whole point: ignored
    for (const auto& face : m.uv) {
        for (const cv::Point2d& p : face) flatUv.insert(flatUv.end(), {float(p.x), float(p.y)});
    }
    morvane::saveFloatModel(tmp.file("flat.obj"), &flat, &m.faces, &flatUv, "t.png", nullptr, nullptr,
                            PHYSICAL_UNITS_METERS, false);
    morvane::saveModelToOBJ(tmp.file("arrays.obj"), &m.vertices, nullptr, &m.faces, &m.uv, "t.png", nullptr, nullptr,
                            PHYSICAL_UNITS_METERS, false);
    const std::string flatText = TempDir::read(tmp.file("flat.obj"));
    std::string arraysText = TempDir::read(tmp.file("arrays.obj"));
    // Each file names its own material library, "./arrays.obj.mtl" or "./flat.obj.mtl". Replacing
    // the 10 characters of "arrays.obj" removes that one expected difference, so the rest must
    // match byte for byte.
    arraysText.replace(arraysText.find("arrays.obj"), 10, "flat.obj");
    EXPECT_EQ(flatText, arraysText);
    // Six numbers cover one triangle, but two faces need 12.
    const std::vector<float> shortUv(6);
    EXPECT_CV_ASSERT(morvane::saveFloatModelToOBJ(tmp.file("f.obj"), &flat, &m.faces, &shortUv, "", nullptr, nullptr,
                                                  PHYSICAL_UNITS_METERS, false),
                     "uvMapping->size() >= 6 * faces->size()");
}

TEST_F(ObjFiles, IndependentImporterCountsTheWrittenFile) {
    // The importer is a separate program, so a machine without it skips the test instead of
    // failing.
    if (!haveImporter()) GTEST_SKIP() << "assimp is not installed";
    const TexturedSquare m;
    const std::string path = tmp.file("m.obj");
    morvane::saveModelToOBJ(path, &m.vertices, &m.normals, &m.faces, &m.uv, "dir/skin.png", nullptr, nullptr,
                            PHYSICAL_UNITS_METERS, false);
    // The import is raw, without joining equal vertices, which is why two triangles are counted as
    // six vertices below. The texture reference comes back without "dir/", since the library holds
    // only the file name.
    const ImporterInfo info = importerInfo(path);
    ASSERT_TRUE(info.loaded) << info.output;
    EXPECT_EQ(info.meshes, 1);
    EXPECT_EQ(info.faces, long(m.faces.size()));
    EXPECT_EQ(info.vertices, 6);  // the importer gives every face corner its own vertex
    EXPECT_EQ(info.textureRefs, (std::vector<std::string>{"skin.png"}));
}

#ifdef PLENMOR_HAVE_TINYOBJLOADER
namespace {

// Holds what tinyobjloader makes of one file. The material folder passed is the model's own, where
// the writer puts the library. The final false turns triangulation off, so faces are compared as
// they were written. Callers must check ok before using the other members, because the constructor
// does not report a failure in any other way.
struct TinyObj {
    tinyobj::attrib_t attrib;
    std::vector<tinyobj::shape_t> shapes;
    std::vector<tinyobj::material_t> materials;
    bool ok = false;
    explicit TinyObj(const std::string& path) {
        std::string warn, err;
        ok = tinyobj::LoadObj(&attrib, &shapes, &materials, &warn, &err, path.c_str(), getDirectory(path).c_str(),
                              false);
    }
};

}  // namespace
#endif

TEST_F(ObjFiles, SecondReaderAgreesOnWrittenAndForeignFiles) {
#ifndef PLENMOR_HAVE_TINYOBJLOADER
    GTEST_SKIP() << "tinyobjloader is not installed";
#else
    const TexturedSquare m;
    const std::string written = tmp.file("w.obj");
    morvane::saveModelToOBJ(written, &m.vertices, nullptr, &m.faces, &m.uv, "skin.png", nullptr, nullptr,
                            PHYSICAL_UNITS_METERS, false);
    const TinyObj tiny(written);
    ASSERT_TRUE(tiny.ok);
    ASSERT_EQ(tiny.shapes.size(), 1u);
    ASSERT_EQ(tiny.materials.size(), 1u);
    EXPECT_EQ(tiny.materials[0].diffuse_texname, "skin.png");
    const tinyobj::mesh_t& mesh = tiny.shapes[0].mesh;
    ASSERT_EQ(mesh.num_face_vertices.size(), m.faces.size());
    // The sizes are asserted before the loops, because the flat arrays of this library are indexed
    // without a range check: three numbers a vertex, two a texture point.
    ASSERT_EQ(tiny.attrib.vertices.size(), 3 * m.vertices.size());
    for (size_t i = 0; i < m.vertices.size(); ++i) {
        EXPECT_EQ(tiny.attrib.vertices[3 * i + 2], m.vertices[i].z);
    }
    for (size_t f = 0; f < m.faces.size(); ++f) {
        for (size_t k = 0; k < 3; ++k) {
            const tinyobj::index_t& index = mesh.indices[3 * f + k];
            // This library also returns indices from 0, with relative ones already resolved, so
            // they compare directly with ours.
            EXPECT_EQ(size_t(index.vertex_index), m.faces[f][k]);
            EXPECT_FLOAT_EQ(tiny.attrib.texcoords[2 * index.texcoord_index], float(m.uv[f][k].x));
            // It keeps v as stored in the file, so the flip is undone here before comparing.
            EXPECT_FLOAT_EQ(1 - tiny.attrib.texcoords[2 * index.texcoord_index + 1], float(m.uv[f][k].y));
        }
    }

    // A file in the forms other tools write: both readers give the same triangles.
    const std::string foreign =
        tmp.write("foreign.obj",
                  "o thing\nv 0 0 0\nv 1 0 0\nv  0  1  0\nvn 0 0 1\nvt 0 0\nvt 1 0\ns off\nf 1//1 2//1 3//1\n"
                  "v 1 1 0\nvt 1 1\nf -3/-2 -1/-1 -2/1\nf 1/1/1 2/2/1 4/3/1\n");
    // The second face follows four points and three texture points, so "-3/-2 -1/-1 -2/1" means
    // vertices 1, 3, 2 with texture points 1, 2, 0. More points come after the first face, so a
    // reader that resolved relative indices against an earlier count would get other triangles.
    const TinyObj other(foreign);
    ASSERT_TRUE(other.ok);
    Points v;
    Faces faces;
    Uv uv;
    morvane::loadModelFromOBJ(foreign, &v, nullptr, &faces, &uv, nullptr, nullptr, nullptr);
    const tinyobj::mesh_t& theirs = other.shapes[0].mesh;
    ASSERT_EQ(theirs.num_face_vertices.size(), faces.size());
    ASSERT_EQ(other.attrib.vertices.size(), 3 * v.size());
    for (size_t f = 0; f < faces.size(); ++f) {
        for (size_t k = 0; k < 3; ++k) {
            const tinyobj::index_t& index = theirs.indices[3 * f + k];
            EXPECT_EQ(size_t(index.vertex_index), faces[f][k]) << f;
            // The first face has no texture indices, which this library marks with a negative
            // number. Ours fills that face with zeros, so there is nothing to compare, and using
            // the negative index would read outside the array.
            if (index.texcoord_index < 0) continue;
            EXPECT_FLOAT_EQ(other.attrib.texcoords[2 * index.texcoord_index], float(uv[f][k].x)) << f;
            EXPECT_FLOAT_EQ(1 - other.attrib.texcoords[2 * index.texcoord_index + 1], float(uv[f][k].y)) << f;
        }
    }
#endif
}
