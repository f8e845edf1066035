/*
 * Checks how JSON configurations become pipeline parameters, for the animated and the static
 * pipeline. The core is a table: keyCases builds one KeyCase per key and spelling, and a single
 * test runs each through readParameters and compares the field, turned into text by describe, with
 * the expected text. Separate tests cover what a table row cannot express: reading into an object
 * that already has values, unreadable input, log messages and the extra edges of a subtype.
 * Several rows rely on the order in which keys are read, where a later spelling overrides an
 * earlier one.
 */
#include "core/params/animated_face_pipeline_parameters.h"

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
using P = AnimatedFacePipelineParameters;

// Starts from a new object on every call, so no value carries over from one case to the next.
P readParameters(const std::string& json) {
    std::istringstream in(json);
    return P(&in);
}

// The describe overloads turn a field into text so that fields of different types fit in one
// table. There is no overload for integers; the rows for the subtype and the mesh format use
// std::to_string.
std::string describe(bool v) { return v ? "true" : "false"; }
// Prints with the stream's default six digits, which is enough for the short fractions in the
// table.
std::string describe(float v) {
    std::ostringstream out;
    out << v;
    return out.str();
}
// NaN marks a colour that was not given, and one NaN among the first three channels is enough. A
// colour that is set prints in stored order, blue first: "FF8000" reads as 0,128,255,0.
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
// The map iterates in key order, so the text does not depend on the order in the JSON.
std::string describe(const std::map<std::string, float>& coeffs) {
    std::string out;
    for (const auto& c : coeffs) out += (out.empty() ? "" : ",") + c.first + "=" + describe(c.second);
    return out;
}

// One row of the table: a key, the way to read its field, and up to three documents with the
// expected outcome. The members are filled by position in the braces below, so a new member or a
// changed order affects all the rows.
struct KeyCase {
    std::string key;
    // Reads the field under test from a set of parameters, as text.
    std::function<std::string(const P&)> field;
    std::string byDefault;
    std::string setJson, setValue;
    std::string prefixedJson, prefixedValue;  // "" for none
    // A value of the wrong JSON type, which either makes the reading throw or leaves the default
    // in place, depending on the flag below.
    std::string wrongKindJson;
    bool wrongKindThrows;
};

// Binds a member pointer to the describe overload for its type. The overload is picked at compile
// time, so a field of a type without one does not build.
template <typename T>
std::function<std::string(const P&)> field(T P::*member) {
    return [member](const P& p) { return describe(p.*member); };
}

KeyCase topSwitch(const char* key, bool P::*flag) {
    const std::string k = key;
    // These keys have no prefixed spelling, so that step is left empty. A string in place of a
    // boolean throws here, unlike in the nested switches of memberSwitch.
    return {k, field(flag), "false", "{\"" + k + "\": true}", "true", "", "", "{\"" + k + "\": \"yes\"}", true};
}

// A name of "model_info" or "additional_textures": bare, with its edition prefix, and a
// prefix that does not belong to it.
KeyCase listedName(const char* list, const char* prefix, const char* otherPrefix, const char* name, bool P::*flag) {
    const std::string l = list, n = name;
    // The first document puts an unknown name and a number before the real one, so a reader that
    // stops at an entry it cannot use would fail. The last one also places the correct name in a
    // list nested under "x", which must not be picked up.
    return {l + ":" + n, field(flag), "false",
            "{\"" + l + "\": [\"unknown\", 5, \"" + n + "\"]}", "true",
            "{\"" + l + "\": [\"" + prefix + n + "\"]}", "true",
            "{\"" + l + "\": [\"" + otherPrefix + n + "\"], \"x\": {\"" + l + "\": [\"" + n + "\"]}}", false};
}

// An "avatar_modifications" switch: set bare; with a prefixed spelling that sorts after the
// bare one, which wins; a string is ignored.
KeyCase memberSwitch(const char* name, const char* laterSpelling, bool P::*flag) {
    const std::string n = name, m = R"({"avatar_modifications": {)";
    // The key shown in a failure uses the later spelling, which tells apart two rows for the same
    // switch. In the second document the bare name says false and the later spelling says 1, so
    // the expected "true" proves both that the later one wins and that a number counts as a
    // boolean.
    return {std::string("avatar_modifications:") + laterSpelling, field(flag), "false",
            m + "\"" + n + "\": true}}", "true",
            m + "\"" + n + "\": false, \"" + laterSpelling + "\": 1}}", "true",
            m + "\"" + n + "\": \"true\"}}", false};
}

