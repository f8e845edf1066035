/*
 * The conversions between enumeration values and their text are checked in both directions, along
 * with the device name table, the unit factors and the defaults of a few parameter records. One
 * table of names and type-erased functions lets the same loops run over six enumerations. Unknown
 * text quietly becomes value 0, whereas a value outside an enumeration is logged as an error and
 * gives empty text. The device table is filled on first use, so it is also tested with several
 * threads asking at once.
 */
#include "core/enumerations.h"
#include "core/parameter_records.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <functional>
#include <thread>

namespace {

using testing_support::LogCapture;

// Describes one enumeration with its values passed as plain int, so that one loop can serve
// different types and can also pass numbers that match no enumerator.
struct Table {
    const char* name;
    // The position of a text is its enumeration value, so the order here must follow the
    // enumerators.
    std::vector<std::string> forms;
    std::function<std::string(int)> toText;
    std::function<int(const std::string&)> fromText;
    // The start of the error message; the offending number follows it, as in "invalid device type:
    // 20".
    std::string invalidText;
};

// The device entry lists one name per value, the one that deviceType2string returns; the other
// names that map to the same value are covered by a separate test.
std::vector<Table> tables() {
    return {
        {"DeviceOrientation",
         {"unknown", "portrait", "portrait_upside_down", "landscape_left", "landscape_right", "face_up", "face_down"},
         [](int v) { return deviceOrientation2string(static_cast<DeviceOrientation>(v)); },
         [](const std::string& s) { return static_cast<int>(string2deviceOrientation(s)); },
         "invalid device orientation: "},
        {"ScanningType",
         {"unknown", "object_scanning", "face_scanning", "full_body_scanning", "environment_scanning"},
         [](int v) { return scanningType2string(static_cast<ScanningType>(v)); },
         [](const std::string& s) { return static_cast<int>(string2scanningType(s)); },
         "invalid scanning type: "},
        {"PipelineType",
         {"unknown_pipeline", "object_pipeline", "face_pipeline", "full_body_pipeline", "environment_pipeline"},
         [](int v) { return pipelineType2string(static_cast<PipelineType>(v)); },
         [](const std::string& s) { return static_cast<int>(string2pipelineType(s)); },
         "invalid pipeline type: "},
        {"PhysicalUnits",
         {"unknown", "meters", "millimeters", "centimetres", "inches", "foot"},
         [](int v) { return physicalUnits2string(static_cast<PhysicalUnits>(v)); },
         [](const std::string& s) { return static_cast<int>(string2physicalUnits(s)); },
         "invalid physical units: "},
        {"ModelOrientation",
         {"unknown", "default", "X", "Y", "Z"},
         [](int v) { return modelOrientation2string(static_cast<ModelOrientation>(v)); },
         [](const std::string& s) { return static_cast<int>(string2modelOrientation(s)); },
         "invalid model orientation: "},
        {"DeviceType",
         {"unknown", "iPad3,4", "iPad4,1", "iPad5,3", "iPad2,5", "iPad4,4", "iPad4,7", "iPad5,1", "iPad11,1",
          "iPad6,7", "iPad6,3", "iPad6,11", "iPad7,1", "iPad7,3", "iPad8,1", "IntelRealSense",
          "IntelRealSense D415", "IntelRealSense SR300", "SamsungUnknownDevice", "TangoDevice"},
         [](int v) { return deviceType2string(static_cast<DeviceType>(v)); },
         [](const std::string& s) { return static_cast<int>(string2deviceType(s)); },
         "invalid device type: "},
    };
}

TEST(Enumerations, StringFormsBothWays) {
    for (const Table& table : tables()) {
        SCOPED_TRACE(table.name);
        for (int value = 0; value < static_cast<int>(table.forms.size()); ++value) {
            EXPECT_EQ(table.toText(value), table.forms[value]);
            EXPECT_EQ(table.fromText(table.forms[value]), value) << table.forms[value];
        }
        // Exact comparison: case and surrounding spaces count, nothing is logged.
        LogCapture log;
        const std::string last = table.forms.back();
        // Each of these is close to a valid text but must fall back to 0. Being unknown is an
        // ordinary result for text, which is why the log has to stay empty.
        for (const std::string& near : {" " + last, last + " ", std::string(), std::string("Unknown")}) {
            EXPECT_EQ(table.fromText(near), 0) << "'" << near << "'";
        }
        std::string flipped = last;
        // Only the case of the first letter changes, so "TangoDevice" becomes "tangoDevice" and
        // must no longer be found.
        flipped[0] = std::islower(flipped[0]) ? std::toupper(flipped[0]) : std::tolower(flipped[0]);
        EXPECT_EQ(table.fromText(flipped), 0) << flipped;
        EXPECT_TRUE(log.entries().empty()) << log.text();
    }
}

TEST(Enumerations, OutOfRangeValuesLogAndGiveEmptyText) {
    for (const Table& table : tables()) {
        SCOPED_TRACE(table.name);
        const int count = static_cast<int>(table.forms.size());
        // These are the nearest values outside the table on either side: one past the last entry
        // and one below the first.
        for (int value : {count, -1}) {
            LogCapture log;
            EXPECT_EQ(table.toText(value), "");
            EXPECT_TRUE(log.contains(table.invalidText + std::to_string(value), google::GLOG_ERROR)) << log.text();
        }
    }
}

TEST(Enumerations, QuotedConversions) {
    // "unknown" is not this enumeration's own text, which is "unknown_pipeline"; it still gives
    // the unknown value because unmatched text does.
    EXPECT_EQ(string2pipelineType("unknown"), PIPELINE_TYPE_UNKNOWN);
    EXPECT_EQ(string2pipelineType("face_pipeline"), PIPELINE_TYPE_FACE);
    // The accepted spelling is "centimetres", so this one counts as unknown.
    EXPECT_EQ(string2physicalUnits("centimeters"), PHYSICAL_UNITS_UNKNOWN);
    EXPECT_EQ(string2modelOrientation("y"), MODEL_ORIENTATION_UNKNOWN);
    EXPECT_EQ(string2deviceType("ipad3,4"), DEVICE_TYPE_UNKNOWN);
    EXPECT_EQ(string2deviceType("iPad3,4 "), DEVICE_TYPE_UNKNOWN);
    EXPECT_EQ(string2deviceType("unknown"), DEVICE_TYPE_UNKNOWN);
}

TEST(Enumerations, EveryDeviceNameFindsItsGroup) {
    // The index of a group is its DeviceType value and its first name is the one used for output.
    // Several names share a value: "iPad7,5" is in group 11, so it reads back as the type written
    // "iPad6,11".
    const std::vector<std::vector<std::string>> groups = {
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
    for (size_t group = 0; group < groups.size(); ++group) {
        for (const std::string& name : groups[group]) EXPECT_EQ(string2deviceType(name), static_cast<int>(group)) << name;
    }
    // The global table is compared after the lookups because it is filled by the first of them.
    // Adding a device name means changing this list as well.
    EXPECT_EQ(DeviceTypeName, groups);
    EXPECT_TRUE(isDeviceTypeNameVectorWasInitialized);
}

TEST(Enumerations, DeviceTableIsBuiltOnceUnderConcurrentFirstUse) {
    // ctest runs each test in its own process, so the first calls here are the first ones.
    std::vector<std::thread> threads;
    // The threads only count mismatches; the assertion waits until all have been joined.
    std::atomic<int> wrong{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&wrong, t] {
            for (int i = 0; i < 50; ++i) {
                // Odd threads look up a name and even ones a value, so both entry points compete
                // to build the table.
                if (t % 2 ? string2deviceType("iPad8,3") != DEVICE_TYPE_IPAD8_1
                          : deviceType2string(DEVICE_TYPE_TANGO) != "TangoDevice") {
                    ++wrong;
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    initDeviceTypeNameVector();  // a later explicit call adds nothing
    // One entry per device value; a second fill that appended its entries would push the count
    // beyond 20.
    EXPECT_EQ(DeviceTypeName.size(), 20u);
}

TEST(Enumerations, UnitFactorsInSinglePrecision) {
    struct Case {
        PhysicalUnits from, to;
        float factor;
    } cases[] = {
        {PHYSICAL_UNITS_MILLIMETERS, PHYSICAL_UNITS_METERS, 0.001f},
        {PHYSICAL_UNITS_METERS, PHYSICAL_UNITS_MILLIMETERS, 999.99994f},
        {PHYSICAL_UNITS_UNKNOWN, PHYSICAL_UNITS_MILLIMETERS, 999.99994f},
        {PHYSICAL_UNITS_CENTIMETRES, PHYSICAL_UNITS_MILLIMETERS, 9.999999f},
        {PHYSICAL_UNITS_INCHES, PHYSICAL_UNITS_FOOT, 0.083333328f},
        {PHYSICAL_UNITS_FOOT, PHYSICAL_UNITS_INCHES, 12.0f},
        {PHYSICAL_UNITS_METERS, PHYSICAL_UNITS_METERS, 1.0f},
    };
    for (const Case& c : cases) {
        // The comparison is exact on purpose: EXPECT_FLOAT_EQ allows four float steps and would
        // accept 1000 as well.
        EXPECT_EQ(translatePhysicalUnits(c.from, c.to), c.factor) << c.from << " -> " << c.to;
    }
}

TEST(Enumerations, InvalidUnitsLogTheFirstBadArgument) {
    // Plain ints let the rows hold numbers outside the enumeration, whose valid values run from 0
    // to 5.
    struct Case {
        int from, to;
        std::string logged, notLogged;
    } cases[] = {
        {6, 1, "invalid physical units: 6", ""},
        {1, 9, "invalid physical units: 9", ""},
        {7, 9, "invalid physical units: 7", "invalid physical units: 9"},
        {-1, 2, "invalid physical units: -1", ""},
    };
    for (const Case& c : cases) {
        LogCapture log;
        // A bad unit on either side gives the neutral factor 1, so the caller's lengths keep their
        // scale.
        EXPECT_EQ(translatePhysicalUnits(static_cast<PhysicalUnits>(c.from), static_cast<PhysicalUnits>(c.to)), 1.0f);
        EXPECT_TRUE(log.contains(c.logged, google::GLOG_ERROR)) << log.text();
        if (!c.notLogged.empty()) {
            EXPECT_FALSE(log.contains(c.notLogged)) << log.text();
        }
        // With both arguments bad, as in {7, 9}, only the source unit is reported.
        EXPECT_EQ(log.count("invalid physical units"), 1u);
    }
}

TEST(ParameterRecords, Defaults) {
    const PrintingPreparationParams params;
    EXPECT_FALSE(params.printing_preparation);
    EXPECT_FALSE(params.secondFlag);
    EXPECT_EQ(params.model_scale, 1.0f);
    EXPECT_EQ(params.model_height, -1.0f);
    EXPECT_EQ(params.output_physical_units, PHYSICAL_UNITS_METERS);
    EXPECT_EQ(params.model_orientation, MODEL_ORIENTATION_Y);
    EXPECT_FALSE(params.should_add_pedestal);
    EXPECT_EQ(params.pedestal_thickness, 0.003f);
    EXPECT_EQ(params.min_pedestal_diameter, 0.0f);
    EXPECT_EQ(params.max_pedestal_diameter, FLT_MAX);
    EXPECT_FALSE(params.should_hollow);
    EXPECT_EQ(params.wall_thickness, 0.0015f);
    EXPECT_EQ(params.min_hole_diameter, -1.0f);
    EXPECT_EQ(params.max_hole_diameter, -1.0f);
    EXPECT_EQ(params.inner_polygons_count, -1);

    // The two scale arguments differ, so swapping them would show. The pose is not a constructor
    // argument and has to start as identity.
    const MiscellaneousData misc(true, 1.75f, 0.5f, cv::Point3f(1, 2, 3));
    EXPECT_TRUE(misc.useBaseFace);
    EXPECT_EQ(misc.modelHeight, 1.75f);
    EXPECT_EQ(misc.colorTemperatureScale, 0.5f);
    EXPECT_EQ(misc.extraPoint, cv::Point3f(1, 2, 3));
    EXPECT_TRUE(misc.extraPose.isIdentityPose(1e-15));

    // Two different counts again reveal an exchange of neighbouring arguments.
    const SimplificationRule rule(200000, 100000, 0.001f, FLT_MAX);
    EXPECT_EQ(rule.targetCount, 200000u);
    EXPECT_EQ(rule.costLimitCount, 100000u);
    EXPECT_EQ(rule.costParameter, 0.001f);
    EXPECT_EQ(rule.maxCost, FLT_MAX);
}

}  // namespace
