// The single stages: ambient occlusion with the composited photo texture, the stylised texture
// and the watermarks.
#include "pipeline/animated_face/outputs/ambient_occlusion_stage.h"
#include "pipeline/animated_face/outputs/cartoonish_texture.h"
#include "pipeline/animated_face/outputs/watermark_stamping.h"

#include "foundation/file_system.h"
#include "outputs_fixtures.h"
#include "support/matchers.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <sys/stat.h>

namespace {

using outputs_fixtures::putImage;
using testing_support::TempDirTest;

class TemplateAmbientOcclusion : public TempDirTest {
protected:
    void SetUp() override {
        cv::Mat ao(4, 4, CV_8UC3, cv::Scalar::all(255));
        ao.at<cv::Vec3b>(1, 1) = cv::Vec3b(128, 0, 0);  // only the first channel makes the layer
        ao.at<cv::Vec3b>(2, 2) = cv::Vec3b(128, 128, 128);
        putImage(store, "t/AO.jpg", ao);
    }
    testing_support::TempResourceFolder store{false};
};

TEST_F(TemplateAmbientOcclusion, ThePhotoTextureGoesOverTheTemplateThenTheOcclusionDarkensIt) {
    // Alpha 0 hides the photo everywhere except row 2, where 128 blends it about half and half.
    // Together with the two dark occlusion texels this gives blending alone, occlusion alone,
    // both, and neither.
    cv::Mat face(4, 4, CV_8UC4, cv::Scalar(200, 0, 50, 0));
    face.row(2).setTo(cv::Scalar(200, 0, 50, 128));
    // Order matters: the template texture comes first, the photo texture with its alpha second.
    std::vector<cv::Mat> sources = {cv::Mat(4, 4, CV_8UC3, cv::Scalar(100, 100, 100)), face};
    cv::Mat texture = sources[0];
    // A stand-in tool that keeps the occlusion layer it is given.
    const std::string tool = tmp.write("tool.sh", "#!/bin/sh\nfor a; do case $a in png:*AO.png) cp \"${a#png:}\" \"" +
                                                      tmp.file("AO.png") + "\";; esac; done\n");
    // The script needs the executable bit to be started as a program. It goes through its
    // arguments, picks the one shaped like png:...AO.png and strips the png: prefix to get the
    // path to copy.
    chmod(tool.c_str(), 0755);
    korvilan::applyTemplateAmbientOcclusion(texture, sources, "t", tmp.path(), true, tool);
    EXPECT_EQ(texture.data, sources[0].data);
    // Row 2: 200 x 128/255 + 100 x 127/255 = 150 (and 39, 64), then x 128/255 at (2, 2).
    EXPECT_EQ(texture.at<cv::Vec3b>(2, 1), cv::Vec3b(150, 50, 75));
    // The blend gives 150.2, 49.8 and 74.9; times 128/255 that is 75.4, 25.0 and 37.6, rounded to
    // 75, 25 and 38.
    EXPECT_EQ(texture.at<cv::Vec3b>(2, 2), cv::Vec3b(75, 25, 38));
    // The texture is multiplied channel by channel, so the occlusion (128, 0, 0) leaves 50 in blue
    // and nothing in green and red. The saved layer differs: it has a single alpha, taken from the
    // first channel.
    EXPECT_EQ(texture.at<cv::Vec3b>(1, 1), cv::Vec3b(50, 0, 0));  // transparent photo: the template, darkened
    EXPECT_EQ(texture.at<cv::Vec3b>(0, 0), cv::Vec3b(100, 100, 100));
    const cv::Mat layer = cv::imread(tmp.file("AO.png"), cv::IMREAD_UNCHANGED);
    // Reading with at<cv::Vec4b> is valid only for this type, so a mismatch must end the test
    // first.
    ASSERT_EQ(layer.type(), CV_8UC4);
    // The layer is black with alpha 255 - 128 = 127. Laid over a texture it leaves 128/255 of the
    // colour, the same darkening as the multiplication. White occlusion gives alpha 0.
    EXPECT_EQ(layer.at<cv::Vec4b>(1, 1), cv::Vec4b(0, 0, 0, 127));
    EXPECT_EQ(layer.at<cv::Vec4b>(0, 0), cv::Vec4b(0, 0, 0, 0));
}

TEST_F(TemplateAmbientOcclusion, WithoutTheLayeredVariantOnlyTheOcclusionApplies) {
    // The template alone is enough here; the same single source fails further down once the
    // layered variant is asked for.
    std::vector<cv::Mat> sources = {cv::Mat(4, 4, CV_8UC3, cv::Scalar(100, 100, 100))};
    cv::Mat texture = sources[0];
    korvilan::applyTemplateAmbientOcclusion(texture, sources, "t", tmp.path(), false, "convert");
    EXPECT_EQ(texture.at<cv::Vec3b>(2, 2), cv::Vec3b(50, 50, 50));
    EXPECT_FALSE(doesFileExist(tmp.file("texture_layers.psd")));
    EXPECT_CHECK_FAILURE(korvilan::applyTemplateAmbientOcclusion(texture, sources, "t", tmp.path(), true, ""),
                         "needs the template and the photo texture");
    EXPECT_CHECK_FAILURE(korvilan::applyTemplateAmbientOcclusion(texture, sources, "absent", tmp.path(), false, ""),
                         "no resource absent/AO.jpg");
}

class StrongCartoonishTexture : public ::testing::Test {
protected:
    void SetUp() override {
        // In this mask 255 keeps the texture and 0 puts the brows colour in its place. The 102
        // below keeps 102/255 = 0.4 of the texture.
        cv::Mat brows(8, 10, CV_8UC1, cv::Scalar(255));
        brows.at<uchar>(2, 4) = 0;
        brows.at<uchar>(5, 8) = 102;
        putImage(store, "t/parametric_cartoonish/brows_mask.png", brows);
        cv::Mat ao(8, 10, CV_8UC3, cv::Scalar::all(255));
        ao.at<cv::Vec3b>(7, 8) = cv::Vec3b(128, 128, 128);
        putImage(store, "t/parametric_cartoonish/AO.jpg", ao);
        // Lips opacity is twice the mask, limited to 1: 64 gives 128/255, while 128 would give
        // 256/255 and is cut to 1.
        lips.at<uchar>(1, 2) = 64;
        lips.at<uchar>(1, 3) = 128;
        lips.at<uchar>(1, 7) = 255;  // outside the main region: no lips there
    }
    // The main region is columns 0 to 5 over the full height, so the texels marked in columns 7
    // and 8 start from the texture's 90, not from the skin colour.
    cv::Mat make(const cv::Mat& texture, const cv::Mat& lipsMask) const {
        return korvilan::makeStrongCartoonishTexture(texture, lipsMask, cv::Rect(0, 0, 6, 8), {10, 20, 30, 0},
                                                     {200, 100, 0, 0}, photo, outputs_fixtures::browLandmarks(), "t");
    }
    testing_support::TempResourceFolder store{false};
    const cv::Mat texture{8, 10, CV_8UC3, cv::Scalar(90, 90, 90)};
    cv::Mat lips = cv::Mat::zeros(8, 10, CV_8UC1);
    const cv::Mat photo{40, 80, CV_8UC3, cv::Scalar(33, 66, 99)};  // flat: the brows take its colour
};

TEST_F(StrongCartoonishTexture, SkinAndLipsInTheMainRegionBrowsFromThePhotoThenOcclusion) {
    const cv::Mat out = make(texture, lips);
    // Points are (x, y), while SetUp() addresses texels as (row, column): {8, 5} is the brows
    // texel (5, 8). Its blue is 0.6 x 33 + 0.4 x 90 = 55.8, so 56. At {2, 1} blue is 10 + 190 x
    // 128/255 = 105.4, so 105.
    const struct {
        cv::Point at;
        cv::Vec3b colour;
    } cases[] = {
        {{1, 1}, {10, 20, 30}},    // skin
        {{2, 1}, {105, 60, 15}},   // a = 128/255: half way to the lips colour
        {{3, 1}, {200, 100, 0}},   // a clamped to 1
        {{7, 1}, {90, 90, 90}},    // outside the main region
        {{4, 2}, {33, 66, 99}},    // brows mask 0: the brows colour
        {{8, 5}, {56, 76, 95}},    // brows mask 102: 0.6 brows + 0.4 texture
        {{8, 7}, {45, 45, 45}},    // occlusion 128
    };
    for (const auto& c : cases) EXPECT_EQ(out.at<cv::Vec3b>(c.at), c.colour) << c.at;
    // A const cv::Mat does not protect its pixels, so this is checked. reshape(1) is needed
    // because countNonZero takes a single channel.
    EXPECT_EQ(cv::countNonZero(texture.reshape(1) != 90), 0) << "the input stays";
}

TEST_F(StrongCartoonishTexture, WrongTypesAndSizesFailTheirChecks) {
    // This is the path SetUp() filled. Each putImage to it below replaces the good mask for the
    // rest of the test, so the texture and lips cases come first and have one thing wrong at a
    // time.
    const std::string browsSmall = "t/parametric_cartoonish/brows_mask.png";
    EXPECT_CHECK_FAILURE(make(cv::Mat(8, 10, CV_8UC4), lips),
                         "texture.type() == (((0) & ((1 << 3) - 1)) + (((3)-1) << 3))");
    EXPECT_CHECK_FAILURE(make(texture, cv::Mat::zeros(8, 9, CV_8UC1)), "lipsMask.size() == texture.size()");
    EXPECT_CHECK_FAILURE(make(texture, cv::Mat::zeros(8, 10, CV_16UC1)),
                         "lipsMask.type() == (((0) & ((1 << 3) - 1)) + (((1)-1) << 3))");
    putImage(store, browsSmall, cv::Mat::zeros(8, 9, CV_8UC1));
    EXPECT_CHECK_FAILURE(make(texture, lips), "browsMask.size() == texture.size()");
    // The size is right again, which leaves the type as the reason to fail. The message holds the
    // type macro expanded: 0 + (0 << 3) = 0 is CV_8UC1, as 0 + (2 << 3) = 16 is CV_8UC3 above.
    putImage(store, browsSmall, cv::Mat::zeros(8, 10, CV_8UC3));
    EXPECT_CHECK_FAILURE(make(texture, lips), "browsMask.type() == (((0) & ((1 << 3) - 1)) + (((1)-1) << 3))");
}

class WatermarkStamping : public ::testing::Test {
protected:
    void SetUp() override {
        // The three marks sit at different places, so their stamps do not cover each other and red
        // pixels can be counted, four for each 2 x 2 logo.
        outputs_fixtures::putWatermark(store, "t/watermarks", {2, 2});
        outputs_fixtures::putWatermark(store, "t/watermarks/a", {5, 5});
        outputs_fixtures::putWatermark(store, "t/watermarks/b", {8, 2});
    }
    testing_support::TempResourceFolder store{false};
};

TEST_F(WatermarkStamping, TheFolderItselfWithoutNamesElseOneStampPerName) {
    // Two names give two stamps, not three: once names are given, the mark in the folder itself is
    // left out.
    const struct {
        const char* name;
        std::vector<std::string> names;
        int stamps;
    } cases[] = {{"no names", {}, 1}, {"two names", {"a", "b"}, 2}, {"one name", {"b"}, 1}};
    for (const auto& c : cases) {
        // A new black texture for each case, as stamps from the previous one would add to the
        // count.
        cv::Mat texture(20, 20, CV_8UC3, cv::Scalar::all(0));
        korvilan::stampWatermarks(texture, "t", c.names);
        EXPECT_EQ(outputs_fixtures::redPixels(texture), 4 * c.stamps) << c.name;
    }
}

TEST_F(WatermarkStamping, ANameLeavingTheWatermarksFolderStampsNothing) {
    // A complete watermark exists where t/watermarks/../../secret leads, so the failure comes from
    // the name and not from a missing file.
    outputs_fixtures::putWatermark(store, "secret", {5, 5});
    cv::Mat texture(20, 20, CV_8UC3, cv::Scalar::all(0));
    EXPECT_CHECK_FAILURE(korvilan::stampWatermarks(texture, "t", {"a", "../../secret"}), "..");
    // The valid name "a" comes first in the list, yet nothing is stamped: the names are checked
    // before the first pixel changes.
    EXPECT_EQ(outputs_fixtures::redPixels(texture), 0);
}

}  // namespace
