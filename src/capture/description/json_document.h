// The JSON plumbing of the capture description files: parsing, the compact form they are
// written in, the taking rule of their members and arrays of strings.
#pragma once

#include <json/json.h>

#include <istream>
#include <string>
#include <vector>

// Parses one document, comments allowed, nesting limited to jsoncpp's 1000 levels. False with
// the parser's formatted messages in `errors`, `root` unchanged.
bool parseJsonText(std::istream& stream, Json::Value& root, std::string& errors);

// The compact form: the whole document on one line, then "\n" (the output of Json::FastWriter).
std::string writeCompactJson(const Json::Value& root);

// An array with one string element per entry, in order; an empty list gives an empty array.
Json::Value jsonArrayOfStrings(const std::vector<std::string>& strings);

// The member `key` of `document` when its value converts to the type of `fallback`
// (Json::Value::isConvertibleTo: null converts to every type), else `fallback`; a null
// document has no members. A document that is an array or a scalar raises Json::LogicError.
Json::Value jsonMemberOr(const Json::Value& document, const char* key, const Json::Value& fallback);
