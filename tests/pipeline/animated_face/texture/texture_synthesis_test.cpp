/*
 * Runs the texture synthesis on a flat square seen by a known camera, so that results can be
 * compared with references worked out independently: a homography warp, a direct sum in double, or
 * blends computed by hand. Some tests run the whole synthesis, others call single stages. The
 * stages share one state object: projecting the texels fills the index and the photo points,
 * filling reads them to sample the photo, and inpainting and blending work on the images left
 * there. The stages also change the caller's texture mask and template texture, so tests take
 * copies, pointers or fresh scenes before a call whose effect they measure.
 */
#include "pipeline/animated_face/texture/texture_synthesis.h"

#include "flat_quad_scene.h"
#include "fitting/alignment/image_scale.h"
#include "foundation/check.h"
#include "support/log_capture.h"
#include "support/resource_folder.h"
#include "support/temp_dir.h"
#include "texturing/masks/face_region_masks.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using flat_quad::Scene;
using korvilan::TextureSynthesisState;

// Everything one synthesis needs and leaves behind. The scene must stay declared before the
// texturing parameters: members are initialised in declaration order, and the constructor derives
// the parameters from the scene member after the argument has been moved into it.
struct SynthesisRun {
    Scene scene;
    AnimatedFacePipelineParameters parameters;
    TexturingParams texturing;
    TextureSynthesisState state;
    std::vector<float> progress;

    explicit SynthesisRun(Scene s) : scene(std::move(s)), texturing(flat_quad::sceneTexturing(scene)) {}

    // Runs the whole synthesis on the scene's own matrices, so the template texture, the texture
    // mask and the face lists are changed in the scene itself. The same landmarks are passed in
    // both landmark positions, so the two lists agree. Each progress value is appended in the
    // order in which it is reported, which lets a test check the sequence.
    void synthesize(const cv::Mat& skinMask = cv::Mat(), const std::string& templatesFolder = "templates/quad") {
        korvilan::synthesizeAnimatedFaceTexture(
            scene.mesh.parametrization.texture, scene.mesh, scene.initialTextureMask, scene.pixels2faces,
            scene.headPose, scene.landmarks, scene.meshLandmarks, skinMask, cv::Scalar(150, 160, 200, 0),
            cv::Scalar(), cv::Scalar(), scene.photo, scene.photoMask, scene.landmarks, scene.camera, parameters,
            texturing, templatesFolder, std::string(), [this](float p) { progress.push_back(p); }, state);
    }

    // The stages up to the inpainting, without visibility.
    void prepare() {
        // Without the visibility test, what happens to a texel depends on its level, its face list
        // and the photo mask, which are the things the calling test sets up.
        texturing.withVisibility = false;
        korvilan::projectTexturePixels(scene.mesh, scene.initialTextureMask, scene.pixels2faces, scene.camera,
                                       scene.headPose, scene.photoMask, texturing, state);
        korvilan::fillPhotoTexture(scene.photo, scene.photoMask, scene.landmarks, scene.initialTextureMask,
                                   parameters, std::string(), state);
        korvilan::inpaintPhotoTexture(scene.initialTextureMask, state);
    }
};

// Runs the body and returns the text of the check that stopped it. Another kind of exception
// passes through and fails the test. The text for a body that succeeds contains none of the
// messages searched for, so a missing failure is caught by the same find that looks for the
// message.
std::string failureOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const korvilan::CheckFailure& e) {
        return e.what();
    }
    return "no failure";
}

