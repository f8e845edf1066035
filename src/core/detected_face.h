// Records of a capture's face detections and body alignment, shared by the mesh processing
// that weights scanned meshes and the capture datasets that store them.
#pragma once

#include "core/enumerations.h"

#include <opencv2/core.hpp>

#include <cstdint>

// One detected face of a capture frame.
struct DetectedFace {
    cv::Rect_<int> rect;     // pixels of the capture image
    float confidence = 0.0f;  // the detector's confidence
    DeviceOrientation orientation = DEVICE_ORIENTATION_UNKNOWN;  // device orientation it was found for
};

// How a scanned body is aligned ("align_body_type" of a capture description; 0 when absent).
enum AlignBodyType : int32_t {
    ALIGN_BODY_TYPE_NONE = 0,              // no alignment
    ALIGN_BODY_TYPE_MAIN_AXIS_WORLD_X = 1,  // main axis to y, frame x as close to world x as possible
    ALIGN_BODY_TYPE_PRINCIPAL_AXES = 2,     // main axis to y, third principal axis as z
};
