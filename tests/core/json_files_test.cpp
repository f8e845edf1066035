/*
 * Pins how JSON files are read, written and merged. Reading tells nothing there, which gives null,
 * from something that is not a document, which throws; writing instead reports failure by its
 * return value and must leave the old file whole. The file tests work in a temporary folder, while
 * the merge tests run on parsed literals alone.
 */
#include "core/json_files.h"

#include "support/file_size_limit.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include <sys/stat.h>

namespace {

using testing_support::LogCapture;
using testing_support::TempDirTest;

Json::Value parse(const std::string& text) {
    Json::Value v;
    Json::Reader().parse(text, v);
    return v;
}

using JsonFiles = TempDirTest;

TEST_F(JsonFiles, ReadGivesTheDocumentOrNullForNothingAndRefusesWhatIsNotOne) {
    ASSERT_EQ(mkdir(tmp.file("folder").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo(tmp.file("fifo").c_str(), 0644), 0);  // opening it would wait for a writer
    const struct {
        const char* file;
        const char* text;  // null: not written
        bool throws;
        const char* value;
    } cases[] = {
        {"missing", nullptr, false, "null"},
        {"empty", "", false, "null"},
        {"blank", " \n\t\r\n", false, "null"},
        {"object", "// a comment\n{\"a\": \"x\", \"b\": [1]}", false, R"({"a": "x", "b": [1]})"},
        {"array", "[1, 2]", false, "[1, 2]"},
        {"cut", "{\"a\": \"a_file\", \"b\": ", true, nullptr},
        {"folder", nullptr, true, nullptr},
        {"fifo", nullptr, true, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // Cases with null text stay as they are: "missing" doesn't exist, and "folder" and "fifo"
        // were made above, so writing them here would spoil the case.
        if (c.text) tmp.write(c.file, c.text);
        if (c.throws) {
            LogCapture log;
            try {
                plenmor::readJsonFile(tmp.file(c.file));
                ADD_FAILURE() << "no exception";
            } catch (const std::runtime_error& e) {
                // The message has to carry the full path, so that whoever reads it knows which
                // file was bad.
                EXPECT_NE(std::string(e.what()).find(tmp.file(c.file)), std::string::npos) << e.what();
            }
        } else {
            EXPECT_EQ(plenmor::readJsonFile(tmp.file(c.file)), parse(c.value));
        }
    }
}

TEST_F(JsonFiles, WriteReplacesWithStyledTextOrReportsAndLeavesTheFileAsItWas) {
    EXPECT_TRUE(plenmor::writeJsonFile(tmp.file("null.json"), Json::Value()));
    EXPECT_EQ(tmp.read(tmp.file("null.json")), "null\n");
    const std::string path = tmp.write("list.json", "old content");
    // The members are given as b, a but written as a, b, because a Json::Value object keeps its
    // members sorted by key.
    const Json::Value list = parse(R"({"b": "b_file", "a": "a_file"})");
    ASSERT_TRUE(plenmor::writeJsonFile(path, list));
    EXPECT_EQ(tmp.read(path), "{\n   \"a\" : \"a_file\",\n   \"b\" : \"b_file\"\n}\n");

    LogCapture log;
    const std::string missingFolder = tmp.file("no/list.json");
    EXPECT_FALSE(plenmor::writeJsonFile(missingFolder, list));
    EXPECT_TRUE(log.contains("cannot open JSON file for writing " + missingFolder, google::GLOG_ERROR)) << log.text();
    EXPECT_FALSE(plenmor::writeJsonFile(tmp.path(), list)) << "a folder in the file's place";
    {
        // A full disk halfway: the old text stays whole.
        const testing_support::ScopedFileSizeLimit limit(8);
        // The styled text of this value takes 22 bytes, so the write breaks off at the limit of 8.
        EXPECT_FALSE(plenmor::writeJsonFile(path, parse(R"({"c": "c_file"})")));
    }
    // Equality with the earlier list shows that the failed write neither truncated nor partly
    // replaced the file.
    EXPECT_EQ(plenmor::readJsonFile(path), list);
}

TEST(JsonAdd, CopiesOtherMembersOverTheValue) {
    const struct {
        const char* what;
        const char* value;
        const char* other;
        const char* result;
    } cases[] = {
        {"merge", R"({"a": "a_file", "b": "b_file"})", R"({"b": "b_new", "c": "c_file"})",
         R"({"a": "a_file", "b": "b_new", "c": "c_file"})"},
        {"null value", "null", R"({"x": 1, "y": 2})", R"({"x": 1, "y": 2})"},
        {"null other", R"({"a": 1})", "null", R"({"a": 1})"},
        {"both null", "null", "null", "null"},
        {"nested object replaced whole", R"({"g": {"a": 1, "b": 2}})", R"({"g": {"c": 3}})", R"({"g": {"c": 3}})"},
    };
    for (const auto& c : cases) {
        // The first argument is changed in place, so it is parsed anew for each case.
        Json::Value value = parse(c.value);
        Json::add(value, parse(c.other));
        EXPECT_EQ(value, parse(c.result)) << c.what;
    }
    // Null is accepted on either side as an empty object, but an array or a string on either side
    // throws instead of being converted.
    for (const auto& [value, other] : {std::pair{"[1]", R"({"a": 1})"}, std::pair{"{}", "[1]"}, std::pair{"{}", "\"t\""}}) {
        Json::Value v = parse(value);
        EXPECT_THROW(Json::add(v, parse(other)), Json::LogicError) << value << " + " << other;
    }
}

}  // namespace
