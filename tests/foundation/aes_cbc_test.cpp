/*
 * Checks AES-256 in CBC mode against published vectors, against the openssl command and by round
 * trips, and pins down the errors for malformed ciphertext. Small wrappers turn the pointer-based
 * interface into string-to-string calls, with the vectors' key and initialization vector as
 * defaults. The last test encrypts a file in place and covers paths that cannot be read.
 */
#include "foundation/codecs/aes_cbc.h"

#include "reference_tools.h"
#include "support/temp_dir.h"

#include <crypto++/cryptlib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

using korvilan::decryptSymmetric;
using korvilan::encryptFileSymmetric;
using korvilan::encryptSymmetric;
using testing_support::bytesOfHex;
using testing_support::hexOf;

namespace {

// NIST SP 800-38A, F.2.5 / F.2.6 (CBC-AES256).
const std::string kNistKey = bytesOfHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
const std::string kNistIv = bytesOfHex("000102030405060708090a0b0c0d0e0f");
const std::string kNistPlain = bytesOfHex(
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
const std::string kNistCipher =
    "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
    "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b";

// The cipher functions receive key and initialization vector as bare pointers without a length, so
// the strings passed here must hold 32 and 16 bytes and outlive the call.
const unsigned char* bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

std::string encrypt(const std::string& plain, const std::string& key = kNistKey, const std::string& iv = kNistIv) {
    std::vector<unsigned char> out{1, 2, 3};  // replaced, not appended to
    encryptSymmetric(plain.data(), static_cast<int>(plain.size()), out, bytes(key), bytes(iv));
    return std::string(out.begin(), out.end());
}

// The initialization vector is fixed, so this undoes `encrypt` when that ran with its default
// vector; with another one the first block would come out wrong.
std::string decrypt(const std::string& cipher, const std::string& key = kNistKey) {
    std::string out;
    decryptSymmetric(cipher.data(), static_cast<int>(cipher.size()), out, bytes(key), bytes(kNistIv));
    return out;
}

// Other exception types pass through and fail the calling test. If nothing is thrown, the returned
// marker makes the failed match print a readable reason.
std::string invalidCiphertextMessage(const std::string& cipher, const std::string& key = kNistKey) {
    try {
        decrypt(cipher, key);
    } catch (const CryptoPP::InvalidCiphertext& e) {
        return e.what();
    }
    return "no exception";
}

}  // namespace

TEST(AesCbc, MatchesNistVectorsAndAddsOnePaddingBlock) {
    const std::string cipher = encrypt(kNistPlain);
    // The 64 plaintext bytes fill four blocks and padding adds a fifth, hence 80. The published
    // ciphertext has no padding, so it is compared with the first 64 bytes, which a later block
    // cannot affect in CBC.
    ASSERT_EQ(cipher.size(), 80u);
    EXPECT_EQ(hexOf(cipher.substr(0, 64)), kNistCipher);
    EXPECT_EQ(decrypt(cipher), kNistPlain);
}

TEST(AesCbc, LengthsRoundTrip) {
    for (const size_t length : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 1000u}) {
        const std::string plain = testing_support::noiseBytes(length, 7);
        const std::string cipher = encrypt(plain);
        // Padding adds 1 to 16 bytes, so a full last block still gains another: 15 gives 16, 16
        // gives 32 and 1000 gives 16 * 63 = 1008.
        EXPECT_EQ(cipher.size(), 16 * (length / 16 + 1)) << length;
        EXPECT_EQ(decrypt(cipher), plain) << length;
    }
}

TEST(AesCbc, MatchesOpensslEncIncludingPadding) {
    REQUIRE_TOOL("openssl");
    testing_support::TempDir tmp;
    const std::string key = testing_support::noiseBytes(32, 1);
    const std::string iv = testing_support::noiseBytes(16, 2);
    for (const size_t length : {0u, 1u, 15u, 16u, 17u, 100u, 4096u}) {
        const std::string plain = testing_support::noiseBytes(length, 3);
        const std::string in = tmp.write("plain.bin", plain);
        const std::string out = tmp.file("cipher.bin");
        // Given `-K` and `-iv` directly, openssl derives nothing from a password and writes no
        // salt header. Its output is the bare ciphertext with default padding and can be compared
        // whole.
        ASSERT_EQ(testing_support::runCommand("openssl enc -aes-256-cbc -K " + hexOf(key) + " -iv " + hexOf(iv) +
                                              " -in " + in + " -out " + out),
                  0);
        EXPECT_EQ(hexOf(encrypt(plain, key, iv)), hexOf(testing_support::TempDir::read(out))) << length;
    }
}

TEST(AesCbc, BadCiphertextRaisesCryptoErrors) {
    const std::string cipher = encrypt(kNistPlain);
    // Even empty plaintext encrypts to 16 bytes, so ciphertext of length zero is invalid and gets
    // the same error as a cut-off block.
    EXPECT_THAT(invalidCiphertextMessage(""), testing::HasSubstr("ciphertext length is not a multiple of block size"));
    EXPECT_THAT(invalidCiphertextMessage(cipher.substr(0, 15)),
                testing::HasSubstr("ciphertext length is not a multiple of block size"));
    EXPECT_THAT(invalidCiphertextMessage(cipher.substr(0, 79)),
                testing::HasSubstr("ciphertext length is not a multiple of block size"));
    // Without its padding block the last block's bytes are no PKCS#7 padding.
    EXPECT_THAT(invalidCiphertextMessage(cipher.substr(0, 64)), testing::HasSubstr("invalid PKCS #7 block padding"));
    std::string wrongKey = kNistKey;
    // One flipped key bit garbles the decrypted blocks. Garbage ends in valid padding by chance
    // about once in 256 tries, so this result holds for these fixed inputs and must be checked
    // again if they change.
    wrongKey[0] ^= 1;
    EXPECT_THAT(invalidCiphertextMessage(cipher, wrongKey), testing::HasSubstr("invalid PKCS #7 block padding"));
}

TEST(AesCbc, EncryptFileReplacesFileAndKeepsUnreadableOnes) {
    testing_support::TempDir tmp;
    const std::string plain = "some model bytes";
    const std::string path = tmp.write("model.ply", plain);
    ASSERT_TRUE(encryptFileSymmetric(path, bytes(kNistKey), bytes(kNistIv)));
    EXPECT_EQ(decrypt(testing_support::TempDir::read(path)), plain);

    const std::string missing = tmp.file("missing.ply");
    // Reading has to succeed before the path is opened for writing, or a failed call would leave
    // an empty file there.
    EXPECT_FALSE(encryptFileSymmetric(missing, bytes(kNistKey), bytes(kNistIv)));
    EXPECT_FALSE(std::ifstream(missing).is_open()) << "nothing may be created for a file that cannot be read";

    // A directory opens but cannot be read: it must stay a directory.
    EXPECT_FALSE(encryptFileSymmetric(tmp.path(), bytes(kNistKey), bytes(kNistIv)));
}
