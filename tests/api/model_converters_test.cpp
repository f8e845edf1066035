// The model converters: what convertAvatarToOBJ writes for each source and target, checked
// against assimp's importer and tinyobjloader, and failures that reach the host only as the
// last-error text.
#include "mesh_object_fixtures.h"

#include "foundation/file_system.h"
#include "plenmor_2/model_converters.h"
#include "support/log_capture.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

using namespace mesh_object_fixtures;
using testing_support::LogCapture;
using testing_support::TempDir;
using testing_support::TempDirTest;

namespace {

// Sources go to src and results to out, so listing out shows exactly what a conversion wrote.
class ModelConverters : public TempDirTest {
protected:
    void SetUp() override {
        // The last error outlives a single call, so a text left by an earlier test would break the
        // comparisons with an empty string.
        clearLastError();
        makeDirectory(tmp.file("src"));
        makeDirectory(tmp.file("out"));
    }
    // A textured square in millimetres whose texture is "skin.png" beside it.
    std::string texturedSource(const std::string& name) {
        return writeModel(tmp, "src/" + name, square(), PHYSICAL_UNITS_MILLIMETERS, "skin.png");
    }
};

TEST_F(ModelConverters, ObjFromTexturedPlyNamesTheTextureAndKeepsTheNumbers) {
    const std::string source = texturedSource("head.ply");
    const std::string obj = tmp.file("out/head.obj");
    convertAvatarToOBJ(source.c_str(), obj.c_str());
    EXPECT_EQ(lastError(), "");
    const std::string text = TempDir::read(obj);
    EXPECT_NE(text.find("# Physical units: meters\n"), std::string::npos) << text;
    // The newlines anchor the match to a whole line; without the trailing one, "v 1 1 0.5" would
    // also match "v 1 1 0.55".
    EXPECT_NE(text.find("\nv 1 1 0.5\n"), std::string::npos) << text;
    EXPECT_NE(TempDir::read(obj + ".mtl").find("map_Kd skin.png\n"), std::string::npos);
    // The material refers to the texture by bare name and the image is not copied. The exact
    // listing below also catches any other stray output.
    EXPECT_FALSE(doesFileExist(tmp.file("out/skin.png")));
    std::vector<std::string> written;
    listFilesInDirectory(tmp.file("out"), written);
    EXPECT_EQ(written, (std::vector<std::string>{"head.obj", "head.obj.mtl"}));

    // Read back by this library and by two others, with the same counts.
    const MeshObject back = own(createMeshObject(obj.c_str(), "", nullptr));
    EXPECT_EQ(meshOf(back).vertices, square().vertices);
    EXPECT_EQ(meshOf(back).parametrization.uvMapping, square().uv);
    // Both outside readers are optional: where one is unavailable its checks are skipped and the
    // test can still pass on the remaining ones.
    if (format_fixtures::haveImporter()) {
        const format_fixtures::ImporterInfo info = format_fixtures::importerInfo(obj);
        ASSERT_TRUE(info.loaded) << info.output;
        EXPECT_EQ(info.faces, 2);
        EXPECT_EQ(info.textureRefs, (std::vector<std::string>{"skin.png"}));
    }
    const TinyObjCounts tiny = tinyObjCounts(obj);
    if (tiny.available) {
        ASSERT_TRUE(tiny.loaded);
        // Both twelves count floats: four vertices times three coordinates here, and two triangles
        // times three corners times two texture values below.
        EXPECT_EQ(tiny.positions, 12u);
        EXPECT_EQ(tiny.shapes, 1u);
        EXPECT_EQ(tiny.faces, 2u);
        EXPECT_EQ(tiny.texcoords, 12u);  // one per face corner
        EXPECT_EQ(tiny.textures, (std::vector<std::string>{"skin.png"}));
    }
}

TEST_F(ModelConverters, TargetFormatFollowsTheLowerCaseExtension) {
    const std::string source = texturedSource("head.obj");
    Model plain = square();
    // STL has no place for texture coordinates, so the model is stripped of them before it is
    // written in that format.
    plain.uv.clear();
    const std::string stl = writeModel(tmp, "src/plain.stl", plain);
    struct Case {
        const char* name;
        std::string source, target;
        bool written;
        const char* needle;  // in the written file
    };
    // An upper-case extension is not an error: no file appears and the last error stays empty.
    // These cases own their path strings, because the targets are temporaries built in the list.
    const Case cases[] = {
        {"PLY", source, tmp.file("out/a.ply"), true, "ply\nformat binary_little_endian"},
        {"upper-case OBJ", source, tmp.file("out/b.OBJ"), false, ""},
        {"STL without coordinates", stl, tmp.file("out/c.obj"), true, "\nf 1 2 3\n"},
    };
    for (const Case& c : cases) {
        convertAvatarToOBJ(c.source.c_str(), c.target.c_str());
        EXPECT_EQ(doesFileExist(c.target), c.written) << c.name;
        if (c.written) {
            EXPECT_NE(TempDir::read(c.target).find(c.needle), std::string::npos) << c.name;
        }
        EXPECT_EQ(lastError(), "") << c.name;
    }
    // A source without coordinates must give neither vt lines nor slashes in its faces, which is
    // why the needle above is a plain "f 1 2 3".
    EXPECT_EQ(TempDir::read(tmp.file("out/c.obj")).find("\nvt "), std::string::npos);
}

TEST_F(ModelConverters, FailuresWriteNothingAndReachTheHostAsTheLastError) {
    const std::string source = texturedSource("head.ply");
    // The known content makes damage visible: a converter that opened the target before checking
    // its source would truncate this file.
    const std::string existing = tmp.write("out/keep.obj", "an earlier model\n");
    const std::string missing = tmp.file("src/none.ply"), unknown = tmp.write("src/model.xyz", "v 1 2 3\n");
    const std::string noFolder = tmp.file("gone/head.obj"), folder = tmp.file("out/head.obj");
    // A directory already standing at the target path makes opening it for writing fail, even
    // though its parent folder exists.
    makeDirectory(folder);
    struct Case {
        const char* name;
        const char* source;
        const char* target;
        int code;
    };
    // The cases hold only borrowed pointers so that null can be passed, which means the strings
    // declared above must outlive the loop. Codes split by stage: -1 for a null argument, -2 for a
    // source that cannot be read, -3 for a target that cannot be written.
    const Case cases[] = {
        {"missing source", missing.c_str(), existing.c_str(), -2},
        {"unknown source format", unknown.c_str(), existing.c_str(), -2},
        {"null source", nullptr, existing.c_str(), -1},
        {"null target", source.c_str(), nullptr, -1},
        // A writer that cannot open its file writes nothing and says nothing.
        {"target in a missing folder", source.c_str(), noFolder.c_str(), -3},
        {"target that is a folder", source.c_str(), folder.c_str(), -3},
    };
    for (const Case& c : cases) {
        // Neighbouring cases expect the same code, so without this reset the second -2 could pass
        // on the text left by the first. The log capture is likewise created anew for each case.
        clearLastError();
        LogCapture log;
        EXPECT_NO_THROW(convertAvatarToOBJ(c.source, c.target)) << c.name;
        EXPECT_EQ(lastError(), errorText(c.code)) << c.name;
        EXPECT_TRUE(log.contains("convertAvatarToOBJ", google::GLOG_ERROR)) << c.name << log.text();
        // Checked in every case, including those aimed elsewhere, so a failure must leave the
        // earlier model intact and add no material file beside it.
        EXPECT_EQ(TempDir::read(existing), "an earlier model\n") << c.name;
        EXPECT_FALSE(doesFileExist(existing + ".mtl")) << c.name;
    }
}

TEST(ModelConverterExports, ConvertersUnderTheirCxxNamesAndMeshObjectsUnderBareNames) {
    void* library = dlopen(PLENMOR_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    // The first two names carry their parameter types, so a changed signature changes the symbol.
    // The bare names do not, so this lookup cannot notice a changed parameter list there.
    for (const char* name : {"_Z18convertAvatarToOBJPKcS0_", "_Z19convertAvatarToGltfPKc", "createMeshObject",
                             "createMeshObjectWithTexture", "releaseMeshObject", "saveMeshToObj", "mergeMeshObjects",
                             "applyBlendshapesToMeshObject", "loadBlendshapesForMeshObject"}) {
        EXPECT_NE(dlsym(library, name), nullptr) << name;
    }
    dlclose(library);
}

}  // namespace
