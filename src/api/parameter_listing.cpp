#include "api/parameter_listing.h"

#include "foundation/check.h"
#include "foundation/last_error.h"

#include <json/json.h>

#include <sstream>

namespace plenmor {

namespace {

struct Parsed {
    Json::Value root;
    bool ok = false;
    std::string errors;
};

Parsed parseListing(const std::string& listing) {
    Parsed parsed;
    std::istringstream stream(listing);
    parsed.ok = parseJsonKeepingPartial(stream, parsed.root, &parsed.errors);
    return parsed;
}

// The groups object under `key`: null when absent. False for a listing of another shape.
bool groupsOf(const Json::Value& root, const std::string& key, const Json::Value*& groups) {
    static const Json::Value none;
    groups = &none;
    if (root.isNull()) return true;
    if (!root.isObject()) return false;
    groups = &root[key];
    return groups->isNull() || groups->isObject();
}

// Hands the text of each element of `list` to `add` (numbers and booleans give their text,
// null the empty text); false, logged, at an array or object element.
template <typename Add>
bool forEachName(const Json::Value& list, const std::string& key, const std::string& group, Add&& add) {
    for (const Json::Value& element : list) {
        if (element.isArray() || element.isObject()) {
            LOG(ERROR) << "The parameters file lists a name that is no text in " << key << "/" << group;
            return false;
        }
        add(element.asString());
    }
    return true;
}

}  // namespace

bool parseJsonKeepingPartial(std::istream& stream, Json::Value& root, std::string* errors) {
    Json::Reader reader;
    try {
        if (reader.parse(stream, root, true)) return true;
        if (errors) *errors = reader.getFormattedErrorMessages();
    } catch (const Json::Exception& e) {  // nesting beyond jsoncpp's limit
        if (errors) *errors = e.what();
    }
    return false;
}

std::string listingEntriesText(const std::string& listing, const std::string& key) {
    const Parsed parsed = parseListing(listing);
    if (!parsed.ok) {
        LOG(ERROR) << "Cannot parse json parameters file.";
        LOG(ERROR) << "error: " << parsed.errors;
        return std::string();
    }
    const Json::Value* groups = nullptr;
    if (!groupsOf(parsed.root, key, groups)) {
        LOG(ERROR) << "The parameters file holds no object of " << key;
        return std::string();
    }
    if (!groups->isObject()) return std::string();
    std::string text;
    for (const std::string& group : groups->getMemberNames()) {
        const Json::Value& names = (*groups)[group];
        if (!names.isArray()) continue;
        const bool read =
            forEachName(names, key, group, [&](const std::string& name) { text += group + "/" + name + ";"; });
        if (!read) return std::string();
    }
    return text;
}

std::vector<std::string> listingGroupNames(const std::string& listing, const char* key,
                                           std::initializer_list<const char*> groups, bool withGroup) {
    const Parsed parsed = parseListing(listing);
    if (!parsed.ok) setLibraryError("Unable to parse model info file");
    if (parsed.root.empty()) setLibraryError("Model info file is empty");
    const Json::Value* groupsValue = nullptr;
    if (!groupsOf(parsed.root, key, groupsValue)) {
        LOG(ERROR) << "The parameters file holds no object of " << key;
        return {};
    }
    std::vector<std::string> names;
    if (!groupsValue->isObject()) return names;
    for (const char* group : groups) {
        const Json::Value& list = (*groupsValue)[group];
        if (!list.isArray()) continue;
        const bool read = forEachName(list, key, group, [&](const std::string& name) {
            names.push_back(withGroup ? std::string(group) + "\\" + name : name);
        });
        if (!read) return {};
    }
    return names;
}

}  // namespace plenmor
