// Plain parameter records filled by the capture, pipeline and simplification code.
#pragma once

#include "core/enumerations.h"
#include "core/geometry/pose_rt.h"

#include <opencv2/core.hpp>

#include <cstdint>

// Print preparation of a scanned model. Apart from secondFlag, member names are the keys of
// the capture description.
struct PrintingPreparationParams {
    bool printing_preparation;
    bool secondFlag;  // no reader sets it
    float model_scale;
    float model_height;
    PhysicalUnits output_physical_units;
    ModelOrientation model_orientation;
    bool should_add_pedestal;
    float pedestal_thickness;
    float min_pedestal_diameter;
    float max_pedestal_diameter;
    bool should_hollow;
    float wall_thickness;
    float min_hole_diameter;
    float max_hole_diameter;
    int32_t inner_polygons_count;

    // false, false, 1, -1, meters, Y, false, 0.003, 0, FLT_MAX, false, 0.0015, -1, -1, -1.
    PrintingPreparationParams();
};

// Per-capture extras; the first three are stored as "useBaseFace", "modelHeight" and
// "colorTemperatureScale".
struct MiscellaneousData {
    bool useBaseFace;
    float modelHeight;
    float colorTemperatureScale;
    cv::Point3f extraPoint;
    PoseRT extraPose;  // identity

    MiscellaneousData(bool useBaseFace, float modelHeight, float colorTemperatureScale, cv::Point3f extraPoint);
};

// One step of the mesh simplifier: collapse down to targetCount elements; from
// costLimitCount downwards only while the collapse cost is below maxCost (FLT_MAX: no limit).
struct SimplificationRule {
    uint64_t targetCount;
    uint64_t costLimitCount;
    float costParameter;  // handed to the per-vertex edge-cost computation
    float maxCost;

    SimplificationRule(uint64_t targetCount, uint64_t costLimitCount, float costParameter, float maxCost);
};
