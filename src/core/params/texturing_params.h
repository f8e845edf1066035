// The per-subtype constants of the animated-face pipeline: texture atlas layout, template
// skin colour, blending and transfer weights, output file names, mesh parts and switches.
// Built once per run from the subtype and the output mesh format, then only read.
#pragma once

#include "core/params/mesh_format.h"
#include "core/params/pipeline_subtypes.h"

#include <opencv2/core.hpp>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

// The listing in the template folder of subtypes 7 and 8 that names the partner body model's
// texture maps: {"texture": "<face map>", "additional_textures": [five body maps]}.
inline constexpr char partnerTextureMapsListing[] = "partner_texture_maps.json";

struct TexturingParams {
    bool applyNonRigidTransform = true;
    bool withVisibility = true;
    float visibilityThreshold = 0.5f;
    cv::Scalar_<double> templateSkinColor;  // blue, green, red, 0; unset (NaN) by default
    float recolorMaxDistance = 200.0f;
    bool applyAmbientOcclusion = true;
    int blendingLevelSize = 256;
    float blendingWeight = 1.0f;
    float blendingEpsilon = 0.0001f;
    float blendingWeightsRadius = 50.0f;
    cv::Size outputTextureSize{0, 0};  // 0 x 0: the texture keeps its size
    cv::Rect mainTextureRect{0, 0, 1536, 1536};
    cv::Rect secondaryTextureRect{1536, 316, 512, 604};  // all zero: absent
    bool extendedFinalTransform = false;  // seam re-welding in the final mesh transform
    bool useLodTemplate = false;
    bool rgbaTexture = false;
    std::vector<std::string> additionalTextureNames;
    float transferWeightA = 0.0001f;
    float transferWeightB = 0.001f;
    float transferWeightC = 0.000001f;
    std::string meshFilename;
    std::string textureFilename = "model.jpg";
    bool multiTextureTemplate = false;
    std::vector<std::pair<size_t, size_t>> additionalEdges;  // template vertex pairs
    std::vector<size_t> shrinkComponents;                    // mesh component indices
    float componentShrinkFactor = 1.0f;                      // 1.0 while no component is listed
    bool finalTransferSwitch = true;
    bool withTemplateHaircuts = false;
    bool perFaceTextureIndices = false;
    std::vector<std::string> splitMeshFilenames;  // mesh saved in parts, one per texture index
    float meshScale = 1.0f;
    bool initialTransferSwitch = true;
    // The image tool that writes the layered texture file: a bare name is looked up on the
    // search path; empty: no layered file. Android has no such tool.
#ifdef __ANDROID__
    std::string layeredTextureTool;
#else
    std::string layeredTextureTool = "convert";
#endif

    // The defaults, meshFilename from getAvatarMeshFilename(format), the subtype's extra
    // edges (fillAdditionalEdges), then the subtype's own row; subtypes outside 3..10 keep
    // the defaults. Subtypes 7 and 8 read their texture-map names from the listing
    // partnerTextureMapsListing of "templates/<subtype name>" in the resource store; a
    // missing or malformed listing fails a check naming it.
    TexturingParams(AnimatedFacePipelineSubtype subtype, MeshFormat format);
};

// "LOD" + index + suffix: (0, ".ply") gives "LOD0.ply".
std::string getLODFilenameFromIndex(int index, const std::string& suffix);
