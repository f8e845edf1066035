/*
 * Checks how resource names and contents turn into stored names and ciphertext. Expected keys come
 * from expectedKey, which rebuilds the derivation here, and one stored name is recomputed with the
 * openssl and basenc command line tools, so a slip in the encryptor is not repeated in the
 * expectation. A name is normalised first and then picks the key that encrypts it; content reads
 * back under another spelling that normalises the same way. Later tests cover other key material,
 * the animation variant, writing to files and use from several threads.
 */
#include "foundation/resources/resource_encryptor.h"

#include "reference_tools.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <crypto++/cryptlib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using korvilan::AnimationResourceEncryptor;
using korvilan::ResourceEncryptor;
using korvilan::ResourceKeyMaterial;
using testing_support::hexOf;
using testing_support::TempDir;

namespace {

// Only the last byte of the base key changes: it becomes the sum of the normalized name's bytes
// modulo 256. For "_0_x" the sum is 95 + 48 + 95 + 120 = 358, so the byte is 102. The caller must
// pass the name already normalized, and test names meant to have different keys need different
// sums.
std::vector<unsigned char> expectedKey(const std::array<unsigned char, 32>& base, const std::string& normalized) {
    std::vector<unsigned char> key(base.begin(), base.end());
    unsigned sum = 0;
    for (const unsigned char c : normalized) sum += c;
    key.back() = static_cast<unsigned char>(sum & 0xff);
    return key;
}

// Works on a copy, so the defaults that other tests compare with stay as they are. The IV and the
// hash multiplier keep their default values.
ResourceKeyMaterial otherMaterial() {
    ResourceKeyMaterial material = ResourceKeyMaterial::defaults();
    material.baseKey[3] ^= 0x55;
    material.nameHashStart += 1;
    return material;
}

}  // namespace

TEST(ResourceEncryptor, StoredNameMatchesAnIndependentDerivation) {
    REQUIRE_TOOL("openssl");
    REQUIRE_TOOL("basenc");
    TempDir tmp;
    const ResourceKeyMaterial& material = ResourceKeyMaterial::defaults();
    const std::string normalized = "_0_deep_learning_1_net.bin";
    const std::vector<unsigned char> key = expectedKey(material.baseKey, normalized);
    const std::string in = tmp.write("name.txt", normalized);
    // The normalized name has 26 bytes, which openssl pads to 32, so the hash below runs over two
    // cipher blocks.
    ASSERT_EQ(testing_support::runCommand("openssl enc -aes-256-cbc -K " +
                                          hexOf(std::string(key.begin(), key.end())) + " -iv " +
                                          hexOf(std::string(material.iv.begin(), material.iv.end())) + " -in " + in +
                                          " -out " + tmp.file("name.enc")),
              0);
    uint64_t hash = material.nameHashStart;
    for (const unsigned char b : TempDir::read(tmp.file("name.enc"))) hash = hash * material.nameHashMultiplier + b;
    std::string hashBytes;
    // Writes the hash lowest byte first whatever the machine's byte order: 0x0102 would give 02,
    // 01 and six zero bytes.
    for (int i = 0; i < 8; ++i) hashBytes += static_cast<char>(hash >> (8 * i));
    tmp.write("hash.bin", hashBytes);
    // -w0 turns off line wrapping and with it the final newline, which would otherwise end up
    // inside the expected name.
    ASSERT_EQ(testing_support::runCommand("basenc -w0 --base64url " + tmp.file("hash.bin") + " > " + tmp.file("b64")), 0);

    ResourceEncryptor encryptor;
    EXPECT_EQ(encryptor.mangleResourceName("deep_learning/net.bin"), "res_" + TempDir::read(tmp.file("b64")) + ".bytes");
}

TEST(ResourceEncryptor, OnlyTheNonEmptyPiecesOfANameMatter) {
    ResourceEncryptor encryptor;
    const std::string stored = encryptor.mangleResourceName("deep_learning/net.bin");
    const std::vector<unsigned char> key = encryptor.encryptionKeyForResource("deep_learning/net.bin");
    EXPECT_EQ(key, expectedKey(ResourceKeyMaterial::defaults().baseKey, "_0_deep_learning_1_net.bin"));
    for (const char* name : {"deep_learning\\net.bin", "/deep_learning//net.bin", "\\\\deep_learning\\/net.bin/"}) {
        // With a new encryptor for each spelling, nothing kept from an earlier call can supply the
        // answer.
        ResourceEncryptor fresh;
        EXPECT_EQ(fresh.mangleResourceName(name), stored) << name;
        EXPECT_EQ(fresh.encryptionKeyForResource(name), key) << name;
    }
    EXPECT_NE(encryptor.mangleResourceName("deep_learning/net.bin2"), stored);
    EXPECT_EQ(encryptor.encryptionKeyForResource("x"), expectedKey(ResourceKeyMaterial::defaults().baseKey, "_0_x"));
}

// An encryptor that remembers its last name could take its own initial state for a hit on the
// empty name, so that name is asked for first, and again after another one.
TEST(ResourceEncryptor, EmptyNameHasItsOwnKeyEvenWhenAskedFirst) {
    ResourceEncryptor encryptor;
    const std::vector<unsigned char> key = encryptor.encryptionKeyForResource("");
    EXPECT_EQ(key, expectedKey(ResourceKeyMaterial::defaults().baseKey, ""));
    EXPECT_EQ(key.back(), 0);
    encryptor.encryptionKeyForResource("a/b");
    EXPECT_EQ(encryptor.encryptionKeyForResource(""), key);
    EXPECT_EQ(encryptor.encryptResource("", "").size(), 16u) << "the empty name's ciphertext is one padding block";
}

