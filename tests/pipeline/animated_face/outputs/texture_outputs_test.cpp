/*
 * Runs the texture output stage end to end on a 16 x 16 texture and checks what reaches the
 * caller's texture, the output folder, the JSON and the progress callback. The fixture fills a
 * resource store and holds the inputs; a test sets switches or edits pixels, calls run(), then
 * looks at the results. The mesh texture and the first source share one pixel buffer, so the
 * finished texture can be read through either. The last test goes on to the landmark and
 * level-of-detail stage, which takes the mesh as run() left it.
 */
#include "pipeline/animated_face/outputs/texture_outputs.h"

#include "foundation/file_system.h"
#include "io/binary_ply.h"
#include "outputs_fixtures.h"
#include "support/matchers.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

namespace {

using korvilan::Mesh;
using outputs_fixtures::putImage;

constexpr int kSize = 16;

// A square of two triangles over a 16 x 16 texture, texture coordinates in its pixels.
Mesh square() {
    Mesh mesh;
    mesh.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    mesh.faces = {{0, 1, 2}, {1, 3, 2}};
    // Corners follow the face order, so the shared vertices 1 and 2 appear twice and must get the
    // same coordinates both times, (16, 0) and (0, 16).
    mesh.parametrization.uvMapping = {{{0, 0}, {kSize, 0}, {0, kSize}}, {{kSize, 0}, {kSize, kSize}, {0, kSize}}};
    return mesh;
}

class TextureOutputs : public testing_support::TempDirTest {
protected:
    void SetUp() override {
        cv::Mat ao(kSize, kSize, CV_8UC3, cv::Scalar::all(255));
        ao.at<cv::Vec3b>(12, 3) = cv::Vec3b(128, 128, 128);
        putImage(store, "templates/t/AO.jpg", ao);
        // White occlusion multiplies by 1 and a brows mask of 255 keeps what lies below, so
        // neither changes the skin colour that the stylised texture gets in its main region.
        putImage(store, "templates/t/parametric_cartoonish/AO.jpg", cv::Mat(kSize, kSize, CV_8UC3, cv::Scalar::all(255)));
        putImage(store, "templates/t/parametric_cartoonish/brows_mask.png",
                 cv::Mat(kSize, kSize, CV_8UC1, cv::Scalar(255)));
        outputs_fixtures::putWatermark(store, "templates/t/watermarks", {7, 2});
        // The main region takes rows and columns 0 to 7, the eyes 8 to 13. They do not overlap,
        // and the dark occlusion texel at row 12, column 3 is in neither.
        texturing.mainTextureRect = {0, 0, 8, 8};
        texturing.applyAmbientOcclusion = false;
        parameters.saveResultFiles = false;
        eyes(cv::Rect(8, 8, 6, 6)).setTo(255);
    }

    void run() {
        // Copies the cv::Mat header, not the pixels, so edits in place show in both. The colours
        // passed below are in BGR order with no component repeated, so a number in the JSON tells
        // its origin: 252 is the red of the sclera, 40 the blue of the lips.
        mesh.parametrization.texture = sources[0];
        korvilan::runTextureVariantsAndOutputs(mesh, sources, lips, eyes, {10, 20, 30, 0}, {40, 50, 60, 0},
                                               {70, 80, 90, 0}, {250, 251, 252, 0}, photo,
                                               outputs_fixtures::browLandmarks(), "templates/t", tmp.path(), json,
                                               parameters, texturing, [this](float p) { progress.push_back(p); });
    }

