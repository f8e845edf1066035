// How a store names and converts what it keeps: a policy maps logical names to stored names
// and turns stored bytes into plain content and back.
//
// Every policy refuses a logical name with a ".." piece (failed check "Resource name leaves
// the store's root"), so no name reaches a file outside the store's root.
#pragma once

#include "foundation/resources/resource.h"
#include "foundation/resources/resource_encryptor.h"

#include <memory>
#include <string>

namespace korvilan {

// False for a name with a ".." piece between "/" or "\\" separators.
bool isResourceNameInsideRoot(const std::string& name);

class ResourcePolicy {
public:
    virtual ~ResourcePolicy();
    // The stored name of a logical name.
    virtual std::string mangleName(const std::string& name) const = 0;
    // Replaces a resource in stored form by one with plain content.
    virtual void convertToPlainResource(const std::string& name, std::unique_ptr<Resource>& resource) = 0;
    // Replaces a resource with plain content by one in stored form.
    virtual void convertToDeformResource(const std::string& name, std::unique_ptr<Resource>& resource) = 0;
};

// Stored name = logical name, which must be relative (no leading "/" or "\\"); content as is.
class ResourcePolicyPlain : public ResourcePolicy {
public:
    std::string mangleName(const std::string& name) const override;
    void convertToPlainResource(const std::string& name, std::unique_ptr<Resource>& resource) override;
    void convertToDeformResource(const std::string& name, std::unique_ptr<Resource>& resource) override;
};

// Flat mangled names; content gzip-compressed (unless the name ends in "_model.pb", ".png" or
// ".jpg", case-sensitively), then AES-256-CBC encrypted under the name's key.
class ResourcePolicyEncrypted : public ResourcePolicy {
public:
    // Takes ownership of the encryptor (a default one when null).
    ResourcePolicyEncrypted(ResourceEncryptor* encryptor, bool compress);
    ~ResourcePolicyEncrypted() override;

    std::string mangleName(const std::string& name) const override;
    // Decrypts (a decryption failure raises CryptoPP::InvalidCiphertext), then inflates; a
    // resource that does not inflate logs "Could not unzip the resource" and is not good.
    void convertToPlainResource(const std::string& name, std::unique_ptr<Resource>& resource) override;
    void convertToDeformResource(const std::string& name, std::unique_ptr<Resource>& resource) override;

    bool isCompressedResource(const std::string& name) const;
    bool isEncryptedResource(const std::string& name) const;
    // New resources of the inflated or deflated bytes; good when the codec succeeded.
    std::unique_ptr<Resource> uncompressResource(Resource& resource);
    std::unique_ptr<Resource> compressResource(Resource& resource);

    // Inflated content above this size is refused as a decompression bomb.
    void setMaxUncompressedSize(size_t bytes) { maxUncompressedSize_ = bytes; }

    bool compress;

protected:
    ResourceEncryptor& encryptor() const { return *encryptor_; }

private:
    std::unique_ptr<ResourceEncryptor> encryptor_;
    size_t maxUncompressedSize_;
};

// For stores a host builds: names under "/haircuts" or "/blendshapes" keep their folder and
// only the file name is mangled ("/haircuts/a/b.ply" -> "/haircuts/a/res_....bytes").
class UnityResourcePolicyEncrypted : public ResourcePolicyEncrypted {
public:
    using ResourcePolicyEncrypted::ResourcePolicyEncrypted;
    std::string mangleName(const std::string& name) const override;
};

}  // namespace korvilan
