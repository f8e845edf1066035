/*
 * Checks the resource stores: the folder on disk, the store fed by a host callback, and the one
 * instance shared by the whole process. A name goes through the store's policy, which gives the
 * stored name and undoes encryption and compression on the way back; a null policy leaves names
 * and bytes alone. Callers meet three outcomes, which fetch turns into text: data, a resource that
 * is not good, or a CryptoPP exception. Tests that replace the shared instance, the working
 * directory or the host globals put them back, because the tests after them run in the same
 * process.
 */
#include "foundation/resources/resource_manager.h"

#include "foundation/codecs/aes_cbc.h"
#include "foundation/codecs/gzip.h"
#include "foundation/file_system.h"
#include "reference_tools.h"
#include "support/log_capture.h"
#include "support/matchers.h"
#include "support/resource_folder.h"
#include "support/temp_dir.h"

#include <crypto++/cryptlib.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

using korvilan::Resource;
using korvilan::ResourceEncryptor;
using korvilan::ResourceInMemory;
using korvilan::ResourceManager;
using korvilan::ResourceManagerExternal;
using korvilan::ResourceManagerFilesystem;
using korvilan::ResourcePolicyEncrypted;
using korvilan::ResourcePolicyPlain;
using korvilan::ScopedResourceManager;
using korvilan::UnityResourcePolicyEncrypted;
using testing_support::LogCapture;
using testing_support::TempDir;
using testing_support::TempResourceFolder;

namespace {

// Runs a block inside another working directory.
class ScopedWorkingDirectory {
public:
    // The old directory is saved before the change. getcwd with a null buffer allocates the result
    // with malloc, which is why the destructor uses free. The working directory belongs to the
    // whole process, so no other thread should be using relative paths meanwhile.
    explicit ScopedWorkingDirectory(const std::string& path) : saved_(getcwd(nullptr, 0)) {
        if (chdir(path.c_str()) != 0) throw std::runtime_error("chdir " + path);
    }
    ~ScopedWorkingDirectory() {
        // A destructor should not throw, and going on in the wrong directory would make later
        // tests fail in confusing ways, so the program stops.
        if (chdir(saved_) != 0) std::abort();
        free(saved_);
    }

private:
    char* saved_;
};

// Makes a new policy on each call, so no two stores share one.
ResourcePolicyEncrypted* encryptedPolicy() { return new ResourcePolicyEncrypted(new ResourceEncryptor(), true); }

// "data:<bytes>", "not good", or "crypto: <message>": every outcome a caller can meet.
std::string fetch(ResourceManager& store, const std::string& name) {
    // Covers both the fetch and the read, since damage may throw in either. good() is asked first
    // because extractData() on a bad resource fails a check instead of returning.
    try {
        std::unique_ptr<Resource> resource = store.getResource(name);
        if (!resource->good()) return "not good";
        return "data:" + resource->extractData();
    } catch (const CryptoPP::InvalidCiphertext& e) {
        return std::string("crypto: ") + e.what();
    }
}

// Returns the bytes as they lie on disk, still encrypted.
std::string storedFile(const TempResourceFolder& folder, const std::string& name) {
    return TempDir::read(folder.store().getResourcePath(name));
}

}  // namespace

TEST(ResourceManagerInstance, DefaultStoreIsInstalledWhenNoneIs) {
    // An earlier test may have left a store installed.
    ResourceManager::cleanResourceManager();
    LogCapture log;
    const std::string message = "Resource manager not initialized! Using default implementation";
    ResourceManager* fallback = ResourceManager::getInstance();
    ASSERT_NE(fallback, nullptr);
    EXPECT_EQ(ResourceManager::getInstance(), fallback);
    // The second call finds the store installed by the first, so the warning appears once.
    EXPECT_EQ(log.count(message), 1u);
    EXPECT_EQ(fallback->getRootPath(), "");

    TempDir tmp;
    tmp.write("folder/file.txt", "relative");
    {
        // The fallback has an empty root, so names are looked up relative to the working directory
        // at the time of the fetch, not at the time the store was made.
        ScopedWorkingDirectory cwd(tmp.path());
        EXPECT_EQ(fetch(*fallback, "folder/file.txt"), "data:relative");
    }

    // Cleaning only uninstalls the fallback: the same object comes back afterwards. Cleaning and
    // installing null each cause one more warning, which brings the count to 3.
    ResourceManager::cleanResourceManager();
    EXPECT_EQ(ResourceManager::getInstance(), fallback);
    ResourceManager::initializeResourceManager(nullptr);
    EXPECT_EQ(ResourceManager::getInstance(), fallback);
    EXPECT_EQ(log.count(message), 3u);
    ResourceManager::cleanResourceManager();
}

