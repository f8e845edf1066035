// A table of capture bundles: each line's bundle number and the capture's client description,
// a JSON object written as a quoted cell.
#include "face/capture_tables/capture_table_parsers.h"

#include "face/capture_tables/line_patterns.h"
#include "foundation/check.h"

#include <json/json.h>

#include <fstream>

namespace korvilan {

namespace {

// Every pair of double quotes as one, left to right.
std::string undoubleQuotes(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t k = 0; k < text.size(); ++k) {
        out += text[k];
        // Skips the second quote of a pair, so four quotes become two, and so do three, the last
        // one standing alone.
        if (text[k] == '"' && k + 1 < text.size() && text[k + 1] == '"') ++k;
    }
    return out;
}

// Turns a cell such as "{""onlineFace"":false}" into a record by removing the outer quotes,
// halving the inner ones and parsing the rest. The cell must include its outer quotes, as
// matchJsonCell returns it.
BundleInfo readDescription(const std::string& cell) {
    const std::string text = undoubleQuotes(cell.substr(1, cell.size() - 2));
    Json::Reader reader;
    Json::Value root;
    bool isParsingSuccessful = false;
    std::string problem;
    try {
        isParsingSuccessful = reader.parse(text, root, true);
        if (!isParsingSuccessful) problem = reader.getFormattedErrorMessages();
    } catch (const Json::Exception& e) {  // nesting beyond the reader's limit
        // Kept as text so that an exception and an ordinary parse error end in the same check,
        // with the input in the message.
        problem = e.what();
    }
    CHECK(isParsingSuccessful) << text << " " << problem;
    CHECK(root.isObject()) << "a client description must be a JSON object: " << text;
    BundleInfo info;
    try {
        // A missing key falls back to "unknown", or to true for onlineFace. A list or object in
        // place of a string throws and reaches the check below.
        info.startOrientation = string2deviceOrientation(root.get("startOrientation", "unknown").asString());
        info.scanningType = string2scanningType(root.get("scanningType", "unknown").asString());
        info.deviceType = string2deviceType(root.get("deviceVersion", "unknown").asString());
        info.onlineFace = root.get("onlineFace", true).asBool();
    } catch (const Json::Exception& e) {
        CHECK(false) << "a client description value has the wrong kind (" << e.what() << "): " << text;
    }
    return info;
}

}  // namespace

void parseBundlesTable(const std::string& path, std::map<std::string, BundleInfo>& bundles) {
    std::ifstream file(path);
    CHECK(file.is_open()) << path;
    BundleInfo info;
    std::string currentLine;
    while (std::getline(file, currentLine)) {
        const capture_tables::LineMatch cell = capture_tables::matchJsonCell(currentLine);
        if (!cell.empty()) info = readDescription(cell.groups[0]);
        const capture_tables::LineMatch matchBundleId = capture_tables::matchLeadingDigits(currentLine);
        // The digit match always has one group, so indexing is valid even when it is empty. Lines
        // without leading digits, blank ones included, share the key "", and a repeated number
        // keeps its last record.
        bundles[matchBundleId.groups[0]] = info;
    }
}

}  // namespace korvilan
