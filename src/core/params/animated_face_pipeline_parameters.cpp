#include "core/params/animated_face_pipeline_parameters.h"

#include "core/params/parameter_json.h"
#include "core/params/resource_names.h"
#include "foundation/check.h"

#include <fstream>
#include <limits>

namespace {

using P = AnimatedFacePipelineParameters;

// A name of "model_info" or "additional_textures" and the flag it sets.
struct FlagName {
    const char* name;
    bool P::*flag;
};

const FlagName kModelInfoNames[] = {
    {"hair_color", &P::saveHairColor},
    {"brolt/hair_color", &P::saveHairColor},
    {"skin_color", &P::saveSkinColor},
    {"zanth/skin_color", &P::saveSkinColor},
    {"gender", &P::classifyGender},
    {"zanth/gender", &P::classifyGender},
    {"race", &P::classifyRace},
    {"zanth/race", &P::classifyRace},
    {"age", &P::classifyAge},
    {"zanth/age", &P::classifyAge},
    {"predict_haircut", &P::predictHaircut},
    {"zanth/predict_haircut", &P::predictHaircut},
    {"facial_landmarks_68", &P::saveFacialLandmarks68},
    {"zanth/facial_landmarks_68", &P::saveFacialLandmarks68},
    {"eye_sclera_color", &P::saveScleraColor},
    {"zanth/eye_sclera_color", &P::saveScleraColor},
    {"eye_iris_color", &P::saveIrisColor},
    {"zanth/eye_iris_color", &P::saveIrisColor},
    {"lips_color", &P::saveLipsColor},
    {"zanth/lips_color", &P::saveLipsColor},
};

const FlagName kAdditionalTextureNames[] = {
    {"slightly_cartoonish_texture", &P::withCartoonishTexture},
    {"brolt/slightly_cartoonish_texture", &P::withCartoonishTexture},
    {"lips_mask", &P::withLipsMask},
    {"zanth/lips_mask", &P::withLipsMask},
    {"smooth_eyelashes_texture", &P::withSmoothEyelashesTexture},
    {"zanth/smooth_eyelashes_texture", &P::withSmoothEyelashesTexture},
    {"cartoonish_texture", &P::withStrongCartoonishTexture},
    {"zanth/cartoonish_texture", &P::withStrongCartoonishTexture},
};

// One "avatar_modifications" member: exactly one of the three targets is set.
struct ModificationMember {
    const char* name;
    float P::*amount;
    bool P::*flag;
    cv::Scalar_<double> P::*color;
};

const ModificationMember kModificationMembers[] = {
    {"caricature_amount", &P::caricatureAmount, nullptr, nullptr},
    {"zanth/caricature_amount", &P::caricatureAmount, nullptr, nullptr},
    {"allow_modify_neck", nullptr, &P::allowModifyNeck, nullptr},
    {"korvilan/allow_modify_neck", nullptr, &P::allowModifyNeck, nullptr},
    {"morra/allow_modify_neck", nullptr, &P::allowModifyNeck, nullptr},
    {"add_glare", nullptr, &P::addGlare, nullptr},
    {"zanth/add_glare", nullptr, &P::addGlare, nullptr},
    {"add_eyelid_shadow", nullptr, &P::addEyelidShadow, nullptr},
    {"zanth/add_eyelid_shadow", nullptr, &P::addEyelidShadow, nullptr},
    {"eye_sclera_color", nullptr, nullptr, &P::eyeScleraColor},
    {"zanth/eye_sclera_color", nullptr, nullptr, &P::eyeScleraColor},
    {"eye_iris_color", nullptr, nullptr, &P::eyeIrisColor},
    {"zanth/eye_iris_color", nullptr, nullptr, &P::eyeIrisColor},
    {"lips_color", nullptr, nullptr, &P::lipsColor},
    {"zanth/lips_color", nullptr, nullptr, &P::lipsColor},
    {"with_watermarks", nullptr, &P::withWatermarks, nullptr},
    {"brolt/with_watermarks", nullptr, &P::withWatermarks, nullptr},
};

template <size_t N>
void setNamedFlags(P& p, const Json::Value& names, const FlagName (&table)[N]) {
    if (!names.isArray()) return;
    for (const Json::Value& element : names) {
        if (!element.isConvertibleTo(Json::stringValue)) continue;
        const std::string name = element.asString();
        for (const FlagName& entry : table) {
            if (name == entry.name) p.*entry.flag = true;
        }
    }
}

}  // namespace

