#include "core/params/head_pipeline_parameters.h"

#include "core/params/resource_names.h"
#include "support/log_capture.h"
#include "support/matchers.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <cmath>
#include <functional>
#include <sstream>

namespace {

using testing_support::LogCapture;
using testing_support::TempDirTest;
using P = HeadPipelineParameters;

// Reads `json` over a record that holds the defaults.
P readParameters(const std::string& json) {
    std::istringstream in(json);
    return P(&in);
}

std::string describe(bool v) { return v ? "true" : "false"; }
std::string describe(const cv::Scalar_<double>& c) {
    if (std::isnan(c[0]) || std::isnan(c[1]) || std::isnan(c[2])) return "unset";
    std::ostringstream out;
    out << c[0] << "," << c[1] << "," << c[2] << "," << c[3];
    return out.str();
}
std::string describe(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& n : names) out += (out.empty() ? "" : ",") + n;
    return out;
}

// One JSON key (or model_info name, or avatar_modifications member) of the parameters.
struct KeyCase {
    const char* key;
    std::function<std::string(const P&)> field;
    std::string byDefault;
    std::string setJson, setValue;            // a document that sets the field
    std::string prefixedJson, prefixedValue;  // the edition-prefixed spelling; "" for none
    std::string wrongKindJson;                // a value of another kind...
    bool wrongKindThrows;                     // ...raises jsoncpp's error, or is ignored
};

template <typename T>
std::function<std::string(const P&)> field(T P::*member) {
    return [member](const P& p) { return describe(p.*member); };
}

KeyCase modelInfo(const char* name, bool P::*flag) {
    const std::string n = name;
    return {name, field(flag), "false",
            R"({"model_info": ["unknown", 5, ")" + n + R"("]})", "true",
            R"({"model_info": ["zanth/)" + n + R"("]})", "true",
            R"({"model_info": {")" + n + R"(": true}})", false};
}

KeyCase switchMember(const char* prefix, const char* name, bool P::*flag, bool byDefault) {
    const std::string n = name, on = byDefault ? "false" : "true", off = byDefault ? "true" : "false";
    const std::string modifications = R"({"avatar_modifications": {)";
    return {name, field(flag), off,
            modifications + "\"" + n + "\": " + on + "}}", on,
            modifications + "\"" + n + "\": " + on + ", \"" + prefix + n + "\": " + off + "}}", off,
            modifications + "\"" + n + "\": \"" + on + "\"}}", false};
}

KeyCase colorMember(const char* name, cv::Scalar_<double> P::*color) {
    const std::string n = name;
    const std::string modifications = R"({"avatar_modifications": {)";
    return {name, field(color), "unset",
            modifications + "\"" + n + R"(": {"red": 200, "green": 100, "blue": 50}}})", "50,100,200,0",
            modifications + "\"" + n + R"(": [1, 2, 3], "zanth/)" + n + R"(": [4, 5, 6]}})", "4,5,6,0",
            modifications + "\"" + n + R"(": [50, 100]}})", false};
}

