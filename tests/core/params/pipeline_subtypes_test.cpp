#include "core/params/mesh_format.h"
#include "core/params/pipeline_subtypes.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using testing_support::LogCapture;

struct Table {
    const char* name;
    std::vector<std::string> names;
    std::function<std::string(int)> toName;
    std::function<int(const std::string&)> fromName;
    const char* invalidText;
    const char* unknownText;
};

std::vector<Table> tables() {
    return {
        {"head",
         {"bust/static", "bust/mobile", "head/mobile", "head/legacy", "qv/qv_v2", "mellavor/legacy_with_female_body",
          "mellavor/legacy_with_male_body"},
         [](int v) { return headPipelineSubtype2string(static_cast<HeadPipelineSubtype>(v)); },
         [](const std::string& s) { return static_cast<int>(string2headPipelineSubtype(s)); },
         "invalid head pipeline subtype: ", "Unknown head pipeline subtype: "},
        {"animated face",
         {"brolt/legacy", "korvilan/legacy_styled", "morra/legacy_styled", "tavrel/tavrel_v3",
          "mellavor/legacy_with_body", "mellavor/legacy_with_female_body", "mellavor/legacy_with_male_body",
          "pelkin/male", "pelkin/female", "qv/qv_v1", "oruk/male_v1"},
         [](int v) { return animatedFacePipelineSubtype2string(static_cast<AnimatedFacePipelineSubtype>(v)); },
         [](const std::string& s) { return static_cast<int>(string2animatedFacePipelineSubtype(s)); },
         "invalid animated face pipeline subtype: ", "Unknown animated face pipeline subtype: "},
        {"static",
         {"brolt/legacy"},
         [](int v) { return staticPipelineSubtype2string(static_cast<StaticPipelineSubtype>(v)); },
         [](const std::string& s) { return static_cast<int>(string2staticPipelineSubtype(s)); },
         "invalid static pipeline subtype: ", "Unknown static pipeline subtype: "},
        {"config",
         {"default", "fast"},
         [](int v) { return pipelineConfig2string(static_cast<PipelineConfig>(v)); },
         [](const std::string& s) { return static_cast<int>(string2pipelineConfig(s)); },
         "invalid pipeline config: ", "cannot recognize name of pipeline config: "},
    };
}

TEST(PipelineSubtypes, EveryNameRoundTripsAndStrangersFallBackToZero) {
    for (const Table& table : tables()) {
        SCOPED_TRACE(table.name);
        {
            LogCapture log;
            for (int value = 0; value < static_cast<int>(table.names.size()); ++value) {
                EXPECT_EQ(table.toName(value), table.names[value]);
                EXPECT_EQ(table.fromName(table.names[value]), value);
            }
            EXPECT_TRUE(log.entries().empty()) << log.text();
        }
        for (int value : {-1, static_cast<int>(table.names.size())}) {
            LogCapture log;
            EXPECT_EQ(table.toName(value), "");
            EXPECT_TRUE(log.contains(table.invalidText + std::to_string(value), google::GLOG_ERROR)) << log.text();
        }
        std::string otherCase = table.names.back();
        otherCase[0] = static_cast<char>(std::toupper(otherCase[0]));
        for (const std::string& stranger : {otherCase, table.names.back() + " ", std::string("head")}) {
            LogCapture log;
            EXPECT_EQ(table.fromName(stranger), 0) << stranger;
            EXPECT_TRUE(log.contains(table.unknownText + stranger, google::GLOG_ERROR)) << log.text();
        }
    }
}

TEST(PipelineSubtypes, EmptyNameIsSubtypeZeroSilentlyButNotAConfig) {
    LogCapture log;
    EXPECT_EQ(string2headPipelineSubtype(""), HEAD_PIPELINE_SUBTYPE_BUST_STATIC);
    EXPECT_EQ(string2animatedFacePipelineSubtype(""), ANIMATED_FACE_PIPELINE_SUBTYPE_BROLT_LEGACY);
    EXPECT_EQ(string2staticPipelineSubtype(""), STATIC_PIPELINE_SUBTYPE_BROLT_LEGACY);
    EXPECT_TRUE(log.entries().empty()) << log.text();

    EXPECT_EQ(string2pipelineConfig(""), PIPELINE_CONFIG_DEFAULT);
    EXPECT_TRUE(log.contains("cannot recognize name of pipeline config: ", google::GLOG_ERROR));
    EXPECT_TRUE(log.contains("fall back to default config", google::GLOG_ERROR));
}

TEST(PipelineSubtypes, SharedNamesResolveTheSameTemplateFolders) {
    EXPECT_EQ(headPipelineSubtype2string(HEAD_PIPELINE_SUBTYPE_MELLAVOR_WITH_FEMALE_BODY),
              animatedFacePipelineSubtype2string(ANIMATED_FACE_PIPELINE_SUBTYPE_MELLAVOR_WITH_FEMALE_BODY));
    EXPECT_EQ(headPipelineSubtype2string(HEAD_PIPELINE_SUBTYPE_MELLAVOR_WITH_MALE_BODY),
              animatedFacePipelineSubtype2string(ANIMATED_FACE_PIPELINE_SUBTYPE_MELLAVOR_WITH_MALE_BODY));
    EXPECT_EQ(staticPipelineSubtype2string(STATIC_PIPELINE_SUBTYPE_BROLT_LEGACY),
              animatedFacePipelineSubtype2string(ANIMATED_FACE_PIPELINE_SUBTYPE_BROLT_LEGACY));
}

TEST(MeshFormatNames, RoundTripsWithFileNames) {
    const struct {
        MeshFormat format;
        const char* text;
        const char* file;
        const char* extension;
    } formats[] = {{MESH_FORMAT_PLY, "ply", "model.ply", ".ply"},
                   {MESH_FORMAT_OBJ, "obj", "model.obj", ".obj"},
                   {MESH_FORMAT_FBX, "fbx", "model.fbx", ".fbx"}};
    LogCapture log;
    for (const auto& f : formats) {
        EXPECT_EQ(meshFormatToString(f.format), f.text);
        EXPECT_EQ(stringToMeshFormat(f.text), f.format);
        EXPECT_EQ(getAvatarMeshFilename(f.format), f.file);
        EXPECT_EQ(getFileExtensionForMeshFormat(f.format), f.extension);
    }
    EXPECT_TRUE(log.entries().empty()) << log.text();
}

TEST(MeshFormatNames, UnknownFormatsAreWrittenAsPly) {
    for (const std::string text : {"OBJ", "", " ply", "gltf"}) {
        LogCapture log;
        EXPECT_EQ(stringToMeshFormat(text), MESH_FORMAT_UNKNOWN) << text;
        EXPECT_TRUE(log.contains("Invalid mesh format string: " + text, google::GLOG_ERROR));
    }
    for (const MeshFormat format : {MESH_FORMAT_UNKNOWN, static_cast<MeshFormat>(-1)}) {
        const std::string number = std::to_string(static_cast<int>(format));
        LogCapture log;
        EXPECT_EQ(getAvatarMeshFilename(format), "model.ply");
        EXPECT_TRUE(log.contains("Unknown mesh format: " + number + ". PLY format will be used.", google::GLOG_ERROR));
        EXPECT_EQ(meshFormatToString(format), "");
        EXPECT_EQ(getFileExtensionForMeshFormat(format), ".");
        EXPECT_EQ(log.count("Unknown mesh format: " + number), 3u) << log.text();
    }
}

}  // namespace