TEST(ResourceManagerInstance, ScopedInstallerRestoresThePreviousStore) {
    ResourceManagerFilesystem outer("outer", nullptr);
    ResourceManager::initializeResourceManager(&outer);
    {
        ScopedResourceManager scoped(std::make_unique<ResourceManagerFilesystem>("inner", nullptr));
        EXPECT_EQ(ResourceManager::getInstance()->getRootPath(), "inner");
        EXPECT_EQ(&scoped.manager(), ResourceManager::getInstance());
    }
    EXPECT_EQ(ResourceManager::getInstance(), &outer);
    // The instance is a plain pointer to a local object here, so it must be cleared before outer
    // goes out of scope.
    ResourceManager::cleanResourceManager();
}

TEST(ResourceStore, EncryptedFolderRoundTripsFlatAndCompressedByEnding) {
    TempResourceFolder folder;
    const std::string image = testing_support::noiseBytes(3000, 1);
    folder.put("deep_learning/net.bin", std::string(50000, 'n'));
    folder.put("textures/skin.png", image);
    folder.put("textures/SKIN.PNG", image);
    folder.put("mask.jpg", image);
    folder.put("face/landmarks_model.pb", image);

    EXPECT_EQ(ResourceManager::getInstance(), &folder.store());
    EXPECT_EQ(fetch(folder.store(), "deep_learning/net.bin"), "data:" + std::string(50000, 'n'));
    // Leading and doubled separators drop out of the name, so this spelling reaches the same file.
    EXPECT_EQ(fetch(folder.store(), "\\deep_learning\\\\net.bin"), "data:" + std::string(50000, 'n'));
    EXPECT_EQ(fetch(folder.store(), "textures/SKIN.PNG"), "data:" + image);

    std::vector<std::string> files;
    listFilesInDirectory(folder.root(), files);
    EXPECT_EQ(files.size(), 5u) << "every resource is one flat file in the root";
    for (const std::string& file : files) EXPECT_EQ(file.size(), 22u) << file;

    ResourceEncryptor encryptor;
    // Decrypts without the store, so the result is what was encrypted: the raw content, or a gzip
    // stream if the policy compressed it first.
    const auto decrypted = [&](const std::string& name) {
        return encryptor.decryptResource(name, storedFile(folder, name));
    };
    EXPECT_EQ(decrypted("textures/skin.png"), image);
    EXPECT_EQ(decrypted("mask.jpg"), image);
    EXPECT_EQ(decrypted("face/landmarks_model.pb"), image);
    // 1f 8b are the first two bytes of every gzip stream. The rule that leaves images uncompressed
    // is case sensitive, so .PNG does not match it.
    EXPECT_EQ(decrypted("textures/SKIN.PNG").substr(0, 2), "\x1f\x8b") << "capital endings are compressed";
    EXPECT_EQ(decrypted("deep_learning/net.bin").substr(0, 2), "\x1f\x8b");
}

