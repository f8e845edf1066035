/*
 * Checks process start-up by running each scenario in a child process. A scenario is a function
 * that does not return: it calls ensureKorvilanInitialized, looks at flags, files or captured
 * text, and turns its verdict into exit code 0 or 1. The matching death test expects code 0 and,
 * where standard error was left in place, also a pattern in the child's output. The last two tests
 * need no start-up and run in the test process itself.
 */
#include "core/dataset_filenames.h"
#include "core/startup.h"

#include "foundation/check.h"
#include "foundation/file_system.h"
#include "foundation/string_utils.h"
#include "support/matchers.h"
#include "support/temp_dir.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

// Start-up happens once per process, so every case runs in a freshly started child process.
namespace {

using testing_support::TempDir;

class StartupDeathTest : public ::testing::Test {
protected:
    // The threadsafe style starts the test binary again for the child. The fast style only forks,
    // so the child would inherit whatever state the parent had by then.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Sends the child's standard error to a file, so the child can inspect what glog wrote.
std::string redirectStderr(const TempDir& tmp) {
    // Call this before ensureKorvilanInitialized, or the lines written during start-up miss the
    // file.
    const std::string path = tmp.file("stderr.txt");
    EXPECT_NE(std::freopen(path.c_str(), "w", stderr), nullptr);
    return path;
}

std::string readAll(const std::string& path) {
    std::fflush(stderr);
    return TempDir::read(path);
}

int countOf(const std::string& text, const std::string& part) {
    int n = 0;
    // The search resumes one character after each hit, so overlapping matches count too: "aa"
    // occurs twice in "aaa".
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Each child below ends the process itself: exit code 0 when everything it saw was right.
[[noreturn]] void advancedLogsToStandardError() {
    {
        // glog keeps the name's pointer: the sanitizer pass fails if the caller's copy is used.
        const std::string callersName("startup_test_with_a_long_program_name");
        ensureKorvilanInitialized(callersName, "", true);
    }
    LOG(INFO) << "after the caller's name is gone";
    std::exit(FLAGS_logtostderr && FLAGS_colorlogtostderr && FLAGS_minloglevel == 0 ? 0 : 1);
}

[[noreturn]] void onlyErrorsWithoutAdvancedLogs() {
    TempDir tmp;
    const std::string err = redirectStderr(tmp);
    ensureKorvilanInitialized("startup_test", "", false);
    LOG(WARNING) << "a warning";
    LOG(ERROR) << "an error";
    const std::string text = readAll(err);
    // The version line is logged below error level as well, so it must be absent along with the
    // warning. glog numbers INFO 0, WARNING 1 and ERROR 2, hence the 2.
    const bool ok = !korvilan::contains(text, "Korvilan version") && !korvilan::contains(text, "a warning") &&
                    korvilan::contains(text, "an error") && FLAGS_minloglevel == 2;
    std::exit(ok ? 0 : 1);
}

[[noreturn]] void onlyTheFirstLogFile() {
    TempDir tmp;
    // The log path is a file name prefix, "first/run.", and glog does not create the directory in
    // front of it.
    makeDirectory(tmp.file("first"));
    makeDirectory(tmp.file("second"));
    const std::string err = redirectStderr(tmp);
    ensureKorvilanInitialized("startup_test", tmp.file("first/run."), true);
    // Differs from the first call in both arguments: if it took effect, a file would appear in
    // second and FLAGS_minloglevel would become 2.
    ensureKorvilanInitialized("startup_test", tmp.file("second/run."), false);
    LOG(INFO) << "after start-up";
    // glog buffers its file output, so the lines must be flushed before the file is read.
    google::FlushLogFiles(google::GLOG_INFO);
    std::vector<std::string> first;
    std::vector<std::string> second;
    listFilesInDirectory(tmp.file("first"), first);
    listFilesInDirectory(tmp.file("second"), second);
    std::string logged;
    // glog names its files after the path and also links "<program>.INFO" to the newest one.
    for (const std::string& name : first) {
        // Reading the link as well would add the same file twice and raise the count of version
        // lines to 2.
        if (korvilan::startsWith(name, "run.")) logged += TempDir::read(tmp.file("first/" + name));
    }
    const std::string text = readAll(err);
    const bool ok = !first.empty() && second.empty() && countOf(logged, "Korvilan version: ") == 1 &&
                    korvilan::contains(logged, "after start-up") && !korvilan::contains(text, "Korvilan version") &&
                    FLAGS_minloglevel == 0 && !FLAGS_logtostderr;
    std::exit(ok ? 0 : 1);
}

[[noreturn]] void concurrentCallers() {
    TempDir tmp;
    const std::string err = redirectStderr(tmp);
    std::vector<std::thread> callers;
    // Eight threads race into the first call. The joins come before the text is read, so a second
    // start-up would show as a second version line.
    for (int i = 0; i < 8; ++i) callers.emplace_back([] { ensureKorvilanInitialized("startup_test", "", true); });
    for (auto& t : callers) t.join();
    std::exit(countOf(readAll(err), "Korvilan version: ") == 1 ? 0 : 1);
}

[[noreturn]] void failedCheckAfterStartUp() {
    ensureKorvilanInitialized("startup_test", "", false);
    bool caught = false;
    try {
        CHECK_EQ(1, 2) << "after start-up";
    } catch (const std::exception&) {
        caught = true;
    }
    // The installed failure function throws too, for fatal lines written by glog itself.
    bool failureFunctionThrows = false;
    try {
        failWithException();
    } catch (const std::exception&) {
        failureFunctionThrows = true;
    }
    std::exit(caught && failureFunctionThrows ? 0 : 1);
}

// The registered setter captures nothing, so it reports back through these globals.
int g_setterCalls = 0;
bool g_loggingReadyWhenSetterRan = false;

[[noreturn]] void datasetFileNamesBeforeTheLogLines() {
    initFilenames();  // nothing registered yet: nothing happens
    registerDatasetFilenamesSetter([] {
        ++g_setterCalls;
        g_loggingReadyWhenSetterRan = google::IsGoogleLoggingInitialized();
        LOG(INFO) << "setter ran";
    });
    ensureKorvilanInitialized("startup_test", "", true);
    std::exit(g_setterCalls == 1 && g_loggingReadyWhenSetterRan ? 0 : 1);
}

TEST_F(StartupDeathTest, AdvancedLogsWriteTheFourLinesInOrderToStandardError) {
    // Each ".*" spans the text between two of the lines, so the pattern fixes their order as well
    // as their presence.
    EXPECT_EXIT(advancedLogsToStandardError(), ::testing::ExitedWithCode(0),
                "Korvilan version: [0-9a-f]{40}.*Number of threads: [0-9-]+.*Number of CPUs: [0-9]+.*"
                "Current parallel framework: ");
}

TEST_F(StartupDeathTest, WithoutAdvancedLogsOnlyErrorsAreWritten) {
    // An empty pattern accepts any output: this child sent its standard error to a file and judges
    // the text itself.
    EXPECT_EXIT(onlyErrorsWithoutAdvancedLogs(), ::testing::ExitedWithCode(0), "");
}

TEST_F(StartupDeathTest, OnlyTheFirstCallsLogFileIsUsed) {
    EXPECT_EXIT(onlyTheFirstLogFile(), ::testing::ExitedWithCode(0), "");
}

TEST_F(StartupDeathTest, ConcurrentCallersRunTheStartUpOnce) {
    EXPECT_EXIT(concurrentCallers(), ::testing::ExitedWithCode(0), "");
}

TEST_F(StartupDeathTest, FailedCheckAfterStartUpArrivesAsAnExceptionAndTheProcessGoesOn) {
    // The child catches the exception and still exits with 0; the pattern shows that the message
    // also reaches standard error. The parentheses are escaped because they would otherwise form a
    // group.
    EXPECT_EXIT(failedCheckAfterStartUp(), ::testing::ExitedWithCode(0),
                "Check failed: 1 == 2 \\(1 vs. 2\\) after start-up");
}

TEST_F(StartupDeathTest, StartUpSetsTheDatasetFileNamesBeforeItsLogLines) {
    EXPECT_EXIT(datasetFileNamesBeforeTheLogLines(), ::testing::ExitedWithCode(0), "setter ran.*Korvilan version: ");
}

TEST(Startup, ExecutableDirectoryEndsWithASlashAndExists) {
    const std::string dir = getAbsoluteExecutableDirectory();
    // Calling front or back on an empty string is undefined, so an empty result has to end the
    // test here.
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.front(), '/');
    EXPECT_EQ(dir.back(), '/');
    EXPECT_TRUE(doesDirectoryExist(dir));
    // The closing slash allows a file name to be appended directly. The name is that of the test
    // program, so renaming the program means changing this line.
    EXPECT_TRUE(doesFileExist(dir + "test_core"));
}

TEST(Startup, BuildIdIsFortyHexDigits) {
    const std::string id = korvilanBuildId();
    ASSERT_EQ(id.size(), 40u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
}

}  // namespace
