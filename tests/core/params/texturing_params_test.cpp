/*
 * Checks which texturing settings follow from an animated-face subtype and a mesh format. The
 * describe function renders a TexturingParams as one line of text, which the table compares row by
 * row. Subtypes 7 and 8 take their texture names from a listing in the resource folder, so the
 * fixture writes a good listing for each before a test body runs. The failure test then overwrites
 * a listing, or switches to an empty folder, and expects a message that tells the cause.
 */
#include "core/params/texturing_params.h"

#include "support/log_capture.h"
#include "support/matchers.h"
#include "support/resource_folder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace {

using testing_support::TempResourceFolder;
using T = TexturingParams;

// Edges and shrink components enter only by their number, so a change to their contents does not
// show here. The switches print as eight digits in the order streamed at the end: 01101001 for
// subtype 3 means useLodTemplate, rgbaTexture, finalTransferSwitch and initialTransferSwitch are
// on.
std::string describe(const T& t) {
    std::ostringstream out;
    const auto color = [&](const cv::Scalar_<double>& c) {
        // A NaN in the first channel stands for a colour that was not set; the other channels are
        // not looked at.
        if (std::isnan(c[0])) return std::string("unset");
        std::ostringstream s;
        s << c[0] << "," << c[1] << "," << c[2];
        return s.str();
    };
    const auto names = [](const std::vector<std::string>& list) {
        std::string s;
        // The comma goes in only once s holds text, so the list has no leading comma and an empty
        // list gives an empty string.
        for (const std::string& n : list) s += (s.empty() ? "" : ",") + n;
        return s;
    };
    out << "skin " << color(t.templateSkinColor) << "; size " << t.outputTextureSize.width << "x"
        << t.outputTextureSize.height << "; main " << t.mainTextureRect << "; secondary " << t.secondaryTextureRect
        << "; weights " << t.transferWeightA << "," << t.transferWeightB << "," << t.transferWeightC << "; mesh "
        << t.meshFilename << "; texture " << t.textureFilename << "; extra " << names(t.additionalTextureNames)
        << "; edges " << t.additionalEdges.size() << "; shrink " << t.shrinkComponents.size() << "x"
        << t.componentShrinkFactor << "; split " << names(t.splitMeshFilenames) << "; scale " << t.meshScale
        << "; switches " << t.extendedFinalTransform << t.useLodTemplate << t.rgbaTexture << t.multiTextureTemplate
        << t.finalTransferSwitch << t.withTemplateHaircuts << t.perFaceTextureIndices << t.initialTransferSwitch;
    return out.str();
}

// Written as cv::Rect streams itself: width x height, then the corner. The second rectangle begins
// at x 1536, where the first ends, and reaches 1536 + 512 = 2048.
const char kDefaultRects[] = "main [1536 x 1536 from (0, 0)]; secondary [512 x 604 from (1536, 316)]";

class TexturingParamsTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* const maps =
            R"({"texture": "%s_face.png", "additional_textures": ["b1.png", "b2.png", "b3.png", "b4.png", "b5.png"]})";
        for (const char* subtype : {"pelkin/male", "pelkin/female"}) {
            std::string text = maps;
            // Skipping the seven characters of "pelkin/" leaves male or female, so the texture
            // becomes male_face.png or female_face.png and the result shows which listing was
            // read.
            text.replace(text.find("%s"), 2, subtype + 7);
            resources.put(std::string("templates/") + subtype + "/" + partnerTextureMapsListing, text);
        }
    }
    // GoogleTest builds a new fixture object for each test, and SetUp writes both listings again,
    // so a broken listing from one test does not reach the next.
    TempResourceFolder resources{false};
};

