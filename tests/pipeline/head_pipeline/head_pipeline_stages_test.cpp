// The pieces of a run's second half that hold arithmetic of their own: welding, skin weights,
// the bust level choice and repacking, the parametric eyes, the model description.
#include "core/params/head_pipeline_parameters.h"
#include "pipeline/head_pipeline/avatar_output_folder.h"
#include "pipeline/head_pipeline/bust_template_merge.h"
#include "pipeline/head_pipeline/eye_texture_stage.h"
#include "pipeline/head_pipeline/fit_head_template_stage.h"
#include "pipeline/head_pipeline/head_texturing_stage.h"
#include "pipeline/head_pipeline/model_description.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using P3 = cv::Point3_<float>;
// A float NaN: in the vertices below it tests equality, and widened to double in a cap position it
// tests the range check.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Each vertex maps to the lowest index holding an equal position. Equality is that of floats: -0
// equals 0, so vertex 2 maps to 0, while 3.0000002f is the next float after 3 and vertex 3 keeps
// its own index. NaN equals nothing, itself included, so vertices 5 and 6 are not joined.
TEST(DuplicateVertexReindexation, PointsToTheFirstExactCopy) {
    const std::vector<P3> v = {{0, 0, 0}, {1, 2, 3}, {-0.f, 0, 0}, {1, 2, 3.0000002f}, {1, 2, 3}, {kNaN, 0, 0}, {kNaN, 0, 0}};
    EXPECT_EQ(korvilan::duplicateVertexReindexation(v), (std::vector<size_t>{0, 1, 0, 3, 1, 5, 6}));
}

// The expected weights follow 255 * (1 + cosine) * (1 - distance / 200), clamped to 0..255, where
// d is the skin colour minus the texel and the cosine is taken between d and the shift. A negative
// cosine counts as 0: against the shift, 100 units away, the result is 255 * 0.5 = 127.5, stored
// as 128, where a cosine of -1 would give 0. Mask values 0 and 255 both let a texel through, and
// 85 gives it no weight.
TEST(SkinRecolouringWeights, FollowTheDistanceAndDirectionFromTheTemplateSkin) {
    const cv::Scalar skin(140, 170, 220, 0);
    struct Case {
        const char* name;
        cv::Vec3b texel;
        uchar mask;
        cv::Scalar shift;
        int weight;
    };
    const Case cases[] = {
        {"the skin itself, zero shift", {140, 170, 220}, 255, {0, 0, 0, 0}, 255},
        // 100 units away, no shift: NaN cosine counts as 0, so 255 * 0.5.
        {"half way, zero shift", {40, 170, 220}, 255, {0, 0, 0, 0}, 128},
        {"200 units away", {140, 170, 20}, 255, {0, 0, 0, 0}, 0},
        {"eyes and unused texels", {140, 170, 220}, 85, {10, 0, 0, 0}, 0},
        // d = (100, 0, 0) along the shift: cosine 1, (1 + 1) * 255 * 0.5.
        {"along the shift", {40, 170, 220}, 0, {10, 0, 0, 0}, 255},
        {"against the shift", {40, 170, 220}, 0, {-10, 0, 0, 0}, 128},
        // d = (60, 0, 0, 0): cosine 0.6, 1.6 * 255 * 0.7 = 285.6, clamped.
        {"clamped", {80, 170, 220}, 255, {3, 0, 4, 0}, 255},
        {"beyond 200 units", {0, 0, 0}, 255, {0, 0, 0, 0}, 0},
    };
    for (const Case& c : cases) {
        // One texel per case, so the single output value depends on nothing but that row of the
        // table.
        const cv::Mat texture(1, 1, CV_8UC3, cv::Scalar(c.texel[0], c.texel[1], c.texel[2]));
        const cv::Mat mask(1, 1, CV_8UC1, cv::Scalar(c.mask));
        const cv::Mat w = korvilan::skinRecolouringWeights(texture, mask, skin, c.shift);
        ASSERT_EQ(w.type(), CV_8UC1);
        EXPECT_EQ(w.at<uchar>(0, 0), c.weight) << c.name;
    }
    // A mask of another size is refused.
    EXPECT_THROW(korvilan::skinRecolouringWeights(cv::Mat(2, 2, CV_8UC3), cv::Mat(1, 2, CV_8UC1), skin, {}),
                 std::exception);
}