KeyCase memberColor(const char* name, cv::Scalar_<double> P::*color) {
    const std::string n = name, m = R"({"avatar_modifications": {)";
    // An object names its channels, so red 200, green 100 and blue 50 are stored as 50,100,200. An
    // array is taken in the order given: 4, 5, 6 stays 4,5,6. The "zanth/" spelling sorts after
    // the bare one and wins, and an array of two numbers is ignored.
    return {std::string("avatar_modifications:") + n, field(color), "unset",
            m + "\"" + n + R"(": {"red": 200, "green": 100, "blue": 50}}})", "50,100,200,0",
            m + "\"" + n + R"(": [1, 2, 3], "zanth/)" + n + R"(": [4, 5, 6]}})", "4,5,6,0",
            m + "\"" + n + R"(": [50, 100]}})", false};
}

std::vector<KeyCase> keyCases() {
    // Keys with a single value throw on a wrong type, while lists and maps ignore it. Groups are
    // flattened into "group/name" in sorted order, so "zanth" before "brolt" in the JSON still
    // gives "brolt/a,zanth/x". For the caricature amount the nested values are applied after the
    // top-level one: 0.5, then 0.25, then 0.75, which remains.
    std::vector<KeyCase> cases = {
        {"pipeline_subtype", [](const P& p) { return std::to_string(p.pipelineSubtype); }, "0",
         R"({"pipeline_subtype": "pelkin/female"})", "8", "", "", R"({"pipeline_subtype": ["qv/qv_v1"]})", true},
        {"output_mesh_format", [](const P& p) { return std::to_string(p.outputMeshFormat); }, "0",
         R"({"output_mesh_format": "obj"})", "1", "", "", R"({"output_mesh_format": {}})", true},
        {"caricature_amount", field(&P::caricatureAmount), "0", R"({"caricature_amount": 0.5})", "0.5",
         R"({"caricature_amount": 0.5, "avatar_modifications": {"caricature_amount": 0.25, "zanth/caricature_amount": 0.75}})",
         "0.75", R"({"caricature_amount": "much"})", true},
        {"lips_color", field(&P::lipsColor), "unset", R"({"lips_color": "FF8000"})", "0,128,255,0",
         R"({"lips_color": "FF8000", "avatar_modifications": {"zanth/lips_color": [1, 2, 3]}})", "1,2,3,0",
         R"({"lips_color": [255, 128, 0]})", true},
        {"watermarks", field(&P::watermarks), "", R"({"watermarks": ["logo"]})", "logo",
         R"({"watermarks": {"brolt": ["a"]}})", "brolt/a", R"({"watermarks": "logo"})", false},
        {"haircuts", field(&P::haircuts), "", R"({"haircuts": ["bob"]})", "bob",
         R"({"haircuts": {"zanth": ["x"], "brolt": ["a"]}})", "brolt/a,zanth/x", R"({"haircuts": 3})", false},
        {"blendshapes", field(&P::blendshapes), "", R"({"blendshapes": ["face"]})", "face",
         R"({"blendshapes": {"zanth": {"male": ["a"]}}})", "zanth/male/a", R"({"blendshapes": true})", false},
        {"shape_modifications", field(&P::shapeModifications), "", R"({"shape_modifications": {"nose": 0.5}})",
         "nose=0.5", R"({"shape_modifications": {"brolt": {"chin": -1}}})", "brolt/chin=-1",
         R"({"shape_modifications": "nose"})", false},
    };
    // Switches at the top level of the document. Several of these flags can also be set by a list
    // entry or a nested switch, which have rows of their own below.
    const std::pair<const char*, bool P::*> switches[] = {
        {"save_hair_color", &P::saveHairColor},
        {"with_cartoonish_texture", &P::withCartoonishTexture},
        {"classify_gender", &P::classifyGender},
        {"classify_race", &P::classifyRace},
        {"classify_age", &P::classifyAge},
        {"predict_haircut", &P::predictHaircut},
        {"save_skin_color", &P::saveSkinColor},
        {"with_lips_mask", &P::withLipsMask},
        {"with_smooth_eyelashes_texture", &P::withSmoothEyelashesTexture},
        {"save_sclera_color", &P::saveScleraColor},
        {"save_iris_color", &P::saveIrisColor},
        {"allow_modify_neck", &P::allowModifyNeck},
        {"add_glare", &P::addGlare},
        {"add_eyelid_shadow", &P::addEyelidShadow},
        {"with_watermarks", &P::withWatermarks},
        {"need_encryption", &P::needEncryption},
        {"save_full_mesh", &P::saveFullMesh},
        {"save_haircut_meshes", &P::saveHaircutMeshes},
    };
    for (const auto& s : switches) cases.push_back(topSwitch(s.first, s.second));
    // Names accepted inside the two lists, with the prefix each one goes with. The names do not
    // always match the fields: "slightly_cartoonish_texture" sets withCartoonishTexture, while
    // "cartoonish_texture" sets withStrongCartoonishTexture.
    const struct {
        const char* list;
        const char* prefix;
        const char* name;
        bool P::*flag;
    } names[] = {
        {"model_info", "brolt/", "hair_color", &P::saveHairColor},
        {"model_info", "zanth/", "skin_color", &P::saveSkinColor},
        {"model_info", "zanth/", "gender", &P::classifyGender},
        {"model_info", "zanth/", "race", &P::classifyRace},
        {"model_info", "zanth/", "age", &P::classifyAge},
        {"model_info", "zanth/", "predict_haircut", &P::predictHaircut},
        {"model_info", "zanth/", "facial_landmarks_68", &P::saveFacialLandmarks68},
        {"model_info", "zanth/", "eye_sclera_color", &P::saveScleraColor},
        {"model_info", "zanth/", "eye_iris_color", &P::saveIrisColor},
        {"model_info", "zanth/", "lips_color", &P::saveLipsColor},
        {"additional_textures", "brolt/", "slightly_cartoonish_texture", &P::withCartoonishTexture},
        {"additional_textures", "zanth/", "lips_mask", &P::withLipsMask},
        {"additional_textures", "zanth/", "smooth_eyelashes_texture", &P::withSmoothEyelashesTexture},
        {"additional_textures", "zanth/", "cartoonish_texture", &P::withStrongCartoonishTexture},
    };
    for (const auto& n : names) {
        // The prefix of the other edition must leave the flag unset, so each name is also tried
        // with the one it does not go with.
        const char* other = std::string(n.prefix) == "brolt/" ? "zanth/" : "brolt/";
        cases.push_back(listedName(n.list, n.prefix, other, n.name, n.flag));
    }
    // Two rows for one flag, because the switch is accepted under two different prefixes.
    cases.push_back(memberSwitch("allow_modify_neck", "korvilan/allow_modify_neck", &P::allowModifyNeck));
    cases.push_back(memberSwitch("allow_modify_neck", "morra/allow_modify_neck", &P::allowModifyNeck));
    cases.push_back(memberSwitch("add_glare", "zanth/add_glare", &P::addGlare));
    cases.push_back(memberSwitch("add_eyelid_shadow", "zanth/add_eyelid_shadow", &P::addEyelidShadow));
    // "brolt/with_watermarks" sorts before the bare spelling, so the bare one wins.
    cases.push_back({"avatar_modifications:with_watermarks", field(&P::withWatermarks), "false",
                     R"({"avatar_modifications": {"brolt/with_watermarks": true}})", "true",
                     R"({"avatar_modifications": {"brolt/with_watermarks": true, "with_watermarks": false}})", "false",
                     R"({"avatar_modifications": {"with_watermarks": [true]}})", false});
    cases.push_back(memberColor("eye_sclera_color", &P::eyeScleraColor));
    cases.push_back(memberColor("eye_iris_color", &P::eyeIrisColor));
    return cases;
}