TEST_F(TexturingParamsTest, EverySubtypeRow) {
    const std::string plain = std::string("; ") + kDefaultRects;
    const std::string noSecondary = "; secondary [0 x 0 from (0, 0)]";
    const struct {
        int subtype;
        // The format decides the extension of the mesh name, except in the rows for 7 and 8: they
        // ask for PLY and still expect model.obj.
        MeshFormat format;
        std::string expected;
    } rows[] = {
        {0, MESH_FORMAT_OBJ,
         "skin unset; size 0x0" + plain +
             "; weights 0.0001,0.001,1e-06; mesh model.obj; texture model.jpg; extra ; edges 6; shrink 0x1; split ; "
             "scale 1; switches 00001001"},
        {1, MESH_FORMAT_PLY,
         "skin unset; size 0x0" + plain +
             "; weights 0.0001,0.001,1e-06; mesh model.ply; texture model.jpg; extra ; edges 6; shrink 0x1; split ; "
             "scale 1; switches 00001001"},
        {2, MESH_FORMAT_FBX,
         "skin unset; size 0x0" + plain +
             "; weights 0.0001,0.001,1e-06; mesh model.fbx; texture model.jpg; extra ; edges 6; shrink 0x1; split ; "
             "scale 1; switches 00001001"},
        {3, MESH_FORMAT_PLY,
         "skin 124,145,178; size 0x0" + plain +
             "; weights 0.001,0.002,0.0001; mesh model.ply; texture model.jpg; extra ; edges 6; shrink 0x1; split ; "
             "scale 1; switches 01101001"},
        {5, MESH_FORMAT_PLY,
         "skin 124,145,178; size 1024x1024" + plain +
             "; weights 0.0001,0.001,1e-06; mesh model.ply; texture model.jpg; extra body; edges 6; shrink 0x1; "
             "split ; scale 1; switches 00000101"},
        {7, MESH_FORMAT_PLY,
         "skin 133,157,190; size 4096x4096; main [2048 x 2048 from (0, 0)]" + noSecondary +
             "; weights 0.0001,0.0015,1e-06; mesh model.obj; texture male_face.png; extra "
             "b1.png,b2.png,b3.png,b4.png,b5.png; edges 14; shrink 2x0.975; split ; scale 1; switches 00011001"},
        {8, MESH_FORMAT_PLY,
         "skin 154,179,218; size 4096x4096; main [2048 x 2048 from (0, 0)]" + noSecondary +
             "; weights 0.0001,0.0015,1e-06; mesh model.obj; texture female_face.png; extra "
             "b1.png,b2.png,b3.png,b4.png,b5.png; edges 14; shrink 2x0.975; split ; scale 1; switches 00011001"},
        {9, MESH_FORMAT_PLY,
         "skin 124,145,178; size 0x0; main [2048 x 1024 from (0, 0)]" + noSecondary +
             "; weights 0.0001,0.00155,0.0001; mesh model.ply; texture model.jpg; extra ; edges 0; shrink 0x1; "
             "split ; scale 1; switches 10001001"},
        {10, MESH_FORMAT_OBJ,
         "skin 148,167,202; size 0x0; main [2048 x 1024 from (0, 0)]" + noSecondary +
             "; weights 0.0001,0.001,0.0001; mesh model.obj; texture head.jpg; extra body,eyes; edges 0; shrink 0x1; "
             "split head.ply,eyes.ply,mouth.ply; scale 1.25; switches 10011010"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(describe(T(static_cast<AnimatedFacePipelineSubtype>(row.subtype), row.format)), row.expected)
            << "subtype " << row.subtype;
    }
    // The other body subtypes share row 5; out-of-range subtypes keep the defaults.
    EXPECT_EQ(describe(T(ANIMATED_FACE_PIPELINE_SUBTYPE_MELLAVOR_WITH_BODY, MESH_FORMAT_PLY)),
              describe(T(ANIMATED_FACE_PIPELINE_SUBTYPE_MELLAVOR_WITH_MALE_BODY, MESH_FORMAT_PLY)));
    // The capture has to exist before the object is built, because the error is logged during
    // construction.
    testing_support::LogCapture log;
    // Two fallbacks at once: the unknown format is reported and replaced by PLY, and 42 matches no
    // subtype, so additionalEdges stays empty where subtypes 0 to 8 in the table have 6 or 14.
    const T unknownFormat(static_cast<AnimatedFacePipelineSubtype>(42), MESH_FORMAT_UNKNOWN);
    EXPECT_EQ(unknownFormat.meshFilename, "model.ply");
    EXPECT_TRUE(log.contains("PLY format will be used.", google::GLOG_ERROR));
    EXPECT_TRUE(unknownFormat.additionalEdges.empty());
}

TEST_F(TexturingParamsTest, PartnerSubtypeWithoutAUsableListingFailsClearly) {
    // The five additional names are in order here, so only the directory part in "../face.png" can
    // cause the failure.
    resources.put("templates/pelkin/female/" + std::string(partnerTextureMapsListing),
                  R"({"texture": "../face.png", "additional_textures": ["1", "2", "3", "4", "5"]})");
    EXPECT_CHECK_FAILURE(T(ANIMATED_FACE_PIPELINE_SUBTYPE_PELKIN_FEMALE, MESH_FORMAT_PLY), "plain file name");
    // Now the texture name is acceptable and the list is two names long, which isolates the check
    // on the count.
    resources.put("templates/pelkin/female/" + std::string(partnerTextureMapsListing),
                  R"({"texture": "face.png", "additional_textures": ["1", "2"]})");
    EXPECT_CHECK_FAILURE(T(ANIMATED_FACE_PIPELINE_SUBTYPE_PELKIN_FEMALE, MESH_FORMAT_PLY), "five");
    resources.put("templates/pelkin/female/" + std::string(partnerTextureMapsListing), "{");
    EXPECT_CHECK_FAILURE(T(ANIMATED_FACE_PIPELINE_SUBTYPE_PELKIN_FEMALE, MESH_FORMAT_PLY), "does not parse");
    // SetUp did write a listing for the male subtype; it counts as missing because lookups now go
    // to this newer, empty folder.
    TempResourceFolder empty(false);
    EXPECT_CHECK_FAILURE(T(ANIMATED_FACE_PIPELINE_SUBTYPE_PELKIN_MALE, MESH_FORMAT_PLY),
                         "partner texture-map listing is missing: templates/pelkin/male/partner_texture_maps.json");
}

TEST(LodFilename, IndexAndSuffix) {
    EXPECT_EQ(getLODFilenameFromIndex(0, ".ply"), "LOD0.ply");
    // The index is written without padding, so 12 gives LOD12 and 0 gives LOD0.
    EXPECT_EQ(getLODFilenameFromIndex(12, ".obj"), "LOD12.obj");
}

}  // namespace
