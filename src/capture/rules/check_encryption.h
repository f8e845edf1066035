// Whether a capture's meshes are stored encrypted, from its device and app version.
#pragma once

#include "core/enumerations.h"
#include "plenmor_2/export.h"

#include <string>

// The "appVersion" of folder/client_info.json decides: iPad captures are encrypted from
// major version 3 on, IntelRealSense (the first RealSense value) captures from version 1.3 on,
// others never. An empty version logs "Empty app version!" at WARNING and gives false. The
// client description's reader fails its checks for a file that does not open or parse.
PLENMOR_EXPORT bool checkEncryption(DeviceType deviceType, const std::string& folder);
