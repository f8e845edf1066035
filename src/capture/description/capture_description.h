// The JSON description files of a capture folder (client_info.json, bundle_info.json,
// additional_server_info.json, miscellaneous_data.json, the result document), key by key.
//
// Taking rule of every reader: a missing member, or one whose value does not convert to the
// default's JSON type (Json::Value::isConvertibleTo), gives the default; null converts (false,
// 0, ""). A file that does not open fails the check "fin.is_open()" with "Cannot open the file "
// and the path, one that does not parse "isParsingSuccessful" with "Cannot parse ", the path
// and the parser's messages; a document that is an array or a scalar raises Json::LogicError.
// Writers rewrite the whole file compactly through a temporary file renamed over it, so a
// failed write leaves the old file. Readers that take a folder read folder + "/" + name.
#pragma once

#include "core/enumerations.h"
#include "core/parameter_records.h"
#include "plenmor_2/export.h"

#include <opencv2/core.hpp>

#include <string>
#include <utility>
#include <vector>

// One member of the document at `path` into `value`, by the taking rule; T is std::string,
// bool, float, int or std::vector<std::string>. A list walks its elements up to the first that
// is null, an empty array or an empty object, each converted to text (a non-empty array or
// object among them raises Json::LogicError); a member holding null fails "jsonValue.isArray()".
// A failure leaves `value` untouched.
template <typename T>
PLENMOR_EXPORT void importFromJson(const std::string& path, const std::string& key, T& value, const T& defaultValue);

// Sets one member (T: std::string, bool, float as a double, int) and rewrites the document,
// keeping its other members; a missing or empty file becomes a one-member document. A
// document that does not parse fails "isParsingSuccessful" and stays as it was; a file that
// cannot be written is logged ("Cannot open the file for writing: ") and left as it was.
template <typename T>
PLENMOR_EXPORT void exportToJson(const std::string& path, const std::string& key, const T& value);

// client_info.json of the capture folder. Enumerations are stored in their string forms and
// matched exactly; an unknown text gives value 0.
PLENMOR_EXPORT DeviceOrientation importStartDeviceOrientation(const std::string& folder);  // "startOrientation"
PLENMOR_EXPORT DeviceType importDeviceType(const std::string& folder);                     // "deviceVersion"
PLENMOR_EXPORT ScanningType importScanningType(const std::string& folder);                 // "scanningType"
PLENMOR_EXPORT std::string importAppVersion(const std::string& folder);                    // "appVersion", ""
PLENMOR_EXPORT std::string importHairName(const std::string& folder);                      // "haircut_id", ""
PLENMOR_EXPORT std::string importBodyName(const std::string& folder);                      // "body_id", ""
// "haircut_color", "", lower-cased byte by byte (bytes above 0x7F unchanged).
PLENMOR_EXPORT std::string importHairColor(const std::string& folder);
// "useOnlineMesh" (false), and then only when folder/onlineMesh.ply exists.
PLENMOR_EXPORT bool importUseOnlineMesh(const std::string& folder);
PLENMOR_EXPORT bool importUsedPlatformCamera(const std::string& folder);     // "usedPlatformCamera", false
PLENMOR_EXPORT bool importUseOnlineFace(const std::string& folder);          // "onlineFace", true
PLENMOR_EXPORT bool importIsFesko(const std::string& folder);                // "is_fesko", false
PLENMOR_EXPORT bool importIsDolventa(const std::string& folder);             // "is_dolventa", false
PLENMOR_EXPORT bool importIsScanningBox(const std::string& folder);          // "is_scanning_box", false
PLENMOR_EXPORT bool importIsScanPartial(const std::string& folder);          // "is_scan_partial", false
PLENMOR_EXPORT bool importRemoveArms(const std::string& folder);             // "remove_arms", false
PLENMOR_EXPORT bool importDetectEyewareFeatures(const std::string& folder);  // "need_eyewear_landmarks", false
PLENMOR_EXPORT bool importOnlineMeshEncrypted(const std::string& folder);    // "onlineMeshEncrypted", false
PLENMOR_EXPORT int importAlignBodyType(const std::string& folder);           // "align_body_type", 0
// "additional_bundles_list", an empty list by default.
PLENMOR_EXPORT void importAdditionalBundlesList(const std::string& folder, std::vector<std::string>& list);

