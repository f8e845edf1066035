#include "pipeline/resource_listings.h"

#include "core/params/parameter_json.h"
#include "core/params/resource_names.h"
#include "foundation/shared_lib_utils.h"
#include "foundation/string_utils.h"

namespace {

constexpr char kDefaultGroup[] = "default";

// Replaces `value` by its member under each piece of `subtype`; jsoncpp throws at a piece
// met at a value that is neither an object nor null.
void walkToSubtype(Json::Value& value, const std::string& subtype) {
    for (const std::string& piece : korvilan::splitString(subtype, "/")) {
        Json::Value member = value[piece];
        value.swap(member);
    }
}

// Reads the listing and appends the names of the subtype's two members; `defaults` picks
// the "default" group instead of every other group. The lists change only on success.
bool readSubtypeLists(std::istream& listing, const std::string& subtype, std::vector<std::string>* haircuts,
                      std::vector<std::string>* blendshapes, bool defaults) {
    Json::Value root;
    if (!parseJsonDocument(listing, root, "Unable to parse resources json!")) return false;
    walkToSubtype(root, subtype);
    const std::pair<const char*, std::vector<std::string>*> members[] = {
        {resourceNames::haircutsFolder, haircuts}, {resourceNames::blendshapesFolder, blendshapes}};
    std::vector<std::string> read[2];
    for (int i = 0; i < 2; ++i) {
        if (members[i].second == nullptr) continue;
        const Json::Value& names = root[members[i].first];
        if (!defaults) {
            loadLists(names, read[i], std::string(), kDefaultGroup);
        } else if (names.isObject()) {
            loadLists(names[kDefaultGroup], read[i], std::string(), std::string());
        }
    }
    for (int i = 0; i < 2; ++i) {
        if (members[i].second != nullptr) {
            members[i].second->insert(members[i].second->end(), read[i].begin(), read[i].end());
        }
    }
    return true;
}

// The exported readers answer jsoncpp's errors and failed name checks with false.
bool guardedRead(const char* name, std::istream& listing, const std::string& subtype,
                 std::vector<std::string>* haircuts, std::vector<std::string>* blendshapes, bool defaults) {
    return PlenmorErrorGuard(name, [&] {
               return readSubtypeLists(listing, subtype, haircuts, blendshapes, defaults) ? 1 : 0;
           }) == 1;
}

}  // namespace

Json::Value getResourcesJsonFirPipelineSubtype(Json::Value& value, const std::string& subtype) {
    Json::Value result;
    PlenmorErrorGuard("getResourcesJsonFirPipelineSubtype", [&] {
        walkToSubtype(value, subtype);
        result = value;
        return 0;
    });
    return result;
}

bool getResourcesForPipelineSubtype(std::istream& listing, const std::string& subtype,
                                    std::vector<std::string>* haircuts, std::vector<std::string>* blendshapes) {
    return guardedRead("getResourcesForPipelineSubtype", listing, subtype, haircuts, blendshapes, false);
}

bool getDefaultResourcesForPipelineSubtype(std::istream& listing, const std::string& subtype,
                                           std::vector<std::string>* haircuts,
                                           std::vector<std::string>* blendshapes) {
    return guardedRead("getDefaultResourcesForPipelineSubtype", listing, subtype, haircuts, blendshapes, true);
}
