// The model information of an avatar from its folder's "model.json" and from memory.
#include "avatar_fixture.h"

#include "foundation/last_error.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sstream>

#include <sys/stat.h>

namespace {

using api_fixtures::InterfaceWithFakeDriver;
using testing_support::LogCapture;
using testing_support::TempDir;

// A colour as "r,g,b", or "-" for none.
std::string text(const plenmor_2::PlenmorColorRgb* c) {
    // The null check comes first, so a colour the reader left out prints as "-", while a colour
    // that is present but all zero prints as "0,0,0". The tests rely on that difference.
    return c ? std::to_string(c->red) + "," + std::to_string(c->green) + "," + std::to_string(c->blue) : "-";
}
// A race record as "code asian black white", or "-" for none.
std::string text(const plenmor_2::PlenmorRaceInfo* r) {
    // A missing record and a record full of zeros are different results: "-" against "0 0 0 0".
    if (!r) return "-";
    std::ostringstream out;
    // Default stream formatting drops trailing zeros, so 0.25 prints as "0.25" and 0 as "0". The
    // expected strings in the tables below are written that way.
    out << r->raceCode << " " << r->asianConfidence << " " << r->blackConfidence << " " << r->whiteConfidence;
    return out.str();
}

// Each row becomes the "model.json" of its own folder and is read into a new entry. Facts that are
// absent, of another type or not recognised leave their default and still return 0. Matching is
// case-sensitive: "Gender" as a key and "Male" as a value are both passed over.
TEST(AvatarModelInfo, DescriptionsToEntries) {
    const struct {
        const char* json;
        // Age is 1 for "not_child" and 2 for "child"; gender is 1 for "male" and 2 for "female".
        // Both stay 0 when nothing usable was given.
        int age, gender;
        float ageConfidence, genderConfidence;
        // Expected text of the race record. An unknown name such as "martian" still yields a
        // record, with code 0 and its confidences, but a race that is not a string yields none,
        // and the confidences beside it are then not converted.
        const char* race;
        // Expected text of the hair colour. The blue member decides whether there is a colour at
        // all: red and green alone give "-", blue alone gives the other two as 0. A red of 300
        // keeps its low eight bits, 300 - 256 = 44.
        const char* hair;
        const char* skin;
    } cases[] = {
        {R"({"gender": "female", "gender_confidence": 0.93})", 0, 2, 0, 0.93f, "-", "-", "-"},
        {R"({"gender": "male", "age": "not_child", "age_confidence": 1})", 1, 1, 1, 0, "-", "-", "-"},
        {R"({"age": "child", "age_confidence": "high"})", 2, 0, 0, 0, "-", "-", "-"},
        {R"({"race": "white"})", 0, 0, 0, 0, "3 0 0 0", "-", "-"},
        {R"({"race": "martian", "race_confidences": {"asian": 0.25, "white": 0.5}})", 0, 0, 0, 0, "0 0.25 0 0.5", "-",
         "-"},
        {R"({"race": 3, "race_confidences": "anything"})", 0, 0, 0, 0, "-", "-", "-"},
        {R"({"hair_color": {"red": 300, "green": 10, "blue": 20}, "skin_color": {"blue": 5}})", 0, 0, 0, 0, "-",
         "44,10,20", "0,0,5"},
        {R"({"hair_color": {"red": 10, "green": 20}})", 0, 0, 0, 0, "-", "-", "-"},
        {R"({"Gender": "male", "gender": "Male", "age": 2})", 0, 0, 0, 0, "-", "-", "-"},
        {"// written by the pipeline\n{\"gender\": \"male\"}", 0, 1, 0, 0, "-", "-", "-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const TempDir folder;
        folder.write("model.json", c.json);
        // A new entry for each row, so a value from the previous row cannot satisfy this one.
        plenmor_2::PlenmorModelInfoEntry entry;
        ASSERT_EQ(plenmor_2::getAvatarModelInfo(folder.path().c_str(), entry), 0);
        EXPECT_EQ(entry.age, c.age);
        EXPECT_EQ(entry.gender, c.gender);
        EXPECT_FLOAT_EQ(entry.ageConfidence, c.ageConfidence);
        EXPECT_FLOAT_EQ(entry.genderConfidence, c.genderConfidence);
        EXPECT_EQ(text(entry.race), c.race);
        EXPECT_EQ(text(entry.hairColor), c.hair);
        EXPECT_EQ(text(entry.skinColor), c.skin);
        // No row describes the iris, so this pointer has to stay null whatever else was read.
        EXPECT_EQ(text(entry.eyeIrisColor), "-");
    }
}

// Two kinds of failure are kept apart. A missing, unparsable or empty description returns -1 with
// a message of its own; a value that cannot be converted returns -2 with the general library text
// and a logged runtime error. A negative colour channel belongs to the second kind, unlike one
// above 255, which wraps.
TEST(AvatarModelInfo, RefusalsAndConversionErrors) {
    const struct {
        const char* json;  // null: no "model.json"
        int code;
        const char* lastError;
    } cases[] = {
        {nullptr, -1, "Model info file is not found!"},
        {"{\"gender\": ", -1, "Unable to parse model info file"},
        {"{}", -1, "Model info empty"},
        {"[]", -1, "Model info empty"},
        {R"({"hair_color": {"red": "10", "blue": 1}})", -2, "Error occurred in native library. Error code: -2"},
        {R"({"hair_color": {"red": -1, "blue": 1}})", -2, "Error occurred in native library. Error code: -2"},
        {R"({"race": "white", "race_confidences": [1]})", -2, "Error occurred in native library. Error code: -2"},
        {R"({"race": "white", "race_confidences": {"asian": "x"}})", -2,
         "Error occurred in native library. Error code: -2"},
        {R"({"gender": {"a": 1}})", -2, "Error occurred in native library. Error code: -2"},
        {R"({"age": [1]})", -2, "Error occurred in native library. Error code: -2"},
        {"[1, 2]", -2, "Error occurred in native library. Error code: -2"},
        {"5", -2, "Error occurred in native library. Error code: -2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json ? c.json : "(no file)");
        const TempDir folder;
        if (c.json) folder.write("model.json", c.json);
        // Reset before each call, because the last error outlives a call and the text of an
        // earlier row could otherwise pass for this one's.
        setLibraryError("");
        LogCapture log;
        plenmor_2::PlenmorModelInfoEntry entry;
        EXPECT_EQ(plenmor_2::getAvatarModelInfo(folder.path().c_str(), entry), c.code);
        EXPECT_EQ(getLibraryError(), c.lastError);
        // Compares two truth values, so the log line is required for -2 and equally forbidden for
        // -1.
        EXPECT_EQ(log.contains("Runtime error in getAvatarModelInfo", google::GLOG_ERROR), c.code == -2) << log.text();
    }
    // What was written before the conversion error stays, the race record included.
    const TempDir folder;
    // The asian confidence converts, then "x" fails for black. The entry keeps gender 1, race code
    // 2 and 0.5, while black and white stay 0, giving "2 0.5 0 0".
    folder.write("model.json", R"({"gender": "male", "race": "black", "race_confidences": {"asian": 0.5, "black": "x"}})");
    plenmor_2::PlenmorModelInfoEntry entry;
    EXPECT_EQ(plenmor_2::getAvatarModelInfo(folder.path().c_str(), entry), -2);
    EXPECT_EQ(entry.gender, 1);
    EXPECT_EQ(text(entry.race), "2 0.5 0 0");
}

// A "model.json" that is no regular file cannot be opened: a FIFO would wait for a writer.
TEST(AvatarModelInfo, ModelJsonThatIsNoRegularFile) {
    for (const bool fifo : {true, false}) {
        SCOPED_TRACE(fifo ? "fifo" : "folder");
        const TempDir folder;
        const std::string path = folder.path() + "/model.json";
        ASSERT_EQ(fifo ? mkfifo(path.c_str(), 0644) : mkdir(path.c_str(), 0755), 0);
        setLibraryError("");
        plenmor_2::PlenmorModelInfoEntry entry;
        EXPECT_EQ(plenmor_2::getAvatarModelInfo(folder.path().c_str(), entry), -1);
        // The text differs from the one for a missing file: the path exists here, it just cannot
        // be opened as a model description.
        EXPECT_EQ(getLibraryError(), "Unable to open model info file");
    }
}

TEST(AvatarModelInfo, ReadOnlyFolderAndReusedEntry) {
    const TempDir folder;
    const std::string path =
        folder.write("model.json", R"({"race": "asian", "hair_color": {"red": 1, "green": 2, "blue": 3}})");
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    // The folder is locked only after the file has been written into it. Reading must get by
    // without write access to either.
    ASSERT_EQ(chmod(folder.path().c_str(), 0555), 0);
    plenmor_2::PlenmorModelInfoEntry entry;
    EXPECT_EQ(plenmor_2::getAvatarModelInfo(folder.path().c_str(), entry), 0);
    // Again into the same entry: the colour and race record held are released, not leaked
    // (the sanitizer pass checks), and replaced.
    EXPECT_EQ(plenmor_2::getAvatarModelInfo(folder.path().c_str(), entry), 0);
    EXPECT_EQ(text(entry.hairColor), "1,2,3");
    EXPECT_EQ(text(entry.race), "1 0 0 0");
    // Removing "model.json" needs write permission on its folder, so the mode is put back before
    // the temporary folder is cleaned up.
    chmod(folder.path().c_str(), 0755);
}

// A null folder selects the description held from the last run kept in memory. Before any run
// there is none, which reports the same error as an empty file.
TEST_F(InterfaceWithFakeDriver, ModelInfoOfTheInMemoryAvatar) {
    setLibraryError("");
    plenmor_2::PlenmorModelInfoEntry before;
    EXPECT_EQ(plenmor_2::getAvatarModelInfo(nullptr, before), -1);
    EXPECT_EQ(getLibraryError(), "Model info empty");

    run.result.modelInfo["gender"] = "female";
    // Only blue is set, so the iris colour is expected as "0,0,9", by the same rule as for colours
    // read from a file.
    run.result.modelInfo["eye_iris_color"]["blue"] = 9;
    ASSERT_EQ(generate(), 0);
    plenmor_2::PlenmorModelInfoEntry entry;
    EXPECT_EQ(plenmor_2::getAvatarModelInfo(nullptr, entry), 0);
    EXPECT_EQ(entry.gender, 2);
    EXPECT_EQ(text(entry.eyeIrisColor), "0,0,9");
    // The non-const operator[] of a Json::Value inserts a null member for a key it does not find.
    // A size still at 2 shows that looking up the absent facts added nothing to the held
    // description.
    EXPECT_EQ(vars.modelInfo.size(), 2u);  // read, never changed
}

}  // namespace
