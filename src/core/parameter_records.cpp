#include "core/parameter_records.h"

#include "foundation/check.h"

#include <cfloat>

PrintingPreparationParams::PrintingPreparationParams()
    : printing_preparation(false),
      secondFlag(false),
      model_scale(1.0f),
      model_height(-1.0f),
      output_physical_units(PHYSICAL_UNITS_METERS),
      model_orientation(MODEL_ORIENTATION_Y),
      should_add_pedestal(false),
      pedestal_thickness(0.003f),
      min_pedestal_diameter(0.0f),
      max_pedestal_diameter(FLT_MAX),
      should_hollow(false),
      wall_thickness(0.0015f),
      min_hole_diameter(-1.0f),
      max_hole_diameter(-1.0f),
      inner_polygons_count(-1) {}

MiscellaneousData::MiscellaneousData(bool useBaseFace, float modelHeight, float colorTemperatureScale,
                                     cv::Point3f extraPoint)
    : useBaseFace(useBaseFace),
      modelHeight(modelHeight),
      colorTemperatureScale(colorTemperatureScale),
      extraPoint(extraPoint) {}

SimplificationRule::SimplificationRule(uint64_t targetCount, uint64_t costLimitCount, float costParameter,
                                       float maxCost)
    : targetCount(targetCount), costLimitCount(costLimitCount), costParameter(costParameter), maxCost(maxCost) {}