AnimatedFacePipelineParameters::AnimatedFacePipelineParameters(const std::string& path) {
    initDefaultParams();
    initParams(path);
}

AnimatedFacePipelineParameters::AnimatedFacePipelineParameters(std::istream* stream) {
    initDefaultParams();
    initParams(stream);
}

void AnimatedFacePipelineParameters::initDefaultParams() {
    pipelineSubtype = ANIMATED_FACE_PIPELINE_SUBTYPE_BROLT_LEGACY;
    outputMeshFormat = MESH_FORMAT_PLY;
    saveResultFiles = true;
    saveHairColor = withCartoonishTexture = classifyGender = classifyRace = classifyAge = false;
    predictHaircut = saveSkinColor = withLipsMask = withSmoothEyelashesTexture = false;
    withStrongCartoonishTexture = saveFacialLandmarks68 = saveScleraColor = saveIrisColor = false;
    saveLipsColor = false;
    caricatureAmount = 0.0f;
    allowModifyNeck = addGlare = addEyelidShadow = false;
    eyeScleraColor = eyeIrisColor = lipsColor = unsetColor();
    withWatermarks = false;
    watermarks.clear();
    needEncryption = saveFullMesh = saveHaircutMeshes = false;
    haircuts.clear();
    blendshapes.clear();
    shapeModifications.clear();
}

void AnimatedFacePipelineParameters::initParams(const std::string& path) {
    if (path.empty()) return;
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open()) {
        LOG(WARNING) << "Cannot open the file " << path;
        return;
    }
    initParams(&file);
}

void AnimatedFacePipelineParameters::initParams(std::istream* stream) {
    if (stream == nullptr) return;
    Json::Value document;
    if (!parseJsonDocument(*stream, document, "Cannot parse json configuration file")) return;
    const Json::Value& root = document;  // const access never adds members

    pipelineSubtype = string2animatedFacePipelineSubtype(
        root.get("pipeline_subtype", animatedFacePipelineSubtype2string(pipelineSubtype)).asString());
    const std::pair<const char*, bool P::*> firstSwitches[] = {
        {"save_hair_color", &P::saveHairColor},
        {"with_cartoonish_texture", &P::withCartoonishTexture},
        {"classify_gender", &P::classifyGender},
        {"classify_race", &P::classifyRace},
        {"classify_age", &P::classifyAge},
        {"predict_haircut", &P::predictHaircut},
        {"save_skin_color", &P::saveSkinColor},
        {"with_lips_mask", &P::withLipsMask},
        {"with_smooth_eyelashes_texture", &P::withSmoothEyelashesTexture},
        {"save_sclera_color", &P::saveScleraColor},
        {"save_iris_color", &P::saveIrisColor},
    };
    for (const auto& s : firstSwitches) this->*s.second = root.get(s.first, this->*s.second).asBool();
    caricatureAmount = root.get("caricature_amount", caricatureAmount).asFloat();
    allowModifyNeck = root.get("allow_modify_neck", allowModifyNeck).asBool();
    addGlare = root.get("add_glare", addGlare).asBool();
    addEyelidShadow = root.get("add_eyelid_shadow", addEyelidShadow).asBool();
    lipsColor = hex2color(root.get("lips_color", "").asString());
    withWatermarks = root.get("with_watermarks", withWatermarks).asBool();
    needEncryption = root.get("need_encryption", needEncryption).asBool();
    saveFullMesh = root.get("save_full_mesh", saveFullMesh).asBool();
    saveHaircutMeshes = root.get("save_haircut_meshes", saveHaircutMeshes).asBool();
    outputMeshFormat =
        stringToMeshFormat(root.get("output_mesh_format", meshFormatToString(outputMeshFormat)).asString());

    loadLists(root[resourceNames::watermarksFolder], watermarks, std::string(), std::string());
    loadLists(root[resourceNames::haircutsFolder], haircuts, std::string(), std::string());
    loadLists(root[resourceNames::blendshapesFolder], blendshapes, std::string(), std::string());
    loadCoeffs(root[resourceNames::shapeModifications], shapeModifications, std::string());

    setNamedFlags(*this, root["model_info"], kModelInfoNames);
    setNamedFlags(*this, root["additional_textures"], kAdditionalTextureNames);

    const Json::Value& modifications = root["avatar_modifications"];
    if (!modifications.isObject()) return;
    for (auto it = modifications.begin(); it != modifications.end(); ++it) {
        const std::string name = it.name();
        const Json::Value& value = *it;
        for (const ModificationMember& member : kModificationMembers) {
            if (name != member.name) continue;
            if (member.color != nullptr) {
                extractColor(value, this->*member.color);
            } else if (member.amount != nullptr) {
                if (value.isConvertibleTo(Json::realValue)) this->*member.amount = value.asFloat();
            } else if (value.isConvertibleTo(Json::booleanValue)) {
                this->*member.flag = value.asBool();
            }
        }
    }
}

