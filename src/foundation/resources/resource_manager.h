// The process-wide resource store: data files fetched by logical name ("deep_learning/net.bin",
// folders joined by "/" or "\\"), with their stored names and forms hidden by a policy.
//
//   std::unique_ptr<Resource> r = ResourceManager::getInstance()->getResource("a/b.json");
//   if (r->good()) text = r->extractData();
//
// A missing resource is not an exception: it is a resource whose good() is false.
#pragma once

#include "foundation/resources/resource.h"
#include "foundation/resources/resource_policy.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace korvilan {

class ResourceManager {
public:
    // Takes ownership of the policy; null means ResourcePolicyPlain.
    explicit ResourceManager(ResourcePolicy* policy);
    virtual ~ResourceManager();
    ResourceManager(const ResourceManager&) = delete;
    ResourceManager& operator=(const ResourceManager&) = delete;

    // The plain content of a resource (not good when missing). A name that leaves the root
    // fails a check; content that does not decrypt raises CryptoPP::InvalidCiphertext.
    virtual std::unique_ptr<Resource> getResource(const std::string& name) = 0;
    // The plain content of stored bytes given in memory, under the key of `name`. The
    // result's name is left empty.
    virtual std::unique_ptr<Resource> getResource(const std::string& name, const std::vector<char>& bytes);
    // Stores the file `sourceFile` as resource `name`. True when the stored file was written
    // completely; an unreadable source or target is logged at ERROR and gives false, with
    // anything stored under that name before left as it was.
    virtual bool putResource(const std::string& name, const std::string& sourceFile) = 0;
    // Where resource `name` is stored.
    virtual std::string getResourcePath(const std::string& name) = 0;
    virtual std::string getRootPath() = 0;
    virtual void setRootPath(const std::string& path) = 0;

    // Installs `manager` (not owned; null for none) as the process-wide store.
    static void initializeResourceManager(ResourceManager* manager);
    // The installed store; without one, installs and returns a default plain store reading
    // files by their logical names from the current directory. Never null.
    static ResourceManager* getInstance();
    // Uninstalls the store without deleting it.
    static void cleanResourceManager();

    std::unique_ptr<ResourcePolicy> policy;

protected:
    static std::mutex& singletonMutex();
    static ResourceManager*& instance();

    friend class ScopedResourceManager;
};

// Stored files live in one root folder (the current directory when the root is empty).
class ResourceManagerFilesystem : public ResourceManager {
public:
    ResourceManagerFilesystem(const std::string& rootPath, ResourcePolicy* policy);

    std::unique_ptr<Resource> getResource(const std::string& name) override;
    using ResourceManager::getResource;
    bool putResource(const std::string& name, const std::string& sourceFile) override;
    std::string getResourcePath(const std::string& name) override;
    std::string getRootPath() override;
    void setRootPath(const std::string& path) override;

    // rootPath + "/" + storedName, or storedName alone under an empty root, where an absolute
    // stored name fails a check.
    std::string fullPath(const std::string& storedName) const;

private:
    std::string rootPath;
};

// A store fed by the host: each request calls `requestCallback` with the stored name, and the
// host answers from inside it with putResource(data, length, ok) on this store.
class ResourceManagerExternal : public ResourceManager {
public:
    ResourceManagerExternal(void (*requestCallback)(const char* storedName), ResourcePolicy* policy);

    // One request at a time. A callback that delivers nothing yields a resource that is not
    // good (logged "Resource <stored> is empty!"), never an earlier request's bytes.
    std::unique_ptr<Resource> getResource(const std::string& name) override;
    using ResourceManager::getResource;
    // The host's delivery. Null `data` with a non-zero length raises std::logic_error.
    void putResource(const void* data, size_t length, bool ok);
    // Stores nothing here: returns false.
    bool putResource(const std::string& name, const std::string& sourceFile) override;
    std::string getResourcePath(const std::string& name) override;
    std::string getRootPath() override;
    void setRootPath(const std::string& path) override;

private:
    std::mutex mutex_;
    void (*requestCallback_)(const char*);
    std::string storage_;
    bool storageGood_ = false;
};

// Installs a store as the process-wide instance for its lifetime, then puts back the store
// that was installed before (or none) and deletes its own.
class ScopedResourceManager {
public:
    explicit ScopedResourceManager(std::unique_ptr<ResourceManager> manager);
    ~ScopedResourceManager();
    ScopedResourceManager(const ScopedResourceManager&) = delete;
    ScopedResourceManager& operator=(const ScopedResourceManager&) = delete;

    ResourceManager& manager() const { return *manager_; }

private:
    std::unique_ptr<ResourceManager> manager_;
    ResourceManager* previous_;
};

}  // namespace korvilan
