/*
 * Checks how colours and race names are read from a host's JSON description. Text becomes a
 * Json::Value through parse, and parseRgb then gives either a colour object the caller must free
 * or null. Bad components are also sent through plenmor::readRgb, which throws, to show that the
 * exported form turns the same exception into null and a log entry.
 */
#include "api/model_description_json.h"
#include "plenmor_2/plenmor_2_json.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>
#include <json/reader.h>

#include <memory>
#include <sstream>

namespace {

// The stream operator of jsoncpp throws on malformed text, so a typo in a case surfaces here and
// not as a missing colour.
Json::Value parse(const std::string& text) {
    Json::Value value;
    std::istringstream in(text);
    in >> value;
    return value;
}

TEST(ParseRgb, ColoursFromTheirObjects) {
    // Blue decides whether there is a colour: it must be present and a number, while red and green
    // may be absent. A component above 255 wraps, so 300 becomes 300 - 256 = 44.
    const struct {
        const char* color;  // the value under "hair_color"
        bool present;
        int red, green, blue;
    } cases[] = {
        {R"({"red": 300, "green": 10, "blue": 20})", true, 44, 10, 20},  // low 8 bits
        {R"({"red": 10, "green": 20})", false, 0, 0, 0},                 // no blue: no colour
        {R"({"blue": 5})", true, 0, 0, 5},                               // missing members read 0
        {R"({"red": 1.9, "green": true, "blue": 7.99})", true, 1, 1, 7},  // reals cut toward zero
        {R"({"red": 1, "green": 2, "blue": "3"})", false, 0, 0, 0},
        {R"({"red": 1, "green": 2, "blue": false})", false, 0, 0, 0},
        {"null", false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        Json::Value description = parse(std::string(R"({"hair_color": )") + c.color + "}");
        const std::unique_ptr<plenmor_2::PlenmorColorRgb> color(parseRgb(description, "hair_color"));
        ASSERT_EQ(color != nullptr, c.present) << c.color;
        if (color) {
            EXPECT_EQ(color->red, c.red) << c.color;
            EXPECT_EQ(color->green, c.green) << c.color;
            EXPECT_EQ(color->blue, c.blue) << c.color;
        }
    }
    Json::Value description = parse(R"({"Hair_color": {"blue": 1}})");
    EXPECT_EQ(parseRgb(description, "hair_color"), nullptr);  // keys are case-sensitive
}

TEST(ParseRgb, UnreadableComponentsAreJsonErrors) {
    // Here blue passes as a number in the first two cases, so the failure comes from converting
    // red or green. Text is refused even when it spells a number, and negatives do not fit an
    // unsigned component.
    for (const char* color : {R"({"red": "10", "blue": 1})", R"({"green": -1, "blue": 1})", R"({"blue": -3})",
                              R"("not an object")"}) {
        const Json::Value description = parse(std::string(R"({"skin_color": )") + color + "}");
        // Inside the library they reach the guard, which answers JSON errors with -2 ...
        EXPECT_THROW(plenmor::readRgb(description, "skin_color"), Json::LogicError) << color;
        // ... and the exported form never lets them out.
        Json::Value copy = description;
        testing_support::LogCapture log;
        EXPECT_EQ(parseRgb(copy, "skin_color"), nullptr) << color;
        EXPECT_TRUE(log.contains("Runtime error in parseRgb: ", google::GLOG_ERROR)) << color;
    }
}

TEST(ParseRgb, DescriptionsOfAnotherKindGiveNoColourAndStayAsTheyWere) {
    for (const char* text : {"null", "[1, 2]", "\"text\"", "5", "{}"}) {
        Json::Value description = parse(text);
        // In jsoncpp, indexing a modifiable value with an unknown key inserts a null member, and
        // turns a null value into an object. The snapshot would expose either.
        const Json::Value before = description;
        testing_support::LogCapture log;
        EXPECT_EQ(parseRgb(description, "skin_color"), nullptr) << text;
        EXPECT_EQ(description, before) << text;  // no member is added to the host's value
    }
}

TEST(StrToRace, ExactNamesOnly) {
    // Zero is the answer for any unmatched name; neither case nor surrounding blanks are
    // normalised.
    const std::pair<std::string, int> cases[] = {{"asian", 1}, {"black", 2}, {"white", 3}, {"White", 0},
                                                 {"white ", 0}, {"", 0},     {"other", 0}};
    for (auto c : cases) EXPECT_EQ(strToRace(c.first), c.second) << c.first;
}

}  // namespace
