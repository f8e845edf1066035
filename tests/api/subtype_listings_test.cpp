// What a subtype offers, from the parameter listings of the resource folder.
#include "api/plenmor_vars.h"
#include "api/subtype_listings.h"
#include "demo_resources/demo_folder.h"
#include "foundation/last_error.h"
#include "plenmor_2/listings.h"
#include "support/log_capture.h"
#include "support/resource_folder.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using plenmor_2::PIPELINE_SUBTYPE_BUST;
using plenmor_2::PIPELINE_SUBTYPE_HEAD;
using plenmor_2::PlenmorPipelineSubtype;
using testing_support::LogCapture;
using testing_support::TempResourceFolder;

// Checks what the plenmor_2 calls hand out for the head and the bust: names joined into one text,
// names as an array of strings, and the raw listing copied into a caller's buffer. A test stores a
// listing in a temporary resource folder, moves the folder generation on so that cached answers no
// longer count, and compares the results. Later tests turn to the cache itself: filled answers are
// kept until the generation changes, empty ones are not, and pointers already handed out must stay
// readable. The last test goes through initPlenmor and releasePlenmor instead of the fixture.
constexpr char kHeadListing[] = "resources_all_head_mobile.json";
constexpr char kBustListing[] = "resources_all_bust_mobile.json";

std::vector<std::string> names(char** list, unsigned count) {
    if (list == nullptr) return {};
    return std::vector<std::string>(list, list + count);
}

std::string haircutsText(PlenmorPipelineSubtype subtype = PIPELINE_SUBTYPE_HEAD) {
    // An odd start value: a call that forgets to write the length fails the strlen comparison
    // below instead of passing by chance.
    unsigned length = 12345;
    const char* text = plenmor_2::getAvailableHaircuts(subtype, length);
    EXPECT_NE(text, nullptr);
    EXPECT_EQ(length, std::strlen(text));
    return text;
}

std::vector<std::string> haircutsList(PlenmorPipelineSubtype subtype = PIPELINE_SUBTYPE_HEAD) {
    unsigned count = 12345;
    char** list = plenmor_2::getAvailableHaircutsList(subtype, count);
    EXPECT_EQ(list == nullptr, count == 0);
    return names(list, count);
}

// Every test starts with empty caches: a new folder generation, as after initPlenmor.
class SubtypeListings : public ::testing::Test {
protected:
    void SetUp() override { forgetCaches(); }
    // Moving the generation on is enough to make the next call read its listing again. Results
    // handed out earlier must survive it.
    static void forgetCaches() { ++plenmor::PlenmorVars::instance().resourceFolderGeneration; }
    // Stores and forgets in one step. Tests that need a listing to change underneath a filled
    // cache call folder.put directly, because this would hide what they look for.
    void serve(const std::string& listing, const char* name = kHeadListing) {
        folder.put(name, listing);
        forgetCaches();
    }

    TempResourceFolder folder;
};

