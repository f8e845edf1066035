// Per-resource keys, stored file names and content encryption of the encrypted resource
// folders. A logical name is a relative path with "/" or "\\" between folders; only its
// sequence of non-empty pieces matters ("a//b", "\\a\\b" and "a/b" are one resource).
#pragma once

#include "foundation/resources/resource_key_material.h"

#include <mutex>
#include <string>
#include <vector>

namespace korvilan {

class ResourceEncryptor {
public:
    // Keys, vector and hash from `material`; the library's own values by default.
    explicit ResourceEncryptor(const ResourceKeyMaterial& material = ResourceKeyMaterial::defaults());
    virtual ~ResourceEncryptor();
    ResourceEncryptor(const ResourceEncryptor&) = delete;
    ResourceEncryptor& operator=(const ResourceEncryptor&) = delete;

    // "res_" + 12 URL-safe base64 characters (the last one "=") + ".bytes": 22 characters.
    virtual std::string mangleResourceName(const std::string& name);
    // The 32-byte key of a resource.
    virtual std::vector<unsigned char> encryptionKeyForResource(const std::string& name);

    // `baseKey` with its last byte replaced by the byte sum of the normalised name. The last
    // name's key is cached (one entry, guarded), so mangling then decrypting derives once.
    // `baseKeyLength` must be 32.
    std::vector<unsigned char> encryptionKeyForResource(const std::string& name, const unsigned char* baseKey,
                                                        int baseKeyLength);
    // "res_" + base64url of the encrypted normalised name (hashed to 8 bytes with `hashName`)
    // + ".bytes".
    std::string mangleResourceName(const std::string& name, bool hashName);

    // Encrypt `data` under the key of `name` and write it to `outputFile`, replacing it
    // through a temporary file beside it. Return false (logged at ERROR) when the file cannot
    // be written completely; the old file then stays as it was.
    bool encryptResource(const std::string& name, const std::string& outputFile,
                         const std::vector<unsigned char>& data);
    bool encryptResource(const std::string& name, const std::string& outputFile, const std::vector<char>& data);
    bool encryptResource(const std::string& name, const std::string& outputFile, const std::string& data);
    // The encrypted bytes: 16 * (size / 16 + 1) of them.
    std::string encryptResource(const std::string& name, const std::string& data);
    // The plain bytes. Data of a wrong length, under a wrong key or damaged in its last block
    // raises CryptoPP::InvalidCiphertext.
    std::string decryptResource(const std::string& name, const std::string& data);

protected:
    const ResourceKeyMaterial& keyMaterial() const { return material_; }
    // base64url of the encrypted normalised name, hashed or whole.
    std::string encodedName(const std::string& name, bool hashName);

private:
    std::vector<unsigned char> encryptBytes(const std::string& name, const void* data, size_t size);

    ResourceKeyMaterial material_;
    bool hasCachedName_ = false;  // tells "nothing cached" from a cached empty name
    std::string cachedName_;
    std::vector<unsigned char> key_;
    std::mutex mutex_;
};

// A second family of folders with its own base key, and names that keep the whole encrypted
// name: "res_" + base64url + ".bin", growing with the name.
class AnimationResourceEncryptor : public ResourceEncryptor {
public:
    using ResourceEncryptor::ResourceEncryptor;
    using ResourceEncryptor::encryptionKeyForResource;
    using ResourceEncryptor::mangleResourceName;

    std::string mangleResourceName(const std::string& name) override;
    std::vector<unsigned char> encryptionKeyForResource(const std::string& name) override;
};

}  // namespace korvilan
