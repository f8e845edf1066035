#include "core/params/resource_names.h"

namespace resourceNames {

const std::vector<const char*>& allResourceNames() {
    static const std::vector<const char*> names = {
        pcaFolder, pcaMean, pcaModelBin, pcaModelYml, templatesFolder, shapeModifications,
        templateMesh, templateNicp, templateFull, templateLegacy, templateLod,
        templateWatertight, templateMask, templateSkinBlendingMask, templateAmbientOcclusion,
        watermarksFolder, watermarkMask, watermarkLogo, templateTransferTexture, templateGltf,
        templateGltfBuffer, templateSkeleton, templateHaircuts, browsMask, templateLogo,
        textureLayersFolder, textureLayersPsd, additionalTexturesFolder, additionalTexture,
        additionalTextureMask, additionalTextureParams, bodiesFolder, genderClassificationFolder,
        genderNetworkFolder, genderNetwork, genderCanonicLandmarks, raceClassificationFolder,
        raceNetworkFolder, raceNetwork, ageClassificationFolder, ageNetworkFolder, ageNetwork,
        ageCanonicLandmarks, haircutsFolder, haircutsList, haircutMergedMesh, haircutMesh,
        haircutData, haircutTexture, haircutMask, haircutPreview, haircutCloudPrefix,
        haircutModelPrefix, haircutTexturePrefix, hairResourcesFolder, hairSegmentationFolder,
        hairNetworkFolder, hairNetwork, hairClassificationFolder, hairCanonicLandmarks,
        hairClassesList, blendshapesFolder, blendshapesList, blendshapeNames, blendshapeData,
        blendshapeRightSide, modelTexture, iosIntrinsics, poseModelToImage, pcaCoeffs,
        templateHead, templateFace, mergeMesh, mergePose, templateEyes, templateEyesMask,
        modelJson, modelPly, modelObj, modelJpg, modelGltf, modelGltfBuffer,
        slightlyCartoonishTexture, smoothEyelashesTexture, lipsMask, metallicMap, roughnessMap,
        cartoonishTexture, modelHeadPly, modelHeadJpg, animationsFolder, animationsList,
        lodFolder, resourcesAllBustMobile, resourcesAllHeadMobile, resourcesDefaultBustMobile,
        resourcesDefaultHeadMobile, resourcesCustomersBustMobile, resourcesCustomersHeadMobile,
        resourcesAll, resourcesDefault, resourcesCustomers, deepLearningFolder,
        faceAnalysisFolder, dan1, dan2, initLandmarks, danv2Stage1, danv2Stage2, danv2MeanShape1,
        danv2MeanShape2, danv2Config1, danv2Config2, faceDetector, matches, weights, templateFbx,
        modelFbx, morphModelsFolder, photo, parametersJson, motionCaptureFolder,
        motionCaptureBlendshapesList, motionCaptureList, motionCaptureSubmesh, generated,
        broltPrefix,
    };
    return names;
}

}  // namespace resourceNames
