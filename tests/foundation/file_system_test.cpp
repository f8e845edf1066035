#include "foundation/file_system.h"

#include "support/log_capture.h"
#include "support/matchers.h"
#include "support/temp_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

namespace {

using testing_support::LogCapture;
using testing_support::TempDir;
using Strings = std::vector<std::string>;

TEST(PathStrings, SplitAtSlashesAndBackslashes) {
    struct Case { const char* path; const char* filename; const char* directory; const char* stem; const char* ext; };
    const Case cases[] = {
        {"a/b\\c.txt", "c.txt", "a/b", "c", "txt"},
        {"c.txt", "c.txt", "c.txt", "c", "txt"},
        {"a/", "", "a", "", "a/"},
        {"a/b/c", "c", "a/b", "c", "a/b/c"},
        {"/c", "c", "", "c", "/c"},
        {"dir.d/archive.tar.gz", "archive.tar.gz", "dir.d", "archive.tar", "gz"},
        {"dir/README", "README", "dir", "README", "dir/README"},
        {"dir/.hidden", ".hidden", "dir", "", "hidden"},
        {"dir.d/file", "file", "dir.d", "file", "d/file"},
        {"noext", "noext", "noext", "noext", "noext"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pathToFilename(c.path), c.filename) << c.path;
        EXPECT_EQ(getDirectory(c.path), c.directory) << c.path;
        EXPECT_EQ(getFilenameWithoutExtension(c.path), c.stem) << c.path;
        EXPECT_EQ(getFilenameExtension(c.path), c.ext) << c.path;
    }
}

TEST(PathStrings, ExtractBasenameSkipsTrailingSeparators) {
    const std::string seps = "\\/";
    struct Case { const char* path; const char* out; };
    const Case cases[] = {{"a/b", "b"}, {"a/b/", "b"}, {"a\\b\\\\", "b"}, {"b", "b"},
                          {"//", ""},   {"b//", "b"}, {"x\\a/b", "b"}};
    for (const Case& c : cases) EXPECT_EQ(extractBasename(c.path, seps), c.out) << c.path;
}

TEST(PathStrings, PathJoinAlwaysInsertsOneSlash) {
    EXPECT_EQ(pathJoin("a", "b"), "a/b");
    EXPECT_EQ(pathJoin("", "b"), "/b");
    EXPECT_EQ(pathJoin("a/", "b"), "a//b");
    EXPECT_EQ(pathJoin("a", "/b"), "a//b");
    EXPECT_EQ(pathJoin("", ""), "/");
}

class FileSystem : public testing_support::TempDirTest {};

TEST_F(FileSystem, ListingSortsSkipsDotEntriesAndSeparatesFolders) {
    tmp.write("b.txt", "b");
    tmp.write("a.txt", "a");
    tmp.write(".hidden", "h");
    tmp.write("sub/inner.txt", "i");
    Strings files, folders;
    listFilesInDirectory(tmp.path(), files);
    listFoldersInDirectory(tmp.path(), folders);
    EXPECT_EQ(files, (Strings{"a.txt", "b.txt"}));
    EXPECT_EQ(folders, (Strings{"sub"}));

    files = {"stale"};
    listContentInDirectory(tmp.path(), &folders, &files, false);
    EXPECT_EQ(folders, (Strings{".", "..", "sub"}));
    EXPECT_EQ(files, (Strings{".hidden", "a.txt", "b.txt"}));
    EXPECT_NO_THROW(listContentInDirectory(tmp.path(), nullptr, nullptr, true));

    EXPECT_CHECK_FAILURE(listFilesInDirectory(tmp.file("missing"), files), "Check failed: dir != 0 ");
}

TEST_F(FileSystem, ExistenceAndSize) {
    const std::string file = tmp.write("f.bin", std::string(17, 'x'));
    EXPECT_TRUE(doesFileExist(file));
    EXPECT_TRUE(doesFileExist(tmp.path()));
    EXPECT_FALSE(doesFileExist(tmp.file("none")));
    EXPECT_TRUE(doesDirectoryExist(tmp.path()));
    EXPECT_FALSE(doesDirectoryExist(file));
    EXPECT_EQ(static_cast<long long>(filesize(file.c_str())), 17);
    EXPECT_EQ(static_cast<long long>(filesize(tmp.file("none").c_str())), -1);
}

TEST_F(FileSystem, ReadLinesKeepsCarriageReturnsAndEmptyLines) {
    const std::string file = tmp.write("lines.txt", "a\r\n\nb");
    Strings lines{"stale"};
    readLinesInFile(file, lines);
    EXPECT_EQ(lines, (Strings{"a\r", "", "b"}));
    readLinesInFile(tmp.write("final.txt", "x\n"), lines);
    EXPECT_EQ(lines, (Strings{"x"}));
    EXPECT_CV_ERROR(readLinesInFile(tmp.file("none"), lines), cv::Error::StsBadArg);
}

TEST_F(FileSystem, MakeDirectoryWithParentsIsIdempotent) {
    const std::string path = tmp.file("x/y/z/");
    makeDirectoryWithParents(path);
    EXPECT_TRUE(doesDirectoryExist(tmp.file("x")));
    EXPECT_TRUE(doesDirectoryExist(tmp.file("x/y/z")));
    EXPECT_NO_THROW(makeDirectoryWithParents(path));
    EXPECT_NO_THROW(makeDirectory(tmp.file("x")));

    const std::string file = tmp.write("plain", "p");
    EXPECT_CHECK_FAILURE(makeDirectory(file + "/child"), "status == 0");
    EXPECT_CHECK_FAILURE(makeDirectoryWithParents(file + "/a/b"), "status == 0");
}

TEST_F(FileSystem, MakeDirectoryFromManyThreadsAtOnce) {
    // Each thread may see the path missing and then find that another one made it.
    std::atomic<int> failures{0};
    for (int round = 0; round < 200; ++round) {
        const std::string path = tmp.file("r" + std::to_string(round) + "/a/b");
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([&, t] {
                while (!go) std::this_thread::yield();
                try {
                    if (t % 2) {
                        makeDirectoryWithParents(path);
                    } else {
                        makeDirectoryWithParents(getDirectory(path));
                        makeDirectory(path);
                    }
                } catch (const korvilan::CheckFailure&) {
                    ++failures;
                }
            });
        }
        go = true;
        for (std::thread& thread : threads) thread.join();
        ASSERT_TRUE(doesDirectoryExist(path));
    }
    EXPECT_EQ(failures, 0);
}

