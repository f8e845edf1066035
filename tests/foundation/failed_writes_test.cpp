// What a write that fails part-way must not cost: the file it was about to replace.
#include "foundation/codecs/aes_cbc.h"
#include "foundation/file_replacement.h"
#include "foundation/file_system.h"
#include "foundation/resources/resource_manager.h"
#include "support/file_size_limit.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

namespace {

namespace fs = std::filesystem;
using korvilan::ResourceEncryptor;
using korvilan::ResourceManagerFilesystem;
using korvilan::ResourcePolicyEncrypted;
using testing_support::ScopedFileSizeLimit;
using testing_support::TempDir;

constexpr rlim_t kLimit = 4096;

// Bytes that neither fit under the limit nor compress below it.
std::string incompressible(size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(rng());
    return bytes;
}

// Every entry of a folder, hidden ones included: a failed write leaves no temporary file.
std::vector<std::string> entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(FailedWrites, StoreKeepsWhatWasStoredUnderThatName) {
    TempDir tmp;
    const std::string small = tmp.write("small.json", "{\"v\": 1}");
    const std::string large = tmp.write("large.json", incompressible(3 * kLimit, 1));
    for (const bool encrypted : {false, true}) {
        SCOPED_TRACE(encrypted ? "encrypted" : "plain");
        const std::string root = tmp.file(encrypted ? "encrypted" : "plain");
        ResourceManagerFilesystem store(root, encrypted ? new ResourcePolicyEncrypted(nullptr, true) : nullptr);
        ASSERT_TRUE(store.putResource("a.json", small));
        const std::string stored = TempDir::read(store.getResourcePath("a.json"));
        const std::vector<std::string> before = entries(root);
        {
            ScopedFileSizeLimit limit(kLimit);
            EXPECT_FALSE(store.putResource("a.json", large));
        }
        EXPECT_EQ(TempDir::read(store.getResourcePath("a.json")), stored);
        EXPECT_EQ(store.getResource("a.json")->extractData(), "{\"v\": 1}");
        EXPECT_EQ(entries(root), before);

        // A folder where the stored file would go is refused and stays.
        makeDirectory(store.getResourcePath("folder.json"));
        EXPECT_FALSE(store.putResource("folder.json", small));
        EXPECT_TRUE(doesDirectoryExist(store.getResourcePath("folder.json")));
    }
}

TEST(FailedWrites, PlainStoreOfAFileOntoItselfKeepsIt) {
    TempDir tmp;
    ResourceManagerFilesystem store(tmp.path(), nullptr);
    const std::string content = incompressible(3 * kLimit, 2);
    const std::string path = tmp.write("self.bin", content);
    {
        ScopedFileSizeLimit limit(kLimit);
        EXPECT_FALSE(store.putResource("self.bin", path));
    }
    EXPECT_EQ(TempDir::read(path), content);
    EXPECT_TRUE(store.putResource("self.bin", path));
    EXPECT_EQ(TempDir::read(path), content);
}

TEST(FailedWrites, EncryptorKeepsTheOldCiphertext) {
    TempDir tmp;
    ResourceEncryptor encryptor;
    const std::string out = tmp.file("out.bytes");
    ASSERT_TRUE(encryptor.encryptResource("x.json", out, std::string("old")));
    const std::string before = TempDir::read(out);
    {
        ScopedFileSizeLimit limit(kLimit);
        EXPECT_FALSE(encryptor.encryptResource("x.json", out, incompressible(3 * kLimit, 3)));
    }
    EXPECT_EQ(TempDir::read(out), before);
    EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{"out.bytes"});
}

TEST(FailedWrites, FileEncryptionFollowsALinkAndKeepsIt) {
    TempDir tmp;
    const std::vector<unsigned char> key(korvilan::kSymmetricKeyLength, 7), iv(korvilan::kSymmetricIvLength, 9);
    const std::string real = tmp.write("real.ply", "plain model");
    const std::string link = tmp.file("link.ply");
    ASSERT_EQ(symlink("real.ply", link.c_str()), 0);
    ASSERT_TRUE(korvilan::encryptFileSymmetric(link, key.data(), iv.data()));
    EXPECT_TRUE(fs::is_symlink(link));
    std::string plain;
    const std::string cipher = TempDir::read(real);
    korvilan::decryptSymmetric(cipher.data(), static_cast<int>(cipher.size()), plain, key.data(), iv.data());
    EXPECT_EQ(plain, "plain model");

    const std::string content = incompressible(3 * kLimit, 4);
    tmp.write("real.ply", content);
    {
        ScopedFileSizeLimit limit(kLimit);
        EXPECT_FALSE(korvilan::encryptFileSymmetric(link, key.data(), iv.data()));
    }
    EXPECT_EQ(TempDir::read(real), content);
    EXPECT_EQ(entries(tmp.path()), (std::vector<std::string>{"link.ply", "real.ply"}));
}

