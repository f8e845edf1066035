// AES-256 in CBC mode with PKCS#7 padding, over Crypto++.
//
// Keys are 32 bytes and initialisation vectors 16 bytes, read through the pointers; nothing
// is kept after a call returns. Failures raise CryptoPP::Exception (a std::exception).
#pragma once

#include <string>
#include <vector>

namespace korvilan {

constexpr int kSymmetricKeyLength = 32;
constexpr int kSymmetricIvLength = 16;

// Replaces `out` by the ciphertext of `length` bytes: 16 * (length / 16 + 1) bytes.
// A negative length fails a check.
void encryptSymmetric(const void* data, int length, std::vector<unsigned char>& out, const unsigned char* key,
                      const unsigned char* iv);

// Appends the plain bytes of `length` bytes of ciphertext to `out`. A length that is not a
// whole number of blocks (0 included) or a last block without valid padding raises
// CryptoPP::InvalidCiphertext; bytes appended before the failure stay in `out`.
void decryptSymmetric(const void* data, int length, std::string& out, const unsigned char* key,
                      const unsigned char* iv);

// Replaces the file at `path` by its encryption. The ciphertext goes to a sibling temporary
// file that is then renamed over the original, so a file that cannot be read, or a failed
// write, leaves the original untouched. A path that is not a regular file (a FIFO, a folder)
// is refused without being opened. A symbolic link is followed: the file it names is
// encrypted and the link stays. Returns false (logged at ERROR) on any failure.
bool encryptFileSymmetric(const std::string& path, const unsigned char* key, const unsigned char* iv);

}  // namespace korvilan
