// The head pipeline driver up to its colour estimates, run whole on a real photo with the demo
// resource folder: results, progress, output files, meshes, the haircut thread and cancel.
#include "head_pipeline_fixture.h"

#include "avatar/gltf/avatar_gltf_conversion.h"
#include "io/gltf/gltf_fixtures.h"

#include "../cylinder_fixtures.h"
#include "foundation/cancel.h"
#include "foundation/check.h"
#include "pipeline/head_network/head_network_inference.h"
#include "pipeline/head_pipeline/head_network_step.h"
#include "demo_resources/demo_blendshapes.h"
#include "io/binary_ply.h"
#include "support/matchers.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <thread>

namespace {

namespace fs = std::filesystem;
using head_pipeline_fixtures::AstronautPipeline;
using head_pipeline_fixtures::astronautPath;
using korvilan::AvatarData;

// Every value a run of the subtype reports: the first half's, then its branch's.
std::vector<float> progressOf(HeadPipelineSubtype subtype) {
    // The floats are compared for equality, so these literals must be the ones the driver reports,
    // in the same order. A head run gives 25 values, a mobile bust 19 and a static bust 15.
    std::vector<float> p = {0.f, 0.01f, 0.02f, 0.03f, 0.05f, 0.5f, 0.51f, 0.52f, 0.53f, 0.54f, 0.55f};
    const std::vector<float> head = {0.65f, 0.66f, 0.67f, 0.68f, 0.7f, 0.71f, 0.72f, 0.74f, 0.75f, 0.8f, 0.85f};
    const std::vector<float> bustMobile = {0.65f, 0.74f, 0.75f, 0.8f, 0.85f};
    // The last arm is a temporary, so the whole expression yields a temporary vector, copied from
    // `head` or `bustMobile` in the other cases. Binding it to a const reference keeps it alive
    // until the function ends.
    const std::vector<float>& branch = subtype == HEAD_PIPELINE_SUBTYPE_HEAD_MOBILE   ? head
                                       : subtype == HEAD_PIPELINE_SUBTYPE_BUST_MOBILE ? bustMobile
                                                                                      : std::vector<float>{0.85f};
    p.insert(p.end(), branch.begin(), branch.end());
    p.insert(p.end(), {0.94f, 0.95f, 1.f});
    return p;
}

// The files of an avatar folder with the generated haircut, the resource haircut "brolt/short"
// and the 51-shape set; with `skeleton` (a head, whose template has one) "skeleton.bin".
std::vector<std::string> avatarFiles(bool skeleton = true) {
    std::vector<std::string> f = {"blendshapes.json", "haircuts.json", "haircuts/cloud_short.ply",
                                  "haircuts/generated.ply", "haircuts/generated.png", "model.jpg", "model.json",
                                  "model.ply"};
    if (skeleton) f.push_back("skeleton.bin");
    for (const auto& shape : blendshape_fixtures::shapeList()) f.push_back("blendshapes/brolt/mobile_51/" + shape.name + ".bin");
    // Sorted in the same way as filesBelow sorts, so that the two lists can be compared directly.
    std::sort(f.begin(), f.end());
    return f;
}

// Lists regular files only, so a folder holding nothing but empty folders gives an empty list. The
// iterator throws when the folder does not exist, so a caller that cannot be sure of it checks
// first.
std::vector<std::string> filesBelow(const std::string& folder) {
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), folder).string());
    std::sort(files.begin(), files.end());
    return files;
}

// Pieces of a mesh joined by shared vertices.
size_t connectedPieces(const korvilan::PlenmorModel& model) {
    // Union-find: each vertex starts as its own root, and each face joins the sets of its corners.
    // Only shared indices connect, so two vertices at the same position count as separate.
    std::vector<size_t> parent(model.vertices.size());
    std::iota(parent.begin(), parent.end(), 0);
    // Each step links a vertex to its grandparent, which shortens the chain for later look-ups.
    const auto root = [&](size_t v) {
        while (parent[v] != v) v = parent[v] = parent[parent[v]];
        return v;
    };
    std::vector<bool> used(model.vertices.size());
    for (const auto& f : model.faces)
        for (size_t k = 0; k < f.size(); ++k) {
            used[f[k]] = true;
            // Joins each corner to the next, wrapping at the end. For a triangle the third join
            // finds equal roots and changes nothing.
            parent[root(f[k])] = root(f[(k + 1) % f.size()]);
        }
    size_t pieces = 0;
    // Counts one root per set. Vertices that no face uses are roots too, and are left out so that
    // they do not count as pieces.
    for (size_t v = 0; v < used.size(); ++v) pieces += used[v] && root(v) == v;
    return pieces;
}