TEST_F(SubtypeListings, TextsListEveryGroupAndArraysOnlyTheirFixedGroups) {
    serve(R"({
        // groups in any order; the texts sort them, the arrays take brolt, then zanth
        "haircuts": {"zanth": ["c"], "brolt": ["a", "b"], "other": ["x"]},
        "blendshapes": {"zanth": ["t"], "brolt": ["s"]},
        "additional_textures": {"zanth": ["lips"], "other": ["no"], "brolt": ["eyes"]},
        "unread": 1})");
    unsigned length = 0;
    // Each entry is group, slash, name and a closing semicolon, so four entries of eight
    // characters make the 32 checked next. The group called other appears here and is missing from
    // the array below.
    EXPECT_STREQ(plenmor_2::getAvailableHaircuts(PIPELINE_SUBTYPE_HEAD, length), "brolt/a;brolt/b;other/x;zanth/c;");
    EXPECT_EQ(length, 32u);
    EXPECT_EQ(haircutsList(), (std::vector<std::string>{"brolt\\a", "brolt\\b", "zanth\\c"}));

    EXPECT_STREQ(plenmor_2::getAvailableBlendshapes(PIPELINE_SUBTYPE_HEAD, length), "brolt/s;zanth/t;");
    EXPECT_EQ(length, 16u);
    unsigned count = 0;
    char** sets = plenmor_2::getAvailableBlendshapesList(PIPELINE_SUBTYPE_HEAD, count);
    // Blendshape arrays take brolt alone, unlike haircut arrays: zanth/t is in the text above but
    // not here.
    EXPECT_EQ(names(sets, count), std::vector<std::string>{"brolt\\s"});

    char** textures = getAdditionalTexturesList(PIPELINE_SUBTYPE_HEAD, count);
    // Textures come as bare names without their group, brolt before zanth although the listing has
    // them the other way round.
    EXPECT_EQ(names(textures, count), (std::vector<std::string>{"eyes", "lips"}));

    // The bust has its own listing.
    EXPECT_EQ(haircutsText(PIPELINE_SUBTYPE_BUST), "");
    serve(R"({"haircuts": {"brolt": ["bust_only"]}})", kBustListing);
    EXPECT_EQ(haircutsText(PIPELINE_SUBTYPE_BUST), "brolt/bust_only;");
    EXPECT_EQ(haircutsList(PIPELINE_SUBTYPE_BUST), std::vector<std::string>{"brolt\\bust_only"});
}

