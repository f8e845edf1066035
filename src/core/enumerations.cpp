/*
 * Converts enumeration values to names and back through tables indexed by value, and lengths
 * between units through a matching table of metres. Two shared helpers serve the enumerations with
 * one name per value: one checks the range before indexing, the other searches from the start.
 * Device types can have several names per value, so they use a vector of groups, which both device
 * conversions build on demand before reading it.
 */
#include "core/enumerations.h"

#include "foundation/check.h"

#include <cfloat>
#include <mutex>

std::vector<std::vector<std::string>> DeviceTypeName;
std::atomic<bool> isDeviceTypeNameVectorWasInitialized{false};

namespace {

// The position in each name table is the enumeration value, so the order is part of the mapping.
// An entry left out would be a null pointer, which the string comparison in stringToValue cannot
// take.
const char* const kDeviceOrientationNames[kDeviceOrientationCount] = {
    "unknown", "portrait", "portrait_upside_down", "landscape_left", "landscape_right", "face_up", "face_down"};
const char* const kScanningTypeNames[kScanningTypeCount] = {
    "unknown", "object_scanning", "face_scanning", "full_body_scanning", "environment_scanning"};
const char* const kPipelineTypeNames[kPipelineTypeCount] = {
    "unknown_pipeline", "object_pipeline", "face_pipeline", "full_body_pipeline", "environment_pipeline"};
const char* const kPhysicalUnitsNames[kPhysicalUnitsCount] = {
    "unknown", "meters", "millimeters", "centimetres", "inches", "foot"};
// In the order of PhysicalUnits. The unknown entry is 1 and not 0 because these values also serve
// as divisors.
const float kMetresPerUnit[kPhysicalUnitsCount] = {1.0f, 1.0f, 0.001f, 0.01f, 0.0254f, 0.3048f};
const char* const kModelOrientationNames[kModelOrientationCount] = {"unknown", "default", "X", "Y", "Z"};

std::once_flag g_deviceTableOnce;

std::string valueToString(int value, const char* const* names, int count, const char* invalidText) {
    // The enumerations have an int32_t base, so a cast can yield a value that has no name; the
    // test must come before the array access.
    if (value < 0 || value >= count) {
        LOG(ERROR) << invalidText << value;
        return std::string();
    }
    return names[value];
}

int stringToValue(const std::string& str, const char* const* names, int count) {
    for (int i = 0; i < count; ++i) {
        if (str == names[i]) return i;
    }
    // No match gives 0, the unknown value of each enumeration converted through here.
    return 0;
}

}  // namespace

void initDeviceTypeNameVector() {
    std::call_once(g_deviceTableOnce, [] {
        // Row numbers are DeviceType values: a new type needs its row at the same position, and
        // kDeviceTypeCount must grow with it, since deviceType2string checks against that constant
        // and not against the table size.
        DeviceTypeName = {
            {"unknown"},
            {"iPad3,4", "iPad3,5", "iPad3,6"},
            {"iPad4,1", "iPad4,2", "iPad4,3"},
            {"iPad5,3", "iPad5,4"},
            {"iPad2,5", "iPad2,6", "iPad2,7"},
            {"iPad4,4", "iPad4,5", "iPad4,6"},
            {"iPad4,7", "iPad4,8", "iPad4,9"},
            {"iPad5,1", "iPad5,2"},
            {"iPad11,1", "iPad11,2"},
            {"iPad6,7", "iPad6,8"},
            {"iPad6,3", "iPad6,4"},
            {"iPad6,11", "iPad6,12", "iPad7,5", "iPad7,6"},
            {"iPad7,1", "iPad7,2"},
            {"iPad7,3", "iPad7,4"},
            {"iPad8,1", "iPad8,2", "iPad8,3", "iPad8,4"},
            {"IntelRealSense"},
            {"IntelRealSense D415"},
            {"IntelRealSense SR300"},
            {"SamsungUnknownDevice"},
            {"TangoDevice"},
        };
        // Set after the table is filled, so code that sees true finds the groups complete.
        isDeviceTypeNameVectorWasInitialized = true;
    });
}

std::string deviceOrientation2string(DeviceOrientation orientation) {
    return valueToString(orientation, kDeviceOrientationNames, kDeviceOrientationCount,
                         "invalid device orientation: ");
}

std::string scanningType2string(ScanningType type) {
    return valueToString(type, kScanningTypeNames, kScanningTypeCount, "invalid scanning type: ");
}

std::string pipelineType2string(PipelineType type) {
    return valueToString(type, kPipelineTypeNames, kPipelineTypeCount, "invalid pipeline type: ");
}

std::string physicalUnits2string(PhysicalUnits units) {
    return valueToString(units, kPhysicalUnitsNames, kPhysicalUnitsCount, "invalid physical units: ");
}

std::string modelOrientation2string(ModelOrientation orientation) {
    return valueToString(orientation, kModelOrientationNames, kModelOrientationCount,
                         "invalid model orientation: ");
}

std::string deviceType2string(DeviceType type) {
    if (type < 0 || type >= kDeviceTypeCount) {
        LOG(ERROR) << "invalid device type: " << static_cast<int>(type);
        return std::string();
    }
    // The table has to exist before it is indexed; once it is built, this call does no more than
    // test the once flag.
    initDeviceTypeNameVector();
    return DeviceTypeName[type].front();
}

DeviceOrientation string2deviceOrientation(const std::string& str) {
    return static_cast<DeviceOrientation>(stringToValue(str, kDeviceOrientationNames, kDeviceOrientationCount));
}

ScanningType string2scanningType(const std::string& str) {
    return static_cast<ScanningType>(stringToValue(str, kScanningTypeNames, kScanningTypeCount));
}

PipelineType string2pipelineType(const std::string& str) {
    return static_cast<PipelineType>(stringToValue(str, kPipelineTypeNames, kPipelineTypeCount));
}

PhysicalUnits string2physicalUnits(const std::string& str) {
    return static_cast<PhysicalUnits>(stringToValue(str, kPhysicalUnitsNames, kPhysicalUnitsCount));
}

ModelOrientation string2modelOrientation(const std::string& str) {
    return static_cast<ModelOrientation>(stringToValue(str, kModelOrientationNames, kModelOrientationCount));
}

DeviceType string2deviceType(const std::string& str) {
    initDeviceTypeNameVector();
    for (size_t group = 0; group < DeviceTypeName.size(); ++group) {
        for (const std::string& name : DeviceTypeName[group]) {
            // The row number is the result: "iPad7,5" stands in row 11 and gives
            // DEVICE_TYPE_IPAD6_11, which converts back to "iPad6,11" and not to the name passed
            // in.
            if (name == str) return static_cast<DeviceType>(group);
        }
    }
    return DEVICE_TYPE_UNKNOWN;
}

float translatePhysicalUnits(PhysicalUnits from, PhysicalUnits to) {
    for (const PhysicalUnits units : {from, to}) {
        if (units < 0 || units >= kPhysicalUnitsCount) {
            LOG(ERROR) << "invalid physical units: " << static_cast<int>(units);
            return 1.0f;
        }
    }
    // Goes through metres: inches to centimetres is 0.0254 / 0.01, about 2.54.
    return kMetresPerUnit[from] / kMetresPerUnit[to];
}
