#include "core/params/texturing_params.h"

#include "core/params/animated_face_pipeline_parameters.h"
#include "core/params/parameter_json.h"
#include "core/params/resource_names.h"
#include "foundation/check.h"
#include "foundation/file_system.h"
#include "foundation/resources/resource_manager.h"

#include <memory>
#include <sstream>

namespace {

constexpr size_t kPartnerBodyMaps = 5;

// A name that the pipeline writes as a file of its output folder: no folder part.
bool isPlainFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// The face map and the five body maps of a partner subtype, from its template folder.
void readPartnerTextureMaps(AnimatedFacePipelineSubtype subtype, TexturingParams& params) {
    const std::string name = pathJoin(
        pathJoin(resourceNames::templatesFolder, animatedFacePipelineSubtype2string(subtype)),
        partnerTextureMapsListing);
    std::unique_ptr<korvilan::Resource> resource = korvilan::ResourceManager::getInstance()->getResource(name);
    CHECK(resource->good()) << "the partner texture-map listing is missing: " << name;
    std::istringstream stream(resource->extractData());
    Json::Value root;
    CHECK(parseJsonDocument(stream, root)) << "the partner texture-map listing does not parse: " << name;
    CHECK(root.isObject()) << "the partner texture-map listing is not an object: " << name;
    const Json::Value& texture = root["texture"];
    const Json::Value& body = root["additional_textures"];
    CHECK(texture.isString() && isPlainFileName(texture.asString()))
        << "the partner texture-map listing needs a plain file name \"texture\": " << name;
    CHECK(body.isArray() && body.size() == kPartnerBodyMaps)
        << "the partner texture-map listing needs five \"additional_textures\": " << name;
    std::vector<std::string> bodyMaps;
    for (const Json::Value& map : body) {
        CHECK(map.isString() && isPlainFileName(map.asString()))
            << "the partner texture-map listing holds a name that is not a plain file name: " << name;
        bodyMaps.push_back(map.asString());
    }
    params.textureFilename = texture.asString();
    params.additionalTextureNames = bodyMaps;
}

}  // namespace

TexturingParams::TexturingParams(AnimatedFacePipelineSubtype subtype, MeshFormat format)
    : templateSkinColor(unsetColor()), meshFilename(getAvatarMeshFilename(format)) {
    fillAdditionalEdges(additionalEdges, subtype);
    const cv::Rect none(0, 0, 0, 0);
    switch (subtype) {
        case ANIMATED_FACE_PIPELINE_SUBTYPE_TAVREL_V3:
            templateSkinColor = cv::Scalar_<double>(124, 145, 178, 0);
            transferWeightA = 0.001f;
            transferWeightB = 0.002f;
            transferWeightC = 0.0001f;
            useLodTemplate = true;
            rgbaTexture = true;
            break;
        case ANIMATED_FACE_PIPELINE_SUBTYPE_MELLAVOR_WITH_BODY:
        case ANIMATED_FACE_PIPELINE_SUBTYPE_MELLAVOR_WITH_FEMALE_BODY:
        case ANIMATED_FACE_PIPELINE_SUBTYPE_MELLAVOR_WITH_MALE_BODY:
            outputTextureSize = cv::Size(1024, 1024);
            templateSkinColor = cv::Scalar_<double>(124, 145, 178, 0);
            additionalTextureNames = {"body"};
            finalTransferSwitch = false;
            withTemplateHaircuts = true;
            break;
        case ANIMATED_FACE_PIPELINE_SUBTYPE_PELKIN_MALE:
        case ANIMATED_FACE_PIPELINE_SUBTYPE_PELKIN_FEMALE:
            outputTextureSize = cv::Size(4096, 4096);
            mainTextureRect = cv::Rect(0, 0, 2048, 2048);
            secondaryTextureRect = none;
            transferWeightB = 0.0015f;
            shrinkComponents = {33, 34};
            componentShrinkFactor = 0.975f;
            multiTextureTemplate = true;
            meshFilename = resourceNames::modelObj;
            templateSkinColor = subtype == ANIMATED_FACE_PIPELINE_SUBTYPE_PELKIN_MALE
                                    ? cv::Scalar_<double>(133, 157, 190, 0)
                                    : cv::Scalar_<double>(154, 179, 218, 0);
            readPartnerTextureMaps(subtype, *this);
            break;
        case ANIMATED_FACE_PIPELINE_SUBTYPE_QV_V1:
            templateSkinColor = cv::Scalar_<double>(124, 145, 178, 0);
            mainTextureRect = cv::Rect(0, 0, 2048, 1024);
            secondaryTextureRect = none;
            extendedFinalTransform = true;
            transferWeightB = 0.00155f;
            transferWeightC = 0.0001f;
            break;
        case ANIMATED_FACE_PIPELINE_SUBTYPE_ORUK_MALE_V1:
            templateSkinColor = cv::Scalar_<double>(148, 167, 202, 0);
            mainTextureRect = cv::Rect(0, 0, 2048, 1024);
            secondaryTextureRect = none;
            extendedFinalTransform = true;
            transferWeightC = 0.0001f;
            multiTextureTemplate = true;
            textureFilename = "head.jpg";
            perFaceTextureIndices = true;
            additionalTextureNames = {"body", "eyes"};
            meshScale = 1.25f;
            splitMeshFilenames = {"head.ply", "eyes.ply", "mouth.ply"};
            initialTransferSwitch = false;
            break;
        default:
            break;
    }
}

std::string getLODFilenameFromIndex(int index, const std::string& suffix) {
    return resourceNames::lodFolder + std::to_string(index) + suffix;
}