// Listings of odd shape: each answered with names or nothing, never an exception.
TEST_F(SubtypeListings, OddListingsGiveWhatTheyHoldOrNothing) {
    const std::string deep = std::string(5000, '[') + std::string(5000, ']');
    struct Case {
        const char* what;
        std::string listing;
        std::string text;
        std::vector<std::string> list;
    };
    const Case cases[] = {
        {"group not an array", R"({"haircuts": {"brolt": "a", "zanth": ["c"]}})", "zanth/c;", {"zanth\\c"}},
        {"empty group", R"({"haircuts": {"brolt": [], "zanth": ["c"]}})", "zanth/c;", {"zanth\\c"}},
        {"scalars as names", R"({"haircuts": {"brolt": [12, true, null, 1.5]}})",
         "brolt/12;brolt/true;brolt/;brolt/1.5;",
         {"brolt\\12", "brolt\\true", "brolt\\", "brolt\\1.5"}},
        {"no haircuts", R"({"blendshapes": {"brolt": ["s"]}})", "", {}},
        {"array as a name", R"({"haircuts": {"brolt": ["a", ["b"]]}})", "", {}},
        {"object as a name", R"({"haircuts": {"brolt": [{"b": 1}]}})", "", {}},
        {"haircuts a number", R"({"haircuts": 3})", "", {}},
        {"haircuts an array", R"({"haircuts": ["brolt"]})", "", {}},
        {"top level an array", R"([{"haircuts": {"brolt": ["a"]}}])", "", {}},
        {"top level a text", R"("haircuts")", "", {}},
        {"nested past the parser's limit", deep, "", {}},
        // The arrays keep what was read before the error; the texts give nothing.
        {"cut short", R"({"haircuts": {"brolt": ["a", "b"], "zan)", "", {"brolt\\a", "brolt\\b"}},
        {"empty text", "", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without the new generation that serve brings, a case that follows a filled one would get
        // the earlier answer from the cache.
        serve(c.listing);
        EXPECT_EQ(haircutsText(), c.text);
        EXPECT_EQ(haircutsList(), c.list);
    }
}

TEST_F(SubtypeListings, ListingsThatDoNotParseAreReported) {
    serve(R"({"haircuts": {"brolt": ["a"]})");
    {
        LogCapture log;
        EXPECT_EQ(haircutsText(), "");
        EXPECT_TRUE(log.contains("Cannot parse json parameters file.", google::GLOG_ERROR)) << log.text();
        EXPECT_TRUE(log.contains("error: ", google::GLOG_ERROR));
    }
    // The text call has already failed on this listing; overwriting the error makes sure that the
    // message checked below was set by the array call.
    setLibraryError("");
    EXPECT_EQ(haircutsList(), std::vector<std::string>{"brolt\\a"});
    EXPECT_EQ(getLibraryError(), "Unable to parse model info file");

    serve("// nothing but a comment\n");
    EXPECT_TRUE(haircutsList().empty());
    EXPECT_EQ(getLibraryError(), "Model info file is empty");
}

// A listing past 4 KB used to be cut to a fixed buffer and lose every name.
TEST_F(SubtypeListings, LongListingsAreReadWhole) {
    std::string many;
    std::vector<std::string> expected;
    for (int i = 0; i < 400; ++i) {
        // The first name has no comma before it. The quoted names and separators come to 5888
        // characters and the wrapping adds 27, so the listing is 5915 long.
        many += (i ? ", \"" : "\"") + std::to_string(i) + "_haircut\"";
        expected.push_back("brolt\\" + std::to_string(i) + "_haircut");
    }
    const std::string listing = R"({"haircuts": {"brolt": [)" + many + "]}}";
    ASSERT_GT(listing.size(), 4096u);
    serve(listing);
    EXPECT_EQ(haircutsList(), expected);
    unsigned count = 0;
    EXPECT_EQ(getAdditionalTexturesList(PIPELINE_SUBTYPE_HEAD, count), nullptr);
}

TEST_F(SubtypeListings, ParametersJsonCopiesTheWholeTextOnlyWhenItFits) {
    const std::string listing = R"({"haircuts": {"brolt": ["a"]}})";
    serve(listing);
    const int n = static_cast<int>(listing.size());
    struct Case {
        int size;
        int status;
        std::string content;  // of the first `size` bytes; the guard byte after them stays
    };
    // Here n is 30. Size 30 succeeds with no room for a terminator, so a caller cannot count on
    // one; size 31 gets a zero after the text. Size 29 fails, and its 29 bytes must be zeroed
    // rather than filled with a cut text.
    const Case cases[] = {
        {n, 0, listing},
        {n + 1, 0, listing + '\0'},
        {n - 1, 1, std::string(n - 1, '\0')},
        {0, 1, ""},
        {-1, 1, ""},  // must not be written at all
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        std::vector<char> buffer(static_cast<size_t>(n) + 8, '#');
        LogCapture log;
        EXPECT_EQ(plenmor_2::getParametersJson(PIPELINE_SUBTYPE_HEAD, buffer.data(), c.size), c.status);
        // A size of zero or below counts as nothing written, which moves the guard to the first
        // byte of the buffer.
        const size_t written = c.size > 0 ? static_cast<size_t>(c.size) : 0;
        EXPECT_EQ(std::string(buffer.data(), written), c.content);
        EXPECT_EQ(buffer[written], '#');
        EXPECT_TRUE(log.contains("getParametersJson"));
        const std::string tooSmall = "Buffer too small to get parameters list content. Buffer size: " +
                                     std::to_string(c.size) + ". Required size: " + std::to_string(n);
        EXPECT_EQ(log.contains(tooSmall, google::GLOG_ERROR), c.status == 1) << log.text();
    }

    // A subtype without a listing: nothing to copy, the buffer zeroed.
    std::vector<char> buffer(8, '#');
    LogCapture log;
    // Status 0 and eight zeros: empty content fits, so only the log tells that subtype 5 is
    // unknown.
    EXPECT_EQ(plenmor_2::getParametersJson(static_cast<PlenmorPipelineSubtype>(5), buffer.data(), 8), 0);
    EXPECT_EQ(std::string(buffer.data(), 8), std::string(8, '\0'));
    EXPECT_TRUE(log.contains("Unsupported pipeline: 5", google::GLOG_ERROR));
    EXPECT_EQ(plenmor_2::getParametersJson(PIPELINE_SUBTYPE_HEAD, nullptr, 8), -1);
}

TEST_F(SubtypeListings, AListingThatDoesNotDecryptIsAnsweredWithoutAnException) {
    serve(R"({"haircuts": {"brolt": ["a"]}})");
    // Writes plain bytes over the stored resource, bypassing the folder's own put. The stream is a
    // temporary, so it is closed and flushed at the end of this statement, before the reads below.
    std::ofstream(folder.store().getResourcePath(kHeadListing), std::ios::binary | std::ios::trunc)
        << "not what the store wrote";
    LogCapture log;
    char buffer[64];
    // The copying call reports the failure as a status; the text and array calls answer as for a
    // listing with no names.
    EXPECT_EQ(plenmor_2::getParametersJson(PIPELINE_SUBTYPE_HEAD, buffer, sizeof(buffer)), -3);
    EXPECT_EQ(haircutsText(), "");
    EXPECT_TRUE(haircutsList().empty());
}

TEST_F(SubtypeListings, FilledResultsAreServedFromTheCacheAndStayValid) {
    serve(R"({"haircuts": {"brolt": ["a"]}})");
    unsigned length = 0, count = 0;
    const char* text = plenmor_2::getAvailableHaircuts(PIPELINE_SUBTYPE_HEAD, length);
    char** list = plenmor_2::getAvailableHaircutsList(PIPELINE_SUBTYPE_HEAD, count);

    // A changed resource is not read again, and another subtype leaves the first as it is.
    folder.put(kHeadListing, R"({"haircuts": {"brolt": ["changed"]}})");
    // Only put, so the generation stays and the head's cached answers remain current. The bust
    // gets four names against the head's one, so storage shared between the two would show in the
    // checks on the head below.
    folder.put(kBustListing, R"({"haircuts": {"brolt": ["b0", "b1", "b2", "b3"]}})");
    EXPECT_EQ(haircutsList(PIPELINE_SUBTYPE_BUST).size(), 4u);
    EXPECT_EQ(haircutsText(PIPELINE_SUBTYPE_BUST), "brolt/b0;brolt/b1;brolt/b2;brolt/b3;");
    // Compares addresses, not characters: the same storage must come back, since a host may still
    // hold the earlier pointer.
    EXPECT_EQ(plenmor_2::getAvailableHaircuts(PIPELINE_SUBTYPE_HEAD, length), text);
    EXPECT_EQ(plenmor_2::getAvailableHaircutsList(PIPELINE_SUBTYPE_HEAD, count), list);
    EXPECT_STREQ(text, "brolt/a;");
    EXPECT_STREQ(list[0], "brolt\\a");

    // A new folder generation reads again; what was handed out stays readable.
    forgetCaches();
    EXPECT_EQ(haircutsText(), "brolt/changed;");
    EXPECT_EQ(haircutsList(), std::vector<std::string>{"brolt\\changed"});
    // Both pointers date from before the generation changed. Freeing or reusing the old results on
    // a new read would break callers that still hold them.
    EXPECT_STREQ(text, "brolt/a;");
    EXPECT_STREQ(list[0], "brolt\\a");
}

TEST_F(SubtypeListings, EmptyResultsAreReadAgainOnTheNextCall) {
    const auto unsupported = static_cast<PlenmorPipelineSubtype>(5);
    // Two passes with a fresh log each: a remembered empty answer would log nothing on the second.
    // The text call and the array call account for one entry each.
    for (int call = 0; call < 2; ++call) {
        LogCapture log;
        unsigned length = 1, count = 1;
        const char* text = plenmor_2::getAvailableHaircuts(unsupported, length);
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, "");
        EXPECT_EQ(length, 0u);
        EXPECT_EQ(plenmor_2::getAvailableBlendshapesList(unsupported, count), nullptr);
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(getLibraryError(), "Model info file is empty");
        EXPECT_EQ(log.count("Unsupported pipeline: 5"), 2u) << log.text();
    }

    // No listing yet, then one: the empty answer was not remembered.
    const char* before = nullptr;
    {
        LogCapture log;
        unsigned length = 0;
        before = plenmor_2::getAvailableHaircuts(PIPELINE_SUBTYPE_HEAD, length);
        EXPECT_TRUE(haircutsList().empty());
        EXPECT_TRUE(log.contains(std::string("Unable to get resource file: ") + kHeadListing, google::GLOG_ERROR));
    }
    // No new generation here, so the name can only appear below if the empty answers were not
    // cached.
    folder.put(kHeadListing, R"({"haircuts": {"brolt": ["a"]}})");
    EXPECT_EQ(haircutsText(), "brolt/a;");
    EXPECT_EQ(haircutsList(), std::vector<std::string>{"brolt\\a"});
    EXPECT_STREQ(before, "");
}

