/*
 * Keeps the avatar folder's record of which file holds which haircut: one function writes it after
 * a transfer, the other answers a single lookup when a haircut is read back. They share nothing
 * but the file's layout, one object keyed by haircut name.
 */
#include "avatar/haircuts/haircut_resources.h"

#include "core/params/parameter_json.h"
#include "core/params/resource_names.h"
#include "foundation/check.h"
#include "foundation/file_system.h"

#include <json/json.h>

#include <fstream>

void saveHaircutsList(const std::vector<std::string>& names, const std::vector<std::string>& fileNames,
                      const std::string& folder) {
    CHECK_GE(fileNames.size(), names.size());
    Json::Value list;
    for (size_t i = 0; i < names.size(); ++i) {
        if (!fileNames[i].empty()) list[names[i]] = fileNames[i];
    }
    // Still null when no name had a file; the first assignment above would have made it an object.
    if (list.empty()) return;
    CHECK(!folder.empty());  // else the list would land in the file system's root
    const std::string path = pathJoin(folder, resourceNames::haircutsList);
    std::ofstream out(path, std::ios::out | std::ios::trunc);
    if (!out.is_open()) {
        LOG(ERROR) << "cannot open the file " << path;
        return;
    }
    out << Json::StyledWriter().write(list);
}

std::string tryFindHaircutFileNameInJson(const std::string& haircutName, const std::string& jsonPath) {
    // A pipe in place of the list would block the read until a writer came.
    std::ifstream fin;
    if (isRegularFile(jsonPath)) fin.open(jsonPath);
    CHECK(fin.is_open()) << jsonPath;
    Json::Value root;
    Json::CharReaderBuilder builder;
    builder["allowComments"] = true;
    std::string errors;
    const bool isParsingSuccessful = Json::parseFromStream(builder, fin, &root, &errors);
    CHECK(isParsingSuccessful) << haircutName;
    std::string haircutComputedCloudFilename;
    if (root.isObject()) {
        const Json::Value& member = root[haircutName];
        // A missing name yields null, which converts to an empty string and so fails the check
        // below. An array or object does not convert and ends there too, while a number such as 12
        // is taken as "12".
        if (member.isConvertibleTo(Json::stringValue)) haircutComputedCloudFilename = member.asString();
    }
    CHECK(!haircutComputedCloudFilename.empty());
    return haircutComputedCloudFilename;
}
