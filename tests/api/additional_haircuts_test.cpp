// Adding haircuts to an avatar folder through the two entry points: the refusals (each leaving
// the folder as it was), the requests that place nothing, and a broken haircut list.
#include "plenmor_2/listings.h"
#include "plenmor_2/plenmor_2.h"

#include "foundation/file_system.h"
#include "foundation/last_error.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

using testing_support::LogCapture;
using testing_support::TempDir;
using testing_support::TempDirTest;

// The text has the layout the list is written back in, three-space indent and closing newline
// included. A byte comparison with it therefore holds both when the file is left alone and when it
// is rewritten with the same entries.
constexpr char kOldList[] = "{\n   \"a\" : \"a_file\"\n}\n";

// Gives each test avatar folders that differ only in their model.json. No model.ply is ever
// written, so what a request gets here depends on the description beside the mesh path, not on the
// mesh.
class AdditionalHaircutRequests : public TempDirTest {
protected:
    void SetUp() override {
        tmp.write("head/model.json", R"({"pipeline": "head_2.0", "pipeline_subtype": "head/mobile"})");
        tmp.write("bust/model.json", R"({"pipeline": "head_2.0", "pipeline_subtype": "bust/mobile"})");
        // A subtype text is present here but is not one the functions accept, while the next
        // folder has no such text at all. Both end in the same refusal.
        tmp.write("static/model.json", R"({"pipeline_subtype": "bust/static"})");
        tmp.write("nosubtype/model.json", R"({"pipeline": "head_2.0"})");
        // Valid JSON whose top level is an array, so looking up a member in it must not throw. The
        // folder after it holds a string that is never closed, which fails earlier, in parsing.
        tmp.write("array/model.json", R"(["head/mobile"])");
        tmp.write("broken/model.json", R"({"pipeline_subtype": "head/mob)");
        head = tmp.file("head/model.ply");
        bust = tmp.file("bust/model.ply");
    }
    // An output folder holding kOldList.
    std::string outputFolder(const std::string& name) const {
        tmp.write(name + "/haircuts.json", kOldList);
        return tmp.file(name);
    }
    std::string head, bust;
};

// The pointers go through untouched, so a test can hand in null for any of the three.
int fromJson(const char* mesh, const char* out, const char* json) {
    return plenmor_2::generateAdditionalHaircutsFromJson(mesh, out, json, plenmor_2::MESH_FORMAT_OBJ, false);
}
int fromList(const char* mesh, const char* out, std::vector<const char*> names, bool nullList = false) {
    // The count is taken before the extra null is added, so {"brolt/short"} is passed as one name
    // although the array holds two pointers.
    const size_t count = names.size();
    // data() of an empty vector may be null, which would turn a request for no names into the null
    // list refusal, status -101.
    names.push_back(nullptr);  // an array even for no names
    return plenmor_2::generateAdditionalHaircutsFromList(mesh, out, nullList ? nullptr : names.data(),
                                                         static_cast<int>(count), plenmor_2::MESH_FORMAT_PLY,
                                                         false);
}