// The demo folder's listings, as its writer stores them, read by the interface.
TEST_F(SubtypeListings, TheDemoFolderOffersItsHaircutsAndSets) {
    testing_support::TempDir root;
    demo_resources::ResourceFolderWriter writer(root.path());
    demo_resources::writeListings(writer, {"brolt/mobile_51"});
    const korvilan::ScopedResourceManager installed(std::make_unique<korvilan::ResourceManagerFilesystem>(
        root.path(), new korvilan::ResourcePolicyEncrypted(new korvilan::ResourceEncryptor(), true)));
    forgetCaches();
    for (const PlenmorPipelineSubtype subtype : {PIPELINE_SUBTYPE_HEAD, PIPELINE_SUBTYPE_BUST}) {
        SCOPED_TRACE(subtype);
        std::string text;
        std::vector<std::string> list;
        for (const char* haircut : demo_resources::kDemoHaircuts) {
            std::string name = haircut;  // all of one group, in listed order
            // The text entry comes first because replace changes name itself: group/own gives
            // "group/own;" here and "group\own" in the array.
            text += name + ";";
            list.push_back(name.replace(name.find('/'), 1, "\\"));
        }
        EXPECT_EQ(haircutsText(subtype), text);
        EXPECT_EQ(haircutsList(subtype), list);
        unsigned length = 0, count = 0;
        EXPECT_STREQ(plenmor_2::getAvailableBlendshapes(subtype, length), "brolt/mobile_51;");
        char** sets = plenmor_2::getAvailableBlendshapesList(subtype, count);
        EXPECT_EQ(names(sets, count), std::vector<std::string>{"brolt\\mobile_51"});
    }
}

