/*
 * Reads JSON resource listings, walks them along a subtype path such as head/mobile and checks the
 * haircut and blendshape names gathered there. The readers append to lists supplied by the caller,
 * and readLists starts both with "kept" so that every comparison also shows that earlier contents
 * survive. A subtype that is unknown succeeds and adds nothing. Text that does not parse and
 * errors met during the read return false, log a line and leave the lists as they were.
 */
#include "pipeline/resource_listings.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using testing_support::LogCapture;
using Names = std::vector<std::string>;

// jsoncpp accepts the comment inside the text and keeps object members sorted by name. That is why
// the expected lists have brolt before zanth and female before male, although the listing is
// written the other way round.
const char* const kListing = R"({
    // per subtype: "haircuts" and "blendshapes", each with "default" and edition groups
    "head": {
        "mobile": {
            "haircuts": {"default": ["x", "y"], "zanth": ["c"], "brolt": ["a", "b"]},
            "blendshapes": {"default": {"brolt": ["smile"]}, "brolt": {"male": ["m"], "female": ["f"]}}
        }
    },
    "bust": {"mobile": {"haircuts": "none", "blendshapes": ["plain"]}},
    "odd": [1, 2]
})";

struct Lists {
    bool ok;
    Names haircuts, blendshapes;
};

Lists readLists(bool defaults, const std::string& subtype, const std::string& listing = kListing) {
    Lists lists{false, {"kept"}, {"kept"}};
    // Parsing consumes the stream, so each call makes a fresh one from the text.
    std::istringstream in(listing);
    lists.ok = defaults ? getDefaultResourcesForPipelineSubtype(in, subtype, &lists.haircuts, &lists.blendshapes)
                        : getResourcesForPipelineSubtype(in, subtype, &lists.haircuts, &lists.blendshapes);
    return lists;
}

TEST(ResourceListings, FullAndDefaultListsOfASubtype) {
    // Names are prefixed with the groups that lead to them: "c" in zanth becomes zanth/c, and "m"
    // in male within brolt becomes brolt/male/m. The default group is left out of the full lists
    // and is the sole source of the default ones. Empty path parts are skipped, so /head//mobile/
    // means head/mobile.
    const struct {
        bool defaults;
        const char* subtype;
        Names haircuts, blendshapes;
    } cases[] = {
        {false, "head/mobile", {"kept", "brolt/a", "brolt/b", "zanth/c"}, {"kept", "brolt/female/f", "brolt/male/m"}},
        {true, "head/mobile", {"kept", "x", "y"}, {"kept", "brolt/smile"}},
        {false, "/head//mobile/", {"kept", "brolt/a", "brolt/b", "zanth/c"}, {"kept", "brolt/female/f", "brolt/male/m"}},
        {false, "bust/mobile", {"kept"}, {"kept", "plain"}},  // a string member gives nothing
        {true, "bust/mobile", {"kept"}, {"kept"}},
        {false, "head/static", {"kept"}, {"kept"}},  // unknown subtypes are no failure
        {true, "nothing", {"kept"}, {"kept"}},
    };
    for (const auto& c : cases) {
        const Lists lists = readLists(c.defaults, c.subtype);
        EXPECT_TRUE(lists.ok) << c.subtype;
        EXPECT_EQ(lists.haircuts, c.haircuts) << c.subtype << (c.defaults ? " defaults" : "");
        EXPECT_EQ(lists.blendshapes, c.blendshapes) << c.subtype << (c.defaults ? " defaults" : "");
    }
}

TEST(ResourceListings, AbsentListIsNotRead) {
    std::istringstream in(kListing);
    Names haircuts;
    // A null list pointer means that kind is not wanted; the other list is still filled and the
    // call succeeds.
    EXPECT_TRUE(getResourcesForPipelineSubtype(in, "head/mobile", &haircuts, nullptr));
    EXPECT_EQ(haircuts, (Names{"brolt/a", "brolt/b", "zanth/c"}));
}

TEST(ResourceListings, UnparsableListingIsAFailure) {
    // The second listing nests deeper than jsoncpp's limit, which the parser throws for.
    const std::string tooDeep = R"({"head": )" + std::string(2000, '[') + std::string(2000, ']') + "}";
    for (const bool defaults : {false, true}) {
        for (const std::string& listing : {std::string(R"({"head": )"), tooDeep}) {
            LogCapture log;
            const Lists lists = readLists(defaults, "head/mobile", listing);
            EXPECT_FALSE(lists.ok);
            EXPECT_EQ(lists.haircuts, Names{"kept"});
            EXPECT_EQ(lists.blendshapes, Names{"kept"});
            EXPECT_TRUE(log.contains("Unable to parse resources json!", google::GLOG_ERROR));
            EXPECT_TRUE(log.contains("error: ", google::GLOG_ERROR));
        }
    }
}

TEST(ResourceListings, ErrorsInsideTheReadAreAFailureWithNothingAppended) {
    // Names and groups become parts of a path, so one with ".." is refused: "../../x" in brolt
    // would give brolt/../../x, which climbs out of the folder.
    const struct {
        const char* what;
        std::string listing;
        const char* subtype;
        const char* line;
    } cases[] = {
        // jsoncpp raises for a path through a value that is not an object.
        {"path through an array", kListing, "odd/mobile", "Runtime error in getResourcesForPipelineSubtype: "},
        {"name leaving its folder", R"({"head": {"haircuts": {"brolt": ["a", "../../x"]}}})", "head",
         "Exception in getResourcesForPipelineSubtype: Check failed: "},
        {"group name leaving its folder", R"({"head": {"blendshapes": {"..": ["a"]}}})", "head",
         "Exception in getResourcesForPipelineSubtype: Check failed: "},
    };
    for (const auto& c : cases) {
        LogCapture log;
        const Lists lists = readLists(false, c.subtype, c.listing);
        EXPECT_FALSE(lists.ok) << c.what;
        // In the second case a valid "a" precedes the bad name, and it must not stay behind in the
        // list either.
        EXPECT_EQ(lists.haircuts, Names{"kept"}) << c.what;
        EXPECT_EQ(lists.blendshapes, Names{"kept"}) << c.what;
        EXPECT_TRUE(log.contains(c.line, google::GLOG_ERROR)) << c.what << "\n" << log.text();
    }
    LogCapture log;
    std::istringstream in(kListing);
    Json::Value root;
    in >> root;
    // Called directly, the walk does not let the jsoncpp error out: it logs it under its own name
    // and returns null.
    EXPECT_TRUE(getResourcesJsonFirPipelineSubtype(root, "odd/mobile").isNull());
    EXPECT_TRUE(log.contains("Runtime error in getResourcesJsonFirPipelineSubtype: ", google::GLOG_ERROR));
}

TEST(ResourceListings, SubtypeWalkReplacesTheValue) {
    std::istringstream in(kListing);
    Json::Value root;
    in >> root;
    const Json::Value subtype = getResourcesJsonFirPipelineSubtype(root, "bust/mobile");
    EXPECT_EQ(subtype["blendshapes"][0].asString(), "plain");
    // The walk moves root itself to the value it reaches, so a further lookup from the top needs
    // the tree parsed again or a copy kept.
    EXPECT_EQ(root, subtype);

    Json::Value unknown = Json::Value(Json::objectValue);
    EXPECT_TRUE(getResourcesJsonFirPipelineSubtype(unknown, "no/such").isNull());
}

}  // namespace