// The quad is flat, so perspective projection of its texels is exactly a homography, and OpenCV's
// warp of the photo serves as a reference that shares no code with the projection stage.
TEST(TextureSynthesis, FlatQuadTextureIsThePhotoWarpedByItsHomography) {
    SynthesisRun run(flat_quad::makeScene(160, cv::Size(320, 240), 300.0));
    run.texturing.blendingWeightsRadius = 4.0f;
    // The pixel address is taken before the run, since a reallocated texture could hold the right
    // colours and still break callers that keep using the old buffer.
    const uchar* pixels = run.scene.mesh.parametrization.texture.data;
    run.synthesize();

    cv::Mat reference;
    // The homography leads from texel to photo coordinates. The inverse-map flag makes OpenCV use
    // it in that direction as it stands; without the flag the matrix would be inverted first.
    cv::warpPerspective(run.scene.photo, reference, cv::Mat(run.scene.homography()), cv::Size(160, 160),
                        cv::INTER_LINEAR | cv::WARP_INVERSE_MAP);
    const cv::Mat& texture = run.scene.mesh.parametrization.texture;
    EXPECT_EQ(texture.data, pixels) << "the template texture is written in place";
    int compared = 0, worst = 0;
    for (int y = 0; y < 160; ++y) {
        for (int x = 0; x < 160; ++x) {
            // Below weight 1 the texel is a mix of photo and base colour, which the plain warp
            // can't predict.
            if (run.state.blendingWeights.at<float>(y, x) < 1.0f) continue;
            ++compared;
            for (int c = 0; c < 3; ++c) {
                worst = std::max(worst, std::abs(texture.at<cv::Vec3b>(y, x)[c] - reference.at<cv::Vec3b>(y, x)[c]));
            }
        }
    }
    // At least 80 percent of the 25600 texels, that is more than 20480, must have been compared.
    // Otherwise a run whose weights were nearly all below 1 would pass with hardly a texel
    // checked.
    EXPECT_GT(compared, 160 * 160 * 8 / 10) << "the camera sees nearly the whole square";
    EXPECT_LE(worst, 2) << "over " << compared << " texels";
    EXPECT_EQ(run.progress, (std::vector<float>{0.8f, 0.85f, 0.87f, 0.88f}));
    // The face lists are used up by the synthesis, so a second run needs a scene with new lists.
    EXPECT_TRUE(run.scene.pixels2faces.empty());
    EXPECT_TRUE(run.state.sourceTextures.empty());
}

TEST(TextureSynthesis, NonRigidTransformMovesByTheInverseCubeWeightedDisplacements) {
    Scene scene = flat_quad::makeScene(8, cv::Size(320, 240), 300.0);
    TextureSynthesisState state;
    // The third point is NaN in x, the mark of a texel without a photo point; the transform must
    // let it through as NaN.
    state.projectedPixels = {{100.0f, 80.0f}, {160.0f, 120.0f}, {std::nanf(""), 3.0f}};
    const std::vector<cv::Point_<float>> before = state.projectedPixels;

    // Zero displacements leave every point where it was.
    korvilan::applyNonRigidTransform(scene.camera, scene.headPose, scene.meshLandmarks, scene.landmarks,
                                     scene.landmarks, state);
    for (size_t i = 0; i < 2; ++i) EXPECT_EQ(state.projectedPixels[i], before[i]);
    EXPECT_TRUE(std::isnan(state.projectedPixels[2].x));

    // One landmark moved by (4, -2): a direct sum in double is the reference.
    std::vector<cv::Point_<float>> photoLandmarks = scene.landmarks;
    // Only landmark 30 moves, yet all 68 stay in the sum of weights, so the unmoved ones hold
    // points back from following it fully.
    photoLandmarks[30] += cv::Point_<float>(4.0f, -2.0f);
    state.projectedPixels = before;
    korvilan::applyNonRigidTransform(scene.camera, scene.headPose, scene.meshLandmarks, photoLandmarks,
                                     scene.landmarks, state);
    const double scale = computeImageScale(scene.landmarks);
    for (size_t i = 0; i < 2; ++i) {
        // The sum of weights starts with 1 / scale³, which acts like one more unmoved landmark at
        // a distance of one image scale. Far from the face this term outweighs the others and the
        // displacement fades to zero.
        double total = 1.0 / (scale * scale * scale), dx = 0.0, dy = 0.0;
        for (size_t k = 0; k < 68; ++k) {
            // The distance is held at 0.2 of the scale or more, so a weight never exceeds 125 /
            // scale³ and a point lying on a landmark causes no division by zero.
            const double d = std::max(cv::norm(cv::Point2d(before[i]) - cv::Point2d(scene.landmarks[k])), 0.2 * scale);
            const double w = 1.0 / (d * d * d);
            total += w;
            dx += w * (photoLandmarks[k].x - scene.landmarks[k].x);
            dy += w * (photoLandmarks[k].y - scene.landmarks[k].y);
        }
        EXPECT_NEAR(state.projectedPixels[i].x, before[i].x + dx / total, 1e-3) << i;
        EXPECT_NEAR(state.projectedPixels[i].y, before[i].y + dy / total, 1e-3) << i;
    }
    // The comparison above would also accept a transform that does nothing if the expected shift
    // were tiny; this makes sure there is a real one.
    EXPECT_GT(state.projectedPixels[1].x - before[1].x, 0.01f) << "a point near the moved landmark follows it";
}

