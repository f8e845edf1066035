/*
 * Checks how the printing settings in client_info.json are turned into a PrintingPreparationParams
 * record. The import first brings the record to its defaults, so values left from earlier use
 * never survive, and then takes over the members that pass their range checks. A bad value is
 * logged and replaced by its own default without affecting the rest. A missing or unparsable file
 * also gives the defaults, but a document whose root is an array throws.
 */
#include "capture/description/printing_preparation.h"

#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <json/json.h>

#include <cfloat>

using testing_support::LogCapture;
using testing_support::TempDirTest;

namespace {

// Floats are compared with == on purpose: a record that was reset must hold exactly the values of
// a newly built one, not close ones. A member not listed here could keep a stale value without the
// test below noticing.
bool sameRecord(const PrintingPreparationParams& a, const PrintingPreparationParams& b) {
    return a.printing_preparation == b.printing_preparation && a.model_scale == b.model_scale &&
           a.model_height == b.model_height && a.output_physical_units == b.output_physical_units &&
           a.model_orientation == b.model_orientation && a.should_add_pedestal == b.should_add_pedestal &&
           a.pedestal_thickness == b.pedestal_thickness && a.min_pedestal_diameter == b.min_pedestal_diameter &&
           a.max_pedestal_diameter == b.max_pedestal_diameter && a.should_hollow == b.should_hollow &&
           a.wall_thickness == b.wall_thickness && a.min_hole_diameter == b.min_hole_diameter &&
           a.max_hole_diameter == b.max_hole_diameter && a.inner_polygons_count == b.inner_polygons_count;
}

}  // namespace

using PrintingPreparation = TempDirTest;

TEST_F(PrintingPreparation, UnreadableFilesGiveTheDefaults) {
    const PrintingPreparationParams defaults;
    // The null entry stands for a missing file and has to come first, since every later entry
    // leaves a client_info.json behind.
    const char* const documents[] = {nullptr, "{}", "{\"model_scale\": ", "{\"printing_preparation\": \"yes\"}"};
    for (const char* document : documents) {
        if (document) tmp.write("client_info.json", document);
        PrintingPreparationParams params;
        // Two values that differ from the defaults, so a import that returned early without
        // resetting the record would fail the comparison.
        params.model_scale = 7;
        params.inner_polygons_count = 9;
        LogCapture log;
        importPrintingPreparationParams(tmp.path(), params);
        EXPECT_TRUE(sameRecord(params, defaults)) << (document ? document : "missing");
        if (!document) {
            EXPECT_TRUE(log.contains("Cannot open the file " + tmp.file("client_info.json")));
        }
    }
    // The loop checks only the record for the broken document; this repeats it to check that the
    // reason was logged as an error.
    LogCapture log;
    tmp.write("client_info.json", "{\"model_scale\": ");
    PrintingPreparationParams params;
    importPrintingPreparationParams(tmp.path(), params);
    EXPECT_TRUE(log.contains("Cannot parse " + tmp.file("client_info.json"), google::GLOG_ERROR));
    EXPECT_TRUE(log.contains("error: ", google::GLOG_ERROR));
    // An array parses, so it does not take the path that falls back to the defaults: member access
    // throws to the caller.
    tmp.write("client_info.json", "[1]");
    EXPECT_THROW(importPrintingPreparationParams(tmp.path(), params), Json::LogicError);
}