std::vector<KeyCase> keyCases() {
    return {
        {"pipeline_subtype", [](const P& p) { return std::to_string(p.pipelineSubtype); }, "0",
         R"({"pipeline_subtype": "head/mobile"})", "2", "", "", R"({"pipeline_subtype": ["head/mobile"]})", true},
        {"output_mesh_format", [](const P& p) { return std::to_string(p.outputMeshFormat); }, "0",
         R"({"output_mesh_format": "fbx"})", "2", "", "", R"({"output_mesh_format": {}})", true},
        {"save_haircut_meshes", field(&P::saveHaircutMeshes), "false", R"({"save_haircut_meshes": 1})", "true", "",
         "", R"({"save_haircut_meshes": "true"})", true},
        {"with_watermarks", field(&P::withWatermarks), "false", R"({"with_watermarks": true})", "true", "", "",
         R"({"with_watermarks": [true]})", true},
        {"watermarks", field(&P::watermarks), "", R"({"watermarks": ["logo_a", "logo_b"]})", "logo_a,logo_b",
         R"({"watermarks": {"brolt": ["a"]}})", "brolt/a", R"({"watermarks": "logo_a"})", false},
        {"haircuts", field(&P::haircuts), "", R"({"haircuts": ["bob"]})", "bob",
         R"({"haircuts": {"default": ["x"], "brolt": ["a", "b"]}})", "brolt/a,brolt/b,default/x",
         R"({"haircuts": 3})", false},
        {"blendshapes", field(&P::blendshapes), "", R"({"blendshapes": ["smile"]})", "smile",
         R"({"blendshapes": {"zanth": {"male": ["a"]}}})", "zanth/male/a", R"({"blendshapes": true})", false},
        modelInfo("gender", &P::modelInfoGender),
        modelInfo("race", &P::modelInfoRace),
        modelInfo("age", &P::modelInfoAge),
        modelInfo("hair_color", &P::modelInfoHairColor),
        modelInfo("skin_color", &P::modelInfoSkinColor),
        modelInfo("eye_sclera_color", &P::modelInfoEyeScleraColor),
        modelInfo("eye_iris_color", &P::modelInfoEyeIrisColor),
        switchMember("zanth/", "curved_bottom", &P::curvedBottom, false),
        switchMember("zanth/", "parametric_eyes_texture", &P::parametricEyesTexture, false),
        switchMember("zanth/", "add_glare", &P::addGlare, false),
        switchMember("zanth/", "add_eyelid_shadow", &P::addEyelidShadow, false),
        colorMember("eye_sclera_color", &P::eyeScleraColor),
        colorMember("eye_iris_color", &P::eyeIrisColor),
        colorMember("hair_color", &P::hairColor),
        switchMember("brolt/", "allow_modify_neck", &P::allowModifyNeck, true),
        switchMember("brolt/", "with_watermarks", &P::withWatermarks, false),
    };
}

TEST(HeadPipelineParameters, EveryKeyWithItsDefaultPrefixAndWrongKind) {
    for (const KeyCase& c : keyCases()) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(c.field(P()), c.byDefault);
        EXPECT_EQ(c.field(readParameters("{}")), c.byDefault);
        EXPECT_EQ(c.field(readParameters(c.setJson)), c.setValue) << c.setJson;
        if (!c.prefixedJson.empty()) {
            EXPECT_EQ(c.field(readParameters(c.prefixedJson)), c.prefixedValue) << c.prefixedJson;
        }
        if (c.wrongKindThrows) {
            EXPECT_THROW(readParameters(c.wrongKindJson), Json::Exception) << c.wrongKindJson;
        } else {
            EXPECT_EQ(c.field(readParameters(c.wrongKindJson)), c.byDefault) << c.wrongKindJson;
        }
    }
}

TEST(HeadPipelineParameters, DefaultsOfTheFieldsWithoutKeys) {
    const P p;
    EXPECT_EQ(p.outputMode, 1);
    EXPECT_EQ(p.maxMeshFaces, 45000u);
    EXPECT_TRUE(p.usePoissonReconstruction);
    const CylinderPipelineParameters& c = p.cylinderPipelineParameters;
    EXPECT_EQ(c.capRows + c.sideRows, c.cylinderWithHatGeometryImageSize.height);
    EXPECT_EQ(c.sideColumns, c.cylinderWithHatGeometryImageSize.width);
    EXPECT_EQ(c.cylinderCenter, cv::Point3d(0.0, -0.1, 0.05));
}

TEST(HeadPipelineParameters, SubtypeAndFormatNamesFromJson) {
    const struct {
        const char* json;
        int subtype;
        int format;
        const char* logged;
    } cases[] = {
        {R"({"pipeline_subtype": ""})", 0, 0, ""},
        {R"({"pipeline_subtype": "bust/mobile", "output_mesh_format": "obj"})", 1, 1, ""},
        {R"({"pipeline_subtype": "Head/Mobile"})", 0, 0, "Unknown head pipeline subtype: Head/Mobile"},
        {R"({"pipeline_subtype": 2})", 0, 0, "Unknown head pipeline subtype: 2"},
        {R"({"output_mesh_format": "OBJ"})", 0, 3, "Invalid mesh format string: OBJ"},
        {"null", 0, 0, ""},
    };
    for (const auto& c : cases) {
        LogCapture log;
        const P p = readParameters(c.json);
        EXPECT_EQ(p.pipelineSubtype, c.subtype) << c.json;
        EXPECT_EQ(p.outputMeshFormat, c.format) << c.json;
        if (*c.logged) {
            EXPECT_TRUE(log.contains(c.logged, google::GLOG_ERROR)) << log.text();
        } else {
            EXPECT_TRUE(log.entries().empty()) << c.json << "\n" << log.text();
        }
    }
    EXPECT_EQ(getAvatarMeshFilename(readParameters(R"({"output_mesh_format": "OBJ"})").outputMeshFormat), "model.ply");
}