TEST(PerVertexTextureCoordinates, GatherDistinctCornersThroughTheWelding) {
    korvilan::Mesh mesh;
    mesh.vertices.resize(4);
    mesh.faces = {{0, 1, 2}, {2, 1, 3}};
    // Vertices 1 and 2 belong to both faces. Vertex 1 has different coordinates in each and keeps
    // both, while vertex 2 has (0, 1) twice and keeps it once.
    mesh.parametrization.uvMapping = {{{0, 0}, {1, 0}, {0, 1}}, {{0, 1}, {1, 0.5}, {1, 1}}};
    // An empty reindexation means no welding: each vertex gathers its own corners.
    const auto plain = korvilan::perVertexTextureCoordinates(mesh, {});
    EXPECT_EQ(plain[1], (std::vector<cv::Point2d>{{1, 0}, {1, 0.5}}));
    EXPECT_EQ(plain[2], (std::vector<cv::Point2d>{{0, 1}}));
    // Vertex 3 is a copy of vertex 0: its corner joins vertex 0's list.
    const auto welded = korvilan::perVertexTextureCoordinates(mesh, {0, 1, 2, 0});
    // The list follows face order: (0, 0) comes from the first face and (1, 1) from vertex 3's
    // corner in the second.
    EXPECT_EQ(welded[0], (std::vector<cv::Point2d>{{0, 0}, {1, 1}}));
    // The welded copy keeps an empty entry, so the result can still be indexed by the mesh's
    // vertex numbers.
    EXPECT_TRUE(welded[3].empty());
}

TEST(ChooseTemplateLevel, TakesTheSmallestMeanAndTheSmallerLevelOnTies) {
    using S = korvilan::TemplateLevelScores;
    // Each score is a sum and a count, and the level with the smallest sum / count wins. A single
    // level wins whatever its mean.
    EXPECT_EQ(korvilan::chooseTemplateLevel(S{{1.f, {0.5, 10}}}), 1.f);
    EXPECT_EQ(korvilan::chooseTemplateLevel(S{{0.f, {0.2, 2}}, {1.f, {0.1, 2}}}), 1.f);
    // Means 0.1, 0.05, 0.05: the tie goes to the smaller level.
    EXPECT_EQ(korvilan::chooseTemplateLevel(S{{0.f, {0.2, 2}}, {0.5f, {0.1, 2}}, {1.f, {0.3, 6}}}), 0.5f);
    // All three means are 0.1 here, although the sums and counts differ, so the smallest level is
    // taken.
    EXPECT_EQ(korvilan::chooseTemplateLevel(S{{0.f, {0.2, 2}}, {0.5f, {0.1, 1}}, {1.f, {0.4, 4}}}), 0.f);
    // With no scores there is no level to return, so the call throws instead of falling back to a
    // default.
    EXPECT_THROW(korvilan::chooseTemplateLevel(S{}), std::exception);
}