TEST_F(FileSystem, MakeDirectoryWithParentsRefusesOverlongPaths) {
    // Cutting the path short would create a different directory than the one asked for.
    const std::string longPath = tmp.path() + "/" + std::string(5000, 'd');
    EXPECT_THROW(makeDirectoryWithParents(longPath), korvilan::CheckFailure);
}

TEST_F(FileSystem, CleanDirectoryKeepsHiddenEntries) {
    tmp.write("t/a.txt", "a");
    tmp.write("t/sub/b.txt", "b");
    tmp.write("t/keep/.hidden", "h");
    tmp.write("t/keep/c.txt", "c");
    cleanDirectory(tmp.file("t"), false);
    Strings files, folders;
    listContentInDirectory(tmp.file("t"), &folders, &files, true);
    EXPECT_EQ(folders, (Strings{"keep"}));
    EXPECT_EQ(files, Strings{});
    EXPECT_TRUE(doesFileExist(tmp.file("t/keep/.hidden")));
    EXPECT_FALSE(doesFileExist(tmp.file("t/keep/c.txt")));

    tmp.write("u/sub/x", "x");
    cleanDirectory(tmp.file("u"), true);
    EXPECT_FALSE(doesFileExist(tmp.file("u")));
}

TEST_F(FileSystem, CopyAndMoveHandleOddNamesAndDirectoryTargets) {
    const std::string src = tmp.write("my file (1)'s; $HOME `x`.txt", "content");
    const std::string dst = tmp.file("copy of; it & more.txt");
    EXPECT_EQ(copyFile(src, dst), 0);
    EXPECT_EQ(TempDir::read(dst), "content");
    tmp.write("other.txt", "replaced");
    EXPECT_EQ(copyFile(tmp.file("other.txt"), dst), 0);
    EXPECT_EQ(TempDir::read(dst), "replaced");

    makeDirectory(tmp.file("into dir"));
    EXPECT_EQ(copyFile(src, tmp.file("into dir")), 0);
    EXPECT_EQ(TempDir::read(tmp.file("into dir/my file (1)'s; $HOME `x`.txt")), "content");
    EXPECT_NE(copyFile(tmp.file("none"), dst), 0);

    EXPECT_EQ(moveFile(dst, tmp.file("moved & renamed.txt")), 0);
    EXPECT_FALSE(doesFileExist(dst));
    EXPECT_EQ(TempDir::read(tmp.file("moved & renamed.txt")), "replaced");
    EXPECT_EQ(moveFile(tmp.file("moved & renamed.txt"), tmp.file("into dir")), 0);
    EXPECT_EQ(TempDir::read(tmp.file("into dir/moved & renamed.txt")), "replaced");
    EXPECT_NE(moveFile(tmp.file("none"), tmp.file("x")), 0);
}

