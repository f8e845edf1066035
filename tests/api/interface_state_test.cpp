// Start-up, shut-down and logging settings of the interface, and what they leave in its state.
#include "api/plenmor_vars.h"
#include "api/resource_folder_cache.h"
#include "plenmor_2/plenmor_2.h"

#include "foundation/check.h"
#include "foundation/last_error.h"
#include "support/log_capture.h"
#include "support/resource_folder.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace {

using plenmor::PlenmorVars;
using testing_support::LogCapture;
using testing_support::TempDir;
using testing_support::TempResourceFolder;

// Drives start-up and release of the interface and compares the process-wide variables with the
// resource store that lookups really get. Both have to change together: start-up installs a new
// store, release takes it away, and a second start-up may come without a release between them.
// Since the state outlives a single test, the fixture releases after each of its tests. Caches,
// packed folders, failing start-ups and the logging flags are checked against that state, and the
// copying of the last-error text is tested without the fixture.
korvilan::ResourceManager* installedStore() {
    LogCapture quiet;  // getInstance logs when it has to fall back to a default store
    return korvilan::ResourceManager::getInstance();
}

// Each test leaves the state as a fresh process has it.
class InterfaceState : public ::testing::Test {
protected:
    // Runs after tests that have already released or never started, so a repeated release must
    // also answer 0.
    void TearDown() override { EXPECT_EQ(plenmor_2::releasePlenmor(), 0); }
    // A reference to the one instance, so the effect of every interface call shows here without
    // fetching it again.
    PlenmorVars& vars = PlenmorVars::instance();
};

TEST_F(InterfaceState, ReleaseWithoutStartUpDeletesNothing) {
    EXPECT_EQ(plenmor_2::releasePlenmor(), 0);
    EXPECT_EQ(vars.resourceManager, nullptr);
    EXPECT_EQ(vars.dnnManager, nullptr);
    EXPECT_TRUE(plenmor_2::isHardwareSupported());
    EXPECT_FALSE(plenmor::encryptGeneratedAvatar());
}

TEST_F(InterfaceState, StartUpAgainReplacesTheStoreAndManagerAndKeepsInference) {
    const TempDir first, second;
    ASSERT_EQ(plenmor_2::initPlenmor("state_test", first.path().c_str()), 0);
    ASSERT_NE(vars.dnnInit, nullptr);
    ASSERT_NE(vars.dnnManager, nullptr);
    ASSERT_NE(vars.resourceManager, nullptr);
    EXPECT_EQ(vars.resourceManager->getRootPath(), first.path());
    // Two places name the store, the variables that own it and the global instance used by
    // lookups; they must agree after each start-up.
    EXPECT_EQ(installedStore(), vars.resourceManager.get());
    // Kept to compare identity: the same address after a second start-up and after release shows
    // that inference was not rebuilt.
    const korvilan::DnnInit* inference = vars.dnnInit.get();

    // The earlier store and manager are deleted (the leak check of the sanitizer pass sees it).
    ASSERT_EQ(plenmor_2::initPlenmor("state_test", second.path().c_str()), 0);
    EXPECT_EQ(vars.resourceManager->getRootPath(), second.path());
    EXPECT_EQ(installedStore(), vars.resourceManager.get());
    EXPECT_EQ(vars.dnnInit.get(), inference);

    EXPECT_EQ(plenmor_2::releasePlenmor(), 0);
    EXPECT_EQ(vars.resourceManager, nullptr);
    EXPECT_EQ(vars.dnnManager, nullptr);
    EXPECT_EQ(vars.dnnInit.get(), inference);
    LogCapture log;  // lookups fall back to the default store, not to a deleted one
    // An empty root path marks the default store, so the lookup no longer reaches the second
    // folder.
    EXPECT_EQ(korvilan::ResourceManager::getInstance()->getRootPath(), "");
    EXPECT_TRUE(log.contains("Resource manager not initialized! Using default implementation"));
}

TEST_F(InterfaceState, NothingCachedFromAnEarlierFolderIsServed) {
    const TempResourceFolder first, second;
    first.put("resources_all_head_mobile.json", "first listing");
    second.put("resources_all_head_mobile.json", "second listing");
    plenmor::ResourceFolderCache<int, std::string> cache;
    int reads = 0;
    // Reads the resource only when the cache entry is empty and counts those reads. The text comes
    // from whichever store is installed at that moment.
    const auto listing = [&]() -> const char* {
        std::string& text = cache[0];
        if (text.empty()) {
            ++reads;
            text = korvilan::ResourceManager::getInstance()->getResource("resources_all_head_mobile.json")->extractData();
        }
        return text.c_str();
    };

    ASSERT_EQ(plenmor_2::initPlenmor("state_test", first.root().c_str()), 0);
    const char* handedOut = listing();
    EXPECT_STREQ(handedOut, "first listing");
    // The same address, and not just the same text, proves that the second call was served from
    // the cache.
    EXPECT_EQ(listing(), handedOut);
    EXPECT_EQ(reads, 1);

    ASSERT_EQ(plenmor_2::releasePlenmor(), 0);
    ASSERT_EQ(plenmor_2::initPlenmor("state_test", second.root().c_str()), 0);
    EXPECT_STREQ(listing(), "second listing");
    EXPECT_EQ(reads, 2);
    // Retired, not freed: what the host was given stays readable until unload.
    EXPECT_STREQ(handedOut, "first listing");

    // Without a release between, and back to a folder used before: the first listing must be read
    // again, making three reads, because an entry belongs to one start-up and not to a path.
    ASSERT_EQ(plenmor_2::initPlenmor("state_test", first.root().c_str()), 0);
    EXPECT_STREQ(listing(), "first listing");
    EXPECT_EQ(reads, 3);
}

