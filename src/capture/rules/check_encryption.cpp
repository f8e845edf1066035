#include "capture/rules/check_encryption.h"

#include "capture/description/capture_description.h"
#include "foundation/check.h"

#include <cstdlib>

namespace {

// The leading integer of the text as the C library reads it (0 when there is none), clamped
// to the long range rather than left undefined as atoi leaves it.
long leadingInteger(const std::string& text) {
    return std::strtol(text.c_str(), nullptr, 10);
}

}  // namespace

bool checkEncryption(DeviceType deviceType, const std::string& folder) {
    const std::string version = importAppVersion(folder);
    if (version.empty()) {
        LOG(WARNING) << "Empty app version!";
        return false;
    }
    const std::string name = deviceType2string(deviceType);
    if (name.find_first_of("iPad") == 0) return leadingInteger(version) > 2;
    if (deviceType == DEVICE_TYPE_INTEL_REALSENSE) {
        const size_t dot = version.find('.');
        const long major = leadingInteger(version.substr(0, dot));
        if (dot == std::string::npos) return major > 1;
        const long minor = leadingInteger(version.substr(dot + 1));
        return major > 1 || (major == 1 && minor > 2);
    }
    return false;
}