TEST(ResourceEncryptor, StoredNamesHaveTheHashedForm) {
    ResourceEncryptor encryptor;
    for (const std::string& name : {std::string(), std::string("a"), std::string("face_analysis/facenet.bin"),
                                   std::string(300, 'n') + "/x.json"}) {
        const std::string stored = encryptor.mangleResourceName(name);
        // 4 characters for res_, 12 for the base64 of an 8-byte hash and 6 for .bytes make 22,
        // however long the name is.
        EXPECT_EQ(stored.size(), 22u) << name;
        EXPECT_EQ(stored.substr(0, 4), "res_") << name;
        EXPECT_EQ(stored.substr(15), "=.bytes") << name;
        // A slash would turn part of the stored name into a folder.
        EXPECT_EQ(stored.find_first_of("+/"), std::string::npos) << name;
    }
}

TEST(ResourceEncryptor, ContentRoundTripsOnlyUnderItsOwnName) {
    ResourceEncryptor encryptor;
    const std::string plain = testing_support::noiseBytes(1000, 3);
    const std::string cipher = encryptor.encryptResource("a/b.bin", plain);
    // 1000 bytes fill 62 blocks and half of another; padding completes it, and 63 * 16 = 1008.
    EXPECT_EQ(cipher.size(), 1008u);
    EXPECT_EQ(encryptor.decryptResource("a\\b.bin", cipher), plain);
    std::string other;
    // A wrong key usually breaks the padding and throws, but about once in 256 keys the padding
    // looks valid and garbage comes back. Both outcomes pass, since other then stays empty or
    // holds the garbage.
    try {
        other = encryptor.decryptResource("a/c.bin", cipher);
    } catch (const CryptoPP::InvalidCiphertext&) {
    }
    EXPECT_NE(other, plain);
    EXPECT_THROW(encryptor.decryptResource("a/b.bin", cipher.substr(0, 1000)), CryptoPP::InvalidCiphertext);
}

TEST(ResourceEncryptor, OtherKeyMaterialWritesOtherFolders) {
    ResourceEncryptor ours;
    ResourceEncryptor theirs(otherMaterial());
    EXPECT_NE(theirs.mangleResourceName("a/b.bin"), ours.mangleResourceName("a/b.bin"));
    const std::string cipher = theirs.encryptResource("a/b.bin", "their bytes");
    EXPECT_EQ(ResourceEncryptor(otherMaterial()).decryptResource("a/b.bin", cipher), "their bytes");
    // This relies on the exact keys and text above: another choice could happen to leave valid
    // padding and not throw.
    EXPECT_THROW(ours.decryptResource("a/b.bin", cipher), CryptoPP::InvalidCiphertext);
}

TEST(AnimationResourceEncryptor, KeepsTheWholeEncryptedName) {
    AnimationResourceEncryptor encryptor;
    EXPECT_EQ(encryptor.encryptionKeyForResource("a/b"),
              expectedKey(ResourceKeyMaterial::defaults().animationBaseKey, "_0_a_1_b"));
    struct Case {
        std::string name;
        size_t blocks;
    };
    // Blocks are counted on the normalized name: "anim/0123456789" has 15 characters, but
    // "_0_anim_1_0123456789" has 20 and so needs two.
    const Case cases[] = {{"", 1}, {"a/b", 1}, {"anim/0123456789", 2}, {std::string(40, 'q'), 3}};
    for (const Case& c : cases) {
        const std::string stored = encryptor.mangleResourceName(c.name);
        // Base64 turns each started group of 3 bytes into 4 characters: one block gives 4 + 4 * 6
        // + 4 = 32, two give 4 + 4 * 11 + 4 = 52.
        EXPECT_EQ(stored.size(), 4 + 4 * ((16 * c.blocks + 2) / 3) + 4) << c.name;
        EXPECT_EQ(stored.substr(0, 4), "res_");
        EXPECT_EQ(stored.substr(stored.size() - 4), ".bin");
    }
    EXPECT_EQ(encryptor.decryptResource("a/b", encryptor.encryptResource("a//b", "anim")), "anim");
}

TEST(ResourceEncryptor, EncryptResourceToFileReportsWriteFailures) {
    TempDir tmp;
    ResourceEncryptor encryptor;
    ASSERT_TRUE(encryptor.encryptResource("x.json", tmp.file("out.bytes"), std::string("{}")));
    EXPECT_EQ(encryptor.decryptResource("x.json", TempDir::read(tmp.file("out.bytes"))), "{}");
    ASSERT_TRUE(encryptor.encryptResource("x.json", tmp.file("v.bytes"), std::vector<char>{'{', '}'}));
    EXPECT_EQ(TempDir::read(tmp.file("v.bytes")), TempDir::read(tmp.file("out.bytes")));

    testing_support::LogCapture log;
    EXPECT_FALSE(encryptor.encryptResource("x.json", tmp.file("missing/dir/out.bytes"), std::string("{}")));
    EXPECT_TRUE(log.contains("Unable to write encrypted resource: x.json", google::GLOG_ERROR)) << log.text();
}

TEST(ResourceEncryptor, ThreadsAlternatingNamesGetTheirOwnKeys) {
    ResourceEncryptor encryptor;
    const auto& base = ResourceKeyMaterial::defaults().baseKey;
    const std::vector<unsigned char> keyA = expectedKey(base, "_0_a"), keyB = expectedKey(base, "_0_bb");
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                // Threads with odd and even t ask for different names at the same step, so a key
                // left in shared state by one would show up in another. The two keys differ in
                // their last byte, 79 for "_0_a" and 178 for "_0_bb".
                const bool a = (i + t) % 2 == 0;
                if (encryptor.encryptionKeyForResource(a ? "a" : "bb") != (a ? keyA : keyB)) ++wrong;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}
