/*
 * Turns one JSON file of a capture folder into a settings record, field by field. Opening and
 * parsing come first, and a failure in either replaces the caller's whole record with a
 * default-constructed one. After that, small lambdas look up the keys with the record's defaults
 * as fallbacks, and some of the numbers pass a range check as well. The fields are written
 * straight into the caller's record in sequence, and one check relies on a field assigned just
 * before it.
 */
#include "capture/description/printing_preparation.h"

#include "capture/description/json_document.h"
#include "capture/names/capture_filenames.h"
#include "foundation/check.h"
#include "foundation/file_system.h"

#include <fstream>

void importPrintingPreparationParams(const std::string& folder, PrintingPreparationParams& params) {
    const PrintingPreparationParams defaults;
    const std::string path = folder + "/" + capture_names::kClientInfo;
    std::ifstream fin;
    // For anything but a regular file the stream stays closed, so the test below handles a missing
    // file and a failed open alike.
    if (isRegularFile(path)) fin.open(path);
    if (!fin.is_open()) {
        LOG(ERROR) << "Cannot open the file " << path;
        params = defaults;
        return;
    }
    Json::Value document;
    std::string errors;
    if (!parseJsonText(fin, document, errors)) {
        LOG(ERROR) << "Cannot parse " << path;
        LOG(ERROR) << "error: " << errors;
        params = defaults;
        return;
    }
    auto flag = [&](const char* key, bool fallback) { return jsonMemberOr(document, key, fallback).asBool(); };
    auto number = [&](const char* key, float fallback) {
        // The float default passes through double and back without change, so an absent key gives
        // exactly the record's value.
        return jsonMemberOr(document, key, static_cast<double>(fallback)).asFloat();
    };
    auto text = [&](const char* key, const std::string& fallback) {
        return jsonMemberOr(document, key, fallback).asString();
    };
    // A refused value logs `message` and takes the default.
    auto checked = [](float value, bool refused, float fallback, const char* message) {
        if (!refused) return value;
        LOG(ERROR) << message;
        return fallback;
    };

    params.printing_preparation = flag("printing_preparation", defaults.printing_preparation);
    const float scale = number("model_scale", defaults.model_scale);
    params.model_scale = checked(scale, scale < 0, defaults.model_scale, "Wrong model scale!");
    params.model_height = number("model_height", defaults.model_height);
    params.output_physical_units =
        string2physicalUnits(text("output_physical_units", physicalUnits2string(defaults.output_physical_units)));
    // A true save_initial_pose wins: the model_orientation key is then not read at all.
    if (flag("save_initial_pose", false)) {
        params.model_orientation = MODEL_ORIENTATION_DEFAULT;
    } else {
        params.model_orientation =
            string2modelOrientation(text("model_orientation", modelOrientation2string(defaults.model_orientation)));
    }
    params.should_add_pedestal = flag("should_add_pedestal", defaults.should_add_pedestal);
    const float thickness = number("pedestal_thickness", defaults.pedestal_thickness);
    params.pedestal_thickness =
        checked(thickness, thickness < 0, defaults.pedestal_thickness, "Wrong pedestal thickness!");
    const float minDiameter = number("min_pedestal_diameter", defaults.min_pedestal_diameter);
    params.min_pedestal_diameter =
        checked(minDiameter, minDiameter < 0, defaults.min_pedestal_diameter, "Wrong min pedestal diameter!");
    const float maxDiameter = number("max_pedestal_diameter", defaults.max_pedestal_diameter);
    // The bound is the minimum accepted above, not the raw number from the file, so the minimum
    // has to be assigned first. With an accepted minimum of 20, a maximum of 15 is refused and 20
    // itself passes.
    params.max_pedestal_diameter = checked(maxDiameter, params.min_pedestal_diameter > maxDiameter,
                                           defaults.max_pedestal_diameter, "Wrong max pedestal diameter!");
    params.should_hollow = flag("should_hollow", defaults.should_hollow);
    const float wall = number("wall_thickness", defaults.wall_thickness);
    // Zero is refused here, whereas a model scale or pedestal thickness of 0 passes its check.
    params.wall_thickness = checked(wall, wall <= 0, defaults.wall_thickness, "Wrong wall thickness!");
    params.min_hole_diameter = number("min_hole_diameter", defaults.min_hole_diameter);
    params.max_hole_diameter = number("max_hole_diameter", defaults.max_hole_diameter);
    params.inner_polygons_count = jsonMemberOr(document, "inner_polygons_count", defaults.inner_polygons_count).asInt();
}
