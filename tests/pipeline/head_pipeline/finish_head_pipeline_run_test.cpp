// A run's second half on a fixture run: the demo resource folder, the demo head template as the
// reconstructed head (or bust), a synthetic photo with the demo networks' landmarks and a
// generated haircut grown from the template. Checks the files of each output mode, the
// progress, "model.json", the lists and the in-memory result.
#include "core/params/pipeline_subtypes.h"
#include "core/params/resource_names.h"
#include "demo_resources/demo_blendshapes.h"
#include "demo_resources/demo_folder.h"
#include "demo_resources/demo_haircuts.h"
#include "face/photo/photo_landmarks.h"
#include "foundation/cancel.h"
#include "foundation/file_system.h"
#include "pipeline/head_pipeline/finish_head_pipeline_run.h"
#include "pipeline/head_pipeline/haircut_and_blendshape_stage.h"
#include "support/resource_folder.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <json/json.h>
#ifdef PLENMOR_HAVE_TINYOBJLOADER
#include <tiny_obj_loader.h>
#endif

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using demo_resources::HeadTemplate;

// The resource folder and the head template are static and shared by the tests of the suite, so a
// test must not modify them. The other fields belong to one test, since GoogleTest builds a new
// fixture object for each.
class FinishHeadPipelineRun : public testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = new testing_support::TempResourceFolder();
        demo_resources::ResourceFolderWriter writer(folder_->root());
        demo_resources::DemoFolderOptions options;
        options.blendshapeSets = [](demo_resources::ResourceFolderWriter& out, const HeadTemplate& head) {
            std::vector<std::string> sets = demo_resources::writeDemoBlendshapeSets(out, head);
            // A set whose one shape has no files: its creation fails.
            out.put("blendshapes/brolt/broken/vertices.ply",
                    out.store().getResource("blendshapes/brolt/mobile_51/vertices.ply")->extractData());
            // The list names a shape "missing" for which no file is put, so the set can be found
            // but not built. Its name is not added to the returned sets; a test asks for it
            // explicitly.
            out.put("blendshapes/brolt/broken/list.txt", "missing\n");
            return sets;
        };
        demo_resources::writeDemoFolder(writer, options);
        // This one template serves both as the run's input mesh and as the source of the expected
        // vertex and face counts.
        head_ = new HeadTemplate(demo_resources::makeHeadTemplate(demo_resources::TemplateKind::head));
    }
    static void TearDownTestSuite() {
        delete head_;
        delete folder_;
    }

    // A run as the first half leaves it at 0.55.
    std::unique_ptr<korvilan::HeadPipelineRun> makeRun(const HeadPipelineParameters& given, const std::string& out,
                                                        korvilan::AvatarData* result, bool emptyHaircut = false) {
        // The run holds the parameters by reference.
        kept.push_back(std::make_unique<HeadPipelineParameters>(given));
        // Each parameter set sits in its own heap object, so this reference stays valid when the
        // vector grows on a later makeRun() call.
        const HeadPipelineParameters& parameters = *kept.back();
        auto run = std::make_unique<korvilan::HeadPipelineRun>(
            parameters, out,
            [this](float v) {
                // The report is recorded before the cancel is requested, so the report that
                // triggered it is the last one in the list. The exact float comparison works
                // because cancelAt and the reports come from the same literals. The callback
                // captures the fixture, so a run must not outlive its test.
                progress.push_back(v);
                if (v == cancelAt) cancelRequestHandler(0);
            },
            result);
        const HeadPipelineInternalParameters& ip = run->internalParameters;
        run->templateFolder =
            pathJoin(resourceNames::templatesFolder, headPipelineSubtypeNames[parameters.pipelineSubtype]);
        run->photo = cv::Mat(1280, 960, CV_8UC3, cv::Scalar(120, 150, 190));
        run->photo.rowRange(0, 300).setTo(cv::Scalar(30, 40, 50));
        // The detector and the landmark network must exist before the landmark call below, which
        // dereferences both pointers.
        run->faceDetector = std::make_unique<korvilan::FaceDetectorCNN>();
        run->landmarkNetwork = std::make_unique<korvilan::DANV2Inference>();
        korvilan::rawImage2landmarksForAvatar(run->photo, *run->faceDetector, *run->landmarkNetwork, run->landmarks,
                                              nullptr, nullptr, 1.0f);
        // Channels are in blue, green, red order. The fractional blue of 30.5 must come out as 30
        // in "model.json".
        run->hairColor = cv::Scalar(30.5, 40, 50, 0);
        run->irisColor = cv::Scalar(60, 80, 90, 0);
        run->scleraColor = cv::Scalar(200, 205, 210, 0);
        run->skinColor = cv::Scalar(130, 160, 200, 0);
        // Splits the requested names: the generated id only sets a flag, the others go into a
        // list. The default pair gives the flag and one name. Without a separate hair mesh both
        // stay unset, whatever haircuts were asked for.
        if (ip.separateHairMesh) {
            for (const std::string& name : parameters.haircuts) {
                if (name == resourceNames::generatedHaircutId) {
                    run->generatedHaircutRequested = true;
                } else {
                    run->otherHaircutNames.push_back(name);
                }
            }
        }
        // Any one of the three needs is enough for template fitting: fitting the head, merging the
        // bust, or placing at least one haircut that is not the generated one.
        run->templateFittingCondition = ip.fitHeadTemplate || ip.mergeBustTemplate || !run->otherHaircutNames.empty();
        run->parametricEyes = parameters.parametricEyesTexture && ip.parametricEyesAllowed;
        korvilan::Mesh& mesh = run->mesh;
        mesh.vertices = head_->vertices;
        mesh.faces = head_->faces;
        mesh.parametrization.uvMapping = head_->uv;
        // A plain cv::Mat copy would share its pixels with the suite's template; the clone keeps a
        // run that paints its texture from changing the input of later tests.
        mesh.parametrization.texture = head_->texture.clone();
        run->textureRectangle = cv::Rect(0, 0, head_->texture.cols, head_->texture.rows);
        run->capPoint = cv::Point2d(1024, 2000);
        // With emptyHaircut the request flag stays set while the haircut mesh has no vertices or
        // faces, which is the state of a run whose hair came out empty.
        if (run->generatedHaircutRequested && !emptyHaircut) {
            const demo_resources::HaircutMesh hair =
                demo_resources::makeHaircut(*head_, demo_resources::kHeadCentreY + 0.03f, 0.01f);
            korvilan::Mesh& h = run->haircutMesh;
            h.vertices = hair.vertices;
            h.faces = hair.faces;
            h.parametrization.uvMapping = hair.uv;
            // The demo haircut's coordinates are fractions of the texture and the run expects
            // pixels. On a 512 by 512 texture, (0.5, 0.25) would become (256, 128).
            for (auto& corners : h.parametrization.uvMapping)
                for (auto& c : corners) c = cv::Point2d(c.x * hair.texture.cols, c.y * hair.texture.rows);
            h.parametrization.texture = hair.texture;
        }
        return run;
    }

    // Asks for both kinds of haircut, a blendshape set, parametric eyes and the four colours, so a
    // file absent from the output was dropped by the subtype or mode and not by the request.
    static HeadPipelineParameters parameters(HeadPipelineSubtype subtype, int mode) {
        HeadPipelineParameters p;
        p.pipelineSubtype = subtype;
        p.outputMode = mode;
        p.haircuts = {resourceNames::generatedHaircutId, demo_resources::kDemoHaircuts[0]};
        p.blendshapes = {demo_resources::kDemoBlendshapeSet};
        p.parametricEyesTexture = true;
        p.modelInfoHairColor = p.modelInfoEyeIrisColor = p.modelInfoEyeScleraColor = p.modelInfoSkinColor = true;
        return p;
    }

    // Every file below `root`, relative, with "/" for folders.
    static std::set<std::string> files(const std::string& root) {
        std::set<std::string> out;
        // A missing root counts as empty; the directory iterator would throw on it.
        if (!fs::exists(root)) return out;
        for (const auto& e : fs::recursive_directory_iterator(root)) {
            std::string rel = fs::relative(e.path(), root).string();
            out.insert(e.is_directory() ? rel + "/" : rel);
        }
        return out;
    }
    static Json::Value readJson(const std::string& path) {
        Json::Value v;
        std::istringstream in(testing_support::TempDir::read(path));
        in >> v;
        return v;
    }
    // The files shared by the head and bust mobile outputs. "skeleton.bin" is not among them: the
    // head tests insert it into their copy of the set.
    static std::set<std::string> headFiles(const std::string& ext) {
        std::set<std::string> f = {"blendshapes/", "blendshapes/brolt/", "blendshapes/brolt/mobile_51/",
                                   "blendshapes.json", "haircuts/", "haircuts/cloud_short." + ext,
                                   "haircuts/generated." + ext, "haircuts/generated.png", "haircuts.json",
                                   "model." + ext, "model.jpg", "model.json"};
        for (const auto& s : blendshape_fixtures::shapeList()) f.insert("blendshapes/brolt/mobile_51/" + s.name + ".bin");
        return f;
    }

    // Reports pile up over the runs of one test, so a test with several runs clears this before
    // each further one.
    std::vector<float> progress;
    float cancelAt = -1.0f;  // the report at which the host asks to cancel
    testing_support::TempDir tmp;
    std::vector<std::unique_ptr<HeadPipelineParameters>> kept;

    static testing_support::TempResourceFolder* folder_;
    static HeadTemplate* head_;
};
testing_support::TempResourceFolder* FinishHeadPipelineRun::folder_ = nullptr;
HeadTemplate* FinishHeadPipelineRun::head_ = nullptr;

