// The names of the resource tree, of an avatar's output folder and of the list keys of the
// parameter files: folders, files and file-name prefixes that components join with pathJoin,
// e.g. pathJoin(pathJoin(templatesFolder, "head/mobile"), templateFull).
//
// Each constant is a group's own, so a value can recur ("network" is the network folder of
// four classifiers). The constants are constant-initialised: usable before any other code
// of the library runs, from any thread.
#pragma once

#include <cstddef>
#include <vector>

namespace resourceNames {

// PCA head model (not read by the library)
inline constexpr char pcaFolder[] = "pca";
inline constexpr char pcaMean[] = "mean.ply";
inline constexpr char pcaModelBin[] = "pca_model.bin";
inline constexpr char pcaModelYml[] = "pca_model.yml";

// Head templates: templatesFolder / subtype name / file
inline constexpr char templatesFolder[] = "templates";
inline constexpr char shapeModifications[] = "shape_modifications";  // folder, and JSON key
inline constexpr char templateMesh[] = "mesh.ply";
inline constexpr char templateNicp[] = "template_nicp.ply";
inline constexpr char templateFull[] = "template_full.ply";
inline constexpr char templateLegacy[] = "template_legacy.ply";
inline constexpr char templateLod[] = "template_lod.ply";
inline constexpr char templateWatertight[] = "template_watertight.ply";
inline constexpr char templateMask[] = "template_mask.png";
inline constexpr char templateSkinBlendingMask[] = "template_skin_blending_mask.jpg";
inline constexpr char templateAmbientOcclusion[] = "AO.jpg";

// Watermarks: the folder itself, or one subfolder per listed watermark; also the JSON key
inline constexpr char watermarksFolder[] = "watermarks";
inline constexpr char watermarkMask[] = "mask.png";
inline constexpr char watermarkLogo[] = "logo.png";

// Further template-folder files
inline constexpr char templateTransferTexture[] = "template_transfer_texture.ply";
inline constexpr char templateGltf[] = "template.gltf";
inline constexpr char templateGltfBuffer[] = "buffer.bin";
inline constexpr char templateSkeleton[] = "skeleton.bin";
inline constexpr char templateHaircuts[] = "template_haircuts.ply";
inline constexpr char browsMask[] = "brows_mask.png";
inline constexpr char templateLogo[] = "logo.png";
inline constexpr char textureLayersFolder[] = "texture_layers";
inline constexpr char textureLayersPsd[] = "texture_layers.psd";

// Additional textures: one subfolder per texture; and the body models
inline constexpr char additionalTexturesFolder[] = "additional_textures";
inline constexpr char additionalTexture[] = "texture.jpg";
inline constexpr char additionalTextureMask[] = "mask.png";
inline constexpr char additionalTextureParams[] = "params.json";
inline constexpr char bodiesFolder[] = "bodies";

// Classifier networks: folder / networkFolder / network, folder / canonic landmarks
inline constexpr char genderClassificationFolder[] = "gender_classification";
inline constexpr char genderNetworkFolder[] = "network";
inline constexpr char genderNetwork[] = "model_rounded.bin";
inline constexpr char genderCanonicLandmarks[] = "canonic_landmarks.csv";
inline constexpr char raceClassificationFolder[] = "race_classification";
inline constexpr char raceNetworkFolder[] = "network";
inline constexpr char raceNetwork[] = "model_rounded.bin";
inline constexpr char ageClassificationFolder[] = "age_classification";
inline constexpr char ageNetworkFolder[] = "network";
inline constexpr char ageNetwork[] = "model_rounded.bin";
inline constexpr char ageCanonicLandmarks[] = "canonic_landmarks.csv";

// Haircuts: resource folder (one subfolder per haircut), output folder and JSON key
inline constexpr char haircutsFolder[] = "haircuts";
inline constexpr char haircutsList[] = "haircuts.json";
inline constexpr char haircutMergedMesh[] = "mesh_merged.ply";
inline constexpr char haircutMesh[] = "mesh.ply";
inline constexpr char haircutData[] = "data.bin";
inline constexpr char haircutTexture[] = "texture.png";
inline constexpr char haircutMask[] = "mask.png";
inline constexpr char haircutPreview[] = "preview.png";
inline constexpr char haircutCloudPrefix[] = "cloud_";
inline constexpr char haircutModelPrefix[] = "model_";
inline constexpr char haircutTexturePrefix[] = "texture_";

// Hair networks, below hairResourcesFolder
inline constexpr char hairResourcesFolder[] = "hair_resources";
inline constexpr char hairSegmentationFolder[] = "hair_segmentation";
inline constexpr char hairNetworkFolder[] = "network";
inline constexpr char hairNetwork[] = "model.bin";
inline constexpr char hairClassificationFolder[] = "hair_classification";
inline constexpr char hairCanonicLandmarks[] = "canonic_landmarks.csv";
inline constexpr char hairClassesList[] = "haircuts_list.txt";

// Blendshapes: folder of the sets (one subfolder per set) and JSON key
inline constexpr char blendshapesFolder[] = "blendshapes";
inline constexpr char blendshapesList[] = "blendshapes.json";
inline constexpr char blendshapeNames[] = "list.txt";
inline constexpr char blendshapeData[] = "data.yml";
inline constexpr char blendshapeRightSide[] = "right_side.bin";

// Fitting and merging files
inline constexpr char modelTexture[] = "model_texture.jpg";
inline constexpr char iosIntrinsics[] = "intrinsics_ios.yml";
inline constexpr char poseModelToImage[] = "pose_model2image.yml";
inline constexpr char pcaCoeffs[] = "pca_coeffs.csv";
inline constexpr char templateHead[] = "template_head.ply";
inline constexpr char templateFace[] = "template_face.ply";
inline constexpr char mergeMesh[] = "mesh.ply";
inline constexpr char mergePose[] = "pose.yml";

// Eye templates
inline constexpr char templateEyes[] = "template_eyes.png";
inline constexpr char templateEyesMask[] = "template_eyes_mask.png";

// An avatar's output folder
inline constexpr char modelJson[] = "model.json";
inline constexpr char modelPly[] = "model.ply";
inline constexpr char modelObj[] = "model.obj";
inline constexpr char modelJpg[] = "model.jpg";
inline constexpr char modelGltf[] = "model.gltf";
inline constexpr char modelGltfBuffer[] = "buffer.bin";

// Texture variants
inline constexpr char slightlyCartoonishTexture[] = "slightly_cartoonish_texture.jpg";
inline constexpr char smoothEyelashesTexture[] = "smooth_eyelashes_texture.jpg";
inline constexpr char lipsMask[] = "lips_mask.png";
inline constexpr char metallicMap[] = "metallic_map.jpg";
inline constexpr char roughnessMap[] = "roughness_map.jpg";
inline constexpr char cartoonishTexture[] = "cartoonish_texture.jpg";

// Head files, animations and levels of detail
inline constexpr char modelHeadPly[] = "model_head.ply";
inline constexpr char modelHeadJpg[] = "model_head.jpg";
inline constexpr char animationsFolder[] = "animations";
inline constexpr char animationsList[] = "animations_list.txt";
inline constexpr char lodFolder[] = "LOD";

// Parameter listings at the root of the resource tree
inline constexpr char resourcesAllBustMobile[] = "resources_all_bust_mobile.json";
inline constexpr char resourcesAllHeadMobile[] = "resources_all_head_mobile.json";
inline constexpr char resourcesDefaultBustMobile[] = "resources_default_bust_mobile.json";
inline constexpr char resourcesDefaultHeadMobile[] = "resources_default_head_mobile.json";
inline constexpr char resourcesCustomersBustMobile[] = "resources_customers_bust_mobile.json";
inline constexpr char resourcesCustomersHeadMobile[] = "resources_customers_head_mobile.json";
inline constexpr char resourcesAll[] = "resources_all.json";
inline constexpr char resourcesDefault[] = "resources_default.json";
inline constexpr char resourcesCustomers[] = "resources_customers.json";

// Face networks
inline constexpr char deepLearningFolder[] = "deep_learning";
inline constexpr char faceAnalysisFolder[] = "face_analysis";
inline constexpr char dan1[] = "dan1r.bin";
inline constexpr char dan2[] = "dan2r.bin";
inline constexpr char initLandmarks[] = "initLandmarks.csv";
inline constexpr char danv2Stage1[] = "danv2_stage1r.bin";
inline constexpr char danv2Stage2[] = "danv2_stage2r.bin";
inline constexpr char danv2MeanShape1[] = "danv2_mean_shape1.csv";
inline constexpr char danv2MeanShape2[] = "danv2_mean_shape2.csv";
inline constexpr char danv2Config1[] = "danv2_config1.json";
inline constexpr char danv2Config2[] = "danv2_config2.json";
inline constexpr char faceDetector[] = "facenet.bin";
inline constexpr char headNetwork[] = "net.bin";  // in deepLearningFolder

// Miscellaneous
inline constexpr char matches[] = "matches.bin";
inline constexpr char weights[] = "weights.bin";
inline constexpr char templateFbx[] = "template.fbx";
inline constexpr char modelFbx[] = "model.fbx";
inline constexpr char morphModelsFolder[] = "morph_models";
inline constexpr char photo[] = "photo.jpg";
inline constexpr char parametersJson[] = "parameters.json";

// Motion capture (not read by the library)
inline constexpr char motionCaptureFolder[] = "motion_capture";
inline constexpr char motionCaptureBlendshapesList[] = "blendshapes_list.txt";
inline constexpr char motionCaptureList[] = "list.txt";
inline constexpr char motionCaptureSubmesh[] = "motion_capture_submesh.ply";

// The generated haircut: base name of its files, and its id in haircut lists and maps
inline constexpr char generated[] = "generated";
inline constexpr char broltPrefix[] = "brolt/";  // edition prefix of names and keys

namespace detail {
template <size_t A, size_t B>
struct Joined {
    char text[A + B - 1];
};
template <size_t A, size_t B>
constexpr Joined<A, B> join(const char (&a)[A], const char (&b)[B]) {
    Joined<A, B> out{};
    for (size_t i = 0; i + 1 < A; ++i) out.text[i] = a[i];
    for (size_t i = 0; i < B; ++i) out.text[A - 1 + i] = b[i];
    return out;
}
inline constexpr Joined<sizeof(broltPrefix), sizeof(generated)> generatedHaircutIdText =
    join(broltPrefix, generated);
}  // namespace detail

// "brolt/generated": a requested haircut of this (canonical) name asks for the generated one.
inline constexpr const char* generatedHaircutId = detail::generatedHaircutIdText.text;

// Every constant above, generatedHaircutId excepted, in declaration order.
const std::vector<const char*>& allResourceNames();

}  // namespace resourceNames
