// The capture, device, model and length enumerations with their fixed string forms.
//
// The string forms are file vocabulary (model-file headers, capture descriptions): they are
// compared exactly, case and spaces included. Value 0 of every enumeration is the unknown
// value and is what an unmatched string converts to, silently. A value outside its range
// converts to an empty string and logs "invalid <name>: <value>" at ERROR.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// How the device was held when an image was taken.
enum DeviceOrientation : int32_t {
    DEVICE_ORIENTATION_UNKNOWN = 0,      // "unknown"
    DEVICE_ORIENTATION_PORTRAIT,         // "portrait"
    DEVICE_ORIENTATION_PORTRAIT_UPSIDE_DOWN,  // "portrait_upside_down"
    DEVICE_ORIENTATION_LANDSCAPE_LEFT,   // "landscape_left"
    DEVICE_ORIENTATION_LANDSCAPE_RIGHT,  // "landscape_right"
    DEVICE_ORIENTATION_FACE_UP,          // "face_up"
    DEVICE_ORIENTATION_FACE_DOWN,        // "face_down"
};
constexpr int kDeviceOrientationCount = 7;

enum ScanningType : int32_t {
    SCANNING_TYPE_UNKNOWN = 0,      // "unknown"
    SCANNING_TYPE_OBJECT,           // "object_scanning"
    SCANNING_TYPE_FACE,             // "face_scanning"
    SCANNING_TYPE_FULL_BODY,        // "full_body_scanning"
    SCANNING_TYPE_ENVIRONMENT,      // "environment_scanning"
};
constexpr int kScanningTypeCount = 5;

enum PipelineType : int32_t {
    PIPELINE_TYPE_UNKNOWN = 0,      // "unknown_pipeline"
    PIPELINE_TYPE_OBJECT,           // "object_pipeline"
    PIPELINE_TYPE_FACE,             // "face_pipeline"
    PIPELINE_TYPE_FULL_BODY,        // "full_body_pipeline"
    PIPELINE_TYPE_ENVIRONMENT,      // "environment_pipeline"
};
constexpr int kPipelineTypeCount = 5;

// Length units; "unknown" counts as metres in translatePhysicalUnits.
enum PhysicalUnits : int32_t {
    PHYSICAL_UNITS_UNKNOWN = 0,     // "unknown", 1.0 m
    PHYSICAL_UNITS_METERS,          // "meters", 1.0 m
    PHYSICAL_UNITS_MILLIMETERS,     // "millimeters", 0.001 m
    PHYSICAL_UNITS_CENTIMETRES,     // "centimetres", 0.01 m
    PHYSICAL_UNITS_INCHES,          // "inches", 0.0254 m
    PHYSICAL_UNITS_FOOT,            // "foot", 0.3048 m
};
constexpr int kPhysicalUnitsCount = 6;

// The axis a model is turned to stand along.
enum ModelOrientation : int32_t {
    MODEL_ORIENTATION_UNKNOWN = 0,  // "unknown"
    MODEL_ORIENTATION_DEFAULT,      // "default"
    MODEL_ORIENTATION_X,            // "X"
    MODEL_ORIENTATION_Y,            // "Y"
    MODEL_ORIENTATION_Z,            // "Z"
};
constexpr int kModelOrientationCount = 5;

// The capture device. Each value has a group of names (model identifiers); the first is its
// string form and every name of the group converts back to it.
enum DeviceType : int32_t {
    DEVICE_TYPE_UNKNOWN = 0,             // "unknown"
    DEVICE_TYPE_IPAD3_4,                 // "iPad3,4" "iPad3,5" "iPad3,6"
    DEVICE_TYPE_IPAD4_1,                 // "iPad4,1" "iPad4,2" "iPad4,3"
    DEVICE_TYPE_IPAD5_3,                 // "iPad5,3" "iPad5,4"
    DEVICE_TYPE_IPAD2_5,                 // "iPad2,5" "iPad2,6" "iPad2,7"
    DEVICE_TYPE_IPAD4_4,                 // "iPad4,4" "iPad4,5" "iPad4,6"
    DEVICE_TYPE_IPAD4_7,                 // "iPad4,7" "iPad4,8" "iPad4,9"
    DEVICE_TYPE_IPAD5_1,                 // "iPad5,1" "iPad5,2"
    DEVICE_TYPE_IPAD11_1,                // "iPad11,1" "iPad11,2"
    DEVICE_TYPE_IPAD6_7,                 // "iPad6,7" "iPad6,8"
    DEVICE_TYPE_IPAD6_3,                 // "iPad6,3" "iPad6,4"
    DEVICE_TYPE_IPAD6_11,                // "iPad6,11" "iPad6,12" "iPad7,5" "iPad7,6"
    DEVICE_TYPE_IPAD7_1,                 // "iPad7,1" "iPad7,2"
    DEVICE_TYPE_IPAD7_3,                 // "iPad7,3" "iPad7,4"
    DEVICE_TYPE_IPAD8_1,                 // "iPad8,1" "iPad8,2" "iPad8,3" "iPad8,4"
    DEVICE_TYPE_INTEL_REALSENSE,         // "IntelRealSense"
    DEVICE_TYPE_INTEL_REALSENSE_D415,    // "IntelRealSense D415"
    DEVICE_TYPE_INTEL_REALSENSE_SR300,   // "IntelRealSense SR300"
    DEVICE_TYPE_SAMSUNG_UNKNOWN,         // "SamsungUnknownDevice"
    DEVICE_TYPE_TANGO,                   // "TangoDevice"
};
constexpr int kDeviceTypeCount = 20;

std::string deviceOrientation2string(DeviceOrientation orientation);
std::string scanningType2string(ScanningType type);
std::string pipelineType2string(PipelineType type);
std::string physicalUnits2string(PhysicalUnits units);
std::string modelOrientation2string(ModelOrientation orientation);
// The first name of the value's group.
std::string deviceType2string(DeviceType type);

DeviceOrientation string2deviceOrientation(const std::string& str);
ScanningType string2scanningType(const std::string& str);
PipelineType string2pipelineType(const std::string& str);
PhysicalUnits string2physicalUnits(const std::string& str);
ModelOrientation string2modelOrientation(const std::string& str);
// The value of the group holding a name equal to `str`.
DeviceType string2deviceType(const std::string& str);

// The factor turning a length in `from` units into `to` units, in single precision
// (metres to millimetres is 999.99994f). An invalid unit logs "invalid physical units: "
// with the first invalid argument (from before to) and gives 1.0.
float translatePhysicalUnits(PhysicalUnits from, PhysicalUnits to);

// The device-name groups, indexed by DeviceType; empty until initDeviceTypeNameVector() has
// run, read-only afterwards. The device-type conversions build it on first use.
extern std::vector<std::vector<std::string>> DeviceTypeName;
extern std::atomic<bool> isDeviceTypeNameVectorWasInitialized;

// Fills DeviceTypeName with the 20 groups, once per process however many threads call it
// at the same time; later calls return at once.
void initDeviceTypeNameVector();