TexturingHeadParams::TexturingHeadParams() {
    for (float& c : baseColor) c = std::numeric_limits<float>::quiet_NaN();
}

StaticFacePipelineParameters::StaticFacePipelineParameters(const std::string& path) {
    if (path.empty()) return;
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open()) {
        LOG(ERROR) << "Cannot open the file " << path;
        return;
    }
    Json::Value document;
    const std::string failure = "Cannot parse " + path;
    if (!parseJsonDocument(file, document, failure.c_str())) return;
    const Json::Value& root = document;
    pipelineSubtype = string2staticPipelineSubtype(root.get("pipeline_subtype", "").asString());
    needEncryption = root.get("need_encryption", needEncryption).asBool();
    producePowerOfTwoTexture = root.get("produce_power_of_two_texture", producePowerOfTwoTexture).asBool();
    allowModifyNeck = root.get("allow_modify_neck", allowModifyNeck).asBool();
    if (root.get("wembor_app_flag", false).asBool()) {
        texturingHeadParams.coefficientA = 0.015f;
        texturingHeadParams.coefficientB = 100.0f;
        texturingHeadParams.baseColor[0] = 118.0f;
        texturingHeadParams.baseColor[1] = 154.0f;
        texturingHeadParams.baseColor[2] = 231.0f;
        allowModifyNeck = false;
        partnerFlagA = partnerFlagB = true;
    }
    loadLists(root[resourceNames::haircutsFolder], haircuts, std::string(), std::string());
    loadCoeffs(root[resourceNames::shapeModifications], shapeModifications, std::string());
}

void fillAdditionalEdges(std::vector<std::pair<size_t, size_t>>& edges, AnimatedFacePipelineSubtype subtype) {
    if (subtype >= ANIMATED_FACE_PIPELINE_SUBTYPE_BROLT_LEGACY &&
        subtype <= ANIMATED_FACE_PIPELINE_SUBTYPE_MELLAVOR_WITH_MALE_BODY) {
        edges = {{2121, 7156}, {2077, 7121}, {2137, 7133}, {2055, 3544}, {2054, 3509}, {2161, 3521}};
    } else if (subtype == ANIMATED_FACE_PIPELINE_SUBTYPE_PELKIN_MALE ||
               subtype == ANIMATED_FACE_PIPELINE_SUBTYPE_PELKIN_FEMALE) {
        edges = {{738, 15952}, {736, 16024},  {735, 16037},  {739, 15952}, {740, 15756},
                 {737, 16030}, {764, 16013},  {6926, 15886}, {6925, 15961}, {6924, 15961},
                 {6922, 16042}, {6921, 16032}, {6923, 16026}, {6950, 16018}};
    }
}
