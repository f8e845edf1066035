// AES (FIPS 197) in CBC mode (NIST SP 800-38A) with PKCS#7 padding (RFC 5652), via Crypto++.
#include "foundation/codecs/aes_cbc.h"

#include "foundation/check.h"
#include "foundation/file_replacement.h"

#include <crypto++/aes.h>
#include <crypto++/filters.h>
#include <crypto++/modes.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace korvilan {

void encryptSymmetric(const void* data, int length, std::vector<unsigned char>& out, const unsigned char* key,
                      const unsigned char* iv) {
    CHECK_GE(length, 0);
    CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption cipher(key, kSymmetricKeyLength, iv);
    std::string sink;
    sink.reserve(static_cast<size_t>(length) + CryptoPP::AES::BLOCKSIZE);
    CryptoPP::StreamTransformationFilter filter(cipher, new CryptoPP::StringSink(sink));
    filter.Put(static_cast<const CryptoPP::byte*>(data), static_cast<size_t>(length));
    filter.MessageEnd();
    out.assign(sink.begin(), sink.end());
}

void decryptSymmetric(const void* data, int length, std::string& out, const unsigned char* key,
                      const unsigned char* iv) {
    CHECK_GE(length, 0);
    CryptoPP::CBC_Mode<CryptoPP::AES>::Decryption cipher(key, kSymmetricKeyLength, iv);
    out.reserve(out.size() + static_cast<size_t>(length));
    CryptoPP::StreamTransformationFilter filter(cipher, new CryptoPP::StringSink(out));
    filter.Put(static_cast<const CryptoPP::byte*>(data), static_cast<size_t>(length));
    filter.MessageEnd();
}

bool encryptFileSymmetric(const std::string& path, const unsigned char* key, const unsigned char* iv) {
    std::string plain;
    std::error_code error;
    // Tested before opening: opening a FIFO would wait for a writer.
    std::ifstream in;
    if (std::filesystem::is_regular_file(path, error)) in.open(path, std::ios::binary);
    if (!in.is_open()) {
        LOG(ERROR) << "Cannot open file for encryption: " << path;
        return false;
    }
    try {
        plain.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure&) {
        in.setstate(std::ios::badbit);
    }
    if (in.bad()) {
        LOG(ERROR) << "Cannot read file for encryption: " << path;
        return false;
    }
    in.close();
    if (plain.size() > static_cast<size_t>(INT32_MAX - CryptoPP::AES::BLOCKSIZE)) {
        LOG(ERROR) << "File too large to encrypt: " << path;
        return false;
    }
    std::vector<unsigned char> cipher;
    encryptSymmetric(plain.data(), static_cast<int>(plain.size()), cipher, key, iv);

    // Written beside the file and renamed over it: a failed write never costs the data. A
    // link is followed, so the file it names is encrypted and the link stays.
    if (!replaceFileContents(path, cipher.data(), cipher.size())) {
        LOG(ERROR) << "Cannot write encrypted file: " << path;
        return false;
    }
    return true;
}

}  // namespace korvilan
