#include "core/params/head_pipeline_parameters.h"

#include "core/params/parameter_json.h"
#include "core/params/resource_names.h"
#include "foundation/check.h"
#include "foundation/file_system.h"

#include <fstream>

namespace {

constexpr char kZanthPrefix[] = "zanth/";

struct ModelInfoName {
    const char* name;
    bool HeadPipelineParameters::*flag;
};

// Each name also counts with the "zanth/" prefix.
const ModelInfoName kModelInfoNames[] = {
    {"gender", &HeadPipelineParameters::modelInfoGender},
    {"race", &HeadPipelineParameters::modelInfoRace},
    {"age", &HeadPipelineParameters::modelInfoAge},
    {"hair_color", &HeadPipelineParameters::modelInfoHairColor},
    {"skin_color", &HeadPipelineParameters::modelInfoSkinColor},
    {"eye_sclera_color", &HeadPipelineParameters::modelInfoEyeScleraColor},
    {"eye_iris_color", &HeadPipelineParameters::modelInfoEyeIrisColor},
};

// A member sets either a switch or a colour, under its bare name or with its prefix.
struct ModificationMember {
    const char* prefix;
    const char* name;
    bool HeadPipelineParameters::*flag;
    cv::Scalar_<double> HeadPipelineParameters::*color;
};

const ModificationMember kModificationMembers[] = {
    {kZanthPrefix, "curved_bottom", &HeadPipelineParameters::curvedBottom, nullptr},
    {kZanthPrefix, "parametric_eyes_texture", &HeadPipelineParameters::parametricEyesTexture, nullptr},
    {kZanthPrefix, "add_glare", &HeadPipelineParameters::addGlare, nullptr},
    {kZanthPrefix, "add_eyelid_shadow", &HeadPipelineParameters::addEyelidShadow, nullptr},
    {kZanthPrefix, "eye_sclera_color", nullptr, &HeadPipelineParameters::eyeScleraColor},
    {kZanthPrefix, "eye_iris_color", nullptr, &HeadPipelineParameters::eyeIrisColor},
    {kZanthPrefix, "hair_color", nullptr, &HeadPipelineParameters::hairColor},
    {resourceNames::broltPrefix, "allow_modify_neck", &HeadPipelineParameters::allowModifyNeck, nullptr},
    {resourceNames::broltPrefix, "with_watermarks", &HeadPipelineParameters::withWatermarks, nullptr},
};

bool namedAs(const std::string& key, const char* prefix, const char* name) {
    return key == name || key == std::string(prefix) + name;
}

}  // namespace

HeadPipelineParameters::HeadPipelineParameters(const std::string& path) {
    initDefaultParams();
    initParams(path);
}

HeadPipelineParameters::HeadPipelineParameters(std::istream* stream) {
    initDefaultParams();
    initParams(stream);
}

void HeadPipelineParameters::initDefaultParams() {
    pipelineSubtype = string2headPipelineSubtype(std::string());
    modelInfoGender = modelInfoRace = modelInfoAge = false;
    modelInfoHairColor = modelInfoSkinColor = modelInfoEyeScleraColor = modelInfoEyeIrisColor = false;
    curvedBottom = parametricEyesTexture = addGlare = addEyelidShadow = false;
    eyeScleraColor = eyeIrisColor = hairColor = unsetColor();
    allowModifyNeck = true;
    withWatermarks = false;
    watermarks.clear();
    haircuts.clear();
    blendshapes.clear();
    outputMeshFormat = MESH_FORMAT_PLY;
    outputMode = 1;
    saveHaircutMeshes = false;
    maxMeshFaces = 45000;
    usePoissonReconstruction = true;
}

void HeadPipelineParameters::initParams(const std::string& path) {
    if (path.empty()) return;
    // Only a regular file: opening a FIFO would wait for a writer.
    std::ifstream file;
    if (isRegularFile(path)) file.open(path, std::ios::binary);
    if (!file.is_open()) {
        LOG(WARNING) << "Cannot open the file " << path;
        return;
    }
    initParams(&file);
}

void HeadPipelineParameters::initParams(std::istream* stream) {
    if (stream == nullptr) return;
    Json::Value document;
    if (!parseJsonDocument(*stream, document)) return;
    const Json::Value& root = document;  // const access never adds members

    pipelineSubtype = string2headPipelineSubtype(
        root.get("pipeline_subtype", headPipelineSubtype2string(pipelineSubtype)).asString());
    outputMeshFormat =
        stringToMeshFormat(root.get("output_mesh_format", meshFormatToString(outputMeshFormat)).asString());
    saveHaircutMeshes = root.get("save_haircut_meshes", saveHaircutMeshes).asBool();
    withWatermarks = root.get("with_watermarks", withWatermarks).asBool();

    loadLists(root[resourceNames::watermarksFolder], watermarks, std::string(), std::string());
    loadLists(root[resourceNames::haircutsFolder], haircuts, std::string(), std::string());
    loadLists(root[resourceNames::blendshapesFolder], blendshapes, std::string(), std::string());

    const Json::Value& modelInfo = root["model_info"];
    if (modelInfo.isArray()) {
        for (const Json::Value& element : modelInfo) {
            if (!element.isConvertibleTo(Json::stringValue)) continue;
            const std::string name = element.asString();
            for (const ModelInfoName& entry : kModelInfoNames) {
                if (namedAs(name, kZanthPrefix, entry.name)) this->*entry.flag = true;
            }
        }
    }

    // The prefixed spelling of a member wins over its bare twin. Member order would give the
    // same for every member but "with_watermarks", which sorts after "brolt/with_watermarks".
    const Json::Value& modifications = root["avatar_modifications"];
    if (modifications.isObject()) {
        for (const ModificationMember& member : kModificationMembers) {
            for (const std::string& key : {std::string(member.name), std::string(member.prefix) + member.name}) {
                if (!modifications.isMember(key)) continue;
                const Json::Value& value = modifications[key];
                if (member.color != nullptr) {
                    extractColor(value, this->*member.color);
                } else if (value.isConvertibleTo(Json::booleanValue)) {
                    this->*member.flag = value.asBool();
                }
            }
        }
    }
}
