// The animated-face driver on small grid templates: what it refuses before any thread starts,
// the template mask checked while the mesh thread runs, and the progress callback.
#include "pipeline/animated_face/image2avatar.h"

#include "animated_face_template_folder.h"
#include "core/params/pipeline_subtypes.h"
#include "support/matchers.h"
#include "support/resource_folder.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <limits>
#include <stdexcept>

namespace {

using animated_face_fixtures::P3;
using animated_face_fixtures::TemplateFolderOptions;

// cv::Size takes the width first, so images made from it have 480 rows and 640 columns. Photo,
// mask and camera share it, because the driver refuses a mask whose size differs from the photo's.
const cv::Size kPhoto(640, 480);

// One complete set of driver arguments that is valid by default. A test changes the single member
// it is about and then calls the object; results stay in mesh, json, progress and the temporary
// output folder, which lives as long as the run.
struct DriverRun {
    cv::Mat photo = cv::Mat(kPhoto, CV_8UC3, cv::Scalar(120, 140, 180));
    cv::Mat photoMask = cv::Mat(kPhoto, CV_8UC1, cv::Scalar(255));
    std::vector<cv::Point_<float>> landmarks;
    PinholeCamera camera{60.f, kPhoto};
    std::vector<P3> nicp;
    korvilan::Mesh mesh;
    Json::Value json{Json::objectValue};
    AnimatedFacePipelineParameters parameters;
    std::vector<float> progress;
    testing_support::TempDir output;