TEST_F(AdditionalHaircutRequests, RefusalsTouchNothing) {
    // All the cases share this one folder, so its list must survive the whole run and not just one
    // call.
    const std::string out = outputFolder("out");
    // The lambdas below capture these pointers and strings by reference. The strings must stay
    // unchanged and alive until the loop has made the last call.
    const char* o = out.c_str();
    const char* h = head.c_str();
    const char* b = bust.c_str();
    // Nothing was written under "none", so its model.json is missing. The other three folders have
    // one that yields no known subtype.
    const std::string s = tmp.file("static/model.ply"), n = tmp.file("nosubtype/model.ply"),
                      a = tmp.file("array/model.ply"), k = tmp.file("broken/model.ply"), e = tmp.file("none/model.ply");
    const char* const shortHair = "brolt/short";
    const struct {
        const char* what;
        std::function<int()> call;
        int status;
        const char* log;      // an ERROR line holding this
        bool setsLastError;  // an exception inside, not a refusal of the function's own
    } cases[] = {
        {"null JSON", [&] { return fromJson(h, o, nullptr); }, -101,
         "Invalid parameter. Resources JSON with haircuts is NULL", false},
        {"null list", [&] { return fromList(h, o, {}, true); }, -101, "Invalid parameter. Haircuts list is NULL", false},
        {"null mesh, JSON", [&] { return fromJson(nullptr, o, "{}"); }, -102, "Invalid parameter. Avatar mesh file is NULL",
         false},
        {"null mesh, list", [&] { return fromList(nullptr, o, {shortHair}); }, -102,
         "Invalid parameter. Avatar mesh file is NULL", false},
        {"null output, JSON", [&] { return fromJson(h, nullptr, "{}"); }, -103, "Invalid parameter. Output dir is NULL",
         false},
        {"null output, list", [&] { return fromList(h, nullptr, {shortHair}); }, -103,
         "Invalid parameter. Output dir is NULL", false},
        {"mesh path without a folder", [&] { return fromList("model.ply", o, {shortHair}); }, -1,
         "Avatar info file is not found : model.ply/model.json", false},
        {"no model.json", [&] { return fromJson(e.c_str(), o, "{}"); }, -1, "Avatar info file is not found : ", false},
        {"subtype the functions do not know", [&] { return fromList(s.c_str(), o, {shortHair}); }, -1,
         "Unable to detect pipeline subtype", false},
        {"no subtype text", [&] { return fromList(n.c_str(), o, {shortHair}); }, -1, "Unable to detect pipeline subtype",
         false},
        {"description not an object", [&] { return fromList(a.c_str(), o, {shortHair}); }, -1,
         "Unable to detect pipeline subtype", false},
        {"description not JSON", [&] { return fromList(k.c_str(), o, {shortHair}); }, -1,
         "Unable to detect pipeline subtype", false},
        {"generated haircut, list, backslash", [&] { return fromList(h, o, {shortHair, "brolt\\generated"}); }, -1,
         "Unable to generate brolt\\generated haircut", false},
        {"generated haircut, list, slash", [&] { return fromList(h, o, {"brolt/generated"}); }, -1,
         "Unable to generate brolt\\generated haircut", false},
        {"generated haircut, JSON array", [&] { return fromJson(h, o, R"({"haircuts": ["brolt\\generated"]})"); }, -1,
         "Unable to generate brolt\\generated haircut", false},
        {"generated haircut, JSON group", [&] { return fromJson(h, o, R"({"haircuts": {"brolt": ["generated"]}})"); },
         -1, "Unable to generate brolt\\generated haircut", false},
        {"bust, JSON", [&] { return fromJson(b, o, R"({"haircuts": ["brolt/short"]})"); }, -2,
         "Additional haircuts can't be generated for pipeline subtype: 1", false},
        {"bust, list", [&] { return fromList(b, o, {shortHair}); }, -2,
         "Additional haircuts can't be generated for pipeline subtype: 1", false},
        {"head asked as a bust by its JSON", [&] { return fromJson(h, o, R"({"pipeline_subtype": "bust/mobile"})"); }, -2,
         "Additional haircuts can't be generated for pipeline subtype: 1", false},
        {"null name", [&] { return fromList(h, o, {shortHair, nullptr}); }, -1, "Logic error", true},
        {"name leaving its folder", [&] { return fromList(h, o, {"brolt/../../x"}); }, -3, "Exception in", true},
        // The list path would be "/haircuts.json": the file system's root is nobody's avatar folder.
        {"empty output folder, no names", [&] { return fromList(h, "", {}); }, -3, "Exception in", true},
        {"empty output folder, JSON", [&] { return fromJson(h, "", "{}"); }, -3, "Exception in", true},
    };
    // A machine may already have a file of this name at its root. Its absence is checked after the
    // loop only if it was absent before the first call.
    const bool rootListBefore = doesFileExist("/haircuts.json");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A known text is set before each call, since an error left by the previous case would
        // otherwise look like one set by this case.
        setLibraryError("before");
        // A new capture for each case keeps a message logged by an earlier one from satisfying the
        // check.
        LogCapture log;
        EXPECT_EQ(c.call(), c.status);
        EXPECT_TRUE(log.contains(c.log, google::GLOG_ERROR)) << log.text();
        // Comparing two booleans checks both directions: an exception inside must replace
        // "before", and a plain refusal must leave it. The null name case expects a change, the
        // null list case none.
        EXPECT_EQ(getLibraryError() != "before", c.setsLastError) << getLibraryError();
        EXPECT_EQ(TempDir::read(tmp.file("out/haircuts.json")), kOldList);
        // This matters most where a well-formed name precedes the refused one, as in "brolt/short"
        // followed by "brolt\generated": the first must not be placed before the second is looked
        // at.
        EXPECT_FALSE(doesFileExist(tmp.file("out/haircuts")));
    }
    if (!rootListBefore) {
        EXPECT_FALSE(doesFileExist("/haircuts.json"));
    }
}