// Replaces the network step while it lives.
class ScopedNetworkStep {
public:
    // Keeps the step that was installed before, and the destructor puts it back, also when a
    // failed assertion or an exception leaves the test early. Nested replacements must therefore
    // end in reverse order.
    explicit ScopedNetworkStep(korvilan::HeadNetworkStep step)
        : previous_(korvilan::replaceHeadNetworkStepForTesting(std::move(step))) {}
    ~ScopedNetworkStep() { korvilan::replaceHeadNetworkStepForTesting(std::move(previous_)); }

private:
    korvilan::HeadNetworkStep previous_;
};

// The real network step followed by `change` of its five images (hair texture, full geometry,
// bald texture, bald geometry, hair mask).
korvilan::HeadNetworkStep realStepThen(std::function<void(cv::Mat&, cv::Mat&, cv::Mat&, cv::Mat&, cv::Mat&)> change) {
    // `change` is captured by value because the returned step outlives this call. The signature
    // repeats that of runHeadPipelineInference, whose arguments are passed on in the same order.
    return [change](const cv::Mat& roi, const cv::Scalar& colour, cv::Mat& hair, cv::Mat& full, cv::Mat& bald,
                    cv::Mat& baldGeometry, cv::Mat& mask, const cv::Size& size, const std::string& folder,
                    const std::string& server) {
        const int status =
            runHeadPipelineInference(roi, colour, hair, full, bald, baldGeometry, mask, size, folder, server);
        // The images are the caller's own objects, so whatever `change` does to them is what the
        // driver goes on with. It runs whatever the status is, and the status is returned
        // unaltered.
        change(hair, full, bald, baldGeometry, mask);
        return status;
    };
}

using HeadPipelineRunTest = AstronautPipeline;