// "scan_for_eeg" of additional_server_info.json; false, without reading, when it is missing.
PLENMOR_EXPORT bool importScanForEEG(const std::string& folder);
// "needEncryption" of bundle_info.json (false); written as the integer 1 or 0.
PLENMOR_EXPORT bool importResultMeshEncrypted(const std::string& folder);
PLENMOR_EXPORT void exportResultMeshEncrypted(const std::string& folder, bool needEncryption);

// "pipeline_subtype" of the document at `path`, "".
PLENMOR_EXPORT std::string importPipelineSubtype(const std::string& path);

// "useBaseFace" (false), "modelHeight" (0) and "colorTemperatureScale" (-1) of the document at
// `path`; the point is (0, 0, 0) and the pose the identity. The writer sets the three members;
// false when the document could not be written.
PLENMOR_EXPORT MiscellaneousData importMiscellaneousData(const std::string& path);
PLENMOR_EXPORT bool exportMiscellaneousData(const std::string& path, const MiscellaneousData& data);

// One member in its string form (a device type by its first name).
PLENMOR_EXPORT void exportStartDeviceOrientation(const std::string& path, const DeviceOrientation& orientation);
PLENMOR_EXPORT void exportDeviceType(const std::string& path, const DeviceType& deviceType);
PLENMOR_EXPORT void exportScanningType(const std::string& path, const ScanningType& scanningType);

// Writes a new client document: "scanningType", "startOrientation", "deviceVersion" (the texts
// as given), "onlineFace", "useOnlineMesh", "align_body_type", "is_scan_partial" only when set,
// "remove_arms" only when set together with it, "onlineMeshEncrypted". A file that cannot be
// written is logged ("Cannot open the file ") and left as it was; so for the two writers below.
PLENMOR_EXPORT void exportClientInfo(const std::string& path, const std::string& scanningType,
                                     const std::string& startOrientation, const std::string& deviceVersion,
                                     bool onlineFace, bool useOnlineMesh, bool isScanPartial, bool removeArms,
                                     int alignBodyType, bool onlineMeshEncrypted);
// Writes a new bundle document: "pipelineType" (string form), "needEncryption" (1 or 0),
// "modelHeight", and "uScale", "vScale" and "modelSize" ([x, y, z]) for the pointers given.
PLENMOR_EXPORT void exportBundleInfo(const std::string& path, PipelineType pipelineType, bool needEncryption,
                                     float modelHeight, const float* uScale, const float* vScale,
                                     const cv::Point3f* modelSize);
// Writes a new result document: "Errors" (each also logged at ERROR) and "States" (element i
// the object {first: second}) when not empty, "modelHeight" and "modelSize" ([x, y, z]).
PLENMOR_EXPORT void exportResultInfo(const std::string& path, const std::vector<std::string>& errors,
                                     const std::vector<std::pair<std::string, std::string>>& states,
                                     const float& modelHeight, const cv::Point3f& modelSize);
// Adds "OSVersion", "appVersion", "sensorFirmware", "serialNumber", "startDate" and
// "timestamp" to an existing document. A file that does not open is logged ("Cannot open the
// file ") and not created; one that does not parse fails "isParsingSuccessful" and stays.
PLENMOR_EXPORT void exportEnvironmentInfo(const std::string& path, const std::string& osVersion,
                                          const std::string& appVersion, const std::string& sensorFirmware,
                                          const std::string& serialNumber, const std::string& startDate,
                                          double timestamp);