    // Builds landmarks that match the fitted grid: the vertices come from the options and the
    // shift, their 68 points are looked up on the mesh, and the camera projects those into the
    // photo. A shifted grid therefore gets shifted landmarks too.
    DriverRun(const TemplateFolderOptions& o, AnimatedFacePipelineSubtype subtype, const P3& shift = P3(0, 0, 0))
        : nicp(animated_face_fixtures::fittedNicpVertices(o, shift)) {
        parameters.pipelineSubtype = subtype;
        // The fitted grid's landmarks seen by the camera; rows without a face at the centre.
        std::vector<P3> points;
        // Only the faces of this grid are used. It is built with the same nicpSide as the fitted
        // vertices, so the face indices fit them.
        mesh2landmarks_new(nicp, animated_face_fixtures::makeGrid(o.nicpSide, 0.1f, 0.5f, {}).faces, points,
                                     true, false);
        // A landmark without a face comes back as NaN. Replacing it with a point on the optical
        // axis at the grid's depth of 0.5 keeps every projected landmark finite, which the pose
        // solver depends on.
        for (P3& p : points)
            if (std::isnan(p.x)) p = P3(0, 0, 0.5f);
        std::vector<cv::Point2f> projected;
        camera.projectPoints(std::vector<cv::Point3f>(points.begin(), points.end()), PoseRT(), projected);
        landmarks.assign(projected.begin(), projected.end());
    }
    // Makes a run callable as run(), which fits inside the failure macros. Progress values are
    // appended and not cleared, so a second call on the same object would add to the first one's
    // list.
    void operator()() {
        korvilan::image2avatar(photo, photoMask, landmarks, camera, nicp, output.path(), mesh, json, parameters,
                               [this](float v) { progress.push_back(v); });
    }
};

// A folder for `subtype` in a fresh store, installed while it lives.
struct Folder {
    // The store has to outlive the driver call, as the templates are read from it. The writer in
    // the constructor is a local and is already gone when a test starts its run.
    testing_support::TempResourceFolder store;
    Folder(const std::string& subtype, const TemplateFolderOptions& o) {
        demo_resources::ResourceFolderWriter writer(store.root());
        animated_face_fixtures::writeGridTemplateFolder(writer, subtype, o);
    }
};

// Each row spoils one thing, either in the template folder or in the arguments, and expects a
// particular check to fail. Two further conditions show that no worker had begun: progress stopped
// below 0.03, and the fitted vertices are unchanged.
TEST(Image2Avatar, RefusesBadArgumentsAndTemplatesBeforeAnyThreadStarts) {
    using Mutate = std::function<void(DriverRun&)>;
    // For rows whose fault lies in the folder and not in the arguments.
    const Mutate none = [](DriverRun&) {};
    TemplateFolderOptions smallTexture, squareTexture, shortTexture, noWeights;
    // Texture and mask are resized together, so the two still agree and only the region checks
    // have something to refuse. The sizes separate those checks: 1024 is too small for the 1536
    // main region, 1536 square holds it but leaves no room for the secondary one, and 2048 x 1536
    // fails just for the styled subtype.
    smallTexture.textureSize = smallTexture.maskSize = {1024, 1024};
    squareTexture.textureSize = squareTexture.maskSize = {1536, 1536};
    shortTexture.textureSize = shortTexture.maskSize = {2048, 1536};
    noWeights.fullWeights = false;
    const TemplateFolderOptions plain;
    // The message is a fragment of the failure text, long enough to tell which check fired. Folder
    // options are used twice per row, to write the templates and to build matching vertices.
    const struct {
        const char* name;
        AnimatedFacePipelineSubtype subtype;
        TemplateFolderOptions folder;
        Mutate mutate;
        const char* message;
    } cases[] = {
        {"grey photo", ANIMATED_FACE_PIPELINE_SUBTYPE_BROLT_LEGACY, plain,
         [](DriverRun& r) { r.photo = cv::Mat(kPhoto, CV_8UC1, cv::Scalar(0)); }, "the photo must be 8-bit with three"},
        {"16-bit photo", ANIMATED_FACE_PIPELINE_SUBTYPE_BROLT_LEGACY, plain,
         [](DriverRun& r) { r.photo = cv::Mat(kPhoto, CV_16UC3, cv::Scalar::all(0)); }, "the photo must be 8-bit"},
        {"empty photo", ANIMATED_FACE_PIPELINE_SUBTYPE_BROLT_LEGACY, plain, [](DriverRun& r) { r.photo = cv::Mat(); },
         "the photo must be 8-bit"},
        {"mask of another size", ANIMATED_FACE_PIPELINE_SUBTYPE_BROLT_LEGACY, plain,
         [](DriverRun& r) { r.photoMask = cv::Mat(240, 320, CV_8UC1, cv::Scalar(255)); }, "the photo mask must be 8-bit"},
        {"colour mask", ANIMATED_FACE_PIPELINE_SUBTYPE_BROLT_LEGACY, plain,
         [](DriverRun& r) { r.photoMask = cv::Mat(kPhoto, CV_8UC3, cv::Scalar::all(255)); }, "the photo mask must be"},
        {"67 landmarks", ANIMATED_FACE_PIPELINE_SUBTYPE_BROLT_LEGACY, plain, [](DriverRun& r) { r.landmarks.pop_back(); },
         "the photo needs the 68 facial landmarks"},
        {"no landmarks", ANIMATED_FACE_PIPELINE_SUBTYPE_BROLT_LEGACY, plain, [](DriverRun& r) { r.landmarks.clear(); },
         "(0 vs. 68)"},
        {"template without weights", ANIMATED_FACE_PIPELINE_SUBTYPE_BROLT_LEGACY, noWeights, none,
         "the full template needs one weight per vertex"},
        {"fitted NICP of another length", ANIMATED_FACE_PIPELINE_SUBTYPE_BROLT_LEGACY, plain,
         [](DriverRun& r) { r.nicp.pop_back(); }, "one fitted vertex per vertex of the NICP template"},
        {"texture smaller than the main region", ANIMATED_FACE_PIPELINE_SUBTYPE_BROLT_LEGACY, smallTexture, none,
         "the main texture region [1536 x 1536 from (0, 0)] does not lie inside"},
        {"texture without the secondary region", ANIMATED_FACE_PIPELINE_SUBTYPE_BROLT_LEGACY, squareTexture, none,
         "the secondary texture region"},
        {"styled subtype's texture without the eye area", ANIMATED_FACE_PIPELINE_SUBTYPE_KORVILAN_LEGACY_STYLED,
         shortTexture, none, "the eye area"},
    };
    // Folder and run are rebuilt for each row, so neither a mutation nor a partly filled result
    // reaches the next one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Folder folder(animatedFacePipelineSubtype2string(c.subtype), c.folder);
        DriverRun run(c.folder, c.subtype);
        c.mutate(run);
        // Taken after the mutation, because one row removes a fitted vertex itself and the
        // comparison is about what the driver changed.
        const std::vector<P3> fitted = run.nicp;
        EXPECT_CHECK_FAILURE(run(), c.message);
        // back() on an empty vector is undefined, so an empty list must end the test here.
        ASSERT_FALSE(run.progress.empty());
        EXPECT_LT(run.progress.back(), 0.03f) << "a thread may have started";
        EXPECT_EQ(run.nicp, fitted) << "the mesh thread refined the fitted vertices";
    }
    // Without the eye area the other subtypes still run up to their threads.
    Folder folder("brolt/legacy", shortTexture);
    // The same short texture that the styled subtype was refused for. Whatever is thrown later is
    // swallowed, since the only question is whether progress got to 0.03, past the argument
    // checks.
    DriverRun run(shortTexture, ANIMATED_FACE_PIPELINE_SUBTYPE_BROLT_LEGACY);
    try {
        run();
    } catch (const std::exception&) {
    }
    EXPECT_GE(run.progress.back(), 0.03f);
}