TEST(BustTextureRepacker, MovesTheCapSquareOrRefusesOneOutsideTheTexture) {
    const cv::Size merged(4096, 2048);
    // The cap position is relative to the right half of the merged texture, and the 32-pixel
    // square is centred on it. So x = 2048 + 100.7 - 16 = 2132.7, cut to 2132, and y = 1900.2 - 16
    // = 1884.2, cut to 1884.
    const TextureRepacker r = korvilan::bustTextureRepacker({100.7, 1900.2}, merged);
    // An assertion that ends the test, because the next line reads the third rectangle.
    ASSERT_EQ(r.srcRects.size(), 3u);
    EXPECT_EQ(r.srcRects[2], cv::Rect(2132, 1884, 32, 32));  // truncated sums
    EXPECT_EQ(r.dstRects[1], cv::Rect(1024, 0, 624, 528));
    EXPECT_EQ(r.dstSize, cv::Size(2048, 2048));
    EXPECT_EQ(r.fallbackUv, cv::Point2d(16, 48));
    // Edges: the last square that fits, one pixel beyond, and values no int holds.
    EXPECT_NO_THROW(korvilan::bustTextureRepacker({2048 - 16, 2048 - 16}, merged));
    // Both corners come out at -0.5, which truncation towards zero turns into 0, so the square
    // still fits.
    EXPECT_NO_THROW(korvilan::bustTextureRepacker({-2048 + 15.5, 15.5}, merged));
    // The first two squares end one pixel past the right or bottom edge, and the next two have a
    // corner that truncates to -1. For 1e300 and NaN the conversion to int is undefined in C++, so
    // they have to be refused while they are still floating point.
    for (const cv::Point2d cap : {cv::Point2d(2049 - 16, 100), cv::Point2d(100, 2049 - 16), cv::Point2d(-2048 + 15, 100),
                                  cv::Point2d(100, 14.9), cv::Point2d(1e300, 100), cv::Point2d(kNaN, 100)}) {
        EXPECT_THROW(korvilan::bustTextureRepacker(cap, merged), std::exception) << cap;
    }
}

// A 512 x 512 eye texture with a gradient in every channel, so that resampling shows.
cv::Mat gradientEyes() {
    // The divisors keep each channel within a byte: the last pixel gives 511 / 2 = 255 twice and
    // 1022 / 4 = 255.
    cv::Mat eyes(512, 512, CV_8UC3);
    for (int r = 0; r < 512; ++r)
        for (int c = 0; c < 512; ++c) eyes.at<cv::Vec3b>(r, c) = cv::Vec3b(c / 2, r / 2, (r + c) / 4);
    return eyes;
}