// Reports are compared exactly, in both order and value. They start at 0.65 because makeRun()
// stands for a first half that ended at 0.55.
const std::vector<float> kHeadProgress = {0.65f, 0.66f, 0.67f, 0.68f, 0.7f, 0.71f, 0.72f,
                                          0.74f, 0.75f, 0.8f,  0.85f, 0.94f, 0.95f, 1.f};
// Lacks the head's reports from 0.66 to 0.72 and is otherwise the same.
const std::vector<float> kBustMobileProgress = {0.65f, 0.74f, 0.75f, 0.8f, 0.85f, 0.94f, 0.95f, 1.f};
const std::vector<float> kBustStaticProgress = {0.85f, 0.94f, 0.95f, 1.f};

// The files are compared with this text byte for byte, so key order and indentation count. The
// in-memory result is compared with its parsed form, where layout does not matter. The colour
// values are the ones makeRun() sets.
const char kModelJson[] =
    "{\n"
    "   \"eye_iris_color\" : {\n      \"blue\" : 60,\n      \"green\" : 80,\n      \"red\" : 90\n   },\n"
    "   \"eye_sclera_color\" : {\n      \"blue\" : 200,\n      \"green\" : 205,\n      \"red\" : 210\n   },\n"
    "   \"hair_color\" : {\n      \"blue\" : 30,\n      \"green\" : 40,\n      \"red\" : 50\n   },\n"
    "   \"pipeline\" : \"head_2.0\",\n"
    "   \"pipeline_subtype\" : \"head/mobile\",\n"
    "   \"skin_color\" : {\n      \"blue\" : 130,\n      \"green\" : 160,\n      \"red\" : 200\n   }\n"
    "}\n";