// Rows of the texture mask at each level, the photo mask cleared over its left half: what
// each level gives where the photo is usable, where it is not, and where no face is listed.
TEST(TextureSynthesis, TexelLevelsDecideSamplingAndInpainting) {
    SynthesisRun run(flat_quad::makeScene(32, cv::Size(320, 240), 300.0, 0.0));
    // A reference to the scene's mask, so the levels written here go into the stages, and the
    // values read after them are what the stages left.
    cv::Mat& levels = run.scene.initialTextureMask;
    levels.rowRange(0, 8).setTo(85);
    levels.rowRange(8, 16).setTo(170);
    levels.rowRange(16, 24).setTo(255);
    levels.rowRange(24, 32).setTo(170);
    run.scene.photoMask.colRange(0, 160).setTo(0);  // the square's left half
    // Lists are stored row by row, so texel (30, x) is entry 30 * 32 + x. Column 20 of this row
    // lies over the usable half of the photo, which leaves the empty list as the one reason for
    // its texel to be dropped.
    for (int x = 0; x < 32; ++x) run.scene.pixels2faces[30 * 32 + x].clear();  // row 30: no face
    run.prepare();

    const cv::Mat& photoTexture = run.state.photoTexture;
    const cv::Mat& projected = run.state.projectedMask;
    const auto black = [&](int y, int x) { return photoTexture.at<cv::Vec3b>(y, x) == cv::Vec3b(0, 0, 0); };
    // Level 85: never indexed, sampled or inpainted.
    EXPECT_EQ(run.state.pixelIndex[4 * 32 + 20], -1);
    EXPECT_TRUE(black(4, 20) && black(4, 5));
    EXPECT_EQ(projected.at<uchar>(4, 20), 0);
    EXPECT_EQ(levels.at<uchar>(4, 20), 85);
    // Level 170: sampled where the photo may be used, else dropped to 0 and inpainted.
    EXPECT_EQ(levels.at<uchar>(12, 20), 170);
    // Columns 20 and 5 stand for the usable and the cleared half of the photo throughout. Here the
    // level itself changes from 170 to 0, whereas the level-255 texel in the same column keeps its
    // value and stays black.
    EXPECT_EQ(levels.at<uchar>(12, 5), 0);
    EXPECT_FALSE(black(12, 5));
    EXPECT_EQ(projected.at<uchar>(12, 5), 255);
    // Level 255 over the unusable half: black and out of the projected mask.
    EXPECT_TRUE(black(20, 5));
    EXPECT_EQ(projected.at<uchar>(20, 5), 0);
    EXPECT_EQ(levels.at<uchar>(20, 5), 255);
    EXPECT_FALSE(black(20, 20));
    EXPECT_EQ(projected.at<uchar>(20, 20), 255);
    // A level-170 texel listed under no face keeps a NaN point and is inpainted.
    EXPECT_EQ(levels.at<uchar>(30, 20), 0);
    EXPECT_FALSE(black(30, 20));
    EXPECT_EQ(projected.at<uchar>(30, 20), 255);
    // The photo points are gone once these stages have run; a test that needs them has to stop
    // after the projection.
    EXPECT_TRUE(run.state.projectedPixels.empty());
}

// 68 photo landmarks whose eyes and lips lie on the square of a 320 x 240 photo.
std::vector<cv::Point_<float>> faceOnTheSquare() {
    // Landmarks outside the four rings stay at the photo's centre. The rings fill entries 36 to
    // 67: two eyes of 6 points, an outer lip line of 12 and an inner one of 8.
    std::vector<cv::Point_<float>> landmarks(68, cv::Point_<float>(160, 120));
    // Spreads the points evenly over an ellipse, starting at its right end. For the first eye, i =
    // 0 gives (145, 100) and i = 3 gives (125, 100).
    const auto ring = [&](size_t first, size_t count, cv::Point2d centre, double rx, double ry) {
        for (size_t i = 0; i < count; ++i) {
            const double t = 2.0 * CV_PI * double(i) / double(count);
            landmarks[first + i] = cv::Point_<float>(float(centre.x + rx * std::cos(t)), float(centre.y + ry * std::sin(t)));
        }
    };
    ring(36, 6, {135, 100}, 10, 5);
    ring(42, 6, {185, 100}, 10, 5);
    ring(48, 12, {160, 150}, 25, 12);
    ring(60, 8, {160, 150}, 12, 3);
    return landmarks;
}

