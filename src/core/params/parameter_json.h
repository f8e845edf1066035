// Small readers shared by the parameter records: the document parser with its error
// messages, colours, name lists and coefficient maps.
//
// Object members are visited in jsoncpp's member order, ascending byte order of the names,
// so of two spellings of one key ("x", "zanth/x") the later one wins.
#pragma once

#include <json/json.h>
#include <opencv2/core.hpp>

#include <istream>
#include <map>
#include <string>
#include <vector>

// All four channels NaN: the colour is not set.
cv::Scalar_<double> unsetColor();
// True when none of the first three channels is NaN.
bool isColorSet(const cv::Scalar_<double>& color);

// Parses one JSON document from the stream (comments allowed) into `root`. On failure logs
// `failureText` and "error: " with the parser's messages, both at ERROR, leaves `root`
// unchanged and gives false; so does a document nested past the parser's limit.
bool parseJsonDocument(std::istream& stream, Json::Value& root,
                       const char* failureText = "Cannot parse json configuration file.");

// An object with numeric "red", "green" and "blue" gives (blue, green, red, 0); an array
// whose numeric elements number exactly three gives (element 0, 1, 2, 0), a non-numeric
// element among them leaving its channel 0. Numbers are read in single precision, booleans
// and null count as numbers. Any other shape leaves `color` as it is.
void extractColor(const Json::Value& value, cv::Scalar_<double>& color);

// Six hexadecimal digits "RRGGBB" give (blue, green, red, 0): the text is a web colour and
// colours are held in OpenCV's channel order. The empty text, another length (which logs
// "Check failed: colorString.length() == 6 ") or a non-hexadecimal digit give unsetColor();
// nothing is thrown.
cv::Scalar_<double> hex2color(const std::string& colorString);

// Appends the names in `value`: each array element that reads as a string (strings,
// numbers, booleans, null), as safePathJoin(prefix, element); for an object, every member
// but one named `skipped` (top level only), with the member name joined to the prefix. So
// {"brolt": ["a"], "zanth": {"male": ["c"]}} gives "brolt/a", "zanth/male/c". Names come out
// canonical (normalizeResourceName); a ".." piece fails its check.
void loadLists(const Json::Value& value, std::vector<std::string>& list, const std::string& prefix,
               const std::string& skipped);

// Stores every number (or boolean) in `value` under its member path joined to `prefix`:
// {"nose": {"width": 0.5}} stores 0.5 under "nose/width", replacing an earlier entry.
// Strings and arrays store nothing.
void loadCoeffs(const Json::Value& value, std::map<std::string, float>& coeffs, const std::string& prefix);