TEST_F(HeadPipelineRunTest, EachSubtypeEndsWithItsMeshHaircutsBlendshapesAndEveryProgressValue) {
    // Only the template's faces are read, once for all three subtypes: they are what the head
    // result must equal and what the mobile bust must exceed.
    std::vector<std::vector<size_t>> templateFaces;
    {
        const std::unique_ptr<korvilan::Resource> r =
            korvilan::ResourceManager::getInstance()->getResource("templates/head/mobile/template_full.ply");
        morvane::loadModelFromBinPLY(r->getStream(), nullptr, nullptr, &templateFaces, nullptr, nullptr, nullptr);
    }
    for (const HeadPipelineSubtype subtype :
         {HEAD_PIPELINE_SUBTYPE_HEAD_MOBILE, HEAD_PIPELINE_SUBTYPE_BUST_MOBILE, HEAD_PIPELINE_SUBTYPE_BUST_STATIC}) {
        SCOPED_TRACE(headPipelineSubtype2string(subtype));
        const testing_support::TempDir out;
        AvatarData result;
        std::vector<float> progress;
        HeadPipelineParameters p = parameters(subtype, true);
        // One generated haircut and one from the resources, since the two leave different files
        // behind: the generated one also has a .png.
        p.haircuts.push_back(demo_resources::kDemoHaircuts[0]);
        p.blendshapes = {demo_resources::kDemoBlendshapeSet};
        p.parametricEyesTexture = true;
        ASSERT_EQ(run(p, out.path(), &result, &progress), 0);
        // Comparing the whole list catches a missing, repeated or misplaced report as well as a
        // wrong value.
        EXPECT_EQ(progress, progressOf(subtype));
        const korvilan::PlenmorModel& avatar = result.avatar;
        if (subtype == HEAD_PIPELINE_SUBTYPE_HEAD_MOBILE) {
            // The fitted template is the avatar.
            EXPECT_EQ(avatar.faces, templateFaces);
        } else if (subtype == HEAD_PIPELINE_SUBTYPE_BUST_MOBILE) {
            // The mobile bust holds more than the head template, so its face count has to be
            // larger.
            EXPECT_GT(avatar.faces.size(), templateFaces.size());
            EXPECT_EQ(avatar.texture.size(), cv::Size(2048, 2048)) << "the merged atlas is repacked";
        } else {
            EXPECT_LE(avatar.faces.size(), 45000u);
            // The lower bound keeps a reconstruction that collapsed to a few faces from passing
            // the limit above.
            EXPECT_GT(avatar.faces.size(), 30000u);
            // In a closed surface every edge belongs to exactly two faces, so a hole or a fin
            // would make this count positive.
            EXPECT_EQ(pipeline_fixtures::edgesNotSharedByTwo(avatar.faces), 0u)
                << "closed and edge-manifold after the plane cut";
            EXPECT_EQ(connectedPieces(avatar), 1u);
        }
        // There is one set of corner coordinates for each face, and the colour test further down
        // relies on that.
        EXPECT_EQ(avatar.uvMapping.size(), avatar.faces.size());
        EXPECT_FALSE(avatar.texture.empty());
        // No model-information switch: the description is exactly these two members.
        EXPECT_EQ(testing_support::TempDir::read(out.file("model.json")),
                  "{\n   \"pipeline\" : \"head_2.0\",\n   \"pipeline_subtype\" : \"" +
                      std::string(headPipelineSubtype2string(subtype)) + "\"\n}\n");
        EXPECT_EQ(result.modelInfo["pipeline_subtype"].asString(), headPipelineSubtype2string(subtype));

        if (subtype == HEAD_PIPELINE_SUBTYPE_BUST_STATIC) {
            // The hair stays on the bust: the haircut list is not read, and no template is fitted.
            EXPECT_TRUE(result.haircuts.empty());
            EXPECT_TRUE(avatar.blendshapeSets.empty());
            // The request named two haircuts and a blendshape set, yet just the three model files
            // appear.
            EXPECT_EQ(filesBelow(out.path()), (std::vector<std::string>{"model.jpg", "model.json", "model.ply"}));
            continue;
        }
        // An assertion that ends the test, because at() below would throw on a missing haircut.
        ASSERT_EQ(result.haircuts.count(resourceNames::generatedHaircutId), 1u);
        const korvilan::PlenmorModel& haircut = result.haircuts.at(resourceNames::generatedHaircutId);
        EXPECT_GT(haircut.faces.size(), 1000u);
        EXPECT_EQ(connectedPieces(haircut), 1u);
        EXPECT_EQ(result.haircuts.count(demo_resources::kDemoHaircuts[0]), 1u);
        ASSERT_EQ(avatar.blendshapeSets.count(demo_resources::kDemoBlendshapeSet), 1u);
        EXPECT_EQ(avatar.blendshapeSets.at(demo_resources::kDemoBlendshapeSet).size(), 51u);
        // The whole listing is compared, so a stray file fails the test as surely as a missing
        // one.
        EXPECT_EQ(filesBelow(out.path()), avatarFiles(subtype == HEAD_PIPELINE_SUBTYPE_HEAD_MOBILE));
        if (subtype != HEAD_PIPELINE_SUBTYPE_HEAD_MOBILE) continue;
        // The avatar converts to a glTF model that the Khronos validator accepts.
        ASSERT_EQ(korvilan::convertAvatarToGLTF(out.path(), out.path()), 0);
        const gltf_fixtures::ValidatorReport report = gltf_fixtures::runValidator({out.file("model.gltf")});
        if (report.ran) {
            EXPECT_TRUE(report.clean) << report.output;
        } else {
            // A validator that could not run counts as a failure, so its absence cannot pass for
            // an accepted model.
            ADD_FAILURE() << "the Khronos validator did not run: " << report.output;
        }
    }
}