TEST(TextureSynthesis, FillingCarriesTheEyeBandAndTheLipsIntoTheTexture) {
    testing_support::TempDir out;
    // Each call builds its own scene, because the projection and the filling change the mask and
    // the lists; two runs then differ in nothing but the lips colour.
    const auto fill = [&](const cv::Scalar& lipsColour) {
        auto run = std::make_unique<SynthesisRun>(flat_quad::makeScene(64, cv::Size(320, 240), 300.0, 0.0));
        run->texturing.withVisibility = false;
        run->parameters.withSmoothEyelashesTexture = true;
        run->parameters.withLipsMask = true;
        run->parameters.lipsColor = lipsColour;
        korvilan::projectTexturePixels(run->scene.mesh, run->scene.initialTextureMask, run->scene.pixels2faces,
                                       run->scene.camera, run->scene.headPose, run->scene.photoMask, run->texturing,
                                       run->state);
        korvilan::fillPhotoTexture(run->scene.photo, run->scene.photoMask, faceOnTheSquare(),
                                   run->scene.initialTextureMask, run->parameters, out.path(), run->state);
        return run;
    };
    // The run with a NaN lips colour is the baseline: its photo texture and its measured lips
    // colour are what the recoloured run is predicted from.
    const auto plain = fill(cv::Scalar::all(std::nan("")));

    // The eye band, dilated twice, read bilinearly through the square's homography.
    cv::Mat eyes = cv::Mat::zeros(240, 320, CV_8UC1), expected;
    fillEyesMask(eyes, faceOnTheSquare());
    // The default 3 x 3 element applied twice widens the band by two photo pixels on every side.
    cv::dilate(eyes, eyes, cv::Mat(), cv::Point(-1, -1), 2);
    cv::warpPerspective(eyes, expected, cv::Mat(plain->scene.homography()), cv::Size(64, 64),
                        cv::INTER_LINEAR | cv::WARP_INVERSE_MAP);
    ASSERT_EQ(plain->state.eyesTextureMask.size(), cv::Size(64, 64));
    EXPECT_LE(cv::norm(plain->state.eyesTextureMask, expected, cv::NORM_INF), 2.0);
    EXPECT_GT(cv::countNonZero(plain->state.eyesTextureMask), 50);

    // PNG is lossless and the unchanged flag keeps the single channel, so the file can be required
    // to equal the mask exactly.
    const cv::Mat written = cv::imread(out.file("lips_mask.png"), cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(written.empty()) << "lips_mask.png";
    EXPECT_EQ(cv::norm(written, plain->state.lipsMask, cv::NORM_INF), 0.0);
    // With an empty lips mask the prediction below would be an unchanged texture, and the
    // recolouring would not be tested.
    ASSERT_GT(cv::countNonZero(plain->state.lipsMask), 20);

    // A lips colour shifts the photo texture by (colour - measured) under the lips mask.
    const cv::Scalar colour(10, 20, 250, 0);
    const auto recoloured = fill(colour);
    // The shift is scaled by the mask and added to the baseline. With a measured red of 200 it is
    // 50 in that channel, so a mask value of 51, or 0.2, adds 10. Where the mask is 0 the texel
    // must stay as it was, give or take one rounding step.
    const cv::Scalar shift = colour - plain->state.estimatedLipsColor;
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            const double m = plain->state.lipsMask.at<uchar>(y, x) / 255.0;
            for (int c = 0; c < 3; ++c) {
                const int expectedChannel =
                    cv::saturate_cast<uchar>(plain->state.photoTexture.at<cv::Vec3b>(y, x)[c] + shift[c] * m);
                ASSERT_NEAR(recoloured->state.photoTexture.at<cv::Vec3b>(y, x)[c], expectedChannel, 1) << x << ", " << y;
            }
        }
    }
}

TEST(TextureSynthesis, TexelPointsFarFromTheirFaceArePulledToTheMaximumDistance) {
    // Texel (5, 0) lies outside the texture triangle of face 0: its extrapolated point
    // lies far from the face and comes back to 0.005 from the face's nearest point.
    Scene scene = flat_quad::makeScene(8, cv::Size(320, 240), 300.0, 0.0);
    // Face 0 covers a small corner of the texture. At the texel centre (5.5, 0.5) its corner
    // weights are -2, 0.25 and 2.75; they sum to 1 but reach far outside the triangle, which gives
    // the extrapolated point used below.
    scene.mesh.parametrization.uvMapping[0] = {{0, 0}, {0, 2}, {2, 0}};
    // With face 1 out of every list, no other triangle can supply a closer point for the texel.
    for (auto& faces : scene.pixels2faces) faces = {0};
    TexturingParams texturing = flat_quad::sceneTexturing(scene);
    texturing.withVisibility = false;
    TextureSynthesisState state;
    korvilan::projectTexturePixels(scene.mesh, scene.initialTextureMask, scene.pixels2faces, scene.camera,
                                   scene.headPose, scene.photoMask, texturing, state);

    const float a = scene.halfSide;
    // uv (5.5, 0.5) on face 0 extrapolates to (4.5a, -0.5a); the face's nearest point is its
    // corner (a, -a), 3.5355a away.
    const cv::Point2f p(4.5f * a, -0.5f * a), q(a, -a);
    // Keeps the direction from the nearest point to the extrapolated one and shortens its length
    // to 0.005.
    const cv::Point2f pulled = q + (p - q) * (0.005f / float(cv::norm(p - q)));
    const cv::Point2f expected = scene.camera.projectPoints(cv::Point3f(pulled.x, pulled.y, 0.0f), scene.headPose);
    const int index = state.pixelIndex[0 * 8 + 5];
    // A texel without an entry has index -1, which would become a huge subscript in the casts to
    // size_t below, so the test has to stop here.
    ASSERT_GE(index, 0);
    EXPECT_NEAR(state.projectedPixels[size_t(index)].x, expected.x, 1e-2);
    EXPECT_NEAR(state.projectedPixels[size_t(index)].y, expected.y, 1e-2);
}

