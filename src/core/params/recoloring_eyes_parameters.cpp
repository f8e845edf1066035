/*
 * Fills the eye recolouring constants with their defaults and then lays the keys of an optional
 * JSON document over them. Both constructors end in init, which sets the defaults before it looks
 * at the stream, so a missing file or an unparsable document still leaves a complete record.
 */
#include "core/params/recoloring_eyes_parameters.h"

#include "core/params/parameter_json.h"
#include "foundation/check.h"

#include <algorithm>
#include <fstream>

namespace {

// Reads the array under `key` into out[0..count) when it is an array; `out` changes only
// when every element is numeric. The failure texts name the array as "<key>Value".
void readRealArray(const Json::Value& root, const char* key, Json::ArrayIndex count, double* out) {
    // Looking up a missing key in a const value gives jsoncpp's null value and inserts nothing, so
    // an absent key leaves through the array test below.
    const Json::Value& array = root[key];
    if (!array.isArray()) return;
    if (array.size() != count) {
        LOG(FATAL) << "Check failed: " << key << "Value.size() == " << count << " ";
        return;
    }
    // Room for the largest count in use: the colours ask for 3 elements and the eye centre for 2.
    // A larger count would need a larger buffer.
    double values[3];
    for (Json::ArrayIndex i = 0; i < count; ++i) {
        if (!array[i].isConvertibleTo(Json::realValue)) {
            LOG(FATAL) << "Check failed: " << key << "Value[i].isConvertibleTo(Json::realValue) ";
            return;
        }
        values[i] = array[i].asFloat();
    }
    std::copy(values, values + count, out);
}

}  // namespace

RecoloringEyesParameters::RecoloringEyesParameters(const std::string& path) {
    // Sets the defaults first, because the early returns below would otherwise leave the fields
    // uninitialised.
    init(nullptr);
    if (path.empty()) return;
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open()) {
        LOG(ERROR) << "Cannot open the file " << path;
        return;
    }
    init(&file);
}

RecoloringEyesParameters::RecoloringEyesParameters(std::istream* stream) { init(stream); }

void RecoloringEyesParameters::init(std::istream* stream) {
    addGlare = false;
    addEyelidShadow = false;
    ignoreBlackPixels = true;
    scleraDefaultColor = cv::Scalar_<double>(194, 194, 194, 0);
    irisDefaultColor = cv::Scalar_<double>(40, 40, 40, 0);
    eyeCenter = cv::Point2f(255.0f, 256.0f);
    irisMinRadius = 100.0f;
    irisMaxRadius = 107.0f;
    pupilMaxColorValue = 50.0f;
    if (stream == nullptr) return;

    Json::Value document;
    if (!parseJsonDocument(*stream, document)) return;
    const Json::Value& root = document;

    // Each scalar passes its current value as the fallback, so an absent key keeps the default
    // assigned above. This is why the defaults must come before the reads.
    addGlare = root.get("addGlare", addGlare).asBool();
    addEyelidShadow = root.get("addEyelidShadow", addEyelidShadow).asBool();
    ignoreBlackPixels = root.get("ignoreBlackPixels", ignoreBlackPixels).asBool();
    // Only the first three channels are written through val; the fourth keeps the 0 of the
    // default.
    readRealArray(root, "scleraDefaultColor", 3, scleraDefaultColor.val);
    readRealArray(root, "irisDefaultColor", 3, irisDefaultColor.val);
    // The centre is held in floats while the reader writes doubles, so it goes through this
    // buffer. Starting from the current centre means that an absent "eyeCenter" copies the same
    // values back.
    double center[2] = {eyeCenter.x, eyeCenter.y};
    readRealArray(root, "eyeCenter", 2, center);
    eyeCenter = cv::Point2f(static_cast<float>(center[0]), static_cast<float>(center[1]));
    irisMinRadius = root.get("irisMinRadius", irisMinRadius).asFloat();
    irisMaxRadius = root.get("irisMaxRadius", irisMaxRadius).asFloat();
    pupilMaxColorValue = root.get("pupilMaxColorValue", pupilMaxColorValue).asFloat();
}
