/*
 * Reads and writes members of the JSON documents that describe a capture. Each folder reader ends
 * in importFromJson, which parses the file anew, picks one member and converts it, so nothing is
 * kept between calls and a change on disk is seen by the next read. Single-member writers go
 * through exportMember, which loads the document, sets the member and replaces the file. The
 * client, bundle and result writers build a fresh document instead and drop whatever the file
 * held, so members added one by one must be written after them.
 */
#include "capture/description/capture_description.h"

#include "capture/description/json_document.h"
#include "capture/names/capture_filenames.h"
#include "foundation/check.h"
#include "foundation/file_replacement.h"
#include "foundation/file_system.h"

#include <cctype>
#include <fstream>
#include <sstream>

namespace {

std::string inFolder(const std::string& folder, const char* name) { return folder + "/" + name; }

// The whole document at `path`; the checks of the readers on failure.
Json::Value readDocument(const std::string& path) {
    std::ifstream fin;
    // The stream stays closed when isRegularFile refuses the path, so such a path ends at the same
    // check as a file that cannot be opened.
    if (isRegularFile(path)) fin.open(path);
    CHECK(fin.is_open()) << "Cannot open the file " << path;
    Json::Value document;
    std::string errors;
    const bool isParsingSuccessful = parseJsonText(fin, document, errors);
    CHECK(isParsingSuccessful) << "Cannot parse " << path << "       error: " << errors;
    return document;
}

// Reads from the current position to the end, so the caller rewinds first; a stream with nothing
// left counts as white space. The cast is needed because isspace is undefined for negative char
// values.
bool onlyWhiteSpace(std::istream& stream) {
    char c;
    while (stream.get(c)) {
        if (!std::isspace(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

// The document a writer adds to: null when the file does not open or holds only white space
// (nothing to keep), the parsed document otherwise. One that does not parse fails the check,
// so that the writer never replaces content it could not read.
Json::Value documentToUpdate(std::ifstream& fin, const std::string& path) {
    Json::Value document;
    std::string errors;
    const bool isParsingSuccessful = parseJsonText(fin, document, errors);
    if (!isParsingSuccessful) {
        // The parse has consumed the stream. The flags are cleared before the seek because seekg
        // does nothing on a stream whose fail bit is set.
        fin.clear();
        fin.seekg(0);
        // A file holding just a newline ends here: the null document turns into an object when the
        // caller assigns its first member.
        if (onlyWhiteSpace(fin)) return Json::Value();
    }
    CHECK(isParsingSuccessful) << "Cannot parse " << path << "       error: " << errors;
    return document;
}

bool writeDocument(const std::string& path, const Json::Value& document) {
    return replaceFileContents(path, writeCompactJson(document));
}

// Failure is only logged, so callers of the whole-document writers cannot learn of it;
// exportMember calls writeDocument directly because it returns the result.
void writeNewDocument(const std::string& path, const Json::Value& document) {
    if (!writeDocument(path, document)) LOG(ERROR) << "Cannot open the file " << path;
}

// These overloads fix the JSON type of each C++ type. importFromJson passes the default through
// them too, so they also decide which stored values a reader accepts.
Json::Value toJson(const std::string& value) { return Json::Value(value); }
Json::Value toJson(bool value) { return Json::Value(value); }
// Widening to double is exact, so the file shows the float's true value: 0.1f is stored as about
// 0.10000000149 and reads back as the same float.
Json::Value toJson(float value) { return Json::Value(static_cast<double>(value)); }
Json::Value toJson(int value) { return Json::Value(static_cast<Json::Int>(value)); }

// These run on values that jsonMemberOr has found convertible, or on the default itself.
// Conversion can still change a value: a stored 2.7 read as int gives 2.
void fromJson(const Json::Value& json, std::string& value) { value = json.asString(); }
void fromJson(const Json::Value& json, bool& value) { value = json.asBool(); }
void fromJson(const Json::Value& json, float& value) { value = json.asFloat(); }
void fromJson(const Json::Value& json, int& value) { value = json.asInt(); }

Json::Value point3ToJson(const cv::Point3f& p) {
    Json::Value array(Json::arrayValue);
    array.append(static_cast<double>(p.x));
    array.append(static_cast<double>(p.y));
    array.append(static_cast<double>(p.z));
    return array;
}

std::string clientInfo(const std::string& folder) { return inFolder(folder, capture_names::kClientInfo); }

// The default covers a missing or unconvertible member, not a missing file, which fails the check
// in readDocument.
template <typename T>
T clientValue(const std::string& folder, const char* key, const T& defaultValue) {
    T value = defaultValue;
    importFromJson(clientInfo(folder), key, value, defaultValue);
    return value;
}

bool clientFlag(const std::string& folder, const char* key, bool defaultValue = false) {
    return clientValue<bool>(folder, key, defaultValue);
}

std::string clientText(const std::string& folder, const char* key) {
    return clientValue<std::string>(folder, key, std::string());
}

}  // namespace

// The default travels as JSON so that its type selects what is accepted. With an int default of 0,
// a stored 7 gives 7 and true gives 1, while the text "7" or the number 3000000000, too large for
// int, gives 0.
template <typename T>
void importFromJson(const std::string& path, const std::string& key, T& value, const T& defaultValue) {
    const Json::Value document = readDocument(path);
    // Conversion goes into a local, and the caller's variable is assigned only once nothing more
    // can fail.
    T read;
    fromJson(jsonMemberOr(document, key.c_str(), toJson(defaultValue)), read);
    value = read;
}

// Lists need their own version since toJson and fromJson have no overload for them. It has to be
// declared before importAdditionalBundlesList uses it, or the general template would be
// instantiated there.
template <>
PLENMOR_EXPORT void importFromJson<std::vector<std::string>>(const std::string& path, const std::string& key,
                                              std::vector<std::string>& value,
                                              const std::vector<std::string>& defaultValue) {
    const Json::Value document = readDocument(path);
    const Json::Value jsonValue = jsonMemberOr(document, key.c_str(), jsonArrayOfStrings(defaultValue));
    // A member of another type has already been replaced by the default array, but null converts
    // to an array type and comes through as null, so it is stopped here.
    CHECK(jsonValue.isArray());
    std::vector<std::string> read;
    // The list ends at the first empty element instead of skipping it: ["a", null, "b"] gives just
    // "a". Numbers are turned into text, so 3 gives "3".
    for (Json::ArrayIndex i = 0; i < jsonValue.size() && !jsonValue[i].empty(); ++i) {
        read.push_back(jsonValue[i].asString());
    }
    value.swap(read);
}

namespace {

// exportToJson's step; false when the document could not be written.
template <typename T>
bool exportMember(const std::string& path, const std::string& key, const T& value) {
    // Stays null when there is no file to open, and the assignment of the member below then makes
    // it an object with that single member.
    Json::Value document;
    std::ifstream fin;
    if (isRegularFile(path)) fin.open(path);
    if (fin.is_open()) document = documentToUpdate(fin, path);
    // Closed before the replacement, since some platforms refuse to rename over a file that is
    // still open.
    fin.close();
    document[key] = toJson(value);
    if (writeDocument(path, document)) return true;
    LOG(ERROR) << "Cannot open the file for writing: " << path;
    return false;
}

}  // namespace

// Drops the result of exportMember, so a failed write shows only in the log;
// exportMiscellaneousData calls exportMember itself to report it.
template <typename T>
void exportToJson(const std::string& path, const std::string& key, const T& value) {
    exportMember(path, key, value);
}

// The template bodies are in this source file, so other sources can link only to the types
// instantiated here. A new type needs a toJson and a fromJson overload as well as its lines below;
// lists can be read but not exported.
template PLENMOR_EXPORT void importFromJson<std::string>(const std::string&, const std::string&, std::string&,
                                                         const std::string&);
template PLENMOR_EXPORT void importFromJson<bool>(const std::string&, const std::string&, bool&, const bool&);
template PLENMOR_EXPORT void importFromJson<float>(const std::string&, const std::string&, float&, const float&);
template PLENMOR_EXPORT void importFromJson<int>(const std::string&, const std::string&, int&, const int&);
template PLENMOR_EXPORT void exportToJson<std::string>(const std::string&, const std::string&, const std::string&);
template PLENMOR_EXPORT void exportToJson<bool>(const std::string&, const std::string&, const bool&);
template PLENMOR_EXPORT void exportToJson<float>(const std::string&, const std::string&, const float&);
template PLENMOR_EXPORT void exportToJson<int>(const std::string&, const std::string&, const int&);

// The default is given in its string form, so a missing member takes the same conversion back to
// the enumeration as a stored text.
DeviceOrientation importStartDeviceOrientation(const std::string& folder) {
    return string2deviceOrientation(
        clientValue<std::string>(folder, "startOrientation", deviceOrientation2string(DEVICE_ORIENTATION_UNKNOWN)));
}

DeviceType importDeviceType(const std::string& folder) {
    return string2deviceType(clientValue<std::string>(folder, "deviceVersion", deviceType2string(DEVICE_TYPE_UNKNOWN)));
}

ScanningType importScanningType(const std::string& folder) {
    return string2scanningType(
        clientValue<std::string>(folder, "scanningType", scanningType2string(SCANNING_TYPE_UNKNOWN)));
}

std::string importAppVersion(const std::string& folder) { return clientText(folder, "appVersion"); }
std::string importHairName(const std::string& folder) { return clientText(folder, "haircut_id"); }
std::string importBodyName(const std::string& folder) { return clientText(folder, "body_id"); }

std::string importHairColor(const std::string& folder) {
    std::string color = clientText(folder, "haircut_color");
    // tolower, like isspace, is defined only for unsigned char values and EOF, hence the cast.
    for (char& c : color) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return color;
}

bool importUseOnlineMesh(const std::string& folder) {
    // The flag is read first, so the client document must exist even when there is no mesh; the
    // mesh file is looked up only when the flag is set.
    return clientFlag(folder, "useOnlineMesh") && doesFileExist(inFolder(folder, capture_names::kOnlineMesh));
}

bool importUsedPlatformCamera(const std::string& folder) { return clientFlag(folder, "usedPlatformCamera"); }
// The one client flag that counts as true when its member is missing.
bool importUseOnlineFace(const std::string& folder) { return clientFlag(folder, "onlineFace", true); }
bool importIsFesko(const std::string& folder) { return clientFlag(folder, "is_fesko"); }
bool importIsDolventa(const std::string& folder) { return clientFlag(folder, "is_dolventa"); }
bool importIsScanningBox(const std::string& folder) { return clientFlag(folder, "is_scanning_box"); }
bool importIsScanPartial(const std::string& folder) { return clientFlag(folder, "is_scan_partial"); }
bool importRemoveArms(const std::string& folder) { return clientFlag(folder, "remove_arms"); }
bool importDetectEyewareFeatures(const std::string& folder) { return clientFlag(folder, "need_eyewear_landmarks"); }
bool importOnlineMeshEncrypted(const std::string& folder) { return clientFlag(folder, "onlineMeshEncrypted"); }
int importAlignBodyType(const std::string& folder) { return clientValue<int>(folder, "align_body_type", 0); }

void importAdditionalBundlesList(const std::string& folder, std::vector<std::string>& list) {
    // T is spelled out because it cannot be deduced from the braces of the default. Earlier
    // content of the list is replaced, not appended to.
    importFromJson<std::vector<std::string>>(clientInfo(folder), "additional_bundles_list", list, {});
}

bool importScanForEEG(const std::string& folder) {
    const std::string path = inFolder(folder, capture_names::kAdditionalServerInfo);
    // Without this test a missing file would fail the check in readDocument; here its absence
    // simply means false.
    if (!doesFileExist(path)) return false;
    bool value = false;
    importFromJson(path, "scan_for_eeg", value, false);
    return value;
}

// The stored 1 or 0 converts to bool, and a JSON true or false is accepted as well. Unlike
// importScanForEEG, this needs the file to exist.
bool importResultMeshEncrypted(const std::string& folder) {
    bool value = false;
    importFromJson(inFolder(folder, capture_names::kBundleInfo), "needEncryption", value, false);
    return value;
}

void exportResultMeshEncrypted(const std::string& folder, bool needEncryption) {
    // The conditional makes the argument an int, which selects the int form of exportToJson and
    // matches what exportBundleInfo stores.
    exportToJson(inFolder(folder, capture_names::kBundleInfo), "needEncryption", needEncryption ? 1 : 0);
}

std::string importPipelineSubtype(const std::string& path) {
    std::string value;
    // The default must be a std::string, not a literal: T is deduced from both the value and the
    // default, and the two have to agree.
    importFromJson(path, "pipeline_subtype", value, std::string());
    return value;
}

// Parses the file three times, once per member, so the file must exist even if all the defaults
// would do. The point is not read from it. The f suffixes matter, as a double default would clash
// with the float members when T is deduced.
MiscellaneousData importMiscellaneousData(const std::string& path) {
    MiscellaneousData data(false, 0.0f, -1.0f, cv::Point3f(0, 0, 0));
    importFromJson(path, "useBaseFace", data.useBaseFace, false);
    importFromJson(path, "modelHeight", data.modelHeight, 0.0f);
    importFromJson(path, "colorTemperatureScale", data.colorTemperatureScale, -1.0f);
    return data;
}

bool exportMiscellaneousData(const std::string& path, const MiscellaneousData& data) {
    // The results are stored first and combined afterwards, so a failed write does not stop the
    // later ones, as && between the calls would. Each call rewrites the file, so false can mean
    // that some of the members were stored.
    const bool useBaseFace = exportMember(path, "useBaseFace", data.useBaseFace);
    const bool modelHeight = exportMember(path, "modelHeight", data.modelHeight);
    const bool colorTemperatureScale = exportMember(path, "colorTemperatureScale", data.colorTemperatureScale);
    return useBaseFace && modelHeight && colorTemperatureScale;
}

// Takes the path of the document itself, while importStartDeviceOrientation takes the folder; the
// same holds for the two writers below.
void exportStartDeviceOrientation(const std::string& path, const DeviceOrientation& orientation) {
    exportToJson(path, "startOrientation", deviceOrientation2string(orientation));
}

void exportDeviceType(const std::string& path, const DeviceType& deviceType) {
    exportToJson(path, "deviceVersion", deviceType2string(deviceType));
}

void exportScanningType(const std::string& path, const ScanningType& scanningType) {
    exportToJson(path, "scanningType", scanningType2string(scanningType));
}

// Starts from an empty object, so members that this call does not set, such as "appVersion" or
// "haircut_id", are lost from an existing file and have to be added afterwards.
void exportClientInfo(const std::string& path, const std::string& scanningType, const std::string& startOrientation,
                      const std::string& deviceVersion, bool onlineFace, bool useOnlineMesh, bool isScanPartial,
                      bool removeArms, int alignBodyType, bool onlineMeshEncrypted) {
    Json::Value document(Json::objectValue);
    document["scanningType"] = scanningType;
    document["startOrientation"] = startOrientation;
    document["deviceVersion"] = deviceVersion;
    document["onlineFace"] = onlineFace;
    document["useOnlineMesh"] = useOnlineMesh;
    document["align_body_type"] = alignBodyType;
    // Left-out members read back as false through the readers' defaults. removeArms without
    // isScanPartial is dropped, so importRemoveArms then gives false.
    if (isScanPartial) {
        document["is_scan_partial"] = true;
        if (removeArms) document["remove_arms"] = true;
    }
    document["onlineMeshEncrypted"] = onlineMeshEncrypted;
    writeNewDocument(path, document);
}

void exportBundleInfo(const std::string& path, PipelineType pipelineType, bool needEncryption, float modelHeight,
                      const float* uScale, const float* vScale, const cv::Point3f* modelSize) {
    Json::Value document(Json::objectValue);
    document["pipelineType"] = pipelineType2string(pipelineType);
    document["needEncryption"] = needEncryption ? 1 : 0;
    document["modelHeight"] = static_cast<double>(modelHeight);
    // A null pointer leaves its member out of the document altogether; the pointers are read only
    // during the call.
    if (uScale) document["uScale"] = static_cast<double>(*uScale);
    if (vScale) document["vScale"] = static_cast<double>(*vScale);
    if (modelSize) document["modelSize"] = point3ToJson(*modelSize);
    writeNewDocument(path, document);
}

void exportResultInfo(const std::string& path, const std::vector<std::string>& errors,
                      const std::vector<std::pair<std::string, std::string>>& states, const float& modelHeight,
                      const cv::Point3f& modelSize) {
    Json::Value document(Json::objectValue);
    if (!errors.empty()) {
        // The reference points into the document and stays valid while the list grows, because no
        // other member is added until the loop ends.
        Json::Value& list = document["Errors"] = Json::Value(Json::arrayValue);
        for (const std::string& error : errors) {
            LOG(ERROR) << error;
            list.append(error);
        }
    }
    if (!states.empty()) {
        Json::Value& list = document["States"] = Json::Value(Json::arrayValue);
        for (const auto& state : states) {
            // One object per state keeps order and repeated names: ("a", "1") and ("a", "2") give
            // [{"a": "1"}, {"a": "2"}], where a single object would keep only the last.
            Json::Value element(Json::objectValue);
            element[state.first] = state.second;
            list.append(element);
        }
    }
    document["modelHeight"] = static_cast<double>(modelHeight);
    document["modelSize"] = point3ToJson(modelSize);
    writeNewDocument(path, document);
}

void exportEnvironmentInfo(const std::string& path, const std::string& osVersion, const std::string& appVersion,
                           const std::string& sensorFirmware, const std::string& serialNumber,
                           const std::string& startDate, double timestamp) {
    std::ifstream fin;
    if (isRegularFile(path)) fin.open(path);
    if (!fin.is_open()) {
        LOG(ERROR) << "Cannot open the file " << path;
        return;
    }
    // Existing members are kept, and those with the names below are overwritten. All six are set
    // in memory and written by one replacement, so the file gets all of them or none.
    Json::Value document = documentToUpdate(fin, path);
    fin.close();
    document["OSVersion"] = osVersion;
    document["appVersion"] = appVersion;
    document["sensorFirmware"] = sensorFirmware;
    document["serialNumber"] = serialNumber;
    document["startDate"] = startDate;
    document["timestamp"] = timestamp;
    writeNewDocument(path, document);
}
