// The print-preparation settings of a capture, top-level keys of its client_info.json.
#pragma once

#include "core/parameter_records.h"
#include "plenmor_2/export.h"

#include <string>

// Fills `params` from folder/client_info.json by the taking rule of the description files,
// starting from the record's defaults: "printing_preparation", "model_scale" (refused when
// negative), "model_height", "output_physical_units", "model_orientation" (value "default"
// instead when "save_initial_pose" is true), "should_add_pedestal", "pedestal_thickness" and
// "min_pedestal_diameter" (refused when negative), "max_pedestal_diameter" (refused below the
// minimum), "should_hollow", "wall_thickness" (refused when not positive), "min_hole_diameter",
// "max_hole_diameter", "inner_polygons_count". A refused value logs "Wrong ...!" at ERROR and
// keeps its default. A file that does not open or parse is logged and gives the defaults;
// a document that is an array or a scalar raises Json::LogicError.
PLENMOR_EXPORT void importPrintingPreparationParams(const std::string& folder, PrintingPreparationParams& params);