TEST(ResourceStore, FetchesAreIndependentAndNamed) {
    TempResourceFolder folder;
    folder.put("a/b.json", "{\"k\": 1}");
    std::unique_ptr<Resource> first = folder.store().getResource("a/b.json");
    // Both resources are fetched before either is read, so draining the first would show in the
    // second if they shared their bytes.
    std::unique_ptr<Resource> second = folder.store().getResource("a/b.json");
    EXPECT_EQ(first->name, "a/b.json");
    EXPECT_EQ(first->extractData(), "{\"k\": 1}");
    EXPECT_EQ(second->extractData(), "{\"k\": 1}");
    EXPECT_EQ(first->extractData(), "") << "an in-memory resource hands its bytes over once";

    std::vector<char> stored;
    const std::string bytes = storedFile(folder, "a/b.json");
    stored.assign(bytes.begin(), bytes.end());
    // This overload decodes bytes the caller already holds. The name is still needed to derive the
    // key, but the resulting resource carries no name.
    std::unique_ptr<Resource> fromMemory = folder.store().getResource("a/b.json", stored);
    EXPECT_EQ(fromMemory->name, "");
    EXPECT_EQ(fromMemory->extractData(), "{\"k\": 1}");
}

TEST(ResourceStore, ManyThreadsReadOneStore) {
    TempResourceFolder folder;
    for (int i = 0; i < 4; ++i) folder.put("r" + std::to_string(i) + ".bin", std::string(1000 + i, 'a' + i));
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                // At the same step the four threads ask for four different resources. Each has its
                // own length and letter, r2.bin being 1002 times 'c', so bytes mixed up between
                // threads cannot pass for the right ones.
                const int r = (i + t) % 4;
                if (fetch(folder.store(), "r" + std::to_string(r) + ".bin") != "data:" + std::string(1000 + r, 'a' + r))
                    ++wrong;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(ResourceStore, MissingResourceIsNotGoodAndFailsItsCheckWhenRead) {
    TempResourceFolder folder;
    // A missing file still gives a resource object; the failure waits until someone reads it
    // without asking good().
    std::unique_ptr<Resource> missing = folder.store().getResource("not/there.bin");
    EXPECT_FALSE(missing->good());
    EXPECT_CHECK_FAILURE(missing->extractData(), "Check failed: stream.good() Could not open file for reading, file: ");
    EXPECT_CHECK_FAILURE(missing->getStream(), "Check failed: stream.good() ");

    ResourceInMemory bad(std::string("x"), false);
    EXPECT_CHECK_FAILURE(bad.extractData(), "Check failed: good() Could not read resource");

    // A directory where a stored file should be is not readable content.
    TempDir tmp;
    ResourceManagerFilesystem plain(tmp.path(), nullptr);
    // On Linux a directory can be opened for reading and only the read fails, so a successful open
    // does not prove there is content.
    makeDirectory(tmp.file("folder"));
    EXPECT_EQ(fetch(plain, "folder"), "not good");
}

// Opening a FIFO for reading blocks until some writer comes: readers of stored files, file
// copies and file encryption must refuse one without opening it.
TEST(ResourceStore, FifoIsNotGoodAndIsNeverOpened) {
    TempDir tmp;
    makeDirectory(tmp.file("root"));
    const std::string fifo = tmp.file("root/pipe.json");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ResourceManagerFilesystem store(tmp.file("root"), nullptr);
    const std::vector<unsigned char> key(korvilan::kSymmetricKeyLength, 1), iv(korvilan::kSymmetricIvLength, 2);
    struct Case {
        const char* name;
        std::function<std::string()> call;
        std::string want;
    };
    // Each function refuses in its own way: copyFile returns 1, filesize -1 and
    // encryptFileSymmetric false, which prints as 0.
    const Case cases[] = {
        {"fetch", [&] { return fetch(store, "pipe.json"); }, "not good"},
        {"copyFile", [&] { return std::to_string(copyFile(fifo, tmp.file("copy.json"))); }, "1"},
        {"filesize", [&] { return std::to_string(static_cast<long long>(filesize(fifo.c_str()))); }, "-1"},
        {"encryptFileSymmetric",
         [&] { return std::to_string(korvilan::encryptFileSymmetric(fifo, key.data(), iv.data())); }, "0"},
    };
    for (const Case& c : cases) {
        // Should the call block on the FIFO, a writer comes after a while and lets it return.
        std::mutex mutex;
        std::condition_variable finished;
        bool done = false, hadToUnblock = false;
        std::thread watchdog([&] {
            std::unique_lock<std::mutex> lock(mutex);
            // The predicate is tested before waiting, so a call that finished before this thread
            // got going is not missed, and a spurious wake-up does not end the wait.
            if (finished.wait_for(lock, std::chrono::seconds(5), [&] { return done; })) return;
            hadToUnblock = true;
            // Opening the FIFO for writing can itself wait for a reader. Holding the mutex
            // meanwhile would stop the main thread from setting done.
            lock.unlock();
            const int fd = open(fifo.c_str(), O_WRONLY);
            if (fd >= 0) close(fd);
        });
        const std::string result = c.call();
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Changed under the mutex, so it cannot slip in between the watchdog's test and its
            // wait, where the notification would be lost.
            done = true;
        }
        finished.notify_all();
        // After the join the watchdog no longer runs, so hadToUnblock can be read without the
        // mutex.
        watchdog.join();
        EXPECT_FALSE(hadToUnblock) << c.name << " blocked on a FIFO";
        EXPECT_EQ(result, c.want) << c.name;
    }
    EXPECT_FALSE(doesFileExist(tmp.file("copy.json")));
}