TEST(AnimatedFacePipelineParameters, EveryKeyWithItsDefaultPrefixAndWrongKind) {
    for (const KeyCase& c : keyCases()) {
        SCOPED_TRACE(c.key);
        // A default object and one read from an empty document must agree, so reading must not
        // change a field whose key is absent.
        EXPECT_EQ(c.field(P()), c.byDefault);
        EXPECT_EQ(c.field(readParameters("{}")), c.byDefault);
        EXPECT_EQ(c.field(readParameters(c.setJson)), c.setValue) << c.setJson;
        // An empty document text means that the key has no second spelling to try.
        if (!c.prefixedJson.empty()) {
            EXPECT_EQ(c.field(readParameters(c.prefixedJson)), c.prefixedValue) << c.prefixedJson;
        }
        if (c.wrongKindThrows) {
            EXPECT_THROW(readParameters(c.wrongKindJson), Json::Exception) << c.wrongKindJson;
        } else {
            // Where a wrong type is tolerated, the field must keep its default and not take a
            // converted value.
            EXPECT_EQ(c.field(readParameters(c.wrongKindJson)), c.byDefault) << c.wrongKindJson;
        }
    }
}

TEST(AnimatedFacePipelineParameters, DefaultsAndWhatNoKeyChanges) {
    P p;
    EXPECT_TRUE(p.saveResultFiles);
    EXPECT_FALSE(p.allowModifyNeck);
    // Values set before the reading show which fields it resets, which it extends and which it
    // leaves alone.
    p.saveResultFiles = false;
    p.lipsColor = cv::Scalar_<double>(1, 2, 3, 0);
    p.haircuts = {"requested"};
    p.classifyAge = true;
    std::istringstream in(R"({"save_result_files": true, "haircuts": ["more"], "model_info": ["gender"]})");
    p.initParams(&in);
    // The document asks for true, but this field is not read from JSON and keeps the value set in
    // code.
    EXPECT_FALSE(p.saveResultFiles);
    EXPECT_EQ(describe(p.lipsColor), "unset");  // without "lips_color" the colour is cleared
    // Names from the document are appended to those already in the list.
    EXPECT_EQ(describe(p.haircuts), "requested,more");
    EXPECT_TRUE(p.classifyAge);  // model_info only sets
    EXPECT_TRUE(p.classifyGender);
}