TEST_F(FileSystem, CopyDirectoryCreatesOrNestsTheCopy) {
    tmp.write("src dir/a.txt", "a");
    tmp.write("src dir/sub/b.txt", "b");
    EXPECT_EQ(copyDirectory(tmp.file("src dir"), tmp.file("fresh")), 0);
    EXPECT_TRUE(areFoldersIdentical(tmp.file("src dir"), tmp.file("fresh")));
    makeDirectory(tmp.file("existing"));
    EXPECT_EQ(copyDirectory(tmp.file("src dir"), tmp.file("existing")), 0);
    EXPECT_EQ(TempDir::read(tmp.file("existing/src dir/sub/b.txt")), "b");
    EXPECT_NE(copyDirectory(tmp.file("none"), tmp.file("y")), 0);
}

TEST_F(FileSystem, CopyDirectoryRefusesToCopyIntoItself) {
    tmp.write("src/a.txt", "a");
    tmp.write("src/sub/b.txt", "b");
    const auto treeSize = [&] {
        size_t count = 0;
        for (auto it = std::filesystem::recursive_directory_iterator(tmp.file("src")); it != decltype(it)(); ++it) ++count;
        return count;
    };
    const size_t before = treeSize();
    for (const char* dst : {"src", "src/sub", "src/sub/new", "src/./sub/../sub"}) {
        EXPECT_NE(copyDirectory(tmp.file("src"), tmp.file(dst)), 0) << dst;
        EXPECT_EQ(treeSize(), before) << dst;
    }
    // Reached through a link to the source as well.
    ASSERT_EQ(symlink("src", tmp.file("alias").c_str()), 0);
    EXPECT_NE(copyDirectory(tmp.file("src"), tmp.file("alias/sub")), 0);
    EXPECT_EQ(treeSize(), before);

    // A link inside the source that leads back up is a loop, not a deeper folder.
    ASSERT_EQ(symlink("..", tmp.file("src/sub/up").c_str()), 0);
    EXPECT_NE(copyDirectory(tmp.file("src"), tmp.file("copy")), 0);
    EXPECT_FALSE(doesDirectoryExist(tmp.file("copy/sub/up/sub")));
    // Links elsewhere are still followed.
    ASSERT_EQ(unlink(tmp.file("src/sub/up").c_str()), 0);
    tmp.write("outside/o.txt", "o");
    ASSERT_EQ(symlink("../../outside", tmp.file("src/sub/out").c_str()), 0);
    EXPECT_EQ(copyDirectory(tmp.file("src"), tmp.file("copy2")), 0);
    EXPECT_EQ(TempDir::read(tmp.file("copy2/sub/out/o.txt")), "o");
    EXPECT_FALSE(std::filesystem::is_symlink(tmp.file("copy2/sub/out")));

    // A link inside the source to the destination (or into it) would copy the copy again at
    // every level.
    const std::pair<const char*, const char*> intoTheCopy[] = {{"copy3", "../../copy3"}, {"copy4", "../../copy4/sub"}};
    for (const auto& c : intoTheCopy) {
        ASSERT_EQ(unlink(tmp.file("src/sub/out").c_str()), 0);
        ASSERT_EQ(symlink(c.second, tmp.file("src/sub/out").c_str()), 0);
        EXPECT_NE(copyDirectory(tmp.file("src"), tmp.file(c.first)), 0) << c.second;
        EXPECT_FALSE(doesDirectoryExist(tmp.file(c.first) + "/sub/out")) << c.second;
    }
}