// The mask is checked after 0.03 has been reported, when the mesh thread is already working. The
// failure must not leave the call until that thread is done, which is shown by finding its
// finished work in run.mesh.
TEST(Image2Avatar, TheTemplateMaskFailsWhileTheMeshThreadRunsAndThatThreadIsJoinedFirst) {
    TemplateFolderOptions otherSize, colour;
    // Only the mask changes here and the texture keeps its default size, so the two disagree. The
    // colour options stay at their defaults, as that fault is put into the folder by hand below.
    otherSize.maskSize = {1024, 1024};
    const struct {
        const char* name;
        TemplateFolderOptions folder;
        int maskType;
        const char* message;
    } cases[] = {
        {"mask of another size", otherSize, CV_8UC1,
         "Check failed: initialTextureMask.size() == mesh.parametrization.texture.size()"},
        {"colour mask", colour, CV_8UC3,
         "Check failed: initialTextureMask.type() == (((0) & ((1 << 3) - 1)) + (((1)-1) << 3))"},
    };
    // Moves the fitted grid sideways, so that a template which followed it can be told from one
    // that was merely loaded.
    const P3 shift(0.01f, 0, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::TempResourceFolder store;
        {
            demo_resources::ResourceFolderWriter writer(store.root());
            animated_face_fixtures::writeGridTemplateFolder(writer, "brolt/legacy", c.folder);
            if (c.maskType == CV_8UC3) {
                // This has to come after the folder is written, because it replaces the
                // single-channel mask stored under the same name.
                writer.putImage("templates/brolt/legacy/template_mask.png",
                                cv::Mat(2048, 2048, CV_8UC3, cv::Scalar::all(255)));
            }
        }
        DriverRun run(c.folder, ANIMATED_FACE_PIPELINE_SUBTYPE_BROLT_LEGACY, shift);
        EXPECT_CHECK_FAILURE(run(), c.message);
        // The next step would be 0.25, so the failure falls between those two reports.
        EXPECT_EQ(run.progress.back(), 0.03f);
        // The mesh thread had finished: the template followed the fitted grid (about; the
        // avatar contours' inner vertices are re-placed on the grid too).
        const std::vector<P3> loaded = animated_face_fixtures::makeGrid(c.folder.fullSide, 0.1f, 0.5f, {}).vertices;
        // The loop below indexes both lists by the same number, so differing lengths must stop the
        // test.
        ASSERT_EQ(run.mesh.vertices.size(), loaded.size());
        double moved = 0;
        // Signed x offsets are summed and then averaged. A template that followed completely
        // averages 0.01 and an unmoved one 0; the limit is 0.5 * 0.01 = 0.005, which leaves room
        // for the vertices that were re-placed.
        for (size_t i = 0; i < loaded.size(); ++i) moved += run.mesh.vertices[i].x - loaded[i].x;
        EXPECT_GT(moved / double(loaded.size()), 0.5 * shift.x);
    }
}

