// Generation requests: how a request becomes the pipeline's parameters, the refusals, and
// what a run leaves in the interface state.
#include "avatar_fixture.h"

#include "foundation/last_error.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include <sys/stat.h>

namespace {

using api_fixtures::InterfaceWithFakeDriver;
using testing_support::LogCapture;
using testing_support::TempDir;

// NaN marks a colour nobody asked for. It compares unequal even to itself, so == against an unset
// Scalar would always fail and isnan is needed. The fourth channel is not looked at.
bool unset(const cv::Scalar& c) { return std::isnan(c[0]) && std::isnan(c[1]) && std::isnan(c[2]); }

// Every case starts from the same head request with an output folder, changes it, builds the
// parameters and checks the result. The sources are applied in the order record, JSON text, JSON
// file: a later one overwrites single values, while lists of names and facts grow.
TEST(RequestMapping, RequestFieldsJsonAndFileInTheirOrder) {
    const TempDir tmp;
    // Holds a single value and a list, so that cases can show both effects of the file:
    // overwriting the mesh format and appending a haircut.
    const std::string file = tmp.write("parameters.json", R"({"output_mesh_format": "ply", "haircuts": ["f"]})");
    const std::string missing = tmp.file("missing.json");
    plenmor_2::PlenmorModelInfo genderOnly;
    genderOnly.gender = true;
    genderOnly.reservedSwitch = true;
    plenmor_2::AvatarModifications modifications;
    modifications.curvedBottom = modifications.addGlare = true;
    modifications.allowModifyNeck = false;
    modifications.setHairColor(10, 20, 30);
    // Two spellings that need cleaning up: a backslash as separator and a "." folder in the
    // middle. They are expected as "brolt/a" and "brolt/b".
    const char* names[] = {"brolt\\a", "brolt/./b"};

    const struct {
        const char* what;
        // Some changes capture the locals above by reference and store pointers to them in the
        // request, so those locals must outlive the loop that builds the parameters.
        std::function<void(plenmor_2::PlenmorParams&)> change;
        std::function<void(const HeadPipelineParameters&)> check;
    } cases[] = {
        {"defaults with an output folder", [](plenmor_2::PlenmorParams&) {},
         [](const HeadPipelineParameters& p) {
             EXPECT_EQ(p.pipelineSubtype, HEAD_PIPELINE_SUBTYPE_HEAD_MOBILE);
             // The output mode follows from the folder: 0 when one is given, 2 when outputDir is
             // null and the result stays in memory.
             EXPECT_EQ(p.outputMode, 0);
             EXPECT_EQ(p.outputMeshFormat, MESH_FORMAT_PLY);
             EXPECT_TRUE(p.saveHaircutMeshes);
             EXPECT_TRUE(p.allowModifyNeck);
             EXPECT_FALSE(p.modelInfoGender || p.modelInfoRace || p.modelInfoAge || p.modelInfoHairColor ||
                          p.modelInfoSkinColor || p.modelInfoEyeIrisColor || p.modelInfoEyeScleraColor);
             EXPECT_TRUE(unset(p.hairColor) && unset(p.eyeIrisColor) && unset(p.eyeScleraColor));
             EXPECT_TRUE(p.haircuts.empty() && p.blendshapes.empty());
         }},
        {"bust kept in memory",
         [](plenmor_2::PlenmorParams& r) {
             r.pipelineSubtype = plenmor_2::PIPELINE_SUBTYPE_BUST;
             r.outputDir = nullptr;
         },
         [](const HeadPipelineParameters& p) {
             EXPECT_EQ(p.pipelineSubtype, HEAD_PIPELINE_SUBTYPE_BUST_MOBILE);
             EXPECT_EQ(p.outputMode, 2);
         }},
        {"mesh format 1", [](plenmor_2::PlenmorParams& r) { r.meshFormat = plenmor_2::MESH_FORMAT_OBJ; },
         [](const HeadPipelineParameters& p) { EXPECT_EQ(p.outputMeshFormat, MESH_FORMAT_OBJ); }},
        {"any other mesh format",
         [](plenmor_2::PlenmorParams& r) { r.meshFormat = static_cast<plenmor_2::PlenmorMeshFormat>(2); },
         [](const HeadPipelineParameters& p) { EXPECT_EQ(p.outputMeshFormat, MESH_FORMAT_PLY); }},
        {"skipped haircut meshes", [](plenmor_2::PlenmorParams& r) { r.skipHaircutMeshes = true; },
         [](const HeadPipelineParameters& p) { EXPECT_FALSE(p.saveHaircutMeshes); }},
        {"the JSON wins over the record, not over the output mode",
         [](plenmor_2::PlenmorParams& r) {
             r.outputDir = nullptr;
             r.parametersJson = R"({"output_mesh_format": "obj", "save_haircut_meshes": false})";
         },
         [](const HeadPipelineParameters& p) {
             EXPECT_EQ(p.outputMeshFormat, MESH_FORMAT_OBJ);
             EXPECT_FALSE(p.saveHaircutMeshes);
             EXPECT_EQ(p.outputMode, 2);
         }},
        {"model info: gender only; the reserved switch asks for nothing",
         [&](plenmor_2::PlenmorParams& r) { r.modelInfo = &genderOnly; },
         [](const HeadPipelineParameters& p) {
             EXPECT_TRUE(p.modelInfoGender);
             // reservedSwitch is set in the record as well, yet none of the other facts may turn
             // on because of it.
             EXPECT_FALSE(p.modelInfoRace || p.modelInfoAge || p.modelInfoHairColor || p.modelInfoSkinColor);
         }},
        {"JSON facts add to the record's",
         [&](plenmor_2::PlenmorParams& r) {
             r.modelInfo = &genderOnly;
             // The list adds hair_color to the gender asked for by the record; it does not replace
             // the record's choice.
             r.parametersJson = R"({"model_info": ["hair_color"]})";
         },
         [](const HeadPipelineParameters& p) { EXPECT_TRUE(p.modelInfoGender && p.modelInfoHairColor); }},
        {"modifications with a hair colour", [&](plenmor_2::PlenmorParams& r) { r.modifications = &modifications; },
         [](const HeadPipelineParameters& p) {
             EXPECT_TRUE(p.curvedBottom && p.addGlare);
             EXPECT_FALSE(p.allowModifyNeck || p.addEyelidShadow || p.parametricEyesTexture);
             // setHairColor takes red, green, blue, while the Scalar holds blue first: (10, 20,
             // 30) becomes (30, 20, 10).
             EXPECT_TRUE(p.hairColor == cv::Scalar(30, 20, 10, 0));
             EXPECT_TRUE(unset(p.eyeIrisColor) && unset(p.eyeScleraColor));
         }},
        {"record names canonical and first, then the JSON's, then the file's",
         [&](plenmor_2::PlenmorParams& r) {
             // addToArray also updates the count passed to it, so array and count stay in step.
             // The blendshapes take only the first of the two names.
             r.haircuts = ::addToArray(r.haircutsCount, names, 2);
             r.blendshapes = ::addToArray(r.blendshapesCount, names, 1);
             r.parametersJson = R"({"haircuts": {"brolt": ["c"]}})";
             r.parametersFile = file.c_str();
         },
         [](const HeadPipelineParameters& p) {
             // "brolt/a" and "brolt/b" come from the record, "brolt/c" from the JSON object, whose
             // key becomes the folder part, and "f" from the file's plain list.
             EXPECT_EQ(p.haircuts, (std::vector<std::string>{"brolt/a", "brolt/b", "brolt/c", "f"}));
             EXPECT_EQ(p.blendshapes, (std::vector<std::string>{"brolt/a"}));
         }},
        {"the file after the text",
         [&](plenmor_2::PlenmorParams& r) {
             // The text asks for obj and the file for ply. PLY as the result shows that the file
             // is applied last.
             r.parametersJson = R"({"output_mesh_format": "obj"})";
             r.parametersFile = file.c_str();
         },
         [](const HeadPipelineParameters& p) { EXPECT_EQ(p.outputMeshFormat, MESH_FORMAT_PLY); }},
        {"an empty text and a missing file change nothing",
         [&](plenmor_2::PlenmorParams& r) {
             r.parametersJson = "";
             r.parametersFile = missing.c_str();
         },
         [](const HeadPipelineParameters& p) { EXPECT_EQ(p.outputMeshFormat, MESH_FORMAT_PLY); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        plenmor_2::PlenmorParams params;
        params.pipelineSubtype = plenmor_2::PIPELINE_SUBTYPE_HEAD;
        params.outputDir = "out";
        c.change(params);
        LogCapture log;
        c.check(plenmor::buildHeadPipelineParameters(params));
        // Applies to every case, so a parameters file that does not exist must be passed over
        // without a warning too.
        EXPECT_FALSE(log.contains("", google::GLOG_WARNING)) << log.text();
    }
}

// A parameters file that is a FIFO or a folder is not read: a FIFO would block the run.
TEST(RequestMapping, ParametersFileThatIsNoRegularFile) {
    const TempDir folder;
    const std::string fifo = folder.path() + "/params.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    // The second path is the temporary folder itself, which exists but is not a regular file
    // either.
    for (const std::string& path : {fifo, folder.path()}) {
        SCOPED_TRACE(path);
        plenmor_2::PlenmorParams params;
        params.pipelineSubtype = plenmor_2::PIPELINE_SUBTYPE_HEAD;
        params.outputDir = "out";
        params.parametersFile = path.c_str();
        // PLY is also the result without any parameters file. The call returning at all is the
        // main check for the FIFO, since opening one for reading normally waits for a writer.
        EXPECT_EQ(plenmor::buildHeadPipelineParameters(params).outputMeshFormat, MESH_FORMAT_PLY);
    }
}

// Each row spoils one thing in an otherwise valid request. Errors in the request's structure
// return -1 and set the last error; a missing photo path returns 13 and is only logged.
TEST_F(InterfaceWithFakeDriver, RefusedRequestsNeverReachTheDriver) {
    const struct {
        const char* what;
        std::function<void(plenmor_2::PlenmorParams&)> change;
        int code;
        const char* logged;
    } cases[] = {
        {"subtype 2",
         [](plenmor_2::PlenmorParams& r) { r.pipelineSubtype = static_cast<plenmor_2::PlenmorPipelineSubtype>(2); },
         -1, "Logic error in generateAvatar: Invalid subtype 2"},
        {"null haircut array with a count",
         [](plenmor_2::PlenmorParams& r) { r.haircutsCount = 2; }, -1, "Logic error in generateAvatar: "},
        {"a null blendshape name",
         [](plenmor_2::PlenmorParams& r) {
             // The array holds one good name followed by a null, so the check has to look at each
             // element and not just at the array pointer or the first name.
             r.blendshapes = new char*[2]{new char[2]{'a', '\0'}, nullptr};
             r.blendshapesCount = 2;
         },
         -1, "Logic error in generateAvatar: "},
        {"no photo path", [](plenmor_2::PlenmorParams& r) { r.photoPath = nullptr; }, 13,
         "generateAvatar: neither photoPath nor photoPathW is set"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        plenmor_2::PlenmorParams params;
        // Fills in a complete request first, so that the change made next is the only reason for a
        // refusal.
        request(params, "out");
        c.change(params);
        setLibraryError("before");
        LogCapture log;
        EXPECT_EQ(plenmor_2::generateAvatar(params, nullptr), c.code);
        EXPECT_TRUE(log.contains(c.logged, google::GLOG_ERROR)) << log.text();
        // Code 13 must leave the earlier text "before" in place, while -1 replaces it with the
        // general library text.
        EXPECT_EQ(getLibraryError(), c.code == 13 ? std::string("before")
                                                  : "Error occurred in native library. Error code: -1");
    }
    // Checked once after the loop: the counter covers all rows, so a single request slipping
    // through to the driver would show.
    EXPECT_EQ(run.calls, 0);
}

// Releasing the library makes generation fail before the driver is called, with a last error that
// tells the host what to do. After a new initPlenmor the same request runs, so the refusal leaves
// nothing behind that blocks later runs.
TEST_F(InterfaceWithFakeDriver, NoRunWithoutAStartedLibrary) {
    ASSERT_EQ(plenmor_2::releasePlenmor(), 0);
    LogCapture log;
    EXPECT_EQ(generate(), -1);
    EXPECT_EQ(run.calls, 0);
    EXPECT_NE(getLibraryError().find("call initPlenmor first"), std::string::npos) << getLibraryError();
    ASSERT_EQ(plenmor_2::initPlenmor("api_test", store.root().c_str()), 0);
    EXPECT_EQ(generate(), 0);
    EXPECT_EQ(run.calls, 1);
}

// recordProgress is a plain function and can carry no state, so the vector to fill is reached
// through this pointer. It has to be set before a run that reports progress, as recordProgress
// does not check for null.
std::vector<float>* reported = nullptr;
void recordProgress(float value) { reported->push_back(value); }

TEST_F(InterfaceWithFakeDriver, TheDriverGetsTheRequestAndReportsThroughTheCallback) {
    run.progress = {0.0f, 0.5f, 1.0f};
    std::vector<float> values;
    reported = &values;
    plenmor_2::PlenmorParams params;
    request(params, "out/folder");
    // With a wide path set, the driver is expected to receive that one alone and an empty narrow
    // path. The second run, without it, gets "photo.png".
    params.photoPathW = L"wide.png";
    EXPECT_EQ(plenmor_2::generateAvatar(params, &recordProgress), 0);
    EXPECT_EQ(values, run.progress);
    EXPECT_EQ(run.outputFolder, "out/folder");
    EXPECT_EQ(run.inferenceServer, "");
    EXPECT_EQ(run.input.pathW, L"wide.png");
    EXPECT_EQ(run.input.path, "");
    EXPECT_EQ(run.parameters.outputMode, 0);

    EXPECT_EQ(generate(nullptr, nullptr), 0);  // a null callback is never called
    EXPECT_EQ(run.input.path, "photo.png");
    EXPECT_EQ(run.outputFolder, "");
    // Still the three values of the first run, although the fake driver had the same progress to
    // report in the second.
    EXPECT_EQ(values.size(), 3u);
    // values is about to go out of scope, and the pointer would otherwise dangle.
    reported = nullptr;
}

// A first run fills the held state. Then the driver's result is changed and three runs follow that
// must not replace it: one with an error status, one that throws and one that writes to a folder.
TEST_F(InterfaceWithFakeDriver, OnlyASuccessfulRunWithoutFolderReplacesTheHeldAvatar) {
    // The texture arguments are rows, then columns, so this one is 4 wide and 2 high. Unequal
    // sides make swapped width and height visible in the scaled coordinates.
    run.result.avatar = api_fixtures::model(0, api_fixtures::texture(2, 4));
    run.result.haircuts["brolt/a"] = api_fixtures::model(5, api_fixtures::texture(2, 2));
    run.result.modelInfo["gender"] = "female";
    ASSERT_EQ(generate(), 0);
    const std::vector<float> first = vars.vertices;
    // Four vertices with three coordinates each, stored one after another.
    EXPECT_EQ(first.size(), 12u);
    // Texture coordinates in pixels of the 4 x 2 texture.
    EXPECT_EQ(vars.uvMapping, (std::vector<double>{0, 0, 4, 0, 0, 2, 0, 2, 4, 0, 1, 1}));
    ASSERT_EQ(vars.haircuts.count("brolt/a"), 1u);

    // The new result differs in vertices, haircuts and model information, so that a replacement of
    // any of these would be noticed below.
    run.result.avatar = api_fixtures::model(9, api_fixtures::texture(2, 2));
    run.result.haircuts.clear();
    run.result.modelInfo = Json::Value();
    const struct {
        const char* what;
        int status;
        bool throws;
        const char* outputDir;
    } keeping[] = {{"a status", 26, false, nullptr}, {"an exception", 0, true, nullptr}, {"a folder", 0, false, "out"}};
    for (const auto& k : keeping) {
        SCOPED_TRACE(k.what);
        // The fake driver keeps its settings between runs, so status and throws are both set for
        // every row.
        run.status = k.status;
        run.throws = k.throws;
        LogCapture log;
        // An exception from the driver comes back as -2, and a status such as 26 is passed through
        // unchanged. The run with a folder succeeds with 0 and still must not touch the held
        // avatar.
        EXPECT_EQ(generate(k.outputDir), k.throws ? -2 : k.status);
        EXPECT_EQ(vars.vertices, first);
        EXPECT_EQ(vars.haircuts.count("brolt/a"), 1u);
        EXPECT_EQ(vars.modelInfo["gender"].asString(), "female");
    }
}

}  // namespace

namespace {

// Faces and texture coordinates are flattened to exactly three corners per face. Further corners
// are dropped, not triangulated, and a face with fewer is refused with an exception.
TEST(FlatArrays, FirstThreeCornersScaledAndRefusals) {
    std::vector<int32_t> faces;
    std::vector<double> uv;
    std::vector<float> vertices;
    plenmor::fillVertices(vertices, {{1, 2, 3}, {4, 5, 6}});
    EXPECT_EQ(vertices, (std::vector<float>{1, 2, 3, 4, 5, 6}));
    // The quad contributes 0, 1, 2 and loses its corner 3; the triangle follows directly, giving
    // six indices.
    plenmor::fillFaces(faces, {{0, 1, 2, 3}, {3, 2, 1}});
    EXPECT_EQ(faces, (std::vector<int32_t>{0, 1, 2, 3, 2, 1}));
    // Width 4 and height 2 scale the first corner (0.5, 0.25) to (2, 0.5). The fourth corner (9,
    // 9) is dropped like the fourth index of a quad.
    plenmor::fillUvMapping(uv, {{{0.5, 0.25}, {1, 0}, {0, 1}, {9, 9}}}, 4, 2);
    EXPECT_EQ(uv, (std::vector<double>{2, 0.5, 4, 0, 0, 2}));

    EXPECT_THROW(plenmor::fillFaces(faces, {{0, 1}}), std::exception);
    // 2^31 is one more than the largest int32_t, 2147483647, so storing it would change the index.
    EXPECT_THROW(plenmor::fillFaces(faces, {{0, 1, size_t(1) << 31}}), std::exception);
    EXPECT_THROW(plenmor::fillUvMapping(uv, {{{0, 0}, {1, 1}}}), std::exception);
}

// Vertices and model information of the second result are usable by themselves, only one face is
// not. Since neither may show up in the held state, a result has to be converted completely before
// any part of it is stored.
TEST_F(InterfaceWithFakeDriver, AResultThatCannotBeHandedOutChangesNothing) {
    run.result.avatar = api_fixtures::model(0, api_fixtures::texture(2, 2));
    ASSERT_EQ(generate(), 0);
    const std::vector<float> held = vars.vertices;
    run.result.avatar = api_fixtures::model(3, api_fixtures::texture(2, 2));
    run.result.avatar.faces.push_back({0, 1});
    // The matching texture face has all three corners, which keeps the two lists equally long and
    // leaves the two-corner face as the only defect.
    run.result.avatar.uvMapping.push_back({{0, 0}, {1, 1}, {0, 1}});
    run.result.modelInfo["gender"] = "male";
    LogCapture log;
    EXPECT_EQ(generate(), -3);
    EXPECT_EQ(vars.vertices, held);
    // The first run delivered no model information, so null means that "male" from the failed run
    // was not stored.
    EXPECT_TRUE(vars.modelInfo.isNull());
}

}  // namespace