// Recomputes the sampling rule independently and compares the drawing with cv::remap, pixel by
// pixel. The two eye centres are about 453 pixels apart, so the mask discs of radius 160 do not
// touch.
TEST(DrawParametricEyes, ResamplesLikeRemapWithinOneLevel) {
    const cv::Mat eyes = gradientEyes();
    cv::Mat texture(2048, 2048, CV_8UC3, cv::Scalar(1, 2, 3));
    cv::Mat mask(2048, 2048, CV_8UC1, cv::Scalar(0));
    // The radius is 160 and not 150 so that each disc also has a ring beyond the resampled area,
    // where the base colour is expected.
    cv::circle(mask, {1724, 1505}, 160, 255, -1);
    cv::circle(mask, {1375, 1794}, 160, 255, -1);
    cv::Mat drawn = texture.clone();
    korvilan::drawParametricEyes(drawn, eyes, mask);

    // The same sample points through cv::remap.
    cv::Mat mapX(2048, 2048, CV_32FC1, cv::Scalar(0)), mapY(2048, 2048, CV_32FC1, cv::Scalar(0));
    int resampled = 0, based = 0;
    for (int r = 0; r < 2048; ++r) {
        for (int c = 0; c < 2048; ++c) {
            if (!mask.at<uchar>(r, c)) continue;
            const double dA = std::hypot(c - 1724.0, r - 1505.0), dB = std::hypot(c - 1375.0, r - 1794.0);
            // A pixel belongs to the nearer eye centre, and the first one wins a tie.
            const double d = std::min(dA, dB);
            if (d > 150) {
                // The base colour is a single pixel of the eye texture, at row 131 and column 256.
                EXPECT_EQ(drawn.at<cv::Vec3b>(r, c), eyes.at<cv::Vec3b>(131, 256));
                ++based;
                continue;
            }
            const int cx = dA <= dB ? 1724 : 1375, cy = dA <= dB ? 1505 : 1794;
            // The scale from texture offset to eye offset is 15/7 up to 70 pixels from the centre
            // and falls linearly to 2/3 at 150. At 110 pixels t is 0.5 and k is about 1.405, so a
            // pixel 110 to the right samples 155 columns right of the centre, at column 411.
            const float t = std::min(std::max(float(d - 70) / 80, 0.f), 1.f);
            const float k = (1 - t) * 15 / 7 + t * 2 / 3.f;
            // Sample positions are rounded to whole pixels around (256, 256), the middle of the
            // 512-pixel eye texture.
            mapX.at<float>(r, c) = std::nearbyint((c - cx) * k) + 256;
            mapY.at<float>(r, c) = std::nearbyint((r - cy) * k) + 256;
            ++resampled;
        }
    }
    cv::Mat reference;
    cv::remap(eyes, reference, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    int worst = 0;
    for (int r = 0; r < 2048; ++r) {
        for (int c = 0; c < 2048; ++c) {
            if (!mask.at<uchar>(r, c)) {
                // Outside the mask the drawing must leave the texture exactly as it was. The
                // assertion stops at the first difference instead of reporting up to millions of
                // them.
                ASSERT_EQ(drawn.at<cv::Vec3b>(r, c), texture.at<cv::Vec3b>(r, c));
                continue;
            }
            // Base-coloured pixels never got a map entry, so the reference means nothing there.
            // The test cannot drop a resampled pixel: the offsets stay below 160, which keeps both
            // of its coordinates well above 0.
            if (mapX.at<float>(r, c) == 0 && mapY.at<float>(r, c) == 0) continue;
            for (int k = 0; k < 3; ++k) {
                worst = std::max(worst, std::abs(drawn.at<cv::Vec3b>(r, c)[k] - reference.at<cv::Vec3b>(r, c)[k]));
            }
        }
    }
    EXPECT_LE(worst, 1);
    // The counts keep the comparison from passing on nothing: the two discs hold about 141,000
    // resampled pixels and their rings about 19,000 base ones.
    EXPECT_GT(resampled, 100000);
    EXPECT_GT(based, 1000);
}

TEST(DrawParametricEyes, ResamplesUpToExactly150PixelsAndStaysInsideBothImages) {
    const cv::Mat eyes = gradientEyes();
    const cv::Vec3b base = eyes.at<cv::Vec3b>(131, 256);
    cv::Mat texture(2048, 2048, CV_8UC3, cv::Scalar(0, 0, 0));
    cv::Mat mask(2048, 2048, CV_8UC1, cv::Scalar(0));
    mask.at<uchar>(1505, 1724 + 150) = 255;  // exactly 150: magnified by 2/3 to column 356
    // Offsets 120 and 90 make a distance of exactly 150. Times 2/3 they become 80 and 60, hence
    // column 336 and row 316 below.
    mask.at<uchar>(1505 + 90, 1724 + 120) = 255;  // 150 as well
    mask.at<uchar>(1505, 1724 - 151) = 255;  // beyond: the base colour
    korvilan::drawParametricEyes(texture, eyes, mask);
    EXPECT_EQ(texture.at<cv::Vec3b>(1505, 1874), eyes.at<cv::Vec3b>(256, 356));
    EXPECT_EQ(texture.at<cv::Vec3b>(1595, 1844), eyes.at<cv::Vec3b>(316, 336));
    EXPECT_EQ(texture.at<cv::Vec3b>(1505, 1573), base);

    // A texture smaller than the mask gets only its own pixels; a small eye texture is sampled
    // at its border instead of beyond it.
    cv::Mat small(1600, 1800, CV_8UC3, cv::Scalar(0, 0, 0));
    // A full mask asks for every pixel, also those beyond the 1600 rows and 1800 columns of the
    // texture. The second eye's centre, at row 1794, is itself outside.
    cv::Mat full(2048, 2048, CV_8UC1, cv::Scalar(255));
    cv::Mat eyesSmall = gradientEyes()(cv::Rect(0, 0, 300, 300)).clone();
    korvilan::drawParametricEyes(small, eyesSmall, full);
    // The sampling centre is half the eye texture's size, here 150, and not a fixed 256.
    EXPECT_EQ(small.at<cv::Vec3b>(1505, 1724), eyesSmall.at<cv::Vec3b>(150, 150));
    EXPECT_EQ(small.at<cv::Vec3b>(1505, 1724 + 70), eyesSmall.at<cv::Vec3b>(150, 299));  // 150 + 150, clamped
    // The base pixel keeps its absolute position, which a 300-pixel texture still contains.
    EXPECT_EQ(small.at<cv::Vec3b>(0, 0), eyesSmall.at<cv::Vec3b>(131, 256));

    cv::Mat tiny(100, 100, CV_8UC3);
    EXPECT_THROW(korvilan::drawParametricEyes(texture, tiny, mask), std::exception);  // no base pixel
    EXPECT_THROW(korvilan::drawParametricEyes(texture, cv::Mat(512, 512, CV_8UC4), mask), std::exception);
}

class ModelDescription : public testing_support::TempDirTest {};

TEST_F(ModelDescription, HoldsOnlyPipelineAndSubtypeWithoutSwitchesAndRoundsColoursHalfToEven) {
    HeadPipelineParameters parameters;
    parameters.pipelineSubtype = HEAD_PIPELINE_SUBTYPE_BUST_MOBILE;
    korvilan::HeadPipelineRun run(parameters, tmp.path(), {}, nullptr);
    // The last argument is the start of the failure message, which the next test looks for.
    korvilan::writeJsonFile(tmp.file("model.json"), korvilan::describeModel(run), "Cannot open the file for writing: ");
    // The text is compared byte for byte, so indentation, the spaces around colons and the final
    // newline are part of what is fixed here.
    EXPECT_EQ(testing_support::TempDir::read(tmp.file("model.json")),
              "{\n   \"pipeline\" : \"head_2.0\",\n   \"pipeline_subtype\" : \"bust/mobile\"\n}\n");

    parameters.pipelineSubtype = HEAD_PIPELINE_SUBTYPE_HEAD_MOBILE;
    parameters.modelInfoHairColor = parameters.modelInfoSkinColor = true;
    korvilan::HeadPipelineRun coloured(parameters, tmp.path(), {}, nullptr);
    // The channels are blue, green, red. Two halves show the rounding rule: 127.5 goes up to 128
    // and 126.5 down to 126, both to the even neighbour.
    coloured.hairColor = cv::Scalar(127.5, 126.5, 10.4, 0);
    coloured.skinColor = cv::Scalar(1, 2, 3, 0);
    const Json::Value d = korvilan::describeModel(coloured);
    // JsonCpp returns member names in sorted order, so the expected list is alphabetical.
    EXPECT_EQ(d.getMemberNames(), (std::vector<std::string>{"hair_color", "pipeline", "pipeline_subtype", "skin_color"}));
    EXPECT_EQ(d["hair_color"]["blue"].asInt(), 128);
    EXPECT_EQ(d["hair_color"]["green"].asInt(), 126);
    EXPECT_EQ(d["hair_color"]["red"].asInt(), 10);
    EXPECT_EQ(d["pipeline_subtype"].asString(), "head/mobile");
}

TEST_F(ModelDescription, AFileThatCannotBeWrittenFailsTheRun) {
    // A folder in place of the file.
    tmp.write("model.json/x", "");
    try {
        korvilan::writeJsonFile(tmp.file("model.json"), Json::Value(Json::objectValue), "Cannot open the file for writing: ");
        FAIL() << "no failure";
    } catch (const std::exception& e) {
        // Searches for the prefix and path within the message, so that other text around them does
        // not matter.
        EXPECT_NE(std::string(e.what()).find("Cannot open the file for writing: " + tmp.file("model.json")),
                  std::string::npos)
            << e.what();
    }
}

TEST(CheckAvatarMeshFormat, RefusesFbxOnlyWhenFilesAreWritten) {
    HeadPipelineParameters parameters;
    // All nine pairs of mode and format are tried. Only FBX in modes 0 and 1 is refused, because
    // mode 2 writes no files.
    for (int mode : {0, 1, 2}) {
        parameters.outputMode = mode;
        for (MeshFormat f : {MESH_FORMAT_PLY, MESH_FORMAT_OBJ, MESH_FORMAT_FBX}) {
            const bool refused = f == MESH_FORMAT_FBX && mode != 2;
            parameters.outputMeshFormat = f;
            if (refused) {
                EXPECT_THROW(korvilan::checkAvatarMeshFormat(parameters), std::exception) << mode << " " << f;
            } else {
                EXPECT_NO_THROW(korvilan::checkAvatarMeshFormat(parameters)) << mode << " " << f;
            }
        }
    }
}

}  // namespace