// An exception on a worker thread has to reach the caller as the call's own exception, and only
// after the other worker has finished writing.
TEST(Image2Avatar, AStageThreadsFailureIsTheCallsFailureOnceTheOtherThreadsAreJoined) {
    // Landmarks that give no pose: the texture thread fails while the final thread runs.
    const TemplateFolderOptions o;
    Folder folder("brolt/legacy", o);
    DriverRun run(o, ANIMATED_FACE_PIPELINE_SUBTYPE_BROLT_LEGACY);
    // One NaN coordinate per landmark is enough to make the point unusable, while the list keeps
    // its 68 entries and so passes the count check.
    for (auto& l : run.landmarks) l.x = std::numeric_limits<float>::quiet_NaN();
    // If nothing is thrown, this text stays and the search below fails with it in the message.
    std::string failure = "none";
    try {
        run();
    } catch (const std::exception& e) {
        failure = e.what();
    }
    EXPECT_NE(failure.find("npoints >= 4"), std::string::npos) << failure;  // the pose solver's
    // 0.8 would be the next value, so a list that ends at 0.25 shows the call stopped before that
    // step.
    EXPECT_EQ(run.progress.back(), 0.25f) << "the synthesis must not run on a failed preparation";
    // The final thread was waited for: its mesh file is complete.
    std::vector<P3> vertices;
    // Reading the file back tests completeness better than its mere existence: a file cut off in
    // the middle would not yield the full grid of fullSide * fullSide vertices.
    morvane::loadModelFromBinPLY(run.output.file("model.ply"), &vertices, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, nullptr, false);
    EXPECT_EQ(vertices.size(), size_t(o.fullSide * o.fullSide));
}

// This subtype's folder also needs the level-of-detail and transfer templates, hence the two extra
// options. The progress steps are the same as for the astronaut, although the mesh handed back is
// a different one.
TEST(Image2Avatar, TheRgbaSubtypeEndsWithTheLevelOfDetailMeshCarryingTheTexture) {
    TemplateFolderOptions o;
    o.lod = o.transferTemplate = true;
    Folder folder("tavrel/tavrel_v3", o);
    DriverRun run(o, ANIMATED_FACE_PIPELINE_SUBTYPE_TAVREL_V3);
    // A photo with a left-right ramp, so the texture shows where it was sampled.
    for (int x = 0; x < kPhoto.width; ++x) run.photo.col(x).setTo(cv::Scalar(60, 120, 40 + x * 200 / kPhoto.width));
    run();
    EXPECT_EQ(run.progress, (std::vector<float>{0.01f, 0.02f, 0.03f, 0.25f, 0.8f, 0.85f, 0.87f, 0.88f, 0.97f, 0.98f,
                                                 0.99f}));
    EXPECT_EQ(run.mesh.vertices.size(), 400u) << "the level-of-detail grid is the result";
    ASSERT_FALSE(run.mesh.parametrization.texture.empty());
    EXPECT_TRUE(std::filesystem::is_regular_file(run.output.file("model.ply")));
    EXPECT_FALSE(std::filesystem::exists(run.output.file("texture_layers")));
}