// The mask value follows from the distance to the template skin colour, falling to 0 at 200, times
// one plus the cosine between the shift and the way from the texel to that colour. The shift from
// template to estimated skin colour is then added in proportion to the mask.
TEST(TextureSynthesis, SkinRecolouringFollowsTheTemplateSkinColour) {
    TexturingParams texturing(ANIMATED_FACE_PIPELINE_SUBTYPE_BROLT_LEGACY, MESH_FORMAT_PLY);
    texturing.mainTextureRect = cv::Rect(0, 0, 4, 1);
    texturing.templateSkinColor = cv::Scalar(100, 100, 100, 0);
    const cv::Scalar estimated(110, 105, 100, 0);  // shift (10, 5, 0)
    cv::Mat texture(1, 5, CV_8UC3);
    texture.at<cv::Vec3b>(0, 0) = cv::Vec3b(100, 100, 100);  // the skin colour itself: mask 255
    texture.at<cv::Vec3b>(0, 1) = cv::Vec3b(255, 255, 255);  // farther than 200: mask 0
    texture.at<cv::Vec3b>(0, 2) = cv::Vec3b(20, 100, 100);   // 80 away along the shift: (0.6)(1.89) 255, clamped
    texture.at<cv::Vec3b>(0, 3) = cv::Vec3b(100, 100, 220);  // 120 away, across it: cosine 0, mask 102
    texture.at<cv::Vec3b>(0, 4) = cv::Vec3b(100, 100, 100);  // outside the main region

    {
        testing_support::LogCapture log;
        // Works on a copy, because the second call below needs the five texels in their original
        // state.
        cv::Mat unchanged = texture.clone();
        korvilan::recolorTemplateSkin(unchanged, cv::Mat::zeros(4, 4, CV_8UC1), estimated, cv::Scalar(), cv::Scalar(),
                                      texturing, "templates/none", std::string());
        EXPECT_TRUE(log.contains("Empty skin mask!", google::GLOG_ERROR));
        EXPECT_EQ(cv::norm(unchanged, texture, cv::NORM_INF), 0.0);
    }

    // The skin mask is 4 x 4 and the texture 1 x 5: the mask is not laid over the texels, and the
    // main region decides which of them may change.
    korvilan::recolorTemplateSkin(texture, cv::Mat(4, 4, CV_8UC1, cv::Scalar(255)), estimated, cv::Scalar(),
                                  cv::Scalar(), texturing, "templates/none", std::string());
    EXPECT_EQ(texture.at<cv::Vec3b>(0, 0), cv::Vec3b(110, 105, 100));
    EXPECT_EQ(texture.at<cv::Vec3b>(0, 1), cv::Vec3b(255, 255, 255));
    // 0.6 * 1.89 * 255 is about 289 and is clamped to 255, so the full shift (10, 5, 0) is added
    // to (20, 100, 100) and nothing beyond it.
    EXPECT_EQ(texture.at<cv::Vec3b>(0, 2), cv::Vec3b(30, 105, 100));
    // Mask 102 is 0.4 of 255, so (4, 2, 0) of the shift arrives.
    EXPECT_EQ(texture.at<cv::Vec3b>(0, 3), cv::Vec3b(104, 102, 220));
    EXPECT_EQ(texture.at<cv::Vec3b>(0, 4), cv::Vec3b(100, 100, 100));
}

// The state as the earlier stages would leave it, small enough to work out by hand. The texture
// has a main region of 8 x 8, a secondary one of 4 x 4 to its right, and texels below the
// secondary one that belong to neither.
struct BlendingRun {
    cv::Mat texture = cv::Mat(8, 12, CV_8UC3, cv::Scalar(10, 20, 30));
    TexturingParams texturing{ANIMATED_FACE_PIPELINE_SUBTYPE_BROLT_LEGACY, MESH_FORMAT_PLY};
    TextureSynthesisState state;

