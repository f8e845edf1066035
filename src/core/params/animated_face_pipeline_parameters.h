// The switches of one animated-face run and their parameters JSON, and the extra template
// edges of each animated-face subtype.
//
// The host fits the face itself and hands the fitted template over; these records only say
// what to produce. Reading follows the head pipeline's rules (head_pipeline_parameters.h):
// absent keys keep the current value, names are appended canonical, "model_info" and
// "additional_textures" only set flags.
#pragma once

#include "core/params/mesh_format.h"
#include "core/params/pipeline_subtypes.h"

#include <opencv2/core.hpp>

#include <cstddef>
#include <istream>
#include <map>
#include <string>
#include <utility>
#include <vector>

class AnimatedFacePipelineParameters {
public:
    AnimatedFacePipelineSubtype pipelineSubtype;  // "pipeline_subtype"
    MeshFormat outputMeshFormat;                  // "output_mesh_format"
    bool saveResultFiles;                         // no key: always true as read
    bool saveHairColor;
    bool withCartoonishTexture;
    bool classifyGender;
    bool classifyRace;
    bool classifyAge;
    bool predictHaircut;
    bool saveSkinColor;
    bool withLipsMask;
    bool withSmoothEyelashesTexture;
    bool withStrongCartoonishTexture;  // "additional_textures" only
    bool saveFacialLandmarks68;        // "model_info" only
    bool saveScleraColor;
    bool saveIrisColor;
    bool saveLipsColor;                // "model_info" only
    float caricatureAmount;
    bool allowModifyNeck;  // false here, unlike the head pipeline
    bool addGlare;
    bool addEyelidShadow;
    cv::Scalar_<double> eyeScleraColor;  // blue, green, red, 0; unset (NaN) by default
    cv::Scalar_<double> eyeIrisColor;
    cv::Scalar_<double> lipsColor;       // "lips_color" as "RRGGBB", or a modification member
    bool withWatermarks;
    std::vector<std::string> watermarks;  // canonical names (normalizeResourceName)
    bool needEncryption;
    bool saveFullMesh;       // faces and texture coordinates too, not vertex positions only
    bool saveHaircutMeshes;
    std::vector<std::string> haircuts;
    std::vector<std::string> blendshapes;
    std::map<std::string, float> shapeModifications;

    // Defaults, then the file at `path` ("" reads nothing).
    explicit AnimatedFacePipelineParameters(const std::string& path = std::string());
    // Defaults, then the document of `stream` (null reads nothing).
    explicit AnimatedFacePipelineParameters(std::istream* stream);

    // Subtype 0, ply, saveResultFiles true, colours unset, lists empty, the rest false or 0.
    void initDefaultParams();
    // "" does nothing; a file that does not open logs the WARNING "Cannot open the file
    // <path>"; otherwise initParams(stream) over it.
    void initParams(const std::string& path);
    // Applies the document over the current values. A document that does not parse logs
    // "Cannot parse json configuration file" and "error: ..." and changes nothing. Without
    // "lips_color" the lips colour becomes unset. "avatar_modifications" members are visited
    // in member order (ascending bytes), so of two spellings the later one wins. A value of
    // the wrong kind for a top-level key raises jsoncpp's exception; a name with a ".." piece
    // fails the check of normalizeResourceName (names become folders of the output).
    void initParams(std::istream* stream);
};

// Offered for the static-face product; nothing in the library reads it.
struct TexturingHeadParams {
    float coefficientA = 0.01f;
    float coefficientB = 0.0f;
    float baseColor[3];  // NaN: unset

    TexturingHeadParams();
};

class StaticFacePipelineParameters {
public:
    StaticPipelineSubtype pipelineSubtype = STATIC_PIPELINE_SUBTYPE_BROLT_LEGACY;
    TexturingHeadParams texturingHeadParams;
    bool keylessFlagBeforeEncryption = true;
    bool needEncryption = false;
    bool keylessFlagAfterEncryption = false;
    bool producePowerOfTwoTexture = true;
    bool allowModifyNeck = true;
    bool partnerFlagA = false;  // set by "wembor_app_flag"
    bool partnerFlagB = false;
    std::vector<std::string> haircuts;
    std::map<std::string, float> shapeModifications;

    // The defaults, then the file at `path`: "" stops at the defaults; a file that does not
    // open logs the ERROR "Cannot open the file <path>"; one that does not parse logs the
    // ERROR "Cannot parse <path>" and "error: ...", and the defaults stay.
    explicit StaticFacePipelineParameters(const std::string& path = std::string());
};

// Template vertex pairs joined as extra mesh edges: six pairs for subtypes 0 to 6, fourteen
// for 7 and 8 (replacing the list); other subtypes leave the list as it is.
void fillAdditionalEdges(std::vector<std::pair<size_t, size_t>>& edges, AnimatedFacePipelineSubtype subtype);