TEST(AnimatedFacePipelineParameters, UnreadableInputAndHostileNames) {
    LogCapture log;
    P p;
    p.haircuts = {"requested"};
    // The document breaks off after a valid entry. That entry must not be applied, which the check
    // of saveFullMesh below confirms.
    std::istringstream broken(R"({"save_full_mesh": true,)");
    p.initParams(&broken);
    p.initParams("/nonexistent/parameters.json");
    // A null stream is accepted and changes nothing.
    p.initParams(static_cast<std::istream*>(nullptr));
    EXPECT_FALSE(p.saveFullMesh);
    EXPECT_EQ(describe(p.haircuts), "requested");
    EXPECT_TRUE(log.contains("Cannot parse json configuration file", google::GLOG_ERROR));
    // The message must not end right after "file": it goes on with the parser's own description of
    // the error.
    EXPECT_FALSE(log.contains("Cannot parse json configuration file.", google::GLOG_ERROR));
    EXPECT_TRUE(log.contains("error: ", google::GLOG_ERROR));
    // A missing file is a warning here, while the static parameters report it as an error.
    EXPECT_TRUE(log.contains("Cannot open the file /nonexistent/parameters.json", google::GLOG_WARNING));
    // The name without its "/female" part is not a subtype; the value falls back to 0 and an error
    // is logged, without an exception.
    EXPECT_EQ(readParameters(R"({"pipeline_subtype": "pelkin"})").pipelineSubtype, 0);
    EXPECT_TRUE(log.contains("Unknown animated face pipeline subtype: pelkin", google::GLOG_ERROR));
    // Names become folders of the output: none may leave it.
    EXPECT_CHECK_FAILURE(readParameters(R"({"blendshapes": ["../../etc"]})"), "name leaves its folder");
    // The doubled backslash is JSON escaping, so the name read is "..\x": a backslash counts as a
    // separator as well as a slash.
    EXPECT_CHECK_FAILURE(readParameters(R"({"haircuts": {"brolt": ["..\\x"]}})"), "name leaves its folder");
}