#ifdef PLENMOR_PACK_PATH
TEST_F(InterfaceState, EachStartUpServesOnlyItsOwnPackedFolder) {
    const TempDir tmp;
    tmp.write("a/resources_all_head_mobile.json", "listing of a");
    // Exists in one folder only, so finding it after the switch would reveal content left over
    // from the earlier start-up.
    tmp.write("a/haircuts/only_in_a.json", "a's own");
    tmp.write("b/resources_all_head_mobile.json", "listing of b");
    for (const char* name : {"a", "b"}) {
        // Packs each folder with the external tool into a sibling named with "_packed"; the tool's
        // own output is discarded and only its exit status counts.
        const std::string command = std::string(PLENMOR_PACK_PATH) + " pack " + tmp.file(name) + " " +
                                    tmp.file(std::string(name) + "_packed") + " > /dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    const auto read = [](const std::string& name) {
        // The store is fetched at each read, so the lambda follows every start-up. A resource that
        // is not good is turned into a marker text before its data is asked for.
        const std::unique_ptr<korvilan::Resource> resource = installedStore()->getResource(name);
        return resource->good() ? resource->extractData() : std::string("(unreadable)");
    };

    ASSERT_EQ(plenmor_2::initPlenmor("state_test", tmp.file("a_packed").c_str()), 0);
    EXPECT_EQ(read("resources_all_head_mobile.json"), "listing of a");
    EXPECT_EQ(read("haircuts/only_in_a.json"), "a's own");
    ASSERT_EQ(plenmor_2::releasePlenmor(), 0);
    ASSERT_EQ(plenmor_2::initPlenmor("state_test", tmp.file("b_packed").c_str()), 0);
    EXPECT_EQ(read("resources_all_head_mobile.json"), "listing of b");
    EXPECT_EQ(read("haircuts/only_in_a.json"), "(unreadable)");
    ASSERT_EQ(plenmor_2::initPlenmor("state_test", tmp.file("a_packed").c_str()), 0);  // no release between
    EXPECT_EQ(read("resources_all_head_mobile.json"), "listing of a");
}
#endif

TEST_F(InterfaceState, StartUpDoesNotCheckTheFolderAndItsResourcesAreUnreadable) {
    const TempDir tmp;
    const std::string file = tmp.write("not_a_folder", "bytes");
    // A missing path, a plain file and an empty path all start up with 0; the problem appears only
    // when a resource is opened.
    for (const std::string& root : {tmp.file("missing"), file, std::string()}) {
        ASSERT_EQ(plenmor_2::initPlenmor("state_test", root.c_str()), 0) << root;
        EXPECT_EQ(installedStore()->getRootPath(), root);
        EXPECT_FALSE(installedStore()->getResource("resources_all_head_mobile.json")->good()) << root;
    }
}

TEST_F(InterfaceState, NoNetworkManagerLeavesTheNewStoreInstalledAndHeld) {
    const TempDir first, second;
    ASSERT_EQ(plenmor_2::initPlenmor("state_test", first.path().c_str()), 0);
    const korvilan::DnnManager* manager = vars.dnnManager.get();
    // The number that dates cached content. It has to rise whenever the store changes, even if the
    // rest of the start-up fails.
    const uint64_t generation = vars.resourceFolderGeneration;

    // The second argument makes the network manager. A null result is reported as false, yet the
    // store has been switched by then, while the earlier manager stays.
    EXPECT_FALSE(initializeResources(second.path().c_str(), [] { return static_cast<korvilan::DnnManager*>(nullptr); }));
    EXPECT_EQ(vars.resourceManager->getRootPath(), second.path());
    EXPECT_EQ(installedStore(), vars.resourceManager.get());
    EXPECT_EQ(vars.dnnManager.get(), manager);
    EXPECT_EQ(vars.resourceFolderGeneration, generation + 1);

    // A manager that cannot be made changes nothing at all.
    const korvilan::ResourceManager* store = vars.resourceManager.get();
    EXPECT_THROW(initializeResources(first.path().c_str(),
                                     []() -> korvilan::DnnManager* { throw std::bad_alloc(); }),
                 std::bad_alloc);
    // A throw, unlike a null result, must leave the second folder's store installed and the number
    // at one above its start.
    EXPECT_EQ(vars.resourceManager.get(), store);
    EXPECT_EQ(installedStore(), store);
    EXPECT_EQ(vars.resourceFolderGeneration, generation + 1);
}

