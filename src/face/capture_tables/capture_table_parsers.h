// Developer tools over the capture pipeline's by-products: the camera that the texture-mapping
// application logged, and a table of capture bundles with their client descriptions.
#pragma once

#include "core/enumerations.h"
#include "core/geometry/pinhole_camera.h"
#include "plenmor_2/export.h"

#include <map>
#include <string>

namespace korvilan {

struct PLENMOR_EXPORT BundleInfo {
    DeviceOrientation startOrientation = DEVICE_ORIENTATION_UNKNOWN;  // "startOrientation"
    ScanningType scanningType = SCANNING_TYPE_UNKNOWN;                // "scanningType"
    DeviceType deviceType = DEVICE_TYPE_UNKNOWN;                      // "deviceVersion"
    bool onlineFace = true;                                           // "onlineFace"
};

// The camera of the last complete camera block of a glog text log: a line of the location
// "texture_mapping_app.cpp:<line>]" followed by " [fx, 0, cx;", the next line "0, fy, cy;",
// and four lines after the first the same location with " image size: [W x H]". A first row
// whose second row or image size is missing (also past the log's end) fails
// "!matchIntrinsicsSecondLine.empty()" or "!matchImageSize.empty()"; a log without any
// block, or one that cannot be opened, fails as well. Lines of any length are matched in
// linear time.
PLENMOR_EXPORT PinholeCamera parseIntrinsics(const std::string& path);

// Reads a table of lines "<digits>...\"{...}\"...": the bundle number (possibly empty) and
// the capture's client description as a quoted JSON cell (inner quotes doubled). Each line
// sets bundles[number] to the record of its cell, or of the last earlier line with a cell
// (the defaults before the first one). Other entries stay. Malformed JSON, values of the
// wrong kind and a file that cannot be opened fail checks.
PLENMOR_EXPORT void parseBundlesTable(const std::string& path, std::map<std::string, BundleInfo>& bundles);

}  // namespace korvilan