TEST_F(FileSystem, FileComparisonNeedsSameNameSizeAndBytes) {
    const std::string a = tmp.write("a/f.bin", "12345");
    EXPECT_TRUE(areFilesIdentical(a, tmp.write("b/f.bin", "12345")));
    struct Case { const char* name; std::string other; std::string message; };
    const Case cases[] = {
        {"different name", tmp.write("c/g.bin", "12345"), " have different names"},
        {"different size", tmp.write("d/f.bin", "1234"), " have different size"},
        {"different bytes", tmp.write("e/f.bin", "12346"), ""},
        {"missing file", tmp.file("f/f.bin"), "Error: can't open file from " + tmp.file("f/f.bin")},
    };
    for (const Case& c : cases) {
        LogCapture log;
        EXPECT_FALSE(areFilesIdentical(a, c.other)) << c.name;
        if (!c.message.empty()) {
            EXPECT_TRUE(log.contains(c.message, google::GLOG_ERROR)) << c.name << log.text();
        }
    }
}

TEST_F(FileSystem, FolderComparisonReportsEveryDifferingFile) {
    for (const char* root : {"l", "r"}) {
        const std::string r = root;
        tmp.write(r + "/sub/same.txt", "s");
        tmp.write(r + "/x.txt", "x");
        tmp.write(r + "/y.txt", r);
        tmp.write(r + "/z.txt", r);
    }
    LogCapture log;
    EXPECT_FALSE(areFoldersIdentical(tmp.file("l"), tmp.file("r")));
    EXPECT_EQ(log.count(" not identical"), 2u) << log.text();

    tmp.write("r/extra/e.txt", "e");
    EXPECT_FALSE(areFoldersIdentical(tmp.file("l"), tmp.file("r")));
    EXPECT_TRUE(log.contains("have different number of folders", google::GLOG_ERROR));
}

TEST_F(FileSystem, LinksToFoldersAreNotComparableFiles) {
    for (const char* root : {"l", "r"}) {
        const std::string r = root;
        tmp.write(r + "/target/t.txt", "t");
        ASSERT_EQ(symlink("target", tmp.file(r + "/link").c_str()), 0);
    }
    LogCapture log;
    EXPECT_FALSE(areFilesIdentical(tmp.file("l/link"), tmp.file("r/link")));
    EXPECT_TRUE(log.contains("Error: can't open file from " + tmp.file("l/link"), google::GLOG_ERROR)) << log.text();
    EXPECT_FALSE(areFilesIdentical(tmp.file("l/target"), tmp.file("r/target")));
    EXPECT_FALSE(areFoldersIdentical(tmp.file("l"), tmp.file("r")));
    EXPECT_TRUE(log.contains("link and link not identical", google::GLOG_ERROR)) << log.text();
}

}  // namespace