// The first getStream() fixes what the stream holds. Made before extractData(), it keeps its own
// bytes; made after, it finds nothing left. Later calls return the same stream object.
TEST(ResourceStore, InMemoryStreamsSeeTheBytesOfTheirFirstUse) {
    ResourceInMemory early(std::string("bytes"), true);
    std::istream& stream = early.getStream();
    EXPECT_EQ(early.extractData(), "bytes");
    std::string text;
    stream >> text;
    EXPECT_EQ(text, "bytes");
    EXPECT_EQ(&early.getStream(), &stream);

    ResourceInMemory late(std::vector<char>{'a', 'b'}, true);
    EXPECT_EQ(late.extractData(), "ab");
    EXPECT_EQ(late.getStream().peek(), std::char_traits<char>::eof());
}

TEST(ResourceStore, DamagedOrForeignFilesGiveClearErrors) {
    TempResourceFolder folder;
    // Noise followed by a long run of one letter gives the compressor both kinds of input.
    const std::string content = testing_support::noiseBytes(5000, 8) + std::string(5000, 'z');
    folder.put("data/blob.bin", content);
    const std::string path = folder.store().getResourcePath("data/blob.bin");
    const std::string stored = TempDir::read(path);
    ASSERT_EQ(fetch(folder.store(), "data/blob.bin"), "data:" + content);

    LogCapture log;
    // Replaces the stored file and fetches it at once. The stream is a temporary that closes at
    // the end of its statement, so the fetch sees all the bytes.
    const auto storedAs = [&](const std::string& bytes) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        return fetch(folder.store(), "data/blob.bin");
    };
    // These positions hit the first block, the middle, the last block but one and the last block.
    // A flip 20 bytes from the end garbles its own block and changes byte 12 of the last one,
    // which may be padding or compressed data, so either kind of error is accepted.
    for (const size_t at : {size_t(0), stored.size() / 2, stored.size() - 20, stored.size() - 1}) {
        std::string flipped = stored;
        flipped[at] ^= 0x10;
        const std::string outcome = storedAs(flipped);
        EXPECT_TRUE(outcome == "not good" || outcome.rfind("crypto: ", 0) == 0) << "flip at " << at << ": " << outcome;
    }
    EXPECT_EQ(storedAs(stored.substr(0, stored.size() - 5)),
              "crypto: StreamTransformationFilter: ciphertext length is not a multiple of block size");
    // Without a whole block the length is still a multiple of 16, so only the padding or the unzip
    // step can notice. The test just demands that no data comes back.
    EXPECT_NE(storedAs(stored.substr(0, stored.size() - 16)).rfind("data:", 0), 0u);
    // Even empty content encrypts to one block of padding, so an empty file is never valid
    // ciphertext.
    EXPECT_EQ(storedAs(""), "crypto: StreamTransformationFilter: ciphertext length is not a multiple of block size");

    // Written under other key material: refused, never read as content.
    korvilan::ResourceKeyMaterial other = korvilan::ResourceKeyMaterial::defaults();
    other.baseKey[0] ^= 1;
    ResourceManagerFilesystem foreign(folder.root(), new ResourcePolicyEncrypted(new ResourceEncryptor(other), true));
    // Puts the intact file back, so what follows depends on the key alone.
    storedAs(stored);
    const std::string outcome = fetch(foreign, "data/blob.bin");
    EXPECT_EQ(outcome, "not good") << "its stored name differs, so it is missing";
    std::vector<char> bytes(stored.begin(), stored.end());
    std::unique_ptr<Resource> forced;
    // Handing over the bytes skips the lookup by stored name and makes the wrong key meet real
    // ciphertext. The padding usually gives it away; if it happens to look valid, the unzip step
    // has to fail.
    try {
        forced = foreign.getResource("data/blob.bin", bytes);
        EXPECT_FALSE(forced->good());
    } catch (const CryptoPP::InvalidCiphertext& e) {
        EXPECT_STREQ(e.what(), "StreamTransformationFilter: invalid PKCS #7 block padding found");
    }
}