TEST_F(PrintingPreparation, RangesAndOrientation) {
    struct Case {
        const char* json;
        const char* refusal;  // logged message, or nullptr
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*expect)(const PrintingPreparationParams&);
    };
    // The limits differ by member: zero is accepted for the model scale and the pedestal thickness
    // but refused for the wall thickness.
    const Case cases[] = {
        {"{\"model_scale\": 0}", nullptr, [](const PrintingPreparationParams& p) { EXPECT_EQ(p.model_scale, 0.0f); }},
        {"{\"model_scale\": -0.5}", "Wrong model scale!",
         [](const PrintingPreparationParams& p) { EXPECT_EQ(p.model_scale, 1.0f); }},
        {"{\"pedestal_thickness\": 0}", nullptr,
         [](const PrintingPreparationParams& p) { EXPECT_EQ(p.pedestal_thickness, 0.0f); }},
        {"{\"pedestal_thickness\": -1}", "Wrong pedestal thickness!",
         [](const PrintingPreparationParams& p) { EXPECT_EQ(p.pedestal_thickness, 0.003f); }},
        {"{\"wall_thickness\": 0}", "Wrong wall thickness!",
         [](const PrintingPreparationParams& p) { EXPECT_EQ(p.wall_thickness, 0.0015f); }},
        {"{\"min_pedestal_diameter\": -1, \"max_pedestal_diameter\": 0.5}", "Wrong min pedestal diameter!",
         [](const PrintingPreparationParams& p) {
             // The refused minimum of -1 becomes 0, and the maximum is judged against that, so 0.5
             // is kept.
             EXPECT_EQ(p.min_pedestal_diameter, 0.0f);
             EXPECT_EQ(p.max_pedestal_diameter, 0.5f);
         }},
        {"{\"min_pedestal_diameter\": 0.2, \"max_pedestal_diameter\": 0.1}", "Wrong max pedestal diameter!",
         [](const PrintingPreparationParams& p) {
             // The maximum of 0.1 lies below the minimum of 0.2. Only the maximum is reset, to
             // FLT_MAX, meaning no upper limit; equal values, as in the next case, are allowed.
             EXPECT_EQ(p.min_pedestal_diameter, 0.2f);
             EXPECT_EQ(p.max_pedestal_diameter, FLT_MAX);
         }},
        {"{\"min_pedestal_diameter\": 0.2, \"max_pedestal_diameter\": 0.2}", nullptr,
         [](const PrintingPreparationParams& p) { EXPECT_EQ(p.max_pedestal_diameter, 0.2f); }},
        {"{\"save_initial_pose\": true, \"model_orientation\": \"Z\"}", nullptr,
         [](const PrintingPreparationParams& p) { EXPECT_EQ(p.model_orientation, MODEL_ORIENTATION_DEFAULT); }},
        {"{\"save_initial_pose\": false, \"model_orientation\": \"Z\"}", nullptr,
         [](const PrintingPreparationParams& p) { EXPECT_EQ(p.model_orientation, MODEL_ORIENTATION_Z); }},
        {"{\"output_physical_units\": \"Meters\"}", nullptr,
         [](const PrintingPreparationParams& p) { EXPECT_EQ(p.output_physical_units, PHYSICAL_UNITS_UNKNOWN); }},
        {"{\"output_physical_units\": \"inches\", \"inner_polygons_count\": 12.9, \"printing_preparation\": true,"
         " \"model_height\": 1.8, \"should_hollow\": 1, \"min_hole_diameter\": 0.01, \"max_hole_diameter\": 0.02}",
         nullptr,
         [](const PrintingPreparationParams& p) {
             EXPECT_EQ(p.output_physical_units, PHYSICAL_UNITS_INCHES);
             // A fraction is cut off, not rounded: 12.9 becomes 12. In the same way the number 1
             // given for should_hollow is read as true.
             EXPECT_EQ(p.inner_polygons_count, 12);
             EXPECT_TRUE(p.printing_preparation);
             EXPECT_TRUE(p.should_hollow);
             EXPECT_EQ(p.model_height, 1.8f);
             EXPECT_EQ(p.min_hole_diameter, 0.01f);
             EXPECT_EQ(p.max_hole_diameter, 0.02f);
         }},
    };
    for (const Case& c : cases) {
        // The lambdas do not know which case they belong to, so the trace adds the JSON text to
        // any failure inside them.
        SCOPED_TRACE(c.json);
        tmp.write("client_info.json", c.json);
        PrintingPreparationParams params;
        LogCapture log;
        importPrintingPreparationParams(tmp.path(), params);
        c.expect(params);
        // Exactly one refusal is expected: a bad minimum must not cause a second message about the
        // maximum, and an accepted value must log none.
        EXPECT_EQ(log.count("Wrong "), c.refusal ? 1u : 0u) << log.text();
        if (c.refusal) {
            EXPECT_TRUE(log.contains(c.refusal, google::GLOG_ERROR));
        }
    }
}
