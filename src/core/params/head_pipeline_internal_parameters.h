// The head pipeline's per-subtype constants, which no parameters JSON changes.
//
// They decide the branch of a run: head (subtypes 2 to 6, fitHeadTemplate), bust/mobile
// (mergeBustTemplate) or bust/static (neither; the hair stays in the reconstructed
// geometry because separateHairMesh is off).
#pragma once

#include "core/geometry/pose_rt.h"
#include "core/params/pipeline_subtypes.h"

#include <opencv2/core.hpp>

#include <string>
#include <vector>

struct HeadPipelineInternalParameters {
    float regularizationWeldDistance;  // also the retopology's weld distance
    float regularizationWeight;        // also the retopology's minimum edge length
    bool weldDuplicateVertices;        // reindex exactly coincident template vertices
    cv::Scalar templateSkinColor;      // blue, green, red, 0 of the template texture's skin
    std::vector<std::string> additionalTextureNames;  // recoloured with the skin
    bool fitHeadTemplate;      // the fitted template becomes the avatar
    bool mergeBustTemplate;    // the bust template part is merged in
    bool separateHairMesh;     // bald head, haircuts as separate meshes
    bool parametricEyesAllowed;  // lets "parametric_eyes_texture" take effect
    bool recolorTemplateSkin;    // always equal to fitHeadTemplate
    bool haircutTemplateFromFile;  // haircuts transformed from "template_haircuts.ply"
    bool invertSkinBlendingMask;
    // The skin-blending arguments of blendTextures, in its order.
    cv::Size skinBlendingSize;
    float skinBlendingFirstWeight;
    float skinBlendingSecondWeight;
    bool blendPerVertexUv;
    bool skinBlendingFirstSwitch;
    bool skinBlendingSecondSwitch;
    PoseRT templatePose;  // composed with the fitted pose before regularisation
    float templateScale;  // uniform scale of the placed head

    // The defaults, then the subtype's own values; a value outside 0..6 keeps the defaults
    // (the head branch without parametric eyes).
    explicit HeadPipelineInternalParameters(const HeadPipelineSubtype& subtype);
};