TEST(ResourceStore, DecompressionBombIsRefused) {
    TempResourceFolder folder;
    // 4 MB of zeros compress to a few kilobytes, so the size of the stored file gives no warning.
    // The limit of 1 MB, set after the file was written, has to be applied to the unzipped output.
    folder.put("bomb.bin", std::string(4 << 20, '\0'));
    auto& policy = dynamic_cast<ResourcePolicyEncrypted&>(*folder.store().policy);
    policy.setMaxUncompressedSize(1 << 20);
    LogCapture log;
    EXPECT_EQ(fetch(folder.store(), "bomb.bin"), "not good");
    EXPECT_TRUE(log.contains("Could not unzip the resource")) << log.text();
}

TEST(ResourceStore, PutResourceReportsWhatItCouldNotDo) {
    TempDir tmp;
    LogCapture log;
    ResourceManagerFilesystem store(tmp.file("root"), encryptedPolicy());
    EXPECT_FALSE(store.putResource("a.json", tmp.file("no_such_source")));
    EXPECT_TRUE(log.contains("Unable create resource: a.json, from file: " + tmp.file("no_such_source"),
                             google::GLOG_ERROR))
        << log.text();

    const std::string source = tmp.write("source.json", "{}");
    // A plain file at the root's path makes it impossible to create the folder, so the write fails
    // although the source is fine.
    tmp.write("blocker", "a file where the root folder should be");
    ResourceManagerFilesystem blocked(tmp.file("blocker"), encryptedPolicy());
    EXPECT_FALSE(blocked.putResource("a.json", source));
    EXPECT_TRUE(log.contains("a.json", google::GLOG_ERROR)) << log.text();

    // The root is created on first use, with its parents.
    ResourceManagerFilesystem nested(tmp.file("x/y/root"), encryptedPolicy());
    EXPECT_TRUE(nested.putResource("a.json", source));
    EXPECT_EQ(fetch(nested, "a.json"), "data:{}");
}

TEST(ResourceStore, PathsUnderTheRoot) {
    ResourceManagerFilesystem slash("/data/res/", nullptr);
    // The root and the name are joined with a slash even if the root already ends in one; POSIX
    // treats the doubled slash as one.
    EXPECT_EQ(slash.getResourcePath("a/b.json"), "/data/res//a/b.json");
    slash.setRootPath("");
    // An empty root adds no slash. With one, the name would become the absolute path /a/b.json.
    EXPECT_EQ(slash.getResourcePath("a/b.json"), "a/b.json");
    EXPECT_EQ(slash.fullPath("x"), "x");
    ResourceManagerFilesystem encrypted("root", encryptedPolicy());
    EXPECT_EQ(encrypted.getResourcePath("a"), "root/" + ResourceEncryptor().mangleResourceName("a"));
}