// Throws from inside the callback at four different steps. The call must pass the exception on
// unchanged, and by then model.ply is either absent or complete, never half written.
TEST(Image2Avatar, ACancelFromTheProgressCallbackLeavesOnlyAfterTheStageThreadsAreJoined) {
    // 0.25 comes before the final thread starts; later values while it runs.
    const struct {
        // Compared with == in the callback. That is reliable here only because the row and the
        // driver's report are the same float constants; a computed value could miss the match, and
        // then nothing would be cancelled.
        float at;
        bool finalThreadRan;
    } cases[] = {{0.03f, false}, {0.25f, false}, {0.8f, true}, {0.97f, true}};
    const TemplateFolderOptions o;
    Folder folder("brolt/legacy", o);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.at);
        // A new run brings a new output folder, so a model.ply from an earlier row cannot be
        // mistaken for this one's.
        DriverRun run(o, ANIMATED_FACE_PIPELINE_SUBTYPE_BROLT_LEGACY);
        std::string failure = "none";
        try {
            korvilan::image2avatar(run.photo, run.photoMask, run.landmarks, run.camera, run.nicp, run.output.path(),
                                   run.mesh, run.json, run.parameters, [&](float v) {
                                       if (v == c.at) throw std::runtime_error("cancelled");
                                   });
        } catch (const std::exception& e) {
            failure = e.what();
        }
        EXPECT_EQ(failure, "cancelled");
        const std::string model = run.output.file("model.ply");
        // Checked in both directions: a file where the final thread should not have run is as
        // wrong as a missing one. Stopping here also avoids reading a file that does not exist.
        ASSERT_EQ(std::filesystem::exists(model), c.finalThreadRan);
        if (!c.finalThreadRan) continue;
        std::vector<P3> vertices;
        morvane::loadModelFromBinPLY(model, &vertices, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, nullptr, nullptr, false);
        EXPECT_EQ(vertices.size(), size_t(o.fullSide * o.fullSide)) << "the final thread was joined";
    }
}

TEST(Image2Avatar, AMissingOutputFolderIsRefusedBeforeAnyThreadStarts) {
    // The mesh and texture writers would otherwise fail unnoticed and the call succeed.
    const TemplateFolderOptions o;
    Folder folder("brolt/legacy", o);
    DriverRun run(o, ANIMATED_FACE_PIPELINE_SUBTYPE_BROLT_LEGACY);
    // Only the path is formed; nothing creates this folder inside the temporary one.
    const std::string missing = run.output.file("missing");
    std::string failure = "none";
    try {
        korvilan::image2avatar(run.photo, run.photoMask, run.landmarks, run.camera, run.nicp, missing, run.mesh,
                               run.json, run.parameters, [&](float v) { run.progress.push_back(v); });
    } catch (const std::exception& e) {
        failure = e.what();
    }
    EXPECT_NE(failure.find("the output folder"), std::string::npos) << failure;
    // The list holds the first step alone, so the refusal comes before 0.02 is reported.
    EXPECT_EQ(run.progress, std::vector<float>{0.01f});
}

// Callers may pass the same mesh object again. Both fields are set to values this run would not
// produce, so a leftover would be visible.
TEST(Image2Avatar, AMeshFromAnEarlierRunKeepsNothingOfItsOwn) {
    const TemplateFolderOptions o;
    Folder folder("brolt/legacy", o);
    DriverRun run(o, ANIMATED_FACE_PIPELINE_SUBTYPE_BROLT_LEGACY);
    run.mesh.textureNames = {"earlier_part.png"};
    run.mesh.isEncrypted = true;
    run();
    EXPECT_TRUE(run.mesh.textureNames.empty()) << "a single-texture template names no parts";
    // Compared with the parameter rather than with false, so the expectation holds whatever the
    // default is.
    EXPECT_EQ(run.mesh.isEncrypted, run.parameters.needEncryption);
}

TEST(Image2Avatar, AnEmptyProgressCallbackThrowsBeforeAnythingIsRead) {
    // No template folder at all: a read would fail another way.
    DriverRun run(TemplateFolderOptions(), ANIMATED_FACE_PIPELINE_SUBTYPE_BROLT_LEGACY);
    // nullptr converts to an empty std::function, and calling that throws std::bad_function_call.
    // Getting this exception and not a read error shows that progress is reported before any
    // template is opened.
    EXPECT_THROW(korvilan::image2avatar(run.photo, run.photoMask, run.landmarks, run.camera, run.nicp,
                                        run.output.path(), run.mesh, run.json, run.parameters, nullptr),
                 std::bad_function_call);
}

}  // namespace
