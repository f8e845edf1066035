// The haircut list merge around a placement of known output: what the list holds afterwards,
// a broken old list that stops everything, and a merged list that cannot be written.
#include "pipeline/head_pipeline/additional_haircuts.h"

#include "avatar/haircuts/haircut_resources.h"
#include "support/file_size_limit.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <stdexcept>

#include <sys/stat.h>

namespace {

using korvilan::placeHaircutsAndMergeList;
using testing_support::LogCapture;
using testing_support::TempDirTest;

using Names = std::vector<std::string>;

// A placement that lists `names` with `files` as the haircut transfer does.
std::function<void()> placing(const std::string& folder, Names names, Names files, int* calls = nullptr) {
    return [=] {
        if (calls) ++*calls;
        saveHaircutsList(names, files, folder);
    };
}

using HaircutListMerge = TempDirTest;

TEST_F(HaircutListMerge, OldEntriesStayAndNewOnesWin) {
    const char* const before = "{\n   \"a\" : \"a_file\",\n   \"b\" : \"b_file\"\n}\n";
    const struct {
        const char* what;
        const char* old;  // null: no list beforehand
        Names names, files;
        const char* after;
    } cases[] = {
        {"b and c over a and b", before, {"b", "c"}, {"b_new", "c_file"},
         "{\n   \"a\" : \"a_file\",\n   \"b\" : \"b_new\",\n   \"c\" : \"c_file\"\n}\n"},
        {"nothing produced", before, {"d"}, {""}, before},
        {"nothing asked", before, {}, {}, before},
        {"no list before", nullptr, {"c"}, {"c_file"}, "{\n   \"c\" : \"c_file\"\n}\n"},
        {"no list and nothing produced", nullptr, {}, {}, "null\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const testing_support::TempDir folder;
        if (c.old) folder.write("haircuts.json", c.old);
        placeHaircutsAndMergeList(folder.path(), placing(folder.path(), c.names, c.files));
        EXPECT_EQ(folder.read(folder.file("haircuts.json")), c.after);
    }
}

TEST_F(HaircutListMerge, BrokenOldListStopsBeforeAnythingIsPlaced) {
    ASSERT_EQ(mkdir(tmp.file("folder_list").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(tmp.file("folder_list/haircuts.json").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(tmp.file("fifo_list").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo(tmp.file("fifo_list/haircuts.json").c_str(), 0644), 0);
    for (const auto& [folder, text] : {std::pair{"cut", "{\"a\" : \"a_file\", \"b\" :"}, std::pair{"array", "[\"a\"]"},
                                       std::pair{"text", "\"a_file\""}, std::pair{"folder_list", ""},
                                       std::pair{"fifo_list", ""}}) {
        SCOPED_TRACE(folder);
        const std::string path = tmp.file(std::string(folder) + "/haircuts.json");
        if (*text) tmp.write(std::string(folder) + "/haircuts.json", text);
        int calls = 0;
        LogCapture log;
        EXPECT_THROW(placeHaircutsAndMergeList(tmp.file(folder), placing(tmp.file(folder), {"c"}, {"c_file"}, &calls)),
                     std::runtime_error);
        EXPECT_EQ(calls, 0);
        if (*text) {
            EXPECT_EQ(tmp.read(path), text);
        }
    }
}

TEST_F(HaircutListMerge, UnwritableMergedListIsAFailureOnlyWhenEntriesWouldBeLost) {
    // A long old list, a short new one: the placement's list fits under the size limit and
    // the merged one does not, as when the disk fills in between.
    Json::Value old(Json::objectValue);
    for (int i = 0; i < 100; ++i) old["brolt/old_" + std::to_string(i)] = "haircuts/cloud_old_" + std::to_string(i) + ".ply";
    const std::string oldText = Json::StyledWriter().write(old);
    tmp.write("haircuts.json", oldText);
    {
        const testing_support::ScopedFileSizeLimit limit(200);
        LogCapture log;
        try {
            placeHaircutsAndMergeList(tmp.path(), placing(tmp.path(), {"brolt/short"}, {"haircuts/cloud_short.ply"}));
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(tmp.file("haircuts.json")), std::string::npos) << e.what();
        }
        EXPECT_TRUE(log.contains("cannot open JSON file for writing", google::GLOG_ERROR)) << log.text();
    }
    // Nothing to lose: a missing folder with nothing placed is only logged.
    LogCapture log;
    EXPECT_NO_THROW(placeHaircutsAndMergeList(tmp.file("missing"), [] {}));
    EXPECT_TRUE(log.contains("cannot open JSON file for writing " + tmp.file("missing/haircuts.json"))) << log.text();
}

}  // namespace