// Mode 0 leaves the record alone, mode 1 without a record is mode 0, mode 2 writes nothing
// (not even the folder, whatever its string) and fills the record.
TEST_F(HeadPipelineRunTest, OutputModesWriteTheFolderTheRecordOrBoth) {
    // Mode 1 with a record is the test above.
    const std::pair<int, bool> cases[] = {{0, true}, {1, false}, {2, true}};
    for (const auto& [mode, withRecord] : cases) {
        {
            SCOPED_TRACE(std::to_string(mode) + (withRecord ? " with a record" : " without a record"));
            const testing_support::TempDir tmp;
            // A path that does not exist yet inside the temporary folder, so that its existence
            // afterwards shows whether the run created it.
            const std::string out = tmp.file("avatar");
            HeadPipelineParameters p = parameters(HEAD_PIPELINE_SUBTYPE_HEAD_MOBILE, true);
            p.outputMode = mode;
            p.haircuts.push_back(demo_resources::kDemoHaircuts[0]);
            p.blendshapes = {demo_resources::kDemoBlendshapeSet};
            AvatarData result;
            ASSERT_EQ(run(p, out, withRecord ? &result : nullptr), 0);
            if (mode == 2) {
                // Mode 2 is also given a usable path here, so the missing folder comes from the
                // mode and not from the string.
                EXPECT_FALSE(fs::exists(out));
                EXPECT_EQ(result.haircuts.size(), 2u);
                EXPECT_EQ(result.avatar.blendshapeSets.size(), 1u);
                EXPECT_EQ(result.modelInfo["pipeline"].asString(), "head_2.0");
            } else {
                EXPECT_EQ(filesBelow(out), avatarFiles());
                // In mode 0 the record was handed over and must come back untouched. In mode 1 it
                // was not handed over at all.
                EXPECT_TRUE(result.avatar.vertices.empty() && result.haircuts.empty() && result.modelInfo.isNull());
            }
        }
    }
}

