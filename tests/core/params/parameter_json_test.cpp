#include "core/params/parameter_json.h"

#include "support/log_capture.h"
#include "support/matchers.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using testing_support::LogCapture;

Json::Value parse(const std::string& text) {
    std::istringstream in(text);
    Json::Value root;
    EXPECT_TRUE(parseJsonDocument(in, root)) << text;
    return root;
}

std::string describe(const cv::Scalar_<double>& c) {
    if (std::isnan(c[0]) && std::isnan(c[1]) && std::isnan(c[2]) && std::isnan(c[3])) return "unset";
    std::ostringstream out;
    out << c[0] << "," << c[1] << "," << c[2] << "," << c[3];
    return out.str();
}

TEST(ParameterJson, ExtractColorWritesOnlyThreeNumbers) {
    const struct {
        const char* json;
        const char* color;
    } cases[] = {
        {R"({"red": 200, "green": 100, "blue": 50})", "50,100,200,0"},
        {R"({"red": 200, "green": 100, "blue": 50.5, "alpha": 3})", "50.5,100,200,0"},
        {R"({"red": 200, "green": 100})", "unset"},
        {R"({"red": 200, "green": 100, "blue": "50"})", "unset"},
        {R"({"red": true, "green": null, "blue": 2})", "2,0,1,0"},  // booleans and null are numbers
        {"[50, 100, 200]", "50,100,200,0"},
        {"[50, 100, 200, 7]", "unset"},
        {R"([50, "x", 100, 200])", "50,0,100,0"},  // three numbers; the fourth is counted, not stored
        {"[50, 100]", "unset"},
        {"[]", "unset"},
        {R"("FF0000")", "unset"},
        {"0.1", "unset"},
    };
    for (const auto& c : cases) {
        cv::Scalar_<double> color = unsetColor();
        extractColor(parse(c.json), color);
        EXPECT_EQ(describe(color), c.color) << c.json;
    }
    cv::Scalar_<double> kept(1, 2, 3, 4);
    extractColor(parse("[1]"), kept);
    EXPECT_EQ(describe(kept), "1,2,3,4");
}

TEST(ParameterJson, Hex2colorReadsRedGreenBlueIntoBlueGreenRed) {
    const struct {
        const char* text;
        const char* color;
        const char* logged;  // "" when nothing is logged
    } cases[] = {
        {"FF8000", "0,128,255,0", ""},
        {"ff8000", "0,128,255,0", ""},
        {"0a1B2c", "44,27,10,0", ""},
        {"", "unset", ""},
        {"12345", "unset", "Check failed: colorString.length() == 6 "},
        {"#FF8000", "unset", "Check failed: colorString.length() == 6 "},
        {"0x12ab", "unset", "Not a hexadecimal colour: 0x12ab"},
        {"+12345", "unset", "Not a hexadecimal colour: "},
        {"GG0000", "unset", "Not a hexadecimal colour: "},
        {" 12345", "unset", "Not a hexadecimal colour: "},
    };
    for (const auto& c : cases) {
        LogCapture log;
        EXPECT_EQ(describe(hex2color(c.text)), c.color) << c.text;
        if (*c.logged) {
            EXPECT_TRUE(log.contains(c.logged, google::GLOG_ERROR)) << c.text << "\n" << log.text();
        } else {
            EXPECT_TRUE(log.entries().empty()) << c.text << "\n" << log.text();
        }
    }
    EXPECT_FALSE(isColorSet(hex2color("")));
    EXPECT_TRUE(isColorSet(hex2color("000000")));
}

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& n : names) out += (out.empty() ? "" : ",") + n;
    return out;
}

TEST(ParameterJson, LoadListsJoinsGroupPaths) {
    const struct {
        const char* json;
        const char* skipped;
        const char* names;
    } cases[] = {
        {R"(["a", "b"])", "", "a,b"},
        {R"({"zanth": ["c"], "brolt": ["a"]})", "", "brolt/a,zanth/c"},  // member order
        {R"({"brolt": {"male": ["a"], "female": ["b"]}})", "", "brolt/female/b,brolt/male/a"},
        {R"({"default": ["x"], "brolt": ["a"]})", "default", "brolt/a"},
        {R"({"brolt": {"default": ["x"]}})", "default", "brolt/default/x"},  // skipped at the top only
        {R"([1, true, null, 2.5, ["nested"], {"o": ["p"]}])", "", "1,true,,2.5"},
        {R"({"brolt": ["bob", "\\male\\bob"], "zanth\\x": ["y"]})", "", "brolt/bob,brolt/male/bob,zanth/x/y"},
        {R"("a")", "", ""},
        {"null", "", ""},
        {"{}", "", ""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> names = {"kept"};
        loadLists(parse(c.json), names, "", c.skipped);
        EXPECT_EQ(joined(names), std::string("kept") + (*c.names ? "," : "") + c.names) << c.json;
    }
    std::vector<std::string> names;
    loadLists(parse(R"(["bob"])"), names, "brolt", "");
    EXPECT_EQ(joined(names), "brolt/bob");
    EXPECT_CHECK_FAILURE(loadLists(parse(R"({"brolt": ["../../etc"]})"), names, "", ""), "name leaves its folder");
    EXPECT_CHECK_FAILURE(loadLists(parse(R"({"..": ["x"]})"), names, "", ""), "name leaves its folder");
}

TEST(ParameterJson, LoadCoeffsStoresNumbersUnderTheirPaths) {
    std::map<std::string, float> coeffs = {{"nose/width", 9.0f}, {"kept", 1.0f}};
    loadCoeffs(parse(R"({"nose": {"width": 0.5, "name": "x", "list": [1]}, "smile": true, "jaw": null,
                         "brow": {"left": 2}})"),
               coeffs, "");
    const std::map<std::string, float> expected = {
        {"nose/width", 0.5f}, {"kept", 1.0f}, {"smile", 1.0f}, {"brow/left", 2.0f}};
    EXPECT_EQ(coeffs, expected);

    std::map<std::string, float> single;
    loadCoeffs(parse("0.25"), single, "shape");
    EXPECT_EQ(single, (std::map<std::string, float>{{"shape", 0.25f}}));
}

TEST(ParameterJson, ParseFailureLogsTheParserMessages) {
    const struct {
        std::string text, error;
    } cases[] = {
        {R"({"a": 1,, })", "error: * Line 1"},
        // jsoncpp throws past its nesting limit instead of reporting an error
        {std::string(5000, '[') + std::string(5000, ']'), "error: Exceeded stackLimit"},
    };
    for (const auto& c : cases) {
        LogCapture log;
        std::istringstream in(c.text);
        Json::Value root(7);
        EXPECT_FALSE(parseJsonDocument(in, root, "Unable to parse resources json!"));
        EXPECT_EQ(root, Json::Value(7));
        EXPECT_TRUE(log.contains("Unable to parse resources json!", google::GLOG_ERROR));
        EXPECT_TRUE(log.contains(c.error, google::GLOG_ERROR)) << log.text();
    }
    Json::Value root;

    std::istringstream withComments("// a comment\n{\"a\": /* inline */ 1}");
    EXPECT_TRUE(parseJsonDocument(withComments, root));
    EXPECT_EQ(root["a"].asInt(), 1);
}

}  // namespace
