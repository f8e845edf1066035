/*
 * Turns JSON text into a document and pulls colours, name lists and coefficient maps out of its
 * values. The extractors check the kind of a value before converting it, so a value of an
 * unexpected shape is skipped and the caller's current data stays. The list and coefficient
 * readers walk nested objects recursively, carrying the member path along as a prefix. Colours are
 * held in blue, green, red order, with NaN channels standing for a colour that is not set.
 */
#include "core/params/parameter_json.h"

#include "foundation/check.h"
#include "foundation/safe_path.h"

#include <cmath>
#include <limits>

cv::Scalar_<double> unsetColor() {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    return cv::Scalar_<double>(nan, nan, nan, nan);
}

// The fourth channel is not tested, because it carries no colour: set colours hold 0 there. NaN is
// unequal even to itself, so a comparison with unsetColor() could not replace this test.
bool isColorSet(const cv::Scalar_<double>& color) {
    return !std::isnan(color[0]) && !std::isnan(color[1]) && !std::isnan(color[2]);
}

bool parseJsonDocument(std::istream& stream, Json::Value& root, const char* failureText) {
    Json::CharReaderBuilder builder;  // comments allowed, nesting limited to 1000 levels
    builder["collectComments"] = false;
    // Parsing goes into a local value that is swapped into root only on success, which is what
    // leaves root untouched after a failure.
    Json::Value parsed;
    std::string errors;
    bool parsedOk = false;
    try {
        parsedOk = Json::parseFromStream(builder, stream, &parsed, &errors);
    } catch (const Json::Exception& e) {  // past the nesting limit jsoncpp throws
        // The exception is turned into an ordinary error text, so both kinds of failure share the
        // logging below.
        errors = e.what();
    }
    if (!parsedOk) {
        LOG(ERROR) << failureText;
        LOG(ERROR) << "error: " << errors;
        return false;
    }
    root.swap(parsed);
    return true;
}

void extractColor(const Json::Value& value, cv::Scalar_<double>& color) {
    // Channels are gathered here and copied out only once the count is right, so a partial colour
    // never reaches the caller.
    cv::Scalar_<double> read(0, 0, 0, 0);
    int numeric = 0;
    if (value.isObject()) {
        const char* const channels[3] = {"blue", "green", "red"};
        for (int c = 0; c < 3; ++c) {
            if (value.isMember(channels[c]) && value[channels[c]].isConvertibleTo(Json::realValue)) {
                read[c] = value[channels[c]].asFloat();
                ++numeric;
            }
        }
    } else if (value.isArray()) {
        for (Json::ArrayIndex k = 0; k < value.size(); ++k) {
            if (!value[k].isConvertibleTo(Json::realValue)) continue;
            if (k < 3) read[k] = value[k].asFloat();
            // Counting goes on past the third element, so an array of four numbers ends at 4 and
            // is rejected instead of being cut to three.
            ++numeric;
        }
    }
    if (numeric == 3) color = read;
}

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

cv::Scalar_<double> hex2color(const std::string& colorString) {
    if (colorString.empty()) return unsetColor();
    if (colorString.length() != 6) {
        LOG(ERROR) << "Check failed: colorString.length() == 6 ";
        return unsetColor();
    }
    int rgb[3];
    for (int c = 0; c < 3; ++c) {
        const int high = hexDigit(colorString[2 * c]);
        const int low = hexDigit(colorString[2 * c + 1]);
        if (high < 0 || low < 0) {
            LOG(ERROR) << "Not a hexadecimal colour: " << colorString;
            return unsetColor();
        }
        rgb[c] = high * 16 + low;
    }
    // The digits are read as red, green, blue and stored reversed: "FF8000" gives rgb = {255, 128,
    // 0} and so the colour (0, 128, 255, 0).
    return cv::Scalar_<double>(rgb[2], rgb[1], rgb[0], 0);
}

void loadLists(const Json::Value& value, std::vector<std::string>& list, const std::string& prefix,
               const std::string& skipped) {
    if (value.isObject()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            const std::string name = it.name();
            if (name == skipped) continue;
            // An empty skipped name is passed down, so a nested member with the same name as the
            // skipped one is still loaded.
            loadLists(*it, list, safePathJoin(prefix, name), std::string());
        }
    } else if (value.isArray()) {
        for (const Json::Value& element : value) {
            if (element.isConvertibleTo(Json::stringValue)) list.push_back(safePathJoin(prefix, element.asString()));
        }
    }
}

void loadCoeffs(const Json::Value& value, std::map<std::string, float>& coeffs, const std::string& prefix) {
    if (value.isObject()) {
        for (auto it = value.begin(); it != value.end(); ++it) loadCoeffs(*it, coeffs, safePathJoin(prefix, it.name()));
    } else if (!value.isNull() && value.isConvertibleTo(Json::realValue)) {
        coeffs[prefix] = value.asFloat();
    }
}