TEST_F(InterfaceState, NullArgumentsAreRefusedBeforeAnythingIsBuilt) {
    const TempDir folder;
    // The template arguments are spelled out because a bare nullptr would give the two pairs
    // different types, and the list needs one.
    for (const auto& args : {std::make_pair<const char*, const char*>(nullptr, folder.path().c_str()),
                             std::make_pair<const char*, const char*>("state_test", nullptr)}) {
        LogCapture log;
        setLibraryError("");
        EXPECT_EQ(plenmor_2::initPlenmor(args.first, args.second), -1);
        // Still null, so the refusal came before a store was made.
        EXPECT_EQ(vars.resourceManager, nullptr);
        EXPECT_EQ(getLibraryError(), "Error occurred in native library. Error code: -1");
        EXPECT_TRUE(log.contains(args.first == nullptr ? "Logic error in initPlenmor: appName must not be null"
                                                       : "Logic error in initPlenmor: resourcesDir must not be null",
                                 google::GLOG_ERROR))
            << log.text();
    }
}

TEST_F(InterfaceState, LoggingSettersApplyAtOnceAndAreStored) {
    const TempDir tmp;
    const std::string logFile = tmp.file("plenmor");
    // The logging flags belong to the whole process and the fixture does not restore them, so they
    // are saved here and put back at the end.
    const bool savedToStderr = FLAGS_logtostderr;
    const int savedLevel = FLAGS_minloglevel;

    plenmor_2::setLoggingFile(logFile.c_str());
    EXPECT_FALSE(FLAGS_logtostderr);
    EXPECT_EQ(vars.loggingFile, logFile);
    plenmor_2::setLoggingFile("");
    EXPECT_FALSE(FLAGS_logtostderr);
    EXPECT_EQ(vars.loggingFile, "");
    // Null and the empty text store the same value but differ in effect: null sends the log to
    // stderr, the empty text does not.
    plenmor_2::setLoggingFile(nullptr);
    EXPECT_TRUE(FLAGS_logtostderr);
    EXPECT_EQ(vars.loggingFile, "");

    plenmor_2::setAdvancedLogs(true);
    // Level 0 lets informational messages through; level 2 keeps only errors and worse.
    EXPECT_EQ(FLAGS_minloglevel, 0);
    EXPECT_TRUE(vars.advancedLogs);
    plenmor_2::setAdvancedLogs(false);
    EXPECT_EQ(FLAGS_minloglevel, 2);
    EXPECT_FALSE(vars.advancedLogs);

    FLAGS_logtostderr = savedToStderr;
    FLAGS_minloglevel = savedLevel;
}

TEST(LastError, CopiesAtMostSizeMinusTwoCharacters) {
    setLibraryError("Error occurred in native library. Error code: -1");
    const struct {
        int size;
        // Size 10 gives 8 characters, "Error oc", then the NUL at index 8, with index 9 left
        // alone. Sizes 2 and 1 leave room for the NUL only, and 0 or less writes nothing. The
        // explicit length of 16 keeps the characters behind the embedded NUL in the comparison.
        std::string written;  // what the 16-byte buffer of '#' holds afterwards
    } cases[] = {
        {10, std::string("Error oc\0#######", 16)},
        {3, std::string("E\0##############", 16)},
        {2, std::string("\0###############", 16)},
        {1, std::string("\0###############", 16)},
        {0, std::string(16, '#')},
        {-5, std::string(16, '#')},
    };
    for (const auto& c : cases) {
        std::string buffer(16, '#');
        plenmor_2::getLastError(&buffer[0], c.size);
        EXPECT_EQ(buffer, c.written) << c.size;
    }
    const std::string text = getLibraryError();
    // The text has 48 characters. Sizes 80 and 50 keep them whole, while 49 keeps 47.
    for (const int size : {80, static_cast<int>(text.size()) + 2, static_cast<int>(text.size()) + 1}) {
        std::string large(80, '#');
        plenmor_2::getLastError(&large[0], size);
        // Two bytes more than the text is the exact fit; one more loses the last character.
        const size_t kept = std::min(text.size(), static_cast<size_t>(size) - 2);
        // Compares one character past the NUL as well, which must still be the filler.
        EXPECT_EQ(large.substr(0, kept + 2), text.substr(0, kept) + std::string(1, '\0') + "#") << size;
    }
    plenmor_2::getLastError(nullptr, 80);  // refused without a crash
    EXPECT_EQ(getLibraryError(), "Error occurred in native library. Error code: -1");
}

}  // namespace
