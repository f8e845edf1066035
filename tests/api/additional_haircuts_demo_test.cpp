// Haircuts added to avatar folders that whole generations on scikit-image's astronaut left with
// the demo resource folder, read back through the getters and checked against tinyobjloader.
#include "plenmor_2/listings.h"
#include "plenmor_2/plenmor_2.h"

#include "avatar/haircuts/haircut_transfer.h"
#include "core/params/head_pipeline_parameters.h"
#include "demo_resources/demo_folder.h"
#include "foundation/check.h"
#include "foundation/regular_files.h"
#include "foundation/resources/resource_manager.h"
#include "foundation/safe_path.h"
#include "support/read_only_file.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#ifdef PLENMOR_HAVE_TINYOBJLOADER
#include <tiny_obj_loader.h>
#endif

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using Names = std::vector<std::string>;

#if defined(PLENMOR_ASTRONAUT_PHOTO) && defined(PLENMOR_FACE_CASCADE)
// Tells whether the build supplied both the photo and the cascade. Without them the fixture skips
// its tests, and the empty paths in the other branch are never opened.
constexpr bool kHaveAstronaut = true;
const char* const kPhoto = PLENMOR_ASTRONAUT_PHOTO;
const char* const kCascade = PLENMOR_FACE_CASCADE;
#else
constexpr bool kHaveAstronaut = false;
const char* const kPhoto = "";
const char* const kCascade = "";
#endif

// The demo folder for the astronaut, written once, and the interface started over it.
class DemoAvatars : public testing::Test {
protected:
    // Runs once for the suite, since the tests can share one resource folder. The face box is
    // detected on the same photo that the generations use, so the folder fits that face.
    static void SetUpTestSuite() {
        if (!kHaveAstronaut) return;
        resources_ = new TempDir();
        demo_resources::ResourceFolderWriter writer(resources_->path());
        demo_resources::DemoFolderOptions options;
        options.faceBox = demo_resources::photoFaceBox(readImageFile(kPhoto, cv::IMREAD_COLOR), kCascade);
        demo_resources::writeDemoFolder(writer, options);
    }
    static void TearDownTestSuite() {
        delete resources_;
        // Reset so that no dangling pointer remains after the suite; deleting null is harmless
        // when the photo was missing.
        resources_ = nullptr;
    }
    void SetUp() override {
        if (!kHaveAstronaut) GTEST_SKIP() << "scikit-image's astronaut photo or OpenCV's face cascade is missing";
        // The interface is started afresh for each test over the shared folder, so no state of one
        // test's session is carried into the next.
        ASSERT_EQ(plenmor_2::initPlenmor("additional_haircuts_test", resources_->path().c_str()), 0);
    }
    void TearDown() override {
        // TearDown also runs after a skipped SetUp, where the interface was never started and
        // there is nothing to release.
        if (kHaveAstronaut) {
            EXPECT_EQ(plenmor_2::releasePlenmor(), 0);
        }
    }

    // One generation of the astronaut into `folder` with these haircuts.
    static void generate(const std::string& folder, plenmor_2::PlenmorPipelineSubtype subtype, const Names& haircuts,
                         plenmor_2::PlenmorMeshFormat format) {
        fs::create_directories(folder);
        // Holds borrowed pointers into the caller's strings. They stay valid through the call
        // because haircuts outlives it.
        std::vector<const char*> names;
        for (const std::string& n : haircuts) names.push_back(n.c_str());
        plenmor_2::PlenmorParams params;
        params.pipelineSubtype = subtype;
        params.photoPath = kPhoto;
        params.outputDir = folder.c_str();
        params.meshFormat = format;
        params.addHaircuts(names.data(), static_cast<int>(names.size()));
        // A fatal assertion leaves just this helper, not the test that called it; the test then
        // goes on and fails on the missing output.
        ASSERT_EQ(plenmor_2::generateAvatar(params, nullptr), 0);
    }
    // Returns the interface's code unchanged, so that tests can expect success as well as a
    // particular refusal.
    static int addFromList(const std::string& meshFile, const std::string& folder, const Names& haircuts) {
        std::vector<const char*> names;
        for (const std::string& n : haircuts) names.push_back(n.c_str());
        return plenmor_2::generateAdditionalHaircutsFromList(meshFile.c_str(), folder.c_str(), names.data(),
                                                             static_cast<int>(names.size()),
                                                             plenmor_2::MESH_FORMAT_OBJ, false);
    }