TEST(ResourceStore, EmptyRootWritesIntoTheWorkingDirectory) {
    TempDir tmp;
    const std::string source = tmp.write("src/source.txt", "payload");
    TempDir work;
    // Declared after work, so it is destroyed first and the process leaves the folder before it is
    // removed. The source lies in another folder and has to be found from here as well.
    ScopedWorkingDirectory cwd(work.path());
    ResourceManagerFilesystem encrypted("", encryptedPolicy());
    ASSERT_TRUE(encrypted.putResource("deep/er/file.txt", source));
    std::vector<std::string> folders, files;
    listContentInDirectory(".", &folders, &files, true);
    // The encrypted store hashes the whole name into one file, so deep/er never appears. This has
    // to be checked before the plain store below creates those folders.
    EXPECT_TRUE(folders.empty());
    EXPECT_EQ(files, std::vector<std::string>{ResourceEncryptor().mangleResourceName("deep/er/file.txt")});

    ResourceManagerFilesystem plain("", nullptr);
    ASSERT_TRUE(plain.putResource("deep/er/file.txt", source));
    EXPECT_EQ(TempDir::read("deep/er/file.txt"), "payload");
}

TEST(ResourceStore, NamesThatLeaveTheRootAreRefused) {
    TempDir tmp;
    const std::string source = tmp.write("s.txt", "x");
    ResourceManagerFilesystem plain(tmp.file("root"), new ResourcePolicyPlain());
    ResourceManagerFilesystem encrypted(tmp.file("root"), encryptedPolicy());
    ResourceManagerFilesystem unity(tmp.file("root"), new UnityResourcePolicyEncrypted(nullptr, true));
    const char* message = "Resource name leaves the store's root: ";
    // Both kinds of slash separate pieces, and a piece that is exactly ".." is refused even where
    // the path would end at the root itself, as in a\.. here.
    for (const char* name : {"../x", "a/../../x", "..\\x", "a\\..", ".."}) {
        // The encrypted store refuses these names too, although its hashed file names could not
        // climb out of the root.
        for (ResourceManager* store : std::vector<ResourceManager*>{&plain, &encrypted, &unity}) {
            EXPECT_CHECK_FAILURE(store->getResource(name), message);
            EXPECT_CHECK_FAILURE(store->putResource(name, source), message);
            EXPECT_CHECK_FAILURE(store->getResourcePath(name), message);
        }
    }
    // Here the policy keeps the folder part of the name, so the dots would really reach the file
    // system.
    EXPECT_CHECK_FAILURE(unity.getResource("/haircuts/../../x.ply"), message);
    for (const char* name : {"/etc/passwd", "\\x"}) EXPECT_CHECK_FAILURE(plain.getResource(name), message);
    ResourceManagerFilesystem unityWithoutRoot("", new UnityResourcePolicyEncrypted(nullptr, true));
    // With a root, a leading slash is fine for this policy, since the folder is appended to the
    // root. Without one the same name would be an absolute path.
    EXPECT_CHECK_FAILURE(unityWithoutRoot.getResource("/haircuts/a.ply"), message);
    // Dots inside a piece are ordinary names.
    EXPECT_EQ(fetch(plain, "a..b/..c"), "not good");
}

TEST(UnityResourcePolicy, KeepsTheFolderOfHaircutsAndBlendshapes) {
    UnityResourcePolicyEncrypted policy(nullptr, true);
    ResourceEncryptor encryptor;
    // The hash covers the whole name, folder included, and not just the last piece.
    EXPECT_EQ(policy.mangleName("/haircuts/short/hair.ply"),
              "/haircuts/short/" + encryptor.mangleResourceName("/haircuts/short/hair.ply"));
    EXPECT_EQ(policy.mangleName("/blendshapes/set.bin"),
              "/blendshapes/" + encryptor.mangleResourceName("/blendshapes/set.bin"));
    // The folder is recognised by the start of the name alone, so /haircutsX counts as well, while
    // a name without the leading slash is stored flat.
    EXPECT_EQ(policy.mangleName("/haircutsX/a"), "/haircutsX/" + encryptor.mangleResourceName("/haircutsX/a"));
    EXPECT_EQ(policy.mangleName("haircuts/a"), encryptor.mangleResourceName("haircuts/a"));

    TempDir tmp;
    ResourceManagerFilesystem store(tmp.path(), new UnityResourcePolicyEncrypted(nullptr, true));
    ASSERT_TRUE(store.putResource("/haircuts/short/hair.ply", tmp.write("s.ply", "ply")));
    EXPECT_EQ(fetch(store, "/haircuts/short/hair.ply"), "data:ply");
    EXPECT_TRUE(doesDirectoryExist(tmp.file("haircuts/short")));
}

