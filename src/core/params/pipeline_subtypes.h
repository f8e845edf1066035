// Pipeline subtypes and reconstruction configurations with their names.
//
// A subtype's name is also the path of its template folder below "templates" (so
// "bust/static" lies two levels down) and the "pipeline_subtype" value of parameter files
// and "model.json". Conversions go by table position and compare exactly, case included;
// they log an ERROR for unknown input and never throw.
#pragma once

#include <cstdint>
#include <string>

enum StaticPipelineSubtype : int32_t {
    STATIC_PIPELINE_SUBTYPE_BROLT_LEGACY = 0,  // "brolt/legacy"
};
constexpr int kStaticPipelineSubtypeCount = 1;

enum AnimatedFacePipelineSubtype : int32_t {
    ANIMATED_FACE_PIPELINE_SUBTYPE_BROLT_LEGACY = 0,          // "brolt/legacy"
    ANIMATED_FACE_PIPELINE_SUBTYPE_KORVILAN_LEGACY_STYLED,    // "korvilan/legacy_styled"
    ANIMATED_FACE_PIPELINE_SUBTYPE_MORRA_LEGACY_STYLED,       // "morra/legacy_styled"
    ANIMATED_FACE_PIPELINE_SUBTYPE_TAVREL_V3,                 // "tavrel/tavrel_v3"
    ANIMATED_FACE_PIPELINE_SUBTYPE_MELLAVOR_WITH_BODY,        // "mellavor/legacy_with_body"
    ANIMATED_FACE_PIPELINE_SUBTYPE_MELLAVOR_WITH_FEMALE_BODY, // "mellavor/legacy_with_female_body"
    ANIMATED_FACE_PIPELINE_SUBTYPE_MELLAVOR_WITH_MALE_BODY,   // "mellavor/legacy_with_male_body"
    ANIMATED_FACE_PIPELINE_SUBTYPE_PELKIN_MALE,               // "pelkin/male"
    ANIMATED_FACE_PIPELINE_SUBTYPE_PELKIN_FEMALE,             // "pelkin/female"
    ANIMATED_FACE_PIPELINE_SUBTYPE_QV_V1,                     // "qv/qv_v1"
    ANIMATED_FACE_PIPELINE_SUBTYPE_ORUK_MALE_V1,              // "oruk/male_v1"
};
constexpr int kAnimatedFacePipelineSubtypeCount = 11;

enum HeadPipelineSubtype : int32_t {
    HEAD_PIPELINE_SUBTYPE_BUST_STATIC = 0,                // "bust/static"
    HEAD_PIPELINE_SUBTYPE_BUST_MOBILE,                    // "bust/mobile": the public bust
    HEAD_PIPELINE_SUBTYPE_HEAD_MOBILE,                    // "head/mobile": the public head
    HEAD_PIPELINE_SUBTYPE_HEAD_LEGACY,                    // "head/legacy"
    HEAD_PIPELINE_SUBTYPE_QV_V2,                          // "qv/qv_v2"
    HEAD_PIPELINE_SUBTYPE_MELLAVOR_WITH_FEMALE_BODY,      // "mellavor/legacy_with_female_body"
    HEAD_PIPELINE_SUBTYPE_MELLAVOR_WITH_MALE_BODY,        // "mellavor/legacy_with_male_body"
};
constexpr int kHeadPipelineSubtypeCount = 7;

// Reconstruction configurations of the scanning pipelines.
enum PipelineConfig : int32_t {
    PIPELINE_CONFIG_DEFAULT = 0,  // "default"
    PIPELINE_CONFIG_FAST,         // "fast"
};
constexpr int kPipelineConfigCount = 2;

// The name tables, indexed by their enumerations.
extern const char* const staticPipelineSubtypeNames[kStaticPipelineSubtypeCount];
extern const char* const animatedFacePipelineSubtypeNames[kAnimatedFacePipelineSubtypeCount];
extern const char* const headPipelineSubtypeNames[kHeadPipelineSubtypeCount];
extern const char* const pipelineConfigNames[kPipelineConfigCount];

// Value to name: a value outside the table logs "invalid <kind>: <value>" and gives "".
// Name to value: "" gives 0 silently; a name outside the table logs
// "Unknown <kind>: <name>" and gives 0.
std::string headPipelineSubtype2string(HeadPipelineSubtype subtype);
HeadPipelineSubtype string2headPipelineSubtype(const std::string& name);
std::string animatedFacePipelineSubtype2string(AnimatedFacePipelineSubtype subtype);
AnimatedFacePipelineSubtype string2animatedFacePipelineSubtype(const std::string& name);
std::string staticPipelineSubtype2string(StaticPipelineSubtype subtype);
StaticPipelineSubtype string2staticPipelineSubtype(const std::string& name);

// As above, except that every name but "default" and "fast", "" included, logs
// "cannot recognize name of pipeline config: <name>" and "fall back to default config".
std::string pipelineConfig2string(PipelineConfig config);
PipelineConfig string2pipelineConfig(const std::string& name);