TEST_F(HeadPipelineRunTest, ResultCodesStopTheRunBeforeAnyFile) {
    const cv::Mat& photo = *photo_;
    cv::Mat grey, bgra, floats;
    cv::cvtColor(photo, grey, cv::COLOR_BGR2GRAY);
    cv::cvtColor(photo, bgra, cv::COLOR_BGR2BGRA);
    photo.convertTo(floats, CV_32FC3);
    const int volumeSides[] = {4, 4, 4};
    const cv::Mat volume(3, volumeSides, CV_8UC3, cv::Scalar::all(90));
    // The last value reported before the network step. Runs that end with 13 stop at 0, while the
    // photo is being read, and those with 14 get as far as 0.05.
    const std::vector<float> networkReached = {0.f, 0.01f, 0.02f, 0.03f, 0.05f};
    struct Case {
        const char* name;
        korvilan::InputImageData input;
        int expected;
        std::vector<float> progress;
    };
    // The network step stands for the local engine without working memory.
    std::vector<Case> cases = {
        {"missing photo", {"/nonexistent/photo.png", L"", cv::Mat()}, 13, {0.f}},
        {"wide path beside a readable narrow one", {astronautPath(), L"photo.png", cv::Mat()}, 13, {0.f}},
        {"float photo", {"", L"", floats}, 13, {0.f}},
        {"three-dimensional array", {"", L"", volume}, 13, {0.f}},
        // 960 x 19.2 M pixels if it were scaled.
        {"extreme aspect ratio", {"", L"", cv::Mat(1, 20000, CV_8UC3, cv::Scalar::all(90))}, 13, {0.f}},
        {"engine failure, BGR", {"", L"", photo}, 14, networkReached},
        {"engine failure, grey photo", {"", L"", grey}, 14, networkReached},
        {"engine failure, BGRA photo", {"", L"", bgra}, 14, networkReached},
        {"engine failure, file beside a wide path", {astronautPath(), L"", cv::Mat()}, 14, networkReached},
    };
    // Accepts arguments of any type and returns 14 without touching the images, so reaching it is
    // enough to end the run with that code.
    const ScopedNetworkStep outOfMemory([](auto&&...) { return 14; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const testing_support::TempDir tmp;
        const std::string out = tmp.file("avatar");
        std::vector<float> progress;
        DnnManagerOpenCV manager;
        AvatarData result;
        // Calls the driver directly, because run() would put the astronaut into the input.
        EXPECT_EQ(korvilan::runHeadPipelineApp(manager, c.input, parameters(HEAD_PIPELINE_SUBTYPE_BUST_MOBILE, true),
                                               out, "", [&](float v) { progress.push_back(v); }, &result),
                  c.expected);
        EXPECT_EQ(progress, c.progress);
        // Some runs end before the output folder exists, and listing a missing folder throws.
        if (fs::exists(out)) {
            EXPECT_TRUE(filesBelow(out).empty());
        }
        EXPECT_TRUE(result.avatar.vertices.empty() && result.modelInfo.isNull());
    }
}

TEST_F(HeadPipelineRunTest, PhotoWithoutFaceGivesTwentySixAndAnEmptyOutputFolder) {
    // A store whose detector finds nothing (its one box has no confidence), over the demo one.
    const testing_support::TempDir faceless;
    {
        // The inner scope ends the writer before the store is opened on the folder.
        demo_resources::ResourceFolderWriter writer(faceless.path());
        demo_resources::writeFaceAnalysis(writer, {0.f, 0.3f, 0.3f, 0.7f, 0.7f});
    }
    // A local object, so that this store ends with the test: the other tests need the demo one.
    const korvilan::ScopedResourceManager store(std::make_unique<korvilan::ResourceManagerFilesystem>(
        faceless.path(), new korvilan::ResourcePolicyEncrypted(new korvilan::ResourceEncryptor(), true)));
    const testing_support::TempDir out;
    std::vector<float> progress;
    EXPECT_EQ(run(parameters(HEAD_PIPELINE_SUBTYPE_HEAD_MOBILE, true), out.path(), nullptr, &progress), 26);
    // Detection fails after the 0.02 report, so 0.03 never arrives.
    EXPECT_EQ(progress, (std::vector<float>{0.f, 0.01f, 0.02f}));
    EXPECT_TRUE(fs::is_directory(out.path()));
    EXPECT_TRUE(filesBelow(out.path()).empty());
}

TEST_F(HeadPipelineRunTest, NetworkImagesOfAWrongSizeOrTypeFailTheirCheck) {
    // Each case spoils one image and names the expression expected in the failure message. The
    // mask keeps its size and changes only its type, so the type check is the one that must catch
    // it. The texts repeat the driver's own expressions and have to change together with them.
    const struct {
        std::function<void(cv::Mat&, cv::Mat&, cv::Mat&, cv::Mat&, cv::Mat&)> change;
        const char* check;
    } cases[] = {
        {[](cv::Mat&, cv::Mat&, cv::Mat& bald, cv::Mat&, cv::Mat&) { cv::resize(bald, bald, cv::Size(256, 256)); },
         "predictedBaldTexture.size() == textureSize"},
        {[](cv::Mat&, cv::Mat& full, cv::Mat&, cv::Mat&, cv::Mat&) { cv::resize(full, full, cv::Size(512, 512)); },
         "predictedFullGeometry.size() == geometrySize"},
        {[](cv::Mat&, cv::Mat&, cv::Mat&, cv::Mat&, cv::Mat& mask) { mask.convertTo(mask, CV_8U, 255); },
         "predictedHairMask.type() == CV_32FC1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.check);
        // Lives for one iteration, so the real step is back before the next case replaces it.
        const ScopedNetworkStep wrong(realStepThen(c.change));
        const testing_support::TempDir out;
        EXPECT_CHECK_FAILURE(run(parameters(HEAD_PIPELINE_SUBTYPE_HEAD_MOBILE, false), out.path(), nullptr),
                             c.check);
    }
}

TEST_F(HeadPipelineRunTest, BustWithHairTakesTheHairTextureWhereTheMaskIsOneOrMoreAndTheBaldOneBelowZero) {
    // Both mask values lie outside 0..1 to show that blending clamps them. Unclamped linear
    // blending would give the first channel 1.5 * 10 - 0.5 * 200 = -85 instead of 10, and -0.2 *
    // 10 + 1.2 * 200 = 238 instead of 200.
    const struct {
        float mask;
        cv::Scalar expected;
    } cases[] = {{1.5f, cv::Scalar(10, 20, 30)}, {-0.2f, cv::Scalar(200, 190, 180)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mask);
        const ScopedNetworkStep uniform(
            realStepThen([&c](cv::Mat& hair, cv::Mat&, cv::Mat& bald, cv::Mat&, cv::Mat& mask) {
                // Uniform images make the result independent of where a face is textured from: the
                // mask value alone decides which colour is expected.
                hair.setTo(cv::Scalar(10, 20, 30));
                bald.setTo(cv::Scalar(200, 190, 180));
                mask.setTo(c.mask);
            }));
        HeadPipelineParameters p = parameters(HEAD_PIPELINE_SUBTYPE_BUST_STATIC, false);
        // Mode 2 writes no files, so the empty output folder passed below does not matter.
        p.outputMode = 2;
        AvatarData result;
        ASSERT_EQ(run(p, "", &result), 0);
        const cv::Mat& texture = result.avatar.texture;
        ASSERT_EQ(texture.type(), CV_8UC3);
        // The colour under each face's corner centroid (the cap's corners sit on a one-colour band
        // of its own).
        size_t faces = 0, matching = 0;
        for (const auto& corners : result.avatar.uvMapping) {
            cv::Point2d centroid;
            for (const cv::Point2d& uv : corners) centroid += uv / double(corners.size());
            // Texture coordinates are fractions of the image, with y counted from the top row.
            // They are scaled to pixels and truncated.
            const cv::Vec3b colour = texture.at<cv::Vec3b>(int(centroid.y * texture.rows), int(centroid.x * texture.cols));
            ++faces;
            matching += colour == cv::Vec3b(uchar(c.expected[0]), uchar(c.expected[1]), uchar(c.expected[2]));
        }
        // Cap faces are counted but need not match, which is why a share of 95 percent is asked
        // for and not all of them.
        EXPECT_GT(double(matching), 0.95 * double(faces));
    }
}

TEST_F(HeadPipelineRunTest, WatermarkNamesMustStayInTheWatermarkFolder) {
    HeadPipelineParameters p = parameters(HEAD_PIPELINE_SUBTYPE_HEAD_MOBILE, false);
    p.withWatermarks = true;
    // This folder does exist in the store, as the template is loaded from it, so the refusal must
    // come from the check on the name and not from a resource that was not found.
    p.watermarks = {"../templates/head/mobile"};
    const testing_support::TempDir out;
    EXPECT_CHECK_FAILURE(run(p, out.path(), nullptr), "name leaves its folder");
}

TEST_F(HeadPipelineRunTest, ParametersFileOverloadReadsTheFile) {
    const testing_support::TempDir tmp;
    const std::string file = tmp.write("parameters.json", R"({"avatar_modifications": {"hair_color": [10, 20, 30]}})");
    cv::Scalar networkColour;
    // Takes the colour the driver passes on, then returns 14 to end the run there: the later
    // stages add nothing to this test.
    const ScopedNetworkStep capture([&](const cv::Mat&, const cv::Scalar& colour, auto&&...) {
        networkColour = colour;
        return 14;
    });
    korvilan::InputImageData input;
    input.image = *photo_;
    DnnManagerOpenCV manager;
    // Neither a progress function nor a record is given, so this overload is also exercised
    // without them.
    EXPECT_EQ(korvilan::runHeadPipelineApp(manager, input, file, tmp.file("out"), "", nullptr, nullptr), 14);
    // The file gives three numbers, and the fourth component of the scalar stays 0.
    EXPECT_EQ(networkColour, cv::Scalar(10, 20, 30, 0));
}

// A failure while the haircut thread runs, on either side: the call throws, the process and
// the caller go on (and the sanitizer pass sees the thread joined).
TEST_F(HeadPipelineRunTest, HaircutThreadFailuresFailTheCall) {
    const HeadPipelineParameters p = parameters(HEAD_PIPELINE_SUBTYPE_HEAD_MOBILE, true);
    {
        const testing_support::TempDir out;
        const auto hostFails = [](float v) {
            // By the 0.54 report the haircut thread has been started, so the exception leaves the
            // driver while the task still exists. Comparing floats for equality works because the
            // driver reports this same literal.
            if (v == 0.54f) throw std::runtime_error("host failure after the haircut started");
        };
        EXPECT_THROW(run(p, out.path(), nullptr, nullptr, hostFails), std::runtime_error);
        // Files are written only after the join, so a failed run leaves none behind.
        EXPECT_TRUE(filesBelow(out.path()).empty());
    }
    {
        // The driver hands its own images to the network step. At the 0.53 report, before the
        // task starts, the haircut's full geometry is replaced by one of the wrong size.
        cv::Mat* full = nullptr;
        // Only remembers the address of the driver's image. It is used again during the same call,
        // while that image still exists.
        const ScopedNetworkStep keep(
            realStepThen([&full](cv::Mat&, cv::Mat& f, cv::Mat&, cv::Mat&, cv::Mat&) { full = &f; }));
        const auto breakHair = [&full](float v) {
            // Changing the image in the network step itself would be too early: the size check
            // that follows the step would refuse it, and the haircut thread would never start.
            if (v == 0.53f) *full = cv::Mat(8, 8, CV_32FC1, cv::Scalar(0.1));
        };
        const testing_support::TempDir out;
        std::vector<float> progress;
        EXPECT_THROW(run(p, out.path(), nullptr, &progress, breakHair), korvilan::CheckFailure);
        // The thread starts after 0.53, but its exception is kept until the join. The main thread
        // therefore finishes its own branch and reports 0.85 before the call fails.
        EXPECT_EQ(progress.back(), 0.85f) << "the failure arrives at the join";
        EXPECT_TRUE(filesBelow(out.path()).empty());
    }
}

TEST_F(HeadPipelineRunTest, CancelFromAnotherThreadEndsABustRunSoon) {
    std::mutex m;
    std::condition_variable cv;
    bool reconstructing = false;
    std::chrono::steady_clock::time_point cancelledAt;
    // Waits for the bust stage and then cancels, as a host program would from another thread. The
    // predicate covers both orders: if the flag is set before the wait begins, the wait returns at
    // once.
    std::thread host([&] {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return reconstructing; });
        // Taken before the request, so the measured time covers the whole reaction. The main
        // thread reads it only after join(), which orders the two accesses.
        cancelledAt = std::chrono::steady_clock::now();
        cancelRequestHandler(0);
    });
    // Set while the bust is being reconstructed, its longest stage.
    const auto onProgress = [&](float v) {
        // The callback receives every report and acts on this one alone, so the lock is taken only
        // once.
        if (v != 0.52f) return;
        std::lock_guard<std::mutex> lock(m);
        reconstructing = true;
        cv.notify_one();
    };
    const testing_support::TempDir out;
    std::vector<float> progress;
    EXPECT_THROW(run(parameters(HEAD_PIPELINE_SUBTYPE_BUST_MOBILE, true), out.path(), nullptr, &progress, onProgress),
                 CancelException);
    // Read before the join, so that the time the host thread needs to end is not counted.
    const auto endedAt = std::chrono::steady_clock::now();
    host.join();
    // The cancel flag is global and would otherwise stop the runs that follow in the same process.
    die_morvane_die = 0;
    // The run stops inside the cancelled stage; how long that takes depends on the machine's
    // load, so the clock only guards against a cancel that was never seen.
    EXPECT_LT(std::chrono::duration<double>(endedAt - cancelledAt).count(), 30.0);
    // A run that got past the cancelled stage would have reported 0.54 or more.
    EXPECT_LE(progress.back(), 0.53f);
}

}  // namespace
