#include "pipeline/resource_listings.h"

#include "core/params/parameter_json.h"
#include "core/params/resource_names.h"
#include "foundation/string_utils.h"

namespace {

constexpr char kDefaultGroup[] = "default";

// Reads the listing and appends the names of the subtype's two members; `defaults` picks
// the "default" group instead of every other group.
bool readSubtypeLists(std::istream& listing, const std::string& subtype, std::vector<std::string>* haircuts,
                      std::vector<std::string>* blendshapes, bool defaults) {
    Json::Value root;
    if (!parseJsonDocument(listing, root, "Unable to parse resources json!")) return false;
    const Json::Value subtypeObject = getResourcesJsonFirPipelineSubtype(root, subtype);
    const std::pair<const char*, std::vector<std::string>*> members[] = {
        {resourceNames::haircutsFolder, haircuts}, {resourceNames::blendshapesFolder, blendshapes}};
    for (const auto& member : members) {
        if (member.second == nullptr) continue;
        const Json::Value& names = subtypeObject[member.first];
        if (!defaults) {
            loadLists(names, *member.second, std::string(), kDefaultGroup);
        } else if (names.isObject()) {
            loadLists(names[kDefaultGroup], *member.second, std::string(), std::string());
        }
    }
    return true;
}

}  // namespace

Json::Value getResourcesJsonFirPipelineSubtype(Json::Value& value, const std::string& subtype) {
    for (const std::string& piece : korvilan::splitString(subtype, "/")) {
        Json::Value member = value[piece];
        value.swap(member);
    }
    return value;
}

bool getResourcesForPipelineSubtype(std::istream& listing, const std::string& subtype,
                                    std::vector<std::string>* haircuts, std::vector<std::string>* blendshapes) {
    return readSubtypeLists(listing, subtype, haircuts, blendshapes, false);
}

bool getDefaultResourcesForPipelineSubtype(std::istream& listing, const std::string& subtype,
                                           std::vector<std::string>* haircuts,
                                           std::vector<std::string>* blendshapes) {
    return readSubtypeLists(listing, subtype, haircuts, blendshapes, true);
}