TEST(AdditionalEdges, PerSubtype) {
    std::vector<std::pair<size_t, size_t>> edges = {{1, 2}};
    // A subtype without additional edges leaves the list as it is and does not clear it.
    fillAdditionalEdges(edges, ANIMATED_FACE_PIPELINE_SUBTYPE_ORUK_MALE_V1);
    EXPECT_EQ(edges.size(), 1u);
    fillAdditionalEdges(edges, ANIMATED_FACE_PIPELINE_SUBTYPE_QV_V1);
    EXPECT_EQ(edges.size(), 1u);
    fillAdditionalEdges(edges, ANIMATED_FACE_PIPELINE_SUBTYPE_MELLAVOR_WITH_MALE_BODY);
    // The initial pair (1, 2) is at neither end any more: a subtype with edges replaces the list
    // and does not append to it.
    ASSERT_EQ(edges.size(), 6u);
    EXPECT_EQ(edges.front(), std::make_pair(size_t(2121), size_t(7156)));
    EXPECT_EQ(edges.back(), std::make_pair(size_t(2161), size_t(3521)));
    // The list now holds six edges from the previous call, and again both ends change, so calls do
    // not accumulate.
    fillAdditionalEdges(edges, readParameters(R"({"pipeline_subtype": "pelkin/female"})").pipelineSubtype);
    ASSERT_EQ(edges.size(), 14u);
    EXPECT_EQ(edges.front(), std::make_pair(size_t(738), size_t(15952)));
    EXPECT_EQ(edges[9], std::make_pair(size_t(6924), size_t(15961)));
    EXPECT_EQ(edges.back(), std::make_pair(size_t(6950), size_t(16018)));
}

class StaticFacePipelineParametersFile : public TempDirTest {};

TEST_F(StaticFacePipelineParametersFile, DefaultsPartnerFlagAndFailures) {
    const StaticFacePipelineParameters defaults;
    // The opposite of the animated parameters, where this switch is off by default.
    EXPECT_TRUE(defaults.allowModifyNeck);
    EXPECT_TRUE(defaults.producePowerOfTwoTexture);
    EXPECT_FLOAT_EQ(defaults.texturingHeadParams.coefficientA, 0.01f);
    // NaN again stands for a colour that was not given.
    EXPECT_TRUE(std::isnan(defaults.texturingHeadParams.baseColor[0]));

    // The flag in this document sets two partner flags and texturing values, and it overrides
    // "allow_modify_neck" although that key is true. The other keys are still read as usual.
    const StaticFacePipelineParameters partner(tmp.write("partner.json", R"({
        "pipeline_subtype": "brolt/legacy", "need_encryption": true, "wembor_app_flag": true,
        "allow_modify_neck": true, "haircuts": ["a"], "shape_modifications": {"nose": 0.5}})"));
    EXPECT_TRUE(partner.needEncryption);
    EXPECT_FALSE(partner.allowModifyNeck);  // the partner flag overrides the key
    EXPECT_TRUE(partner.partnerFlagA && partner.partnerFlagB);
    EXPECT_FLOAT_EQ(partner.texturingHeadParams.coefficientB, 100.0f);
    EXPECT_FLOAT_EQ(partner.texturingHeadParams.baseColor[2], 231.0f);
    EXPECT_EQ(describe(partner.haircuts), "a");
    EXPECT_EQ(describe(partner.shapeModifications), "nose=0.5");

    LogCapture log;
    const std::string broken = tmp.write("broken.json", "{");
    const StaticFacePipelineParameters unparsed(broken);
    // With a document that cannot be parsed the defaults stay, and the log names the file.
    EXPECT_TRUE(unparsed.allowModifyNeck);
    EXPECT_TRUE(log.contains("Cannot parse " + broken, google::GLOG_ERROR));
    const StaticFacePipelineParameters missing(tmp.file("missing.json"));
    EXPECT_TRUE(log.contains("Cannot open the file " + tmp.file("missing.json"), google::GLOG_ERROR));
    const StaticFacePipelineParameters unknown(tmp.write("unknown.json", R"({"pipeline_subtype": "x"})"));
    // As with the animated subtypes, an unknown name gives 0 and a logged error.
    EXPECT_EQ(unknown.pipelineSubtype, 0);
    EXPECT_TRUE(log.contains("Unknown static pipeline subtype: x", google::GLOG_ERROR));
}

}  // namespace