TEST(HeadPipelineParameters, ReadsOverWhatTheCallerSet) {
    P p;
    p.pipelineSubtype = HEAD_PIPELINE_SUBTYPE_HEAD_MOBILE;
    p.outputMeshFormat = MESH_FORMAT_OBJ;
    p.outputMode = 2;
    p.haircuts = {"requested"};
    p.modelInfoAge = true;
    p.hairColor = cv::Scalar_<double>(1, 2, 3, 0);
    p.curvedBottom = true;
    std::istringstream in(R"({
        "haircuts": {"default": ["x"], "brolt": ["a", "b"]},
        "model_info": ["gender"],
        "with_watermarks": true,
        "avatar_modifications": {"with_watermarks": true, "brolt/with_watermarks": false, "hair_color": [7],
                                 "add_glare": 2, "curved_bottom": null}
    })");
    p.initParams(&in);
    EXPECT_EQ(p.pipelineSubtype, HEAD_PIPELINE_SUBTYPE_HEAD_MOBILE);
    EXPECT_EQ(p.outputMeshFormat, MESH_FORMAT_OBJ);
    EXPECT_EQ(p.outputMode, 2);
    EXPECT_EQ(describe(p.haircuts), "requested,brolt/a,brolt/b,default/x");
    EXPECT_TRUE(p.modelInfoAge);  // flags are only ever set
    EXPECT_TRUE(p.modelInfoGender);
    EXPECT_FALSE(p.withWatermarks);  // the prefixed member is visited last
    EXPECT_EQ(describe(p.hairColor), "1,2,3,0");
    EXPECT_TRUE(p.addGlare);  // numbers and null read as switches
    EXPECT_FALSE(p.curvedBottom);
}

TEST(HeadPipelineParameters, NamesComeOutCanonical) {
    const P p = readParameters(R"({"haircuts": ["brolt\\generated", "brolt\\\\bob"], "blendshapes": {"brolt\\x": ["y"]}})");
    ASSERT_EQ(p.haircuts.size(), 2u);
    EXPECT_EQ(p.haircuts[0], resourceNames::generatedHaircutId);
    EXPECT_EQ(p.haircuts[1], "brolt/bob");
    EXPECT_EQ(describe(p.blendshapes), "brolt/x/y");
    EXPECT_CHECK_FAILURE(readParameters(R"({"blendshapes": {"brolt": ["..\\..\\secret"]}})"), "name leaves its folder");
}

TEST(HeadPipelineParameters, UnreadableInputChangesNothing) {
    LogCapture log;
    P p;
    p.outputMode = 0;
    p.haircuts = {"requested"};
    std::istringstream broken(R"({"output_mesh_format": "obj",)");
    p.initParams(&broken);
    p.initParams("/nonexistent/parameters.json");
    p.initParams(std::string());
    p.initParams(static_cast<std::istream*>(nullptr));
    EXPECT_EQ(p.outputMeshFormat, MESH_FORMAT_PLY);
    EXPECT_EQ(p.outputMode, 0);
    EXPECT_EQ(describe(p.haircuts), "requested");
    EXPECT_TRUE(log.contains("Cannot parse json configuration file.", google::GLOG_ERROR));
    EXPECT_TRUE(log.contains("error: * Line 1", google::GLOG_ERROR)) << log.text();
    EXPECT_TRUE(log.contains("Cannot open the file /nonexistent/parameters.json", google::GLOG_WARNING));
    EXPECT_FALSE(log.contains("Cannot open the file /nonexistent/parameters.json", google::GLOG_ERROR));

    for (const char* notAnObject : {"[1]", "\"text\"", "5"}) {
        EXPECT_THROW(readParameters(notAnObject), Json::Exception) << notAnObject;
    }
}

class HeadPipelineParametersFile : public TempDirTest {};

TEST_F(HeadPipelineParametersFile, PathConstructorReadsTheFile) {
    const std::string path = tmp.write("parameters.json", R"(// comments are allowed
        {"pipeline_subtype": "qv/qv_v2", "save_haircut_meshes": true})");
    const P p(path);
    EXPECT_EQ(p.pipelineSubtype, HEAD_PIPELINE_SUBTYPE_QV_V2);
    EXPECT_TRUE(p.saveHaircutMeshes);
}

}  // namespace
