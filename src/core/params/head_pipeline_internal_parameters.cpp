#include "core/params/head_pipeline_internal_parameters.h"

HeadPipelineInternalParameters::HeadPipelineInternalParameters(const HeadPipelineSubtype& subtype)
    : regularizationWeldDistance(0.001f),
      regularizationWeight(0.0001f),
      weldDuplicateVertices(false),
      templateSkinColor(140, 170, 220, 0),
      fitHeadTemplate(true),
      mergeBustTemplate(false),
      separateHairMesh(true),
      parametricEyesAllowed(false),
      recolorTemplateSkin(true),
      haircutTemplateFromFile(false),
      invertSkinBlendingMask(false),
      skinBlendingSize(512, 512),
      skinBlendingFirstWeight(1.0f),
      skinBlendingSecondWeight(0.0001f),
      blendPerVertexUv(false),
      skinBlendingFirstSwitch(false),
      skinBlendingSecondSwitch(false),
      templateScale(1.0f) {
    const cv::Scalar bodySkinColor(124, 145, 178, 0);
    switch (subtype) {
        case HEAD_PIPELINE_SUBTYPE_BUST_STATIC:
            fitHeadTemplate = false;
            separateHairMesh = false;
            break;
        case HEAD_PIPELINE_SUBTYPE_BUST_MOBILE:
            fitHeadTemplate = false;
            mergeBustTemplate = true;
            parametricEyesAllowed = true;
            break;
        case HEAD_PIPELINE_SUBTYPE_HEAD_MOBILE:
            parametricEyesAllowed = true;
            blendPerVertexUv = true;
            break;
        case HEAD_PIPELINE_SUBTYPE_HEAD_LEGACY:
            templatePose.rvec.at<double>(0) = 0.05;
            templateScale = 1.05f;
            break;
        case HEAD_PIPELINE_SUBTYPE_QV_V2:
            weldDuplicateVertices = true;
            templateSkinColor = bodySkinColor;
            skinBlendingSize = cv::Size(256, 128);
            skinBlendingFirstWeight = 4.0f;
            skinBlendingSecondWeight = 0.0004f;
            blendPerVertexUv = true;
            skinBlendingFirstSwitch = true;
            break;
        case HEAD_PIPELINE_SUBTYPE_MELLAVOR_WITH_FEMALE_BODY:
        case HEAD_PIPELINE_SUBTYPE_MELLAVOR_WITH_MALE_BODY:
            templateSkinColor = bodySkinColor;
            additionalTextureNames = {"body"};
            haircutTemplateFromFile = true;
            invertSkinBlendingMask = true;
            skinBlendingSecondWeight = 0.001f;
            templatePose.rvec.at<double>(0) = 0.05;
            templatePose.tvec.at<double>(2) = -0.08;
            break;
        default:
            break;
    }
    recolorTemplateSkin = fitHeadTemplate;
}