    // Shared by the suite and owned by its set-up and tear-down. It stays null when the photo is
    // missing.
    static TempDir* resources_;
    // A member, so each test gets a scratch folder of its own.
    TempDir tmp;
};

TempDir* DemoAvatars::resources_ = nullptr;

// The haircuts an avatar folder lists, as getAvatarHaircutsList gives them: stored name to file.
std::map<std::string, std::string> haircutList(const std::string& folder) {
    const plenmor_2::PlenmorResourcesList list = plenmor_2::getAvatarHaircutsList(folder.c_str());
    std::map<std::string, std::string> out;
    // Copies names and paths into strings, so the result does not depend on how long the interface
    // keeps its list.
    for (uint32_t i = 0; i < list.count; ++i) out[list.items[i].name] = list.items[i].path;
    return out;
}

// What the head subtype offers: getAvailableHaircutsList's "group\\name" entries and
// getAvailableHaircuts' "group/name;" text.
Names offeredBackslashForm() {
    unsigned count = 0;
    char** names = plenmor_2::getAvailableHaircutsList(plenmor_2::PIPELINE_SUBTYPE_HEAD, count);
    // A null list counts as no offers, so the test fails on the comparison instead of crashing
    // here.
    return names ? Names(names, names + count) : Names();
}
Names offeredSlashForm() {
    unsigned length = 0;
    const std::string text(plenmor_2::getAvailableHaircuts(plenmor_2::PIPELINE_SUBTYPE_HEAD, length));
    Names names;
    // Each name ends at a semicolon: in "brolt/long;brolt/short;" the first one is found at 10,
    // and the next name starts at 11. Text after the last semicolon would be ignored.
    for (size_t start = 0, end; (end = text.find(';', start)) != std::string::npos; start = end + 1) {
        names.push_back(text.substr(start, end - start));
    }
    return names;
}

