/*
 * Wraps jsoncpp so that parse errors come back as a result and a message, and member lookup falls
 * back on a default.
 */
#include "capture/description/json_document.h"

#include <memory>
#include <sstream>

bool parseJsonText(std::istream& stream, Json::Value& root, std::string& errors) {
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;  // the compact form drops comments anyway
    // Parsed into a separate value and swapped in only on success, which keeps root unchanged on
    // failure.
    Json::Value parsed;
    errors.clear();
    bool parsedOk = false;
    try {
        parsedOk = Json::parseFromStream(builder, stream, &parsed, &errors);
    } catch (const Json::Exception& e) {  // nesting past the limit
        errors = e.what();
    }
    if (parsedOk) root.swap(parsed);
    return parsedOk;
}

std::string writeCompactJson(const Json::Value& root) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["commentStyle"] = "None";
    return Json::writeString(builder, root) + "\n";
}

Json::Value jsonArrayOfStrings(const std::vector<std::string>& strings) {
    Json::Value array(Json::arrayValue);
    for (const std::string& s : strings) array.append(Json::Value(s));
    return array;
}

Json::Value jsonMemberOr(const Json::Value& document, const char* key, const Json::Value& fallback) {
    const Json::Value* member = document.find(key, key + std::char_traits<char>::length(key));
    // The fallback's type is the filter: with a boolean fallback a stored 1 is returned as it is,
    // still a number for the caller to convert, while the text "1" gives the fallback.
    if (member == nullptr || !member->isConvertibleTo(fallback.type())) return fallback;
    return *member;
}
