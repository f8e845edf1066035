// The mesh-object interface: objects from model files and pixel buffers, saving, merging and
// blendshapes, each failure answered by a code (or null) with the objects left as they were.
// References: tinyobjloader reads what saveMeshToObj writes, meshoptimizer's vertex remap
// welds the merged meshes independently.
#include "mesh_object_fixtures.h"

#include "foundation/file_system.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#ifdef PLENMOR_HAVE_MESHOPTIMIZER
#include <meshoptimizer.h>
#endif

#include <climits>
#include <cstring>

using namespace mesh_object_fixtures;
using testing_support::LogCapture;
using testing_support::TempDir;
using testing_support::TempDirTest;

namespace {

// Runs the mesh-object functions on small model files written to a temporary folder and inspects
// the mesh behind each returned handle. The usual path is to write a model and a texture, create
// an object, change or save it, and compare the mesh, the return code and the last-error text.
// Refused arguments answer -1, and work that fails on files or mesh content answers -3. The last
// error is emptied before each test, and the handles release themselves, so a failed assertion
// leaks nothing. A derived fixture adds a vertex that no face uses, to test how blendshape offsets
// follow the vertices that are kept.
class MeshObjects : public TempDirTest {
protected:
    void SetUp() override { clearLastError(); }

    // The square from a PLY with a texture of `size`.
    MeshObject texturedSquare(const std::string& name, cv::Size size, cv::Scalar colour = cv::Scalar(10, 20, 30)) {
        // The name serves for both the model and the image, so two objects in one test need
        // different names or the second overwrites the first one's files.
        const std::string mesh = writeModel(tmp, name + ".ply", square());
        return own(createMeshObject(mesh.c_str(), "", writeTexture(tmp, name + ".png", size, colour).c_str()));
    }
};

TEST_F(MeshObjects, CreateReadsVerticesFacesCoordinatesAndTheTextureAsStored) {
    const Model m = square();
    const std::string ply = writeModel(tmp, "square.ply", m);
    const std::string obj = writeModel(tmp, "square.obj", m);
    // Alpha and 16 bits are kept: the texture is read unchanged.
    const std::string texture = writeTexture(tmp, "deep.png", {3, 2}, cv::Scalar(1000, 2000, 3000, 4000), CV_16UC4);
    // Both formats must give the same mesh, so the expectations do not depend on the reader.
    for (const std::string& path : {ply, obj}) {
        const MeshObject object = own(createMeshObject(path.c_str(), "", texture.c_str()));
        ASSERT_TRUE(object) << path;
        const korvilan::Mesh& mesh = meshOf(object);
        EXPECT_EQ(mesh.vertices, m.vertices) << path;
        EXPECT_EQ(mesh.faces, m.faces) << path;
        EXPECT_EQ(mesh.parametrization.uvMapping, m.uv) << path;
        EXPECT_EQ(mesh.parametrization.texture.type(), CV_16UC4) << path;
        EXPECT_EQ(mesh.parametrization.texture.size(), cv::Size(3, 2)) << path;
        EXPECT_TRUE(mesh.verticesNormals.empty()) << path;
    }
    EXPECT_EQ(lastError(), "");
}

TEST_F(MeshObjects, ReaderFailuresGiveObjectsAndArgumentFailuresNull) {
    const std::string ply = writeModel(tmp, "square.ply", square());
    // Five vertices, and a face on the fifth: the square's file has four.
    Model far = square();
    // The added vertex gets index 4, while the mesh file ends at index 3. The second face below
    // uses it, which makes the coordinates file unusable for that mesh.
    far.vertices.push_back({5, 5, 5});
    far.faces[1] = {2, 1, 4};
    const std::string farUv = writeModel(tmp, "far.obj", far);
    const std::string missing = tmp.file("missing.ply"), missingImage = tmp.file("missing.png");
    const std::string unknown = tmp.file("mesh.xyz");
    struct Case {
        const char* name;
        const char* mesh;
        const char* uvMesh;
        const char* texture;
        // Tells the two kinds of failure apart: a file that cannot be read still gives an object,
        // with whatever could be read, whereas a bad argument or a contradiction between the files
        // gives null.
        bool object;      // an object rather than null
        size_t vertices;  // of the object
        // The expected code as text; empty means that the last error must stay empty.
        const char* error;
    };
    const Case cases[] = {
        {"missing mesh file", missing.c_str(), "", nullptr, true, 0, ""},
        {"unknown extension", unknown.c_str(), "", nullptr, true, 0, ""},
        {"missing texture", ply.c_str(), "", missingImage.c_str(), true, 4, ""},
        {"missing uv mesh keeps the mesh's faces", ply.c_str(), missing.c_str(), nullptr, true, 4, ""},
        {"null mesh path", nullptr, "", nullptr, false, 0, "-1"},
        {"null uv mesh path", ply.c_str(), nullptr, nullptr, false, 0, "-1"},
        {"uv mesh naming a vertex the mesh lacks", ply.c_str(), farUv.c_str(), nullptr, false, 0, "-3"},
    };
    for (const Case& c : cases) {
        clearLastError();
        // Wrapping null is fine, because the owning pointer does not call its release function for
        // null.
        const MeshObject object = own(createMeshObject(c.mesh, c.uvMesh, c.texture));
        EXPECT_EQ(bool(object), c.object) << c.name;
        if (object) {
            EXPECT_EQ(meshOf(object).vertices.size(), c.vertices) << c.name;
            EXPECT_TRUE(meshOf(object).parametrization.texture.empty()) << c.name;
            // With a missing coordinates file the mesh's own two faces must survive. An object
            // without vertices has no faces to check.
            if (c.vertices > 0) {
                EXPECT_EQ(meshOf(object).faces.size(), 2u) << c.name;
            }
        }
        EXPECT_EQ(lastError(), *c.error ? errorText(std::atoi(c.error)) : "") << c.name;
    }
}

TEST_F(MeshObjects, UvMeshAloneGivesFacesAndCoordinates) {
    // One face with coordinates of its own; the OBJ reader alone would append it to the two.
    Model uvOnly = square();
    // One face in a different order from the square's, so that it cannot be confused with a face
    // of the mesh file.
    uvOnly.faces = {{3, 2, 1}};
    // Halves and quarters are exact in binary, so the values survive both file formats and can be
    // compared for equality.
    uvOnly.uv = {{{0.5, 0.5}, {0.25, 0}, {1, 1}}};
    for (const char* extension : {".obj", ".ply"}) {
        const std::string mesh = writeModel(tmp, std::string("mesh") + extension, square());
        const std::string uv = writeModel(tmp, std::string("uv") + extension, uvOnly);
        const MeshObject object = own(createMeshObject(mesh.c_str(), uv.c_str(), nullptr));
        ASSERT_TRUE(object) << extension;
        // Vertices come from the mesh file, while faces and coordinates are taken from the second
        // file alone.
        EXPECT_EQ(meshOf(object).vertices, square().vertices) << extension;
        EXPECT_EQ(meshOf(object).faces, uvOnly.faces) << extension;
        EXPECT_EQ(meshOf(object).parametrization.uvMapping, uvOnly.uv) << extension;
    }
}

TEST_F(MeshObjects, PixelBufferIsReadBottomRowFirstIntoBgra) {
    const std::string mesh = writeModel(tmp, "square.ply", square());
    // Two RGBA pixels, one above the other: opaque red, then blue with alpha 128. The first is the
    // bottom row, so red must end in row 1 as BGRA (0, 0, 255, 255) and blue in row 0 as (255, 0,
    // 0, 128).
    const unsigned char rgba[] = {255, 0, 0, 255, 0, 0, 255, 128};
    const MeshObject object = own(createMeshObjectWithTexture(mesh.c_str(), "", rgba, 1, 2));
    ASSERT_TRUE(object);
    const cv::Mat& texture = meshOf(object).parametrization.texture;
    ASSERT_EQ(texture.type(), CV_8UC4);
    ASSERT_EQ(texture.size(), cv::Size(1, 2));
    EXPECT_EQ(texture.at<cv::Vec4b>(0, 0), cv::Vec4b(255, 0, 0, 128));
    EXPECT_EQ(texture.at<cv::Vec4b>(1, 0), cv::Vec4b(0, 0, 255, 255));
    // The pixels must be copied, because the buffer belongs to the caller.
    EXPECT_NE(texture.data, rgba);
    EXPECT_EQ(meshOf(object).vertices.size(), 4u);
}

TEST_F(MeshObjects, PixelBufferRefusalsReleaseTheObject) {
    const std::string mesh = writeModel(tmp, "square.ply", square());
    const unsigned char rgba[16] = {};
    struct Case {
        const char* name;
        const unsigned char* pixels;
        int width, height;
    };
    // The last width is 1073741823 pixels; at four bytes each the row needs 4294967292 bytes, more
    // than an int can hold. It has to be refused before the 16-byte buffer is read.
    const Case cases[] = {{"null buffer", nullptr, 1, 1},
                          {"zero width", rgba, 0, 1},
                          {"negative height", rgba, 2, -1},
                          {"row wider than an image row", rgba, INT_MAX / 2, 1}};
    for (const Case& c : cases) {
        clearLastError();
        // A leak would show under the sanitizer run.
        EXPECT_EQ(createMeshObjectWithTexture(mesh.c_str(), "", c.pixels, c.width, c.height), nullptr) << c.name;
        EXPECT_EQ(lastError(), errorText(-1)) << c.name;
    }
    EXPECT_EQ(createMeshObjectWithTexture(nullptr, "", rgba, 1, 1), nullptr);
    // Releasing null is a success that does nothing.
    EXPECT_EQ(releaseMeshObject(nullptr), 0);
}

TEST_F(MeshObjects, SaveWritesModelMaterialAndTextureByExtension) {
    const MeshObject object = texturedSquare("square", {4, 2});
    ASSERT_TRUE(object);
    // The folder is made first because saving does not create missing folders.
    makeDirectory(tmp.file("out"));
    const std::string obj = tmp.file("out/head.obj"), texture = tmp.file("out/tex.png");
    ASSERT_EQ(saveMeshToObj(object.get(), obj.c_str(), texture.c_str()), 0);
    const std::string material = TempDir::read(obj + ".mtl");
    // The material names the image without its folder, so the saved files can be moved together.
    EXPECT_NE(material.find("map_Kd tex.png\n"), std::string::npos) << material;
    // The material file's name is the whole model name plus ".mtl", which gives head.obj.mtl and
    // not head.mtl.
    EXPECT_NE(TempDir::read(obj).find("mtllib ./head.obj.mtl\n"), std::string::npos);
    EXPECT_EQ(cv::imread(texture, cv::IMREAD_UNCHANGED).size(), cv::Size(4, 2));
    // Read back, the object is what was saved.
    const MeshObject back = own(createMeshObject(obj.c_str(), "", texture.c_str()));
    ASSERT_TRUE(back);
    EXPECT_EQ(meshOf(back).vertices, meshOf(object).vertices);
    EXPECT_EQ(meshOf(back).faces, meshOf(object).faces);
    EXPECT_EQ(meshOf(back).parametrization.uvMapping, meshOf(object).parametrization.uvMapping);
    const TinyObjCounts tiny = tinyObjCounts(obj);
    // Without tinyobjloader in the build the counts stay at zero and this comparison is skipped.
    if (tiny.available) {
        ASSERT_TRUE(tiny.loaded);
        // The positions are counted as single floats, three for each vertex.
        EXPECT_EQ(tiny.positions, 3 * meshOf(object).vertices.size());
        EXPECT_EQ(tiny.shapes, 1u);
        EXPECT_EQ(tiny.faces, meshOf(object).faces.size());
        EXPECT_EQ(tiny.textures, (std::vector<std::string>{"tex.png"}));
    }

    // ".ply" writes a PLY; an upper-case extension nothing, with success.
    ASSERT_EQ(saveMeshToObj(object.get(), tmp.file("out/head.ply").c_str(), tmp.file("out/ply.png").c_str()), 0);
    const MeshObject ply = own(createMeshObject(tmp.file("out/head.ply").c_str(), "", nullptr));
    EXPECT_EQ(meshOf(ply).faces, meshOf(object).faces);
    LogCapture log;
    EXPECT_EQ(saveMeshToObj(object.get(), tmp.file("out/upper.OBJ").c_str(), tmp.file("out/upper.png").c_str()), 0);
    EXPECT_TRUE(log.contains("Unknown data format!", google::GLOG_ERROR));
    EXPECT_FALSE(doesFileExist(tmp.file("out/upper.OBJ")));
    EXPECT_FALSE(doesFileExist(tmp.file("out/upper.png")));
    // The unknown extension is visible in the log only; neither the return code nor the last error
    // tells the caller that nothing was written.
    EXPECT_EQ(lastError(), "");
}

TEST_F(MeshObjects, SaveFailures) {
    const MeshObject textured = texturedSquare("square", {4, 2});
    // An empty texture name fails at the image, after the model files.
    EXPECT_EQ(saveMeshToObj(textured.get(), tmp.file("a.obj").c_str(), ""), -3);
    // The model and its material are written before the image and are not removed when the image
    // fails, so a failed save can leave files behind.
    EXPECT_TRUE(doesFileExist(tmp.file("a.obj")));
    EXPECT_TRUE(doesFileExist(tmp.file("a.obj.mtl")));
    EXPECT_EQ(lastError(), errorText(-3));
    EXPECT_EQ(saveMeshToObj(nullptr, tmp.file("b.obj").c_str(), "t.png"), -1);
    EXPECT_EQ(saveMeshToObj(textured.get(), nullptr, "t.png"), -1);
    EXPECT_EQ(saveMeshToObj(textured.get(), tmp.file("c.obj").c_str(), nullptr), -1);
    // Null arguments are refused before any file is opened, even when the model path itself is
    // good.
    EXPECT_FALSE(doesFileExist(tmp.file("b.obj")) || doesFileExist(tmp.file("c.obj")));
    // A model file that cannot be written is a failure, not a silent success.
    makeDirectory(tmp.file("d.obj"));
    // Two ways in which a model file cannot be opened: its folder does not exist, or the path is
    // itself a directory.
    for (const std::string& path : {tmp.file("gone/e.obj"), tmp.file("d.obj")}) {
        clearLastError();
        EXPECT_EQ(saveMeshToObj(textured.get(), path.c_str(), tmp.file("t.png").c_str()), -3) << path;
        EXPECT_EQ(lastError(), errorText(-3)) << path;
    }
    EXPECT_FALSE(doesFileExist(tmp.file("gone")));
}

TEST_F(MeshObjects, ObjectWithoutCoordinatesSavesWithoutThemAndIsNotMerged) {
    Model plain = square();
    // Empty coordinates make the writer helper pass null for them.
    plain.uv.clear();
    const std::string stl = writeModel(tmp, "plain.stl", plain);
    const MeshObject object = own(createMeshObject(stl.c_str(), "", writeTexture(tmp, "t.png", {2, 2}, {}).c_str()));
    ASSERT_TRUE(object);
    ASSERT_EQ(meshOf(object).faces.size(), 2u);
    ASSERT_TRUE(meshOf(object).parametrization.uvMapping.empty());
    // Without the texture: an object without one is saved as geometry alone.
    meshOf(object).parametrization.texture.release();
    // The empty texture name that fails for a textured object is accepted here, since there is no
    // image to write.
    ASSERT_EQ(saveMeshToObj(object.get(), tmp.file("plain.obj").c_str(), ""), 0);
    const std::string text = TempDir::read(tmp.file("plain.obj"));
    EXPECT_EQ(text.find("\nvt "), std::string::npos) << text;
    // OBJ counts vertices from 1, so the face 0, 1, 2 becomes "f 1 2 3". The missing slashes show
    // that no coordinate index was written.
    EXPECT_NE(text.find("\nf 1 2 3\n"), std::string::npos) << text;
    // The texture is put back so that the missing coordinates are the only reason left for the
    // merge to fail.
    meshOf(object).parametrization.texture = cv::Mat(2, 2, CV_8UC3, cv::Scalar::all(7));
    const MeshObject other = texturedSquare("other", {2, 2});
    EXPECT_EQ(mergeMeshObjects(other.get(), object.get()), -3);
    EXPECT_EQ(meshOf(other).vertices.size(), 4u);
}

TEST_F(MeshObjects, MergeJoinsTexturesSideBySideAndWeldsLikeAReference) {
    const Model target = square(), source = neighbour();
    const MeshObject a = own(createMeshObject(writeModel(tmp, "a.ply", target).c_str(), "",
                                              writeTexture(tmp, "a.png", {300, 200}, {1, 2, 3}).c_str()));
    const MeshObject b = own(createMeshObject(writeModel(tmp, "b.ply", source).c_str(), "",
                                              writeTexture(tmp, "b.png", {100, 400}, {4, 5, 6, 7}, CV_8UC4).c_str()));
    ASSERT_TRUE(a && b);
    // The first object receives the result; the second is the source.
    ASSERT_EQ(mergeMeshObjects(a.get(), b.get()), 0);
    const korvilan::Mesh& joined = meshOf(a);
    const cv::Mat& texture = joined.parametrization.texture;
    ASSERT_EQ(texture.type(), CV_8UC4);
    // Widths add up, 300 + 100, and the height is the larger of 200 and 400.
    ASSERT_EQ(texture.size(), cv::Size(400, 400));
    // The target's last pixel, at row 199 and column 299. Its three-channel image gains an opaque
    // alpha because the source has four channels.
    EXPECT_EQ(texture.at<cv::Vec4b>(199, 299), cv::Vec4b(1, 2, 3, 255));
    // Column 300 is the first one of the source's image, checked in its last row.
    EXPECT_EQ(texture.at<cv::Vec4b>(399, 300), cv::Vec4b(4, 5, 6, 7));
    ASSERT_EQ(joined.parametrization.uvMapping.size(), 4u);
    for (size_t f = 0; f < 2; ++f) {
        for (size_t k = 0; k < 3; ++k) {
            const cv::Point2d t = target.uv[f][k], s = source.uv[f][k];
            // The target's image covers 300 of 400 columns and 200 of 400 rows, hence the factors
            // 0.75 and 0.5.
            EXPECT_EQ(joined.parametrization.uvMapping[f][k], cv::Point2d(0.75 * t.x, 0.5 * t.y));
            // The source's faces follow the target's two. Its image covers 100 of 400 columns and
            // the full height, so x is scaled by 0.25 and shifted by 0.75 while y stays.
            EXPECT_EQ(joined.parametrization.uvMapping[2 + f][k], cv::Point2d(0.25 * s.x + 0.75, s.y));
            // The source is remapped too, and keeps its own vertices.
            EXPECT_EQ(meshOf(b).parametrization.uvMapping[f][k], cv::Point2d(0.25 * s.x + 0.75, s.y));
        }
    }
    EXPECT_EQ(meshOf(b).vertices, source.vertices);
    // Two coinciding vertices merged, the unused one dropped.
    EXPECT_EQ(joined.vertices.size(), 6u);
#ifdef PLENMOR_HAVE_MESHOPTIMIZER
    std::vector<float> positions;
    std::vector<unsigned int> indices;
    for (const Model* m : {&target, &source}) {
        // The source's indices start at 0 in its own list, so they are raised by the 4 vertices
        // already appended.
        const unsigned int base = unsigned(positions.size() / 3);
        for (const cv::Point3f& p : m->vertices) positions.insert(positions.end(), {p.x, p.y, p.z});
        for (const auto& face : m->faces) {
            for (size_t v : face) indices.push_back(base + unsigned(v));
        }
    }
    std::vector<unsigned int> remap(positions.size() / 3);
    // Numbers only vertices that an index refers to. Of the 9 appended, the unused one is left out
    // and two coincide with others, which gives 6.
    const size_t welded = meshopt_generateVertexRemap(remap.data(), indices.data(), indices.size(), positions.data(),
                                                      remap.size(), 3 * sizeof(float));
    EXPECT_EQ(joined.vertices.size(), welded);
#endif
    // Every face still names its own corners.
    for (size_t f = 0; f < joined.faces.size(); ++f) {
        for (size_t k = 0; k < 3; ++k) {
            // The merge keeps the order of the faces, target first, so a joined face can be traced
            // to its model by its number. Comparing positions and not indices allows for the
            // renumbering by the weld.
            const cv::Point3f& original = f < 2 ? target.vertices[target.faces[f][k]]
                                                : source.vertices[source.faces[f - 2][k]];
            EXPECT_EQ(joined.vertices[joined.faces[f][k]], original);
        }
    }
}

TEST_F(MeshObjects, MergeCarriesBlendshapesAlongTheKeptVertices) {
    const MeshObject a = texturedSquare("a", {2, 2});
    const MeshObject b = own(createMeshObject(writeModel(tmp, "b.ply", neighbour()).c_str(), "",
                                              writeTexture(tmp, "b.png", {2, 2}, {}).c_str()));
    makeDirectory(tmp.file("shapes"));
    // One offset for each of the target's four vertices. The file name without its extension
    // becomes the blendshape's name.
    writeDeltas(tmp.file("shapes/up.bin"), Points(4, {0, 0, 1}));
    // Loaded before the merge, so that only the target has the blendshape when the two are joined.
    ASSERT_EQ(loadBlendshapesForMeshObject(a.get(), tmp.file("shapes").c_str()), 0);
    ASSERT_EQ(mergeMeshObjects(a.get(), b.get()), 0);
    const korvilan::Mesh& joined = meshOf(a);
    ASSERT_EQ(joined.blendshapes.count("up"), 1u);
    const Points& up = joined.blendshapes.at("up");
    ASSERT_EQ(up.size(), joined.vertices.size());
    // The target's vertices move up; the source's own (which had no such blendshape) stay.
    for (size_t j = 0; j < up.size(); ++j) {
        // The target's four vertices keep the first places, and the two corners shared with the
        // source are welded onto them and so move up as well. Only the source's own two vertices,
        // 4 and 5, lie behind them.
        const bool fromTarget = j < 4;
        // A blendshape holds absolute positions, so a vertex that it does not move must repeat its
        // resting position and not hold zero.
        EXPECT_EQ(up[j], joined.vertices[j] + cv::Point3f(0, 0, fromTarget ? 1.f : 0.f)) << j;
    }
}

TEST_F(MeshObjects, MergeRefusalsLeaveBothObjectsAsTheyWere) {
    const MeshObject textured = texturedSquare("t", {2, 2});
    const MeshObject untextured = own(createMeshObject(writeModel(tmp, "u.ply", neighbour()).c_str(), "", nullptr));
    const MeshObject deep = texturedSquare("d", {2, 2});
    // Replaced in memory, because the helper writes an 8-bit image.
    meshOf(deep).parametrization.texture = cv::Mat(2, 2, CV_16UC3, cv::Scalar::all(9));
    struct Case {
        const char* name;
        void* target;
        void* source;
        int code;
    };
    const Case cases[] = {
        {"null target", nullptr, textured.get(), -1},
        {"null source", textured.get(), nullptr, -1},
        {"one object twice", textured.get(), textured.get(), -1},
        {"source without texture", textured.get(), untextured.get(), -3},
        {"target without texture", untextured.get(), textured.get(), -3},
        {"16-bit texture", textured.get(), deep.get(), -3},
    };
    // Copying the mesh copies its vertices and coordinates, but a copied cv::Mat shares its pixels
    // with the original. The texture is therefore checked by its type below.
    const korvilan::Mesh before = meshOf(textured);
    for (const Case& c : cases) {
        clearLastError();
        EXPECT_EQ(mergeMeshObjects(c.target, c.source), c.code) << c.name;
        EXPECT_EQ(lastError(), errorText(c.code)) << c.name;
        EXPECT_EQ(meshOf(textured).vertices, before.vertices) << c.name;
        EXPECT_EQ(meshOf(textured).parametrization.uvMapping, before.parametrization.uvMapping) << c.name;
        // Would show four channels if the image had been converted for the merge before the
        // refusal.
        EXPECT_EQ(meshOf(textured).parametrization.texture.type(), CV_8UC3) << c.name;
        // Includes the vertex that no face uses, so dropping unused vertices ahead of the checks
        // would show as 4.
        EXPECT_EQ(meshOf(untextured).vertices.size(), 5u) << c.name;
    }
}

// The square with a fifth vertex at index 2 that no face uses.
class MeshObjectBlendshapes : public MeshObjects {
protected:
    void SetUp() override {
        MeshObjects::SetUp();
        Model m = square();
        // Inserting at index 2 moves the former vertices 2 and 3 to 3 and 4, so the square's faces
        // are renumbered to match on the next line.
        m.vertices.insert(m.vertices.begin() + 2, cv::Point3f(7, 7, 7));
        m.faces = {{0, 1, 3}, {3, 1, 4}};
        // The vertices expected once the unused one is gone, in their former order.
        kept = {m.vertices[0], m.vertices[1], m.vertices[3], m.vertices[4]};
        object = own(createMeshObject(writeModel(tmp, "m.ply", m).c_str(), "", nullptr));
        ASSERT_TRUE(object);
        makeDirectory(folder);
        // A different offset for each vertex, from 1 to 5 along x, so that an offset applied to
        // the wrong vertex is noticed.
        for (size_t j = 0; j < 5; ++j) smile.push_back(cv::Point3f(float(j + 1), 0, 0));
        writeDeltas(folder + "/smile.bin", smile);
        writeDeltas(folder + "/blink.bin", Points(5, {0, 2, 0}));
        // The space before the extension belongs to the name; it shows that names are not trimmed.
        writeDeltas(folder + "/a .bin", Points(5, {0, 0, 4}));
        // Four offsets for a mesh of five vertices, for the tests of a wrong size.
        writeDeltas(folder + "/short.bin", Points(4, {0, 0, 1}));
    }
    int apply(const char* pose) { return applyBlendshapesToMeshObject(object.get(), folder.c_str(), pose); }