// Every haircut of `names` (as the host spells it) is listed under its stored name, and the
// haircut getters hand out the OBJ file it lists as tinyobjloader reads it.
void expectHaircutsServed(const std::string& folder, const Names& names) {
    const std::map<std::string, std::string> listed = haircutList(folder);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        // The list is keyed by the stored spelling, while the getters below receive the name as
        // the host wrote it, so both routes are tested for either separator.
        const std::string stored = korvilan::normalizeResourceName(name);
        // Fatal, because listed.at() below would throw for a name that is not there.
        ASSERT_EQ(listed.count(stored), 1u) << "not listed";
        const std::string file = folder + "/" + listed.at(stored);
        EXPECT_EQ(fs::path(file).extension(), ".obj");
        int vertexCount = 0, faceCount = 0, uvCount = 0, width = 0, height = 0;
        const float* vertices = plenmor_2::getHaircutVertices(vertexCount, name.c_str(), folder.c_str());
        const int* faces = plenmor_2::getHaircutFaces(faceCount, name.c_str(), folder.c_str());
        const double* uv = plenmor_2::getHaircutUVMapping(uvCount, name.c_str(), folder.c_str());
        EXPECT_NE(plenmor_2::getHaircutTexture(width, height, name.c_str(), folder.c_str()), nullptr);
        // Stops before the element loops, which read through these pointers.
        ASSERT_TRUE(vertices && faces && uv);
        ASSERT_GT(faceCount, 0);
        // Both counts are in faces, although the coordinates are read per corner below, two
        // numbers each.
        EXPECT_EQ(uvCount, faceCount);
#ifdef PLENMOR_HAVE_TINYOBJLOADER
        tinyobj::attrib_t attrib;
        std::vector<tinyobj::shape_t> shapes;
        std::vector<tinyobj::material_t> materials;
        std::string warn, err;
        // The final false turns triangulation off, so the reader keeps the faces as the file has
        // them and the face counts can be compared directly.
        ASSERT_TRUE(tinyobj::LoadObj(&attrib, &shapes, &materials, &warn, &err, file.c_str(), folder.c_str(), false))
            << err;
        // The reader stores x, y and z in one flat array, hence three numbers per vertex. Equal
        // sizes also keep the loop inside the getter's array.
        ASSERT_EQ(attrib.vertices.size(), 3u * vertexCount);
        for (size_t i = 0; i < attrib.vertices.size(); ++i) {
            ASSERT_NEAR(vertices[i], attrib.vertices[i], 1e-6f) << "coordinate " << i;
        }
        ASSERT_EQ(shapes.size(), 1u);
        const tinyobj::mesh_t& mesh = shapes[0].mesh;
        ASSERT_EQ(mesh.num_face_vertices.size(), size_t(faceCount));
        // Compares corner by corner in file order, so a reordering of faces or of corners within a
        // face would fail too.
        for (size_t k = 0; k < mesh.indices.size(); ++k) {
            ASSERT_EQ(faces[k], mesh.indices[k].vertex_index) << "corner " << k;
            // The getters count v from the top of the texture, OBJ from the bottom.
            const int t = mesh.indices[k].texcoord_index;
            // tinyobjloader gives -1 for a corner without a texture coordinate, which must not be
            // used as an index.
            ASSERT_GE(t, 0);
            ASSERT_NEAR(uv[2 * k], attrib.texcoords[2 * t], 1e-6) << "corner " << k;
            // A v of 0.25 in the file has to come back as 0.75.
            ASSERT_NEAR(uv[2 * k + 1], 1.0 - attrib.texcoords[2 * t + 1], 1e-6) << "corner " << k;
        }
#endif
    }
}

// Takes the offered names through two routes, asked for at generation and added to a finished
// avatar, once per spelling. Both routes have to end in haircuts that the getters serve.
TEST_F(DemoAvatars, EveryOfferedHaircutComesBackFromGenerationAndFromAddingItLater) {
    const Names backslash = offeredBackslashForm(), slash = offeredSlashForm();
    // The demo folder offers its two haircuts in both spellings.
    ASSERT_EQ(std::set<std::string>(backslash.begin(), backslash.end()),
              (std::set<std::string>{"brolt\\long", "brolt\\short"}));
    // Compared as sets, so the order in which the haircuts are offered does not matter.
    ASSERT_EQ(std::set<std::string>(slash.begin(), slash.end()), (std::set<std::string>{"brolt/long", "brolt/short"}));
    const std::string base = tmp.file("base");
    // The base avatar gets a haircut that is not among the offered ones, so that adding those
    // later can be told apart from what was there before.
    generate(base, plenmor_2::PIPELINE_SUBTYPE_HEAD, {"brolt\\generated"}, plenmor_2::MESH_FORMAT_OBJ);
    for (const auto& [form, names] : {std::pair{"backslash", backslash}, std::pair{"slash", slash}}) {
        SCOPED_TRACE(form);
        const std::string generated = tmp.file(std::string("generated_") + form);
        generate(generated, plenmor_2::PIPELINE_SUBTYPE_HEAD, names, plenmor_2::MESH_FORMAT_OBJ);
        expectHaircutsServed(generated, names);

        const std::string added = tmp.file(std::string("added_") + form);
        // Each spelling works on its own copy of the base. Adding to the base itself would let the
        // second round find the first round's haircuts and pass without adding anything.
        fs::copy(base, added, fs::copy_options::recursive);
        ASSERT_EQ(addFromList(added + "/model.obj", added, names), 0);
        expectHaircutsServed(added, names);
        // The generation's own haircut stays listed beside them.
        EXPECT_EQ(haircutList(added).count("brolt/generated"), 1u);
        // Two added haircuts and the generated one make three. A higher count would mean that one
        // haircut was listed under two spellings.
        EXPECT_EQ(haircutList(added).size(), names.size() + 1);
    }
}