    BlendingRun() {
        texturing.mainTextureRect = cv::Rect(0, 0, 8, 8);
        texturing.secondaryTextureRect = cv::Rect(8, 0, 4, 4);
        texturing.blendingWeightsRadius = 2.0f;
        texturing.blendingLevelSize = 8;
        state.photoTexture = cv::Mat(8, 12, CV_8UC3, cv::Scalar(200, 150, 100));
        state.projectedMask = cv::Mat::zeros(8, 12, CV_8UC1);
        state.projectedMask(cv::Rect(0, 0, 8, 8)).setTo(255);
        // The single hole in the projected mask produces the weights below 1. A weight is the
        // distance to the hole over the radius 2, at most 1: 0 at the hole, 0.4775 beside it and 1
        // in the far corner.
        state.projectedMask.at<uchar>(0, 0) = 0;
    }
};

TEST(TextureSynthesis, BlendingComposesThePhotoIntoTheMainRegion) {
    BlendingRun run;
    run.state.blendBaseTexture = cv::Mat(8, 8, CV_8UC3, cv::Scalar(50, 60, 70));
    korvilan::blendPhotoTexture(run.texture, run.texturing, "templates/none", run.state);
    EXPECT_EQ(run.texture.at<cv::Vec3b>(1, 9), cv::Vec3b(200, 150, 100)) << "the secondary region is copied";
    EXPECT_EQ(run.texture.at<cv::Vec3b>(6, 9), cv::Vec3b(10, 20, 30)) << "beside it nothing changes";
    EXPECT_EQ(run.texture.at<cv::Vec3b>(7, 7), cv::Vec3b(200, 150, 100)) << "weight 1: the photo";
    EXPECT_EQ(run.texture.at<cv::Vec3b>(0, 0), cv::Vec3b(50, 60, 70)) << "weight 0: the base";
    EXPECT_NEAR(run.state.blendingWeights.at<float>(0, 1), 0.955f / 2.0f, 1e-4) << "one mask step over radius 2";
    EXPECT_TRUE(run.state.sourceTextures.empty());

    // No base of its own: the template's region is the base, read in place, as a copy would be.
    for (const bool rgba : {false, true}) {
        // Both runs get the same template. One receives a clone of the main region as its base,
        // the other has none and must read the base from the texture it is writing to, so a texel
        // read after being overwritten would show up as a difference.
        BlendingRun copied, inPlace;
        for (BlendingRun* r : {&copied, &inPlace}) {
            r->texturing.rgbaTexture = rgba;
            r->texture(cv::Rect(0, 0, 8, 8)).setTo(cv::Scalar(90, 40, 250));
            // The hole and its neighbour have weights below 1, so the base colour counts there.
            // Giving them values of their own keeps a mix-up between neighbouring texels from
            // going unnoticed in a uniform colour.
            r->texture.at<cv::Vec3b>(0, 0) = cv::Vec3b(5, 6, 7);
            r->state.photoTexture.at<cv::Vec3b>(0, 1) = cv::Vec3b(210, 130, 50);
        }
        copied.state.blendBaseTexture = copied.texture(cv::Rect(0, 0, 8, 8)).clone();
        korvilan::blendPhotoTexture(copied.texture, copied.texturing, "templates/none", copied.state);
        korvilan::blendPhotoTexture(inPlace.texture, inPlace.texturing, "templates/none", inPlace.state);
        EXPECT_EQ(cv::norm(inPlace.texture, copied.texture, cv::NORM_INF), 0.0) << "rgba " << rgba;
        EXPECT_EQ(inPlace.texture.at<cv::Vec3b>(0, 0), cv::Vec3b(5, 6, 7)) << "rgba " << rgba;
    }

    // No secondary region: nothing is copied there.
    BlendingRun plain;
    plain.texturing.secondaryTextureRect = cv::Rect();
    // With this option the blended texture is also listed among the source textures, sharing its
    // pixels with the template instead of holding a copy.
    plain.texturing.useLodTemplate = true;
    korvilan::blendPhotoTexture(plain.texture, plain.texturing, "templates/none", plain.state);
    EXPECT_EQ(plain.texture.at<cv::Vec3b>(1, 9), cv::Vec3b(10, 20, 30));
    ASSERT_EQ(plain.state.sourceTextures.size(), 1u);
    EXPECT_EQ(plain.state.sourceTextures[0].data, plain.texture.data);
}