TEST_F(FinishHeadPipelineRun, HeadOutputModesWriteExactlyTheirFilesAndFillTheResultOnlyWhenAsked) {
    struct Case {
        const char* name;
        int mode;
        bool withResult;
        bool files;
        bool filled;
    };
    const Case cases[] = {
        {"mode 0 leaves the record alone", 0, true, true, false},
        {"mode 1", 1, true, true, true},
        {"mode 1 without a record", 1, false, true, false},
        {"mode 2 writes nothing, whatever the folder string", 2, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        progress.clear();
        // Mode and record together name the folder (out0r, out1r, out1, out2r), so no case sees
        // another's files.
        const std::string out = tmp.file(std::string("out") + std::to_string(c.mode) + (c.withResult ? "r" : ""));
        // In mode 2 the folder is not created beforehand, so its absence after the run proves that
        // nothing was written there.
        if (c.files) fs::create_directories(out);
        HeadPipelineParameters p = parameters(HEAD_PIPELINE_SUBTYPE_HEAD_MOBILE, c.mode);
        // The set that cannot be built is asked for as well. The run must still return 0, give the
        // usual progress and leave the set out of the files, "blendshapes.json" and the result.
        p.blendshapes.push_back("brolt/broken");
        korvilan::AvatarData result;
        auto run = makeRun(p, out, c.withResult ? &result : nullptr);
        ASSERT_EQ(korvilan::finishHeadPipelineRun(*run), 0);
        EXPECT_EQ(progress, kHeadProgress);
        if (!c.files) {
            EXPECT_FALSE(fs::exists(out));
        } else {
            std::set<std::string> expected = headFiles("ply");
            expected.insert("skeleton.bin");  // the head template has a skeleton
            EXPECT_EQ(files(out), expected);
            EXPECT_EQ(testing_support::TempDir::read(pathJoin(out, "model.json")), kModelJson);
            const Json::Value sets = readJson(pathJoin(out, "blendshapes.json"));
            EXPECT_EQ(sets.getMemberNames(), std::vector<std::string>{"brolt/mobile_51"});
            EXPECT_EQ(sets["brolt/mobile_51"].asString(), "blendshapes/brolt/mobile_51");
            const Json::Value haircuts = readJson(pathJoin(out, "haircuts.json"));
            EXPECT_EQ(haircuts.getMemberNames(), (std::vector<std::string>{"brolt/generated", "brolt/short"}));
            EXPECT_EQ(haircuts["brolt/generated"].asString(), "haircuts/generated.ply");
            EXPECT_EQ(haircuts["brolt/short"].asString(), "haircuts/cloud_short.ply");
        }
        if (!c.withResult) continue;
        // In mode 0 a record is passed but must come back as it was constructed, even though the
        // files are written in full.
        if (!c.filled) {
            EXPECT_TRUE(result.avatar.vertices.empty());
            EXPECT_TRUE(result.haircuts.empty());
            EXPECT_TRUE(result.modelInfo.isNull());
            continue;
        }
        // The head keeps the template's faces; coordinates are normalised.
        EXPECT_EQ(result.avatar.faces, head_->faces);
        EXPECT_EQ(result.avatar.vertices.size(), head_->vertices.size());
        EXPECT_EQ(result.avatar.texture.size(), cv::Size(2048, 2048));
        for (const auto& corners : result.avatar.uvMapping)
            for (const auto& uv : corners) ASSERT_TRUE(uv.x >= 0 && uv.x <= 1 && uv.y >= 0 && uv.y <= 1) << uv;
        ASSERT_EQ(result.avatar.blendshapeSets.size(), 1u);
        EXPECT_EQ(result.avatar.blendshapeSets.begin()->second.size(), 51u);
        // A shape holds one entry per mesh vertex, so its length must match the vertex count of
        // the avatar it belongs to.
        EXPECT_EQ(result.avatar.blendshapeSets.begin()->second.begin()->second.size(), head_->vertices.size());
        ASSERT_EQ(result.haircuts.count("brolt/generated"), 1u);
        EXPECT_EQ(result.haircuts.count("brolt/short"), 1u);
        EXPECT_FALSE(result.haircuts["brolt/generated"].faces.empty());
        Json::Value expected;
        std::istringstream(kModelJson) >> expected;
        EXPECT_EQ(result.modelInfo, expected);
        // Everything moved: the run keeps no copy.
        EXPECT_TRUE(run->mesh.vertices.empty());
        EXPECT_TRUE(run->haircutMesh.vertices.empty());
    }
}

TEST_F(FinishHeadPipelineRun, ObjAvatarWithAnEmptyGeneratedHaircutListsNoHaircut) {
    HeadPipelineParameters p = parameters(HEAD_PIPELINE_SUBTYPE_HEAD_MOBILE, 0);
    p.outputMeshFormat = MESH_FORMAT_OBJ;
    p.haircuts = {resourceNames::generatedHaircutId};
    p.blendshapes.clear();
    // The generated haircut is requested but its mesh is empty. With no blendshapes either,
    // neither list file nor folder may appear, while the progress stays that of a full head run.
    auto run = makeRun(p, tmp.path(), nullptr, true);
    ASSERT_EQ(korvilan::finishHeadPipelineRun(*run), 0);
    EXPECT_EQ(progress, kHeadProgress);
    // The OBJ writer's material file goes beside the mesh.
    EXPECT_EQ(files(tmp.path()), (std::set<std::string>{"model.obj", "model.obj.mtl", "model.jpg", "model.json", "skeleton.bin"}));
#ifdef PLENMOR_HAVE_TINYOBJLOADER
    tinyobj::attrib_t attrib;
    std::vector<tinyobj::shape_t> shapes;
    std::vector<tinyobj::material_t> materials;
    std::string warn, err;
    // The last argument turns triangulation off, so the face count below is that of the file as
    // written.
    ASSERT_TRUE(tinyobj::LoadObj(&attrib, &shapes, &materials, &warn, &err, tmp.file("model.obj").c_str(),
                                 tmp.path().c_str(), false))
        << err;
    ASSERT_EQ(shapes.size(), 1u);
    // The loader keeps coordinates in one flat array, three numbers to a vertex, hence the factor
    // 3.
    EXPECT_EQ(attrib.vertices.size(), 3 * head_->vertices.size());
    EXPECT_EQ(shapes[0].mesh.num_face_vertices.size(), head_->faces.size());
#endif
}

TEST_F(FinishHeadPipelineRun, AnUnknownMeshFormatWritesTheHeadAndItsHaircutsAsPly) {
    HeadPipelineParameters p = parameters(HEAD_PIPELINE_SUBTYPE_HEAD_MOBILE, 0);
    p.outputMeshFormat = MESH_FORMAT_UNKNOWN;
    auto run = makeRun(p, tmp.path(), nullptr);
    ASSERT_EQ(korvilan::finishHeadPipelineRun(*run), 0);
    EXPECT_EQ(progress, kHeadProgress);
    std::set<std::string> expected = headFiles("ply");
    expected.insert("skeleton.bin");
    const std::set<std::string> written = files(tmp.path());
    // The two loops together amount to set equality, but name each missing or unexpected file by
    // itself.
    for (const std::string& f : expected) EXPECT_EQ(written.count(f), 1u) << "missing " << f;
    for (const std::string& f : written) EXPECT_EQ(expected.count(f), 1u) << "unexpected " << f;
}

TEST_F(FinishHeadPipelineRun, BustMobileMergesTheTemplateAndBustStaticOnlyTurnsTheBust) {
    {
        SCOPED_TRACE("bust/mobile");
        const std::string out = tmp.file("mobile");
        fs::create_directories(out);
        korvilan::AvatarData result;
        auto run = makeRun(parameters(HEAD_PIPELINE_SUBTYPE_BUST_MOBILE, 1), out, &result);
        ASSERT_EQ(korvilan::finishHeadPipelineRun(*run), 0);
        EXPECT_EQ(progress, kBustMobileProgress);
        EXPECT_EQ(files(out), headFiles("ply"));
        EXPECT_EQ(result.avatar.texture.size(), cv::Size(2048, 2048));  // repacked
        // Merging with the template changes the face count, so only a lower bound is checked: more
        // than half of the head's faces must remain.
        EXPECT_GT(result.avatar.faces.size(), head_->faces.size() / 2);
        // The shapes must follow the merged mesh, so their length is compared with the result's
        // own vertices and not with the template's.
        EXPECT_EQ(result.avatar.blendshapeSets.begin()->second.begin()->second.size(), result.avatar.vertices.size());
        EXPECT_EQ(result.modelInfo["pipeline_subtype"].asString(), "bust/mobile");
    }
    {
        SCOPED_TRACE("bust/static");
        progress.clear();
        const std::string out = tmp.file("static");
        fs::create_directories(out);
        auto run = makeRun(parameters(HEAD_PIPELINE_SUBTYPE_BUST_STATIC, 0), out, nullptr);
        EXPECT_FALSE(run->generatedHaircutRequested);  // the hair stays in the bust
        ASSERT_EQ(korvilan::finishHeadPipelineRun(*run), 0);
        EXPECT_EQ(progress, kBustStaticProgress);
        // The parameters ask for haircuts and blendshapes here too, yet this subtype writes
        // neither, nor their list files.
        EXPECT_EQ(files(out), (std::set<std::string>{"model.ply", "model.jpg", "model.json"}));
        // No record was passed, so the mesh is still in the run and can be compared.
        EXPECT_EQ(run->mesh.faces, head_->faces);  // only moved into the viewing frame
    }
}

// Calls the blendshape stage directly. Below "inner/out/blendshapes/brolt" the three steps up
// would end at "inner/escape". The nested output folder keeps such a stray file inside the
// temporary folder, where the final listing would show it. That listing also proves that no
// "blendshapes/" folder is made before the name is refused.
TEST_F(FinishHeadPipelineRun, SetNamesNeverLeaveTheirFolder) {
    HeadPipelineParameters p = parameters(HEAD_PIPELINE_SUBTYPE_HEAD_MOBILE, 0);
    p.blendshapes = {"brolt/../../../escape"};
    const std::string out = tmp.file("inner/out");
    fs::create_directories(out);
    auto run = makeRun(p, out, nullptr);
    korvilan::HeadPipelineFinishState state;
    EXPECT_THROW(korvilan::blendshapeStage(*run, state), std::exception);
    EXPECT_EQ(files(tmp.path()), (std::set<std::string>{"inner/", "inner/out/"}));
}

// A cancel while the field is factorised beside the texturing (0.66) or while the generated
// haircut is finished beside the blendshapes (0.8): the run ends there with CancelException,
// writes no model, and the next run is whole.
TEST_F(FinishHeadPipelineRun, CancelWhileSideWorkRunsEndsTheRunAtThatReport) {
    for (const float at : {0.66f, 0.8f}) {
        SCOPED_TRACE(at);
        progress.clear();
        cancelAt = at;
        const std::string out = tmp.file("cancelled" + std::to_string(int(at * 100)));
        fs::create_directories(out);
        auto run = makeRun(parameters(HEAD_PIPELINE_SUBTYPE_HEAD_MOBILE, 0), out, nullptr);
        EXPECT_THROW(korvilan::finishHeadPipelineRun(*run), CancelException);
        // The cancel request is a global that outlasts the run; left set, it would also end the
        // next run.
        die_morvane_die = 0;
        // Switched off again so that the whole run after the loop can pass 0.8 without asking for
        // another cancel.
        cancelAt = -1.0f;
        // Asserted because back() on an empty vector is undefined behaviour.
        ASSERT_FALSE(progress.empty());
        EXPECT_EQ(progress.back(), at);
        EXPECT_FALSE(fs::exists(pathJoin(out, "model.json")));
    }
    // The same request again in the same process, this time uncancelled: full progress and the
    // full set of files show that the cancelled runs left no state behind that disturbs it.
    progress.clear();
    const std::string out = tmp.file("after");
    fs::create_directories(out);
    auto run = makeRun(parameters(HEAD_PIPELINE_SUBTYPE_HEAD_MOBILE, 0), out, nullptr);
    ASSERT_EQ(korvilan::finishHeadPipelineRun(*run), 0);
    EXPECT_EQ(progress, kHeadProgress);
    std::set<std::string> expected = headFiles("ply");
    expected.insert("skeleton.bin");
    EXPECT_EQ(files(out), expected);
}

}  // namespace
