#include "core/params/recoloring_eyes_parameters.h"

#include "support/log_capture.h"
#include "support/matchers.h"
#include "support/temp_dir.h"

#include <json/json.h>
#include <gtest/gtest.h>

#include <sstream>

namespace {

using testing_support::LogCapture;
using testing_support::TempDirTest;
using R = RecoloringEyesParameters;

void expectDefaults(const R& r) {
    EXPECT_FALSE(r.addGlare);
    EXPECT_FALSE(r.addEyelidShadow);
    EXPECT_TRUE(r.ignoreBlackPixels);
    EXPECT_EQ(r.scleraDefaultColor, cv::Scalar_<double>(194, 194, 194, 0));
    EXPECT_EQ(r.irisDefaultColor, cv::Scalar_<double>(40, 40, 40, 0));
    EXPECT_EQ(r.eyeCenter, cv::Point2f(255, 256));
    EXPECT_EQ(r.irisMinRadius, 100.0f);
    EXPECT_EQ(r.irisMaxRadius, 107.0f);
    EXPECT_EQ(r.pupilMaxColorValue, 50.0f);
}

R read(const std::string& json) {
    std::istringstream in(json);
    return R(&in);
}

class RecoloringEyesParametersTest : public TempDirTest {};

TEST_F(RecoloringEyesParametersTest, DefaultsWithoutAReadableDocument) {
    LogCapture log;
    expectDefaults(R());
    expectDefaults(R(static_cast<std::istream*>(nullptr)));
    expectDefaults(R(tmp.file("missing.json")));
    EXPECT_TRUE(log.contains("Cannot open the file " + tmp.file("missing.json"), google::GLOG_ERROR));
    expectDefaults(read(R"({"irisMinRadius": 1,)"));
    EXPECT_TRUE(log.contains("Cannot parse json configuration file.", google::GLOG_ERROR));
    expectDefaults(read(R"({"scleraDefaultColor": {"0": 1}, "eyeCenter": "middle"})"));  // not arrays

    R r = read(R"({"addGlare": true})");
    r.init(nullptr);  // init starts from the defaults
    expectDefaults(r);
}

TEST_F(RecoloringEyesParametersTest, KeysChangeOnlyTheirFields) {
    const R r(tmp.write("eyes.json", R"({"scleraDefaultColor": [200, 210, 220], "pupilMaxColorValue": 30})"));
    EXPECT_EQ(r.scleraDefaultColor, cv::Scalar_<double>(200, 210, 220, 0));
    EXPECT_EQ(r.pupilMaxColorValue, 30.0f);
    const R defaults;
    EXPECT_EQ(r.irisDefaultColor, defaults.irisDefaultColor);
    EXPECT_EQ(r.eyeCenter, defaults.eyeCenter);
    EXPECT_EQ(r.irisMinRadius, defaults.irisMinRadius);
    EXPECT_EQ(r.irisMaxRadius, defaults.irisMaxRadius);
    EXPECT_EQ(r.ignoreBlackPixels, defaults.ignoreBlackPixels);

    const R all = read(R"({"addGlare": true, "addEyelidShadow": 1, "ignoreBlackPixels": false,
        "irisDefaultColor": [1, 2.5, true], "eyeCenter": [10, 20.5], "irisMinRadius": 90, "irisMaxRadius": 95})");
    EXPECT_TRUE(all.addGlare && all.addEyelidShadow && !all.ignoreBlackPixels);
    EXPECT_EQ(all.irisDefaultColor, cv::Scalar_<double>(1, 2.5, 1, 0));
    EXPECT_EQ(all.eyeCenter, cv::Point2f(10, 20.5f));
    EXPECT_EQ(all.irisMinRadius, 90.0f);
    EXPECT_EQ(all.irisMaxRadius, 95.0f);
}

TEST_F(RecoloringEyesParametersTest, MalformedArraysFailTheirChecks) {
    const struct {
        const char* json;
        const char* failure;
    } cases[] = {
        {R"({"eyeCenter": [1, 2, 3]})", "Check failed: eyeCenterValue.size() == 2"},
        {R"({"scleraDefaultColor": [1, 2]})", "Check failed: scleraDefaultColorValue.size() == 3"},
        {R"({"irisDefaultColor": [1, "2", 3]})", "Check failed: irisDefaultColorValue[i].isConvertibleTo(Json::realValue)"},
        {R"({"eyeCenter": [1, [2]]})", "Check failed: eyeCenterValue[i].isConvertibleTo(Json::realValue)"},
    };
    for (const auto& c : cases) EXPECT_CHECK_FAILURE(read(c.json), c.failure);

    EXPECT_THROW(read(R"({"irisMinRadius": "wide"})"), Json::Exception);
    EXPECT_THROW(read(R"({"addGlare": [true]})"), Json::Exception);
}

}  // namespace