// Through the interface as a host uses it: each initPlenmor serves its own folder's listings.
TEST(SubtypeListingsStartUp, EachStartUpServesItsOwnFolder) {
    // The folder constructed last is not the one served first, so the path given to initPlenmor
    // has to decide.
    const TempResourceFolder first, second;
    first.put(kHeadListing, R"({"haircuts": {"brolt": ["first"]}})");
    second.put(kHeadListing, R"({"haircuts": {"zanth": ["second"]}})");
    ASSERT_EQ(plenmor_2::initPlenmor("listings_test", first.root().c_str()), 0);
    unsigned length = 0, count = 0;
    const char* text = plenmor_2::getAvailableHaircuts(PIPELINE_SUBTYPE_HEAD, length);
    char** list = plenmor_2::getAvailableHaircutsList(PIPELINE_SUBTYPE_HEAD, count);
    EXPECT_STREQ(text, "brolt/first;");

    ASSERT_EQ(plenmor_2::releasePlenmor(), 0);
    ASSERT_EQ(plenmor_2::initPlenmor("listings_test", second.root().c_str()), 0);
    EXPECT_EQ(haircutsText(), "zanth/second;");
    EXPECT_EQ(haircutsList(), std::vector<std::string>{"zanth\\second"});
    // The old results outlive releasePlenmor and a second start, not only a change of generation.
    EXPECT_STREQ(text, "brolt/first;");
    EXPECT_STREQ(list[0], "brolt\\first");
    EXPECT_EQ(plenmor_2::releasePlenmor(), 0);
}

}  // namespace