    // The release function is part of the value, so the pointer has no default constructor and
    // needs both arguments.
    MeshObject object{nullptr, &releaseMeshObject};
    // Built from the base fixture's temporary folder, which exists before this member is
    // initialized. The folder itself is made in SetUp.
    std::string folder = tmp.file("shapes");
    Points smile, kept;
};

TEST_F(MeshObjectBlendshapes, WeightsMoveTheKeptVerticesByTheirFormerOffsets) {
    LogCapture log;
    // Four lines: a weight of 0.5, a line without "=" that is logged and skipped, an empty line
    // that is ignored, and the name "a " with weight 1, where the text after the number does not
    // count.
    ASSERT_EQ(apply("smile=0.5\nblink\n\na =1 trailing"), 0);
    EXPECT_TRUE(log.contains("Invalid line: blink", google::GLOG_ERROR)) << log.text();
    // Former indices 0, 1, 3, 4; smile.bin offsets (j + 1, 0, 0); "a " by (0, 0, 4).
    const size_t former[] = {0, 1, 3, 4};
    ASSERT_EQ(meshOf(object).vertices.size(), 4u);
    for (size_t j = 0; j < 4; ++j) {
        // Offsets are looked up by the index a vertex had before the unused one was dropped.
        // Vertex 2 was vertex 3, so its offset of 4 at weight 0.5 moves it by 2 along x, and "a "
        // adds 4 along z. The skipped blink would show as 2 along y.
        EXPECT_EQ(meshOf(object).vertices[j], kept[j] + 0.5f * smile[former[j]] + cv::Point3f(0, 0, 4)) << j;
    }
    // The faces follow the dropped vertex: the former indices 3 and 4 become 2 and 3.
    EXPECT_EQ(meshOf(object).faces, (Faces{{0, 1, 2}, {2, 1, 3}}));
}

TEST_F(MeshObjectBlendshapes, EmptyPoseOnlyDropsUnusedVertices) {
    // Even with nothing to apply, the call rewrites the object from five vertices to four.
    ASSERT_EQ(apply(""), 0);
    EXPECT_EQ(meshOf(object).vertices, kept);
}

TEST_F(MeshObjectBlendshapes, FailuresLeaveTheObjectUnchanged) {
    const std::string missing = tmp.file("none");
    struct Case {
        const char* name;
        const char* folder;  // null: the fixture's
        const char* pose;
        int code;
    };
    // The folder must exist even for an empty pose, and a file must exist even at weight 0. Where
    // a good smile comes first, it must not have moved the vertices by the time the second name
    // fails. Names that could lead to another folder are refused as arguments, with -1, before a
    // file is looked for.
    const Case cases[] = {
        {"folder missing, empty pose", missing.c_str(), "", -3},
        {"file missing, weight 0", nullptr, "smile=1\nfrown=0", -3},
        {"file of the wrong size", nullptr, "smile=1\nshort=1", -3},
        {"name leaving the folder", nullptr, "../shapes/smile=1", -1},
        {"name with a separator", nullptr, "sub/smile=1", -1},
        {"name with a backslash", nullptr, "sub\\smile=1", -1},
        {"weight that is no number", nullptr, "smile=nan", -1},
        {"null folder", "", "smile=1", -1},
        {"null pose", nullptr, nullptr, -1},
    };
    for (const Case& c : cases) {
        clearLastError();
        // Turns the table's marks into the argument: null stands for the fixture's folder, and the
        // empty text for a null folder.
        const char* dir = c.folder == nullptr ? folder.c_str() : (*c.folder ? c.folder : nullptr);
        EXPECT_EQ(applyBlendshapesToMeshObject(object.get(), dir, c.pose), c.code) << c.name;
        EXPECT_EQ(lastError(), errorText(c.code)) << c.name;
        // A success would have dropped the unused vertex, so a count of five shows that the object
        // was not rewritten. That also lets the cases share one object.
        EXPECT_EQ(meshOf(object).vertices.size(), 5u) << c.name;
    }
    EXPECT_EQ(applyBlendshapesToMeshObject(nullptr, folder.c_str(), ""), -1);
}

TEST_F(MeshObjectBlendshapes, LoadStoresAbsolutePositionsFromTheFolderTree) {
    const std::string set = tmp.file("set");
    makeDirectory(set);
    // A subfolder is searched too, but its name does not become part of the blendshape's name.
    makeDirectory(set + "/eyes");
    writeDeltas(set + "/smile.bin", smile);
    writeDeltas(set + "/eyes/blink.bin", Points(5, {0, 2, 0}));
    // Files with another extension are passed over and not treated as damaged blendshapes.
    tmp.write("set/notes.txt", "not a blendshape");
    ASSERT_EQ(loadBlendshapesForMeshObject(object.get(), set.c_str()), 0);
    const korvilan::Mesh& mesh = meshOf(object);
    ASSERT_EQ(mesh.blendshapes.size(), 2u);
    for (size_t j = 0; j < 5; ++j) {
        // Loading adds the offsets to the resting positions and keeps all five vertices, unlike
        // applying a pose, which drops the unused one.
        EXPECT_EQ(mesh.blendshapes.at("smile")[j], mesh.vertices[j] + smile[j]);
        EXPECT_EQ(mesh.blendshapes.at("blink")[j], mesh.vertices[j] + cv::Point3f(0, 2, 0));
    }

    // A name found twice, or a file of the wrong size: -3, the blendshapes kept.
    writeDeltas(set + "/eyes/smile.bin", smile);
    // Names are unique across the whole tree: smile now exists both at the top and under eyes, and
    // the load is refused instead of picking one.
    EXPECT_EQ(loadBlendshapesForMeshObject(object.get(), set.c_str()), -3);
    EXPECT_EQ(loadBlendshapesForMeshObject(object.get(), folder.c_str()), -3);  // short.bin
    // Both refused loads leave the two blendshapes of the first load in place, so a new set
    // replaces the old one only when it is complete.
    EXPECT_EQ(meshOf(object).blendshapes.size(), 2u);
    // A missing folder leaves none.
    EXPECT_EQ(loadBlendshapesForMeshObject(object.get(), tmp.file("none").c_str()), 0);
    // A missing folder counts as an empty set and clears what was loaded, whereas applying a pose
    // from a missing folder fails with -3.
    EXPECT_TRUE(meshOf(object).blendshapes.empty());
    EXPECT_EQ(loadBlendshapesForMeshObject(object.get(), nullptr), -1);
    EXPECT_EQ(loadBlendshapesForMeshObject(nullptr, set.c_str()), -1);
    // A missing model file gives an object without vertices. Loading blendshapes for it fails even
    // from the missing folder that was accepted above.
    const MeshObject empty = own(createMeshObject(tmp.file("missing.ply").c_str(), "", nullptr));
    EXPECT_EQ(loadBlendshapesForMeshObject(empty.get(), tmp.file("none").c_str()), -3);
}

}  // namespace
