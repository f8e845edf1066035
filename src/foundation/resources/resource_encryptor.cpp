#include "foundation/resources/resource_encryptor.h"

#include "foundation/check.h"
#include "foundation/codecs/aes_cbc.h"
#include "foundation/codecs/base64.h"
#include "foundation/file_replacement.h"
#include "foundation/string_utils.h"


namespace korvilan {
namespace {

// "_0_deep_learning_1_net.bin" for "deep_learning/net.bin", "\\deep_learning//net.bin", ...
std::string normalizeResourceName(const std::string& name) {
    std::string normalized;
    const std::vector<std::string> pieces = splitString(name, "/\\");
    for (size_t i = 0; i < pieces.size(); ++i) {
        normalized += "_" + std::to_string(i) + "_" + pieces[i];
    }
    return normalized;
}

int checkedLength(size_t size) {
    CHECK_LE(size, static_cast<size_t>(INT32_MAX - 16)) << "resource too large to encrypt";
    return static_cast<int>(size);
}

}  // namespace

ResourceEncryptor::ResourceEncryptor(const ResourceKeyMaterial& material) : material_(material) {}

ResourceEncryptor::~ResourceEncryptor() = default;

std::vector<unsigned char> ResourceEncryptor::encryptionKeyForResource(const std::string& name) {
    return encryptionKeyForResource(name, material_.baseKey.data(), static_cast<int>(material_.baseKey.size()));
}

std::string ResourceEncryptor::mangleResourceName(const std::string& name) {
    return mangleResourceName(name, true);
}

std::vector<unsigned char> ResourceEncryptor::encryptionKeyForResource(const std::string& name,
                                                                       const unsigned char* baseKey,
                                                                       int baseKeyLength) {
    CHECK_EQ(baseKeyLength, kSymmetricKeyLength);
    std::lock_guard<std::mutex> lock(mutex_);
    if (!hasCachedName_ || cachedName_ != name) {
        unsigned char sum = 0;
        for (const char c : normalizeResourceName(name)) sum = static_cast<unsigned char>(sum + c);
        key_.assign(baseKey, baseKey + baseKeyLength);
        key_.back() = sum;
        cachedName_ = name;
        hasCachedName_ = true;
    }
    return key_;
}

std::string ResourceEncryptor::encodedName(const std::string& name, bool hashName) {
    const std::vector<unsigned char> key = encryptionKeyForResource(name);
    const std::string normalized = normalizeResourceName(name);
    std::vector<unsigned char> cipher;
    encryptSymmetric(normalized.data(), checkedLength(normalized.size()), cipher, key.data(), material_.iv.data());
    if (hashName) {
        uint64_t hash = material_.nameHashStart;
        for (const unsigned char b : cipher) hash = hash * material_.nameHashMultiplier + b;
        cipher.resize(8);
        for (int i = 0; i < 8; ++i) cipher[i] = static_cast<unsigned char>(hash >> (8 * i));
    }
    return base64Encode(cipher.data(), cipher.size());
}

std::string ResourceEncryptor::mangleResourceName(const std::string& name, bool hashName) {
    return "res_" + encodedName(name, hashName) + ".bytes";
}

bool ResourceEncryptor::encryptResource(const std::string& name, const std::string& outputFile,
                                        const std::vector<unsigned char>& data) {
    const std::vector<unsigned char> cipher = encryptBytes(name, data.data(), data.size());
    // A failed write keeps the old file rather than leaving a truncated one.
    if (!replaceFileContents(outputFile, cipher.data(), cipher.size())) {
        LOG(ERROR) << "Unable to write encrypted resource: " << name << ", to file: " << outputFile;
        return false;
    }
    return true;
}

bool ResourceEncryptor::encryptResource(const std::string& name, const std::string& outputFile,
                                        const std::vector<char>& data) {
    return encryptResource(name, outputFile, std::vector<unsigned char>(data.begin(), data.end()));
}

bool ResourceEncryptor::encryptResource(const std::string& name, const std::string& outputFile,
                                        const std::string& data) {
    return encryptResource(name, outputFile, std::vector<unsigned char>(data.begin(), data.end()));
}

std::vector<unsigned char> ResourceEncryptor::encryptBytes(const std::string& name, const void* data, size_t size) {
    const std::vector<unsigned char> key = encryptionKeyForResource(name);
    std::vector<unsigned char> cipher;
    encryptSymmetric(data, checkedLength(size), cipher, key.data(), material_.iv.data());
    return cipher;
}

std::string ResourceEncryptor::encryptResource(const std::string& name, const std::string& data) {
    const std::vector<unsigned char> cipher = encryptBytes(name, data.data(), data.size());
    return std::string(cipher.begin(), cipher.end());
}

std::string ResourceEncryptor::decryptResource(const std::string& name, const std::string& data) {
    const std::vector<unsigned char> key = encryptionKeyForResource(name);
    std::string plain;
    decryptSymmetric(data.data(), checkedLength(data.size()), plain, key.data(), material_.iv.data());
    return plain;
}

std::string AnimationResourceEncryptor::mangleResourceName(const std::string& name) {
    return "res_" + encodedName(name, false) + ".bin";
}

std::vector<unsigned char> AnimationResourceEncryptor::encryptionKeyForResource(const std::string& name) {
    const auto& baseKey = keyMaterial().animationBaseKey;
    return ResourceEncryptor::encryptionKeyForResource(name, baseKey.data(), static_cast<int>(baseKey.size()));
}

}  // namespace korvilan
