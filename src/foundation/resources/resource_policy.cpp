/*
 * Maps logical names to stored names and converts content between its plain and stored forms. The
 * plain policy changes neither; the encrypted one compresses and then encrypts on the way in, and
 * undoes that in the opposite order on the way out. Both directions ask the same two predicates
 * about the logical name, so a file can be read back only under the name and settings it was
 * stored with.
 */
#include "foundation/resources/resource_policy.h"

#include "foundation/check.h"
#include "foundation/codecs/gzip.h"
#include "foundation/file_system.h"
#include "foundation/string_utils.h"

namespace korvilan {
namespace {

// Names stored uncompressed or unencrypted besides the image and model endings; none yet.
const char* const kUncompressedNames[] = {"_model.pb", ".png", ".jpg"};

void checkInsideRoot(const std::string& name) {
    CHECK(isResourceNameInsideRoot(name)) << "Resource name leaves the store's root: " << name;
}

}  // namespace

// Only a whole piece counts: "a/../b" and "a\\..\\b" are refused, while "a/..b" passes.
bool isResourceNameInsideRoot(const std::string& name) {
    for (const std::string& piece : splitString(name, "/\\")) {
        if (piece == "..") return false;
    }
    // splitString reads a C string; bytes after a NUL would reach the file system unchecked.
    return name.find('\0') == std::string::npos;
}

ResourcePolicy::~ResourcePolicy() = default;

// The name is used as the path unchanged, so a leading separator has to be refused here as well.
// An empty name is allowed.
std::string ResourcePolicyPlain::mangleName(const std::string& name) const {
    checkInsideRoot(name);
    CHECK(name.empty() || (name[0] != '/' && name[0] != '\\')) << "Resource name leaves the store's root: " << name;
    return name;
}

void ResourcePolicyPlain::convertToPlainResource(const std::string&, std::unique_ptr<Resource>&) {}

void ResourcePolicyPlain::convertToDeformResource(const std::string&, std::unique_ptr<Resource>&) {}

ResourcePolicyEncrypted::ResourcePolicyEncrypted(ResourceEncryptor* encryptor, bool compress_)
    : compress(compress_),
      encryptor_(encryptor ? encryptor : new ResourceEncryptor()),
      maxUncompressedSize_(kGzipInflateDefaultLimit) {}

ResourcePolicyEncrypted::~ResourcePolicyEncrypted() = default;

std::string ResourcePolicyEncrypted::mangleName(const std::string& name) const {
    // Checked on the logical name, before mangling hides its pieces.
    checkInsideRoot(name);
    return encryptor_->mangleResourceName(name);
}

bool ResourcePolicyEncrypted::isEncryptedResource(const std::string&) const { return true; }

// Nothing in the stored bytes is consulted, only the name and the flag. Changing the flag or the
// list of endings breaks files already stored: content kept uncompressed would then be sent
// through gzipInflate and come back not good.
bool ResourcePolicyEncrypted::isCompressedResource(const std::string& name) const {
    if (!compress) return false;
    for (const char* ending : kUncompressedNames) {
        if (endsWith(name, ending)) return false;
    }
    return true;
}

void ResourcePolicyEncrypted::convertToPlainResource(const std::string& name, std::unique_ptr<Resource>& resource) {
    // A missing resource skips both steps and is handed back as it came, so decryption is not
    // tried on it.
    if (resource->good() && isEncryptedResource(name)) {
        std::string plain = encryptor_->decryptResource(name, resource->extractData());
        resource = std::make_unique<ResourceInMemory>(std::move(plain), true);
    }
    if (resource->good() && isCompressedResource(name)) resource = uncompressResource(*resource);
}

void ResourcePolicyEncrypted::convertToDeformResource(const std::string& name, std::unique_ptr<Resource>& resource) {
    // Compression has to come first, since encrypted bytes hardly shrink.
    if (resource->good() && isCompressedResource(name)) resource = compressResource(*resource);
    // good() is asked again because a failed compression has just replaced the resource with one
    // that is not good; it then stays unencrypted and putResource reports the failure.
    if (resource->good() && isEncryptedResource(name)) {
        std::string cipher = encryptor_->encryptResource(name, resource->extractData());
        resource = std::make_unique<ResourceInMemory>(std::move(cipher), true);
    }
}

// Content that is corrupt or exceeds maxUncompressedSize_ gives a resource that is not good, not
// an exception.
std::unique_ptr<Resource> ResourcePolicyEncrypted::uncompressResource(Resource& resource) {
    std::string plain;
    const bool inflated = gzipInflate(resource.extractData(), plain, maxUncompressedSize_);
    if (!inflated) LOG(INFO) << "Could not unzip the resource";
    return std::make_unique<ResourceInMemory>(std::move(plain), inflated);
}

std::unique_ptr<Resource> ResourcePolicyEncrypted::compressResource(Resource& resource) {
    std::string packed;
    const bool deflated = gzipDeflate(resource.extractData(), packed);
    if (!deflated) LOG(INFO) << "Could not zip resource: " << resource.name;
    return std::make_unique<ResourceInMemory>(std::move(packed), deflated);
}

// The whole logical name is mangled, folder included, so equal file names in different folders are
// still mangled from different input. The prefixes need their leading slash: "haircuts/a.ply" is
// stored flat.
std::string UnityResourcePolicyEncrypted::mangleName(const std::string& name) const {
    const std::string mangled = ResourcePolicyEncrypted::mangleName(name);
    if (startsWith(name, "/haircuts") || startsWith(name, "/blendshapes")) {
        return pathJoin(getDirectory(name), mangled);
    }
    return mangled;
}

}  // namespace korvilan