TEST(FailedWrites, ReplacementKeepsPermissionsAndRefusesFolders) {
    TempDir tmp;
    const std::string path = tmp.write("kept.txt", "old");
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    ASSERT_TRUE(replaceFileContents(path, "new"));
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(TempDir::read(path), "new");

    const mode_t mask = umask(022);
    umask(mask);
    ASSERT_TRUE(replaceFileContents(tmp.file("fresh.txt"), "x"));
    ASSERT_EQ(stat(tmp.file("fresh.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0666u & ~mask);

    makeDirectory(tmp.file("folder"));
    EXPECT_FALSE(replaceFileContents(tmp.file("folder"), "x"));
    EXPECT_EQ(errno, EISDIR);
    EXPECT_TRUE(doesDirectoryExist(tmp.file("folder")));
    EXPECT_EQ(entries(tmp.path()), (std::vector<std::string>{"folder", "fresh.txt", "kept.txt"}));
}

// A FIFO or a device is no file to replace: the bytes go into it and it stays what it was. A
// FIFO without a reader fails at once rather than waiting for one.
TEST(FailedWrites, FifosAndDevicesAreWrittenThroughNotReplaced) {
    TempDir tmp;
    const std::string fifo = tmp.file("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(replaceFileContents(fifo, "unread"));
    std::string received;
    std::thread reader([&] { received = TempDir::read(fifo); });
    // The reader may not have opened the FIFO yet: until it has, the write fails and is tried again.
    bool written = false;
    for (int attempt = 0; attempt < 500 && !written; ++attempt) {
        written = replaceFileContents(fifo, "through the pipe");
        if (!written) usleep(10000);
    }
    if (!written) {
        const int fd = open(fifo.c_str(), O_WRONLY);  // lets the reader go
        if (fd >= 0) close(fd);
    }
    reader.join();
    EXPECT_TRUE(written);
    EXPECT_EQ(received, "through the pipe");
    struct stat info;
    ASSERT_EQ(lstat(fifo.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));

    // A null device of our own (making one needs the privilege to).
    const std::string device = tmp.file("null");
    if (mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) GTEST_SKIP() << "cannot make a device node";
    ASSERT_EQ(lstat(device.c_str(), &info), 0);
    const mode_t mode = info.st_mode;
    const std::string src = tmp.write("src.txt", "bytes");
    ASSERT_EQ(chmod(src.c_str(), 0600), 0);
    EXPECT_TRUE(replaceFileContents(device, "discarded"));
    EXPECT_EQ(copyFile(src, device), 0);
    ASSERT_EQ(lstat(device.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode, mode);
    EXPECT_EQ(entries(tmp.path()), (std::vector<std::string>{"null", "pipe", "src.txt"}));
}

// A folder on another file system than the usual temporary one, or none.
class OtherFileSystem {
public:
    OtherFileSystem() {
        std::string pattern = "/dev/shm/plenmor_test_XXXXXX";
        if (mkdtemp(pattern.data())) path_ = pattern;
    }
    ~OtherFileSystem() {
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    // True when `path` lies on another device than `other`.
    bool usableAgainst(const std::string& other) const {
        struct stat a, b;
        return !path_.empty() && stat(path_.c_str(), &a) == 0 && stat(other.c_str(), &b) == 0 && a.st_dev != b.st_dev;
    }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

TEST(FailedWrites, MoveAcrossFileSystemsKeepsTheDestination) {
    TempDir here;
    OtherFileSystem there;
    if (!there.usableAgainst(here.path())) GTEST_SKIP() << "no second file system to move across";
    const std::string content = incompressible(3 * kLimit, 5);
    const std::string src = here.write("model.bin", content);
    const std::string dst = there.file("model.bin");
    std::ofstream(dst) << "old destination";
    {
        ScopedFileSizeLimit limit(kLimit);
        EXPECT_NE(moveFile(src, dst), 0);
    }
    EXPECT_EQ(TempDir::read(dst), "old destination");
    EXPECT_EQ(TempDir::read(src), content);
    EXPECT_EQ(entries(there.path()), std::vector<std::string>{"model.bin"});

    EXPECT_EQ(moveFile(src, dst), 0);
    EXPECT_EQ(TempDir::read(dst), content);
    EXPECT_FALSE(doesFileExist(src));

    // A folder moves whole, its links as links.
    here.write("tree/a.txt", "a");
    ASSERT_EQ(symlink("a.txt", here.file("tree/link").c_str()), 0);
    EXPECT_EQ(moveFile(here.file("tree"), there.path()), 0);
    EXPECT_FALSE(doesFileExist(here.file("tree")));
    EXPECT_EQ(TempDir::read(there.file("tree/a.txt")), "a");
    EXPECT_TRUE(fs::is_symlink(there.file("tree/link")));
    // As a rename would, a move does not replace a folder that holds something.
    here.write("tree/b.txt", "b");
    EXPECT_NE(moveFile(here.file("tree"), there.path()), 0);
    EXPECT_EQ(TempDir::read(here.file("tree/b.txt")), "b");
    EXPECT_EQ(entries(there.file("tree")), (std::vector<std::string>{"a.txt", "link"}));
}

}  // namespace