namespace {

// What the host's callback does on the next request.
struct HostDelivery {
    bool deliver = false;
    std::string bytes;
    bool ok = true;
    std::string lastRequest;
};
// The callback receives only the stored name, so the test reaches its script and the store through
// globals.
HostDelivery host;
ResourceManagerExternal* hostStore = nullptr;

void hostCallback(const char* storedName) {
    host.lastRequest = storedName;
    // Runs while getResource is still waiting for the callback to return, so the store must accept
    // a delivery in the middle of its own request.
    if (host.deliver) hostStore->putResource(host.bytes.data(), host.bytes.size(), host.ok);
}

}  // namespace

TEST(ResourceManagerExternal, HostDeliversInsideTheCallback) {
    ResourceManagerExternal store(hostCallback, nullptr);
    hostStore = &store;
    LogCapture log;

    // Assigning the whole struct also clears lastRequest, so the check below cannot pass on an old
    // value.
    host = {true, "first bytes", true, ""};
    EXPECT_EQ(fetch(store, "a/b.json"), "data:first bytes");
    EXPECT_EQ(host.lastRequest, "a/b.json");
    EXPECT_TRUE(log.contains("Requesting resource a/b.json...")) << log.text();

    host.deliver = false;
    EXPECT_EQ(fetch(store, "c.json"), "not good") << "an earlier request's bytes must not answer this one";
    EXPECT_TRUE(log.contains("Resource c.json is empty!", google::GLOG_WARNING)) << log.text();

    host = {true, "bad bytes", false, ""};
    std::unique_ptr<Resource> bad = store.getResource("d.json");
    EXPECT_FALSE(bad->good());
    // Bytes delivered with a bad status are kept, but the resource is marked as not good, so a
    // caller has to ask good() before using them.
    EXPECT_EQ(dynamic_cast<ResourceInMemory&>(*bad).data, "bad bytes");
    EXPECT_TRUE(log.contains("putResource status bad, could not load resource", google::GLOG_WARNING));

    EXPECT_THROW(store.putResource(nullptr, 3, true), std::logic_error);
    // This store has no folder to copy into, so the overload that takes a source file just reports
    // failure.
    EXPECT_FALSE(store.putResource("a.json", "/tmp/whatever"));
    EXPECT_EQ(store.getResourcePath("a/b"), "a/b");
    EXPECT_EQ(store.getRootPath(), "");
    // The store is a local object, and the global pointer must not outlive it.
    hostStore = nullptr;
}

TEST(ResourceManagerExternal, DecryptsWhatTheHostDelivers) {
    ResourceManagerExternal store(hostCallback, encryptedPolicy());
    hostStore = &store;
    std::string packed;
    // Compressed first and encrypted second, the order the store undoes when it decrypts and then
    // unzips.
    ASSERT_TRUE(korvilan::gzipDeflate("hello", packed));
    host = {true, ResourceEncryptor().encryptResource("x/y.bin", packed), true, ""};
    EXPECT_EQ(fetch(store, "x/y.bin"), "data:hello");
    // With an encrypting policy the host is asked for the hashed name and never sees the logical
    // one.
    EXPECT_EQ(host.lastRequest, ResourceEncryptor().mangleResourceName("x/y.bin"));
    // The root path is the empty name sent through the policy, so it is a hashed name here and was
    // empty under the null policy above.
    EXPECT_EQ(store.getRootPath(), ResourceEncryptor().mangleResourceName(""));
    hostStore = nullptr;
}