    testing_support::TempResourceFolder store{false};
    TexturingParams texturing{ANIMATED_FACE_PIPELINE_SUBTYPE_BROLT_LEGACY, MESH_FORMAT_PLY};
    AnimatedFacePipelineParameters parameters;
    Mesh mesh = square();
    std::vector<cv::Mat> sources = {cv::Mat(kSize, kSize, CV_8UC3, cv::Scalar(100, 100, 100))};
    cv::Mat lips = cv::Mat::zeros(kSize, kSize, CV_8UC1);
    cv::Mat eyes = cv::Mat::zeros(kSize, kSize, CV_8UC1);
    const cv::Mat photo{40, 80, CV_8UC3, cv::Scalar(33, 66, 99)};
    Json::Value json{Json::objectValue};
    std::vector<float> progress;
};

TEST_F(TextureOutputs, EveryFileAndColourWithAllSwitches) {
    parameters.saveResultFiles = parameters.withStrongCartoonishTexture = parameters.withSmoothEyelashesTexture = true;
    parameters.withWatermarks = parameters.saveIrisColor = parameters.saveScleraColor = true;
    parameters.saveSkinColor = parameters.withLipsMask = true;
    texturing.applyAmbientOcclusion = true;
    texturing.textureFilename = "model.png";  // lossless, to compare with the texture
    sources[0].at<cv::Vec3b>(10, 10) = cv::Vec3b(255, 255, 255);  // a speck inside the eyes
    sources[0].at<cv::Vec3b>(3, 12) = cv::Vec3b(255, 255, 255);   // and one outside
    run();

    EXPECT_EQ(progress, (std::vector<float>{0.97f, 0.98f}));
    // Equal pointers mean that occlusion and stamping wrote into the caller's buffer instead of a
    // new one.
    EXPECT_EQ(mesh.parametrization.texture.data, sources[0].data);
    const cv::Mat& texture = mesh.parametrization.texture;
    // 100 x 128/255 = 50.2, rounded to 50.
    EXPECT_EQ(texture.at<cv::Vec3b>(12, 3), cv::Vec3b(50, 50, 50));  // occlusion
    EXPECT_EQ(outputs_fixtures::redPixels(texture), 4);              // one watermark
    const cv::Mat saved = cv::imread(tmp.file("model.png"), cv::IMREAD_UNCHANGED);
    // Stops here if the file is missing, since cv::norm throws on images of different sizes.
    ASSERT_FALSE(saved.empty());
    EXPECT_EQ(cv::norm(saved, texture, cv::NORM_INF), 0);
    const cv::Mat smooth = cv::imread(tmp.file("smooth_eyelashes_texture.jpg"));
    ASSERT_EQ(smooth.size(), texture.size());
    // The speck is 255 on a ground of 100. The bounds 160 and 180 lie well between the two, which
    // leaves room for JPEG loss.
    EXPECT_LT(smooth.at<cv::Vec3b>(10, 10)[0], 160) << "the median removes the speck inside the eyes";
    EXPECT_GT(smooth.at<cv::Vec3b>(3, 12)[0], 180) << "outside the eyes the texture stays";
    const cv::Mat cartoon = cv::imread(tmp.file("cartoonish_texture.jpg"));
    ASSERT_FALSE(cartoon.empty());
    // Channel 2 is red, 30 in the skin colour; the lips mask is empty, so no lips colour mixes in.
    // The tolerance of 3 is for JPEG.
    EXPECT_NEAR(cartoon.at<cv::Vec3b>(2, 2)[2], 30, 3) << "the main region in the skin colour";

    // JsonCpp returns the names sorted, hence the alphabetical list. Comparing the whole list also
    // catches a key that should not be there.
    EXPECT_EQ(json.getMemberNames(),
              (std::vector<std::string>{"eye_iris_color", "eye_sclera_color", "lips_color", "skin_color"}));
    EXPECT_EQ(json["eye_sclera_color"]["red"].asInt(), 252);
    EXPECT_EQ(json["lips_color"]["blue"].asInt(), 40);
}

TEST_F(TextureOutputs, EachColourByItsSwitch) {
    using Switch = bool AnimatedFacePipelineParameters::*;
    // Two switches lead to the same key: the lips colour goes out with the lips mask as well as on
    // its own.
    const struct {
        Switch on;
        const char* key;
    } cases[] = {{&AnimatedFacePipelineParameters::saveIrisColor, "eye_iris_color"},
                 {&AnimatedFacePipelineParameters::saveScleraColor, "eye_sclera_color"},
                 {&AnimatedFacePipelineParameters::saveSkinColor, "skin_color"},
                 {&AnimatedFacePipelineParameters::withLipsMask, "lips_color"},
                 {&AnimatedFacePipelineParameters::saveLipsColor, "lips_color"}};
    for (const auto& c : cases) {
        // Fresh parameters turn off the switch of the previous round, but also drop what SetUp()
        // chose, so saveResultFiles has to be cleared again.
        parameters = AnimatedFacePipelineParameters();
        parameters.saveResultFiles = false;
        parameters.*c.on = true;
        // Without a new object the keys of earlier rounds would pile up and the one-name
        // comparison would fail.
        json = Json::Value(Json::objectValue);
        run();
        EXPECT_EQ(json.getMemberNames(), std::vector<std::string>{c.key});
    }
    // The withLipsMask round ran with result files off, so it gave the colour but no mask file.
    EXPECT_FALSE(doesFileExist(tmp.file("lips_mask.png")));
}

// Not possible from the parameters JSON: no files, not even the stylised texture, but the
// texture is still occluded and stamped and the colours still go out.
TEST_F(TextureOutputs, WithoutResultFilesNothingIsWrittenButTheTextureIsStillFinished) {
    parameters.withStrongCartoonishTexture = parameters.withSmoothEyelashesTexture = true;
    parameters.withWatermarks = parameters.saveSkinColor = true;
    texturing.applyAmbientOcclusion = true;
    run();
    std::vector<std::string> files;
    listFilesInDirectory(tmp.path(), files);
    EXPECT_TRUE(files.empty());
    EXPECT_EQ(mesh.parametrization.texture.at<cv::Vec3b>(12, 3), cv::Vec3b(50, 50, 50));
    EXPECT_EQ(outputs_fixtures::redPixels(mesh.parametrization.texture), 4);
    EXPECT_TRUE(json.isMember("skin_color"));
}

// The eye mask is resized with the texture, so the smoothed eyelashes still have their region.
TEST_F(TextureOutputs, TheOutputSizeResizesTheTextureAndItsEyeMask) {
    parameters.saveResultFiles = parameters.withSmoothEyelashesTexture = true;
    // Width and height differ, so exchanging them would show in the sizes below.
    texturing.outputTextureSize = {32, 24};
    run();
    EXPECT_EQ(mesh.parametrization.texture.size(), cv::Size(32, 24));
    EXPECT_EQ(cv::imread(tmp.file("smooth_eyelashes_texture.jpg")).size(), cv::Size(32, 24));
    EXPECT_EQ(cv::imread(tmp.file(texturing.textureFilename)).size(), cv::Size(32, 24));
}

// The level-of-detail subtype: the textures move onto the transfer template's layout (here the
// square mirrored left to right), and the caller gets the level-of-detail mesh with them.
TEST_F(TextureOutputs, TheLevelOfDetailSubtypeMovesTheTexturesAndHandsOverTheLodMesh) {
    Mesh transferTemplate = square();
    // Same vertices and faces as the source, with u replaced by 1 - u. These coordinates run from
    // 0 to 1, while those of square() are in pixels.
    transferTemplate.parametrization.uvMapping = {{{1, 0}, {0, 0}, {1, 1}}, {{0, 0}, {0, 1}, {1, 1}}};
    const std::string ply = tmp.file("transfer.ply");
    morvane::saveModelToBinPLY(ply, &transferTemplate.vertices, nullptr, &transferTemplate.faces,
                               &transferTemplate.parametrization.uvMapping, "", nullptr, nullptr, nullptr,
                               PHYSICAL_UNITS_METERS, false);
    store.put("templates/t/template_transfer_texture.ply", testing_support::TempDir::read(ply));
    std::remove(ply.c_str());
    texturing.useLodTemplate = true;
    parameters.saveFacialLandmarks68 = true;
    // Columns 0 to 3 turn green. The centre of destination column 14 is at 14.5, which mirrors to
    // 16 - 14.5 = 1.5, in green column 1; column 2 mirrors to 13.5, in grey column 13.
    sources[0].colRange(0, 4).setTo(cv::Scalar(0, 200, 0));
    // A second texture with four channels shows that each one keeps its own type through the
    // transfer.
    sources.emplace_back(kSize, kSize, CV_8UC4, cv::Scalar(1, 2, 3, 4));
    const std::vector<const uchar*> before = {sources[0].data, sources[1].data};
    run();
    ASSERT_EQ(sources.size(), 2u);
    // The transfer puts its result in new buffers, so pointers to source pixels taken before run()
    // no longer lead to the current texture.
    EXPECT_NE(sources[0].data, before[0]);
    EXPECT_EQ(mesh.parametrization.texture.data, sources[0].data);
    EXPECT_EQ(sources[0].at<cv::Vec3b>(8, 14), cv::Vec3b(0, 200, 0)) << "the left columns land on the right";
    EXPECT_EQ(sources[0].at<cv::Vec3b>(8, 2), cv::Vec3b(100, 100, 100));
    EXPECT_EQ(sources[1].at<cv::Vec4b>(8, 8), cv::Vec4b(1, 2, 3, 4));

    Mesh lod;
    // Three vertices against the four of the square, so the vertex counts tell which mesh is which
    // after the exchange.
    lod.vertices = {{5, 5, 5}, {6, 5, 5}, {5, 6, 5}};
    lod.faces = {{0, 1, 2}};
    // Drops the values that run() reported, so the comparison below sees this stage alone.
    progress.clear();
    korvilan::runLandmarksAndLevelOfDetail(mesh, lod, json, parameters, texturing,
                                           [this](float p) { progress.push_back(p); });
    EXPECT_EQ(progress, std::vector<float>{0.99f});
    EXPECT_EQ(mesh.vertices.size(), 3u);
    EXPECT_EQ(lod.vertices.size(), 4u);
    // The geometry changes places but the texture does not go with the full mesh: the caller's
    // mesh still has it.
    EXPECT_EQ(mesh.parametrization.texture.data, sources[0].data);
    // Landmarks of the full mesh (before the exchange): 68 points, here without a face each.
    ASSERT_TRUE(json.isMember("facial_landmarks_68"));
    // 68 points x 3 numbers = 204 entries in one flat array.
    EXPECT_EQ(json["facial_landmarks_68"].size(), 204u);
}

}  // namespace