TEST_F(AdditionalHaircutRequests, RequestsThatPlaceNothingRewriteTheList) {
    // Each call takes the output folder as an argument because it runs twice, once over an
    // existing list and once over a folder without one.
    const struct {
        const char* what;
        std::function<int(const char* out)> call;
    } cases[] = {
        {"no names", [&](const char* o) { return fromList(head.c_str(), o, {}); }},
        {"negative count",
         [&](const char* o) {
             // The array holds a usable name, so it is the count of -1 that makes this an empty
             // request.
             const char* names[] = {"brolt/short"};
             return plenmor_2::generateAdditionalHaircutsFromList(head.c_str(), o, names, -1, plenmor_2::MESH_FORMAT_PLY,
                                                                  true);
         }},
        {"JSON without haircuts", [&](const char* o) { return fromJson(head.c_str(), o, R"({"model_info": ["age"]})"); }},
        {"JSON that does not parse", [&](const char* o) { return fromJson(head.c_str(), o, R"({"haircuts": [)"); }},
        {"bust asked as a head by its JSON",
         [&](const char* o) { return fromJson(bust.c_str(), o, R"({"pipeline_subtype": "head/mobile"})"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The folder name is built from the case's text, so no case sees a list written by
        // another.
        const std::string kept = outputFolder(std::string("kept_") + c.what);
        EXPECT_EQ(c.call(kept.c_str()), 0);
        EXPECT_EQ(TempDir::read(kept + "/haircuts.json"), kOldList);
        const std::string fresh = tmp.file(std::string("fresh_") + c.what);
        // The entry points do not create the folder, so it has to exist before a list can appear
        // in it.
        makeDirectoryWithParents(fresh);
        ASSERT_TRUE(doesDirectoryExist(fresh)) << fresh;
        EXPECT_EQ(c.call(fresh.c_str()), 0);
        // With no earlier list and nothing placed there are no entries to write, and the file
        // holds a JSON null instead of an empty object. The listing function must read that as an
        // empty list.
        EXPECT_EQ(TempDir::read(fresh + "/haircuts.json"), "null\n");
        EXPECT_TRUE(plenmor_2::getAvatarHaircutsList(fresh.c_str()).empty());
    }
    // Nothing creates a missing output folder; the list that cannot be written lost nothing.
    LogCapture log;
    // The status is 0 although no list was written, so the log line is the only sign of it.
    EXPECT_EQ(fromList(head.c_str(), tmp.file("missing").c_str(), {}), 0);
    EXPECT_TRUE(log.contains("cannot open JSON file for writing " + tmp.file("missing/haircuts.json"))) << log.text();
    EXPECT_FALSE(doesFileExist(tmp.file("missing")));
}

TEST_F(AdditionalHaircutRequests, BrokenHaircutListIsNeitherMergedNorRewritten) {
    // The first entry is complete and the second breaks off before its value. A reader that kept
    // what it understood would write back only "a" and lose "b".
    const char* const broken = "{\n   \"a\" : \"a_file\",\n   \"b\" : ";
    tmp.write("out/haircuts.json", broken);
    setLibraryError("before");
    LogCapture log;
    // A bust is refused with -2 as well, so the status alone does not identify this failure. The
    // log line and the changed last error do.
    EXPECT_EQ(fromList(head.c_str(), tmp.file("out").c_str(), {"brolt/short"}), -2);
    EXPECT_TRUE(log.contains("does not hold valid JSON", google::GLOG_ERROR)) << log.text();
    EXPECT_NE(getLibraryError(), "before");
    EXPECT_EQ(TempDir::read(tmp.file("out/haircuts.json")), broken);
    // The unreadable list has to stop the request before any haircut file is placed, or the folder
    // would hold files that its list does not name.
    EXPECT_FALSE(doesFileExist(tmp.file("out/haircuts")));
}

}  // namespace