TEST(TextureSynthesis, RgbaBlendingKeepsThePhotoInItsOwnLayer) {
    BlendingRun run;
    run.texturing.rgbaTexture = true;
    run.state.blendBaseTexture = cv::Mat(8, 8, CV_8UC3, cv::Scalar(50, 60, 70));
    korvilan::blendPhotoTexture(run.texture, run.texturing, "templates/none", run.state);
    ASSERT_EQ(run.state.sourceTextures.size(), 2u);
    EXPECT_EQ(run.state.sourceTextures[0].data, run.texture.data);
    const cv::Mat& rgba = run.state.sourceTextures[1];
    ASSERT_EQ(rgba.type(), CV_8UC4);
    EXPECT_EQ(rgba.at<cv::Vec4b>(7, 7), cv::Vec4b(200, 150, 100, 255));
    // 0.4775 * 255 = 121.76, rounded to 122.
    EXPECT_EQ(rgba.at<cv::Vec4b>(0, 1)[3], 122) << "alpha is the weight 0.4775";
    EXPECT_EQ(rgba.at<cv::Vec4b>(0, 0)[3], 0);
    EXPECT_EQ(rgba.at<cv::Vec4b>(1, 9), cv::Vec4b(0, 0, 0, 0)) << "outside the main region";
    // In this mode the photo does not enter the template even where its weight is 1; it reaches
    // the result through the alpha of the second layer.
    EXPECT_EQ(run.texture.at<cv::Vec3b>(7, 7), cv::Vec3b(50, 60, 70)) << "the template holds the base";
}

TEST(TextureSynthesis, TemplateSkinBlendingMaskKeepsTheTemplateSkin) {
    testing_support::TempResourceFolder folder;
    // The assertion returns from this lambda and not from the test, and needs the lambda to return
    // nothing.
    const auto putMask = [&](const cv::Mat& mask) {
        std::vector<uchar> bytes;
        // OpenCV recognises an image format by its content, so PNG bytes can be read under a .jpg
        // name. Lossy coding could alter the single 51 and with it the exact colours expected
        // below.
        ASSERT_TRUE(cv::imencode(".png", mask, bytes));  // lossless, under the name the stage reads
        folder.put("templates/skin/template_skin_blending_mask.jpg", std::string(bytes.begin(), bytes.end()));
    };
    BlendingRun run;
    // Unlike the other blending tests, this one sets a template skin colour, and the mask from the
    // templates folder takes part in the blending.
    run.texturing.templateSkinColor = cv::Scalar(1, 2, 3, 0);
    run.texturing.secondaryTextureRect = cv::Rect();
    run.state.blendBaseTexture = cv::Mat(8, 8, CV_8UC3, cv::Scalar(50, 60, 70));
    cv::Mat mask = cv::Mat::zeros(8, 8, CV_8UC1);
    mask.at<uchar>(7, 7) = 255;  // s = 1: all template
    mask.at<uchar>(5, 5) = 51;   // s = 0.2 where w = 1: the base is the template
    putMask(mask);
    korvilan::blendPhotoTexture(run.texture, run.texturing, "templates/skin", run.state);
    EXPECT_EQ(run.texture.at<cv::Vec3b>(7, 7), cv::Vec3b(10, 20, 30));
    // w' = 0.8, then 0.8 photo + 0.2 template.
    EXPECT_EQ(run.texture.at<cv::Vec3b>(5, 5), cv::Vec3b(162, 124, 86));
    // The mask lowers the stored weight to 1 * (1 - 0.2) and also turns the base towards the
    // template. In blue that gives 0.8 * 200 + 0.2 * 10 = 162; with the separate base colour 50 it
    // would have been 170.
    EXPECT_FLOAT_EQ(run.state.blendingWeights.at<float>(5, 5), 0.8f);

    BlendingRun wrong;
    wrong.texturing.templateSkinColor = cv::Scalar(1, 2, 3, 0);
    putMask(cv::Mat::zeros(4, 8, CV_8UC1));
    EXPECT_NE(failureOf([&] { korvilan::blendPhotoTexture(wrong.texture, wrong.texturing, "templates/skin",
                                                          wrong.state); })
                  .find("templateSkinBlendingMask.size() == texturingParams.mainTextureRect.size()"),
              std::string::npos);
    // The size is right this time, so that the channel count is what gets refused.
    putMask(cv::Mat::zeros(8, 8, CV_8UC3));
    // The searched text is CV_8UC1 after macro expansion, since the check reports its condition in
    // expanded form. It therefore depends on how OpenCV defines that macro as well as on the
    // wording of the condition.
    EXPECT_NE(failureOf([&] { korvilan::blendPhotoTexture(wrong.texture, wrong.texturing, "templates/skin",
                                                          wrong.state); })
                  .find("templateSkinBlendingMask.type() == (((0) & ((1 << 3) - 1)) + (((1)-1) << 3))"),
              std::string::npos);
}