TEST_F(DemoAvatars, MergedBustKeepsNoTemplateVerticesSoItIsRefusedUpFront) {
    const std::string bust = tmp.file("bust");
    generate(bust, plenmor_2::PIPELINE_SUBTYPE_BUST, {"brolt/generated"}, plenmor_2::MESH_FORMAT_PLY);
    // Kept to show later that the refused call left the list byte for byte as it was.
    const std::string list = TempDir::read(bust + "/haircuts.json");
    ASSERT_FALSE(list.empty());
    // What the transfer makes of it: the bust's vertices are not the template's.
    HeadPipelineParameters parameters;
    parameters.pipelineSubtype = HEAD_PIPELINE_SUBTYPE_BUST_MOBILE;
    parameters.haircuts = {demo_resources::kDemoHaircuts[0]};
    try {
        // Writes to a separate folder, so this direct call cannot disturb the bust folder whose
        // contents are checked below.
        addHaircutsToAvatar(parameters, bust + "/model.ply", tmp.file("probe"));
        // Reached when nothing was thrown; without it, a transfer that accepted the mesh would
        // pass unnoticed.
        ADD_FAILURE() << "the transfer took the merged bust";
    } catch (const korvilan::CheckFailure& e) {
        // Looks for the text of the failed condition, so that a check failing for another reason
        // does not count as the expected refusal.
        EXPECT_NE(std::string(e.what()).find("meshVertices.size() == templateVertices.size()"), std::string::npos)
            << e.what();
    }
    // The public call has to report the same mesh as an error code instead of an exception, and
    // leave neither a changed list nor a haircut file behind.
    EXPECT_EQ(addFromList(bust + "/model.ply", bust, {demo_resources::kDemoHaircuts[0]}), -2);
    EXPECT_EQ(TempDir::read(bust + "/haircuts.json"), list);
    EXPECT_FALSE(fs::exists(bust + "/haircuts/model_short.obj"));
}

// A list the placement could not rewrite in place would leave the new haircut's files unlisted
// while the call answered 0.
TEST_F(DemoAvatars, HaircutListThatCannotBeWrittenRefusesBeforeAnythingIsPlaced) {
    const std::string folder = tmp.file("locked");
    generate(folder, plenmor_2::PIPELINE_SUBTYPE_HEAD, {"brolt/generated"}, plenmor_2::MESH_FORMAT_OBJ);
    const std::string path = folder + "/haircuts.json";
    const std::string list = TempDir::read(path);
    const testing_support::ScopedReadOnlyFile readOnly(path);
    // Read-only permissions do not bind every account, an administrator's for example. Opening for
    // append tries the access without changing the contents, and the test is skipped when it
    // succeeds.
    if (std::ofstream(path, std::ios::app).is_open()) GTEST_SKIP() << "nothing here keeps the list from being written";

    // Any non-zero code will do here; what matters is that neither the mesh nor its texture was
    // placed before the refusal.
    EXPECT_NE(addFromList(folder + "/model.obj", folder, {demo_resources::kDemoHaircuts[0]}), 0);
    EXPECT_FALSE(fs::exists(folder + "/haircuts/model_short.obj"));
    EXPECT_FALSE(fs::exists(folder + "/haircuts/short.png"));
    EXPECT_EQ(TempDir::read(path), list);
}

}  // namespace