TEST(TextureSynthesis, BadInputFailsBeforeTheTextureChanges) {
    // One way to damage a valid run, with a part of the message that must come back. The part
    // names the check, so a case can't pass because some unrelated check failed.
    struct Case {
        const char* name;
        std::function<void(SynthesisRun&)> spoil;
        const char* message;
    };
    const Case cases[] = {
        {"grey photo", [](SynthesisRun& r) { cv::cvtColor(r.scene.photo, r.scene.photo, cv::COLOR_BGR2GRAY); },
         "the photo must be 8-bit three-channel"},
        {"mask of another size", [](SynthesisRun& r) { r.scene.photoMask = cv::Mat::zeros(5, 5, CV_8UC1); },
         "the photo mask must be"},
        {"67 landmarks", [](SynthesisRun& r) { r.scene.landmarks.pop_back(); }, "68 landmarks"},
        {"main region past the texture", [](SynthesisRun& r) { r.texturing.mainTextureRect = cv::Rect(0, 0, 1536, 1536); },
         "mainTextureRect lies outside"},
        {"secondary region past the texture",
         [](SynthesisRun& r) { r.texturing.secondaryTextureRect = cv::Rect(1536, 316, 512, 604); }, "secondaryTextureRect"},
        {"texture mask of another size", [](SynthesisRun& r) { r.scene.initialTextureMask = cv::Mat::zeros(4, 4, CV_8UC1); },
         "the texture mask must be"},
        {"empty face mesh with visibility", [](SynthesisRun& r) { r.scene.mesh.vertices.clear(); r.scene.mesh.faces.clear(); },
         "!mesh.vertices.empty()"},
        {"empty main region", [](SynthesisRun& r) { r.texturing.mainTextureRect = cv::Rect(); }, "mainTextureRect"},
        // One unusable landmark would turn the image scale, and with it every moved texel, into NaN.
        {"NaN landmark", [](SynthesisRun& r) { r.scene.landmarks[30].x = std::nanf(""); }, "landmarks must be finite"},
    };
    for (const Case& c : cases) {
        SynthesisRun run(flat_quad::makeScene(16, cv::Size(320, 240), 300.0));
        // The damage is done after the constructor has derived the texturing parameters from the
        // intact scene, so they don't adapt to it.
        c.spoil(run);
        // Cloned after the damage and before the run: copying a cv::Mat shares its pixels, and a
        // shared copy would change along with the texture and hide a write.
        const cv::Mat before = run.scene.mesh.parametrization.texture.clone();
        const cv::Mat photoMaskBefore = run.scene.photoMask.clone();
        EXPECT_NE(failureOf([&] { run.synthesize(); }).find(c.message), std::string::npos) << c.name;
        EXPECT_EQ(cv::norm(before, run.scene.mesh.parametrization.texture, cv::NORM_INF), 0.0) << c.name;
        EXPECT_EQ(cv::norm(photoMaskBefore, run.scene.photoMask, cv::NORM_INF), 0.0) << c.name;
    }
}

}  // namespace

namespace {

// Every parallel stage writes only its own texels or points, and the point projection works in
// stripes of a fixed size: one thread and many must give the same bytes.
TEST(TextureSynthesis, ResultsDoNotDependOnTheThreadCount) {
    // Builds a new scene for each thread count, since a run uses up the face lists and overwrites
    // the texture and the mask.
    const auto synthesizeWith = [](int threads) {
        cv::setNumThreads(threads);
        // 160 x 160 texels give the projection more than one stripe.
        auto run = std::make_unique<SynthesisRun>(flat_quad::makeScene(160, cv::Size(320, 240), 300.0));
        // Both options are switched on so that the eye and lips masks are produced and can be
        // compared too.
        run->parameters.withSmoothEyelashesTexture = true;
        run->parameters.withLipsMask = true;
        run->synthesize();
        // The thread count is a setting of the whole process, so it goes back to the default
        // before other tests run.
        cv::setNumThreads(-1);
        // The returned matrices share reference-counted pixels with the run, which keeps them
        // alive after the run itself is destroyed.
        return std::vector<cv::Mat>{run->scene.mesh.parametrization.texture, run->state.projectedMask,
                                    run->scene.initialTextureMask, run->state.eyesTextureMask, run->state.lipsMask,
                                    run->scene.photoMask};
    };
    const std::vector<cv::Mat> one = synthesizeWith(1);
    // Odd counts leave threads with unequal shares of the stripes.
    for (int threads : {2, 3, 8, 15}) {
        const std::vector<cv::Mat> many = synthesizeWith(threads);
        for (size_t i = 0; i < one.size(); ++i) {
            // Two empty images would agree without proving anything, so an output that was not
            // produced stops the test.
            ASSERT_FALSE(one[i].empty()) << i;
            EXPECT_EQ(cv::norm(one[i], many[i], cv::NORM_INF), 0.0) << threads << " threads, image " << i;
        }
    }
}

}  // namespace
