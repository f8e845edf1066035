/*
 * Fetches data by logical name: a policy turns the name into a stored name, the bytes come from a
 * folder or from a host callback, and the policy turns them back into plain content. The folder
 * store also writes, running the same path in reverse. One static pointer holds the process-wide
 * store; the code here reads or changes it only while holding singletonMutex().
 */
#include "foundation/resources/resource_manager.h"

#include "foundation/check.h"
#include "foundation/file_replacement.h"
#include "foundation/file_system.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace korvilan {

ResourceManager::ResourceManager(ResourcePolicy* policy_)
    : policy(policy_ ? policy_ : new ResourcePolicyPlain()) {
    LOG(INFO) << "korvilan::ResourceManager::ResourceManager(korvilan::ResourcePolicy *)";
}

ResourceManager::~ResourceManager() { LOG(INFO) << "virtual korvilan::ResourceManager::~ResourceManager()"; }

// The bytes are marked good from the start because the caller already has them. The policy
// receives the pointer by reference and may put a different resource in its place, so a failed
// inflation shows up in the good() of the result.
std::unique_ptr<Resource> ResourceManager::getResource(const std::string& name, const std::vector<char>& bytes) {
    std::unique_ptr<Resource> resource = std::make_unique<ResourceInMemory>(bytes, true);
    policy->convertToPlainResource(name, resource);
    return resource;
}

std::mutex& ResourceManager::singletonMutex() {
    static std::mutex mutex;
    return mutex;
}

// Returns a reference to the pointer itself, so callers can both read and assign it. Hold
// singletonMutex() around every use. That mutex is not recursive: calling getInstance() while
// holding it would deadlock.
ResourceManager*& ResourceManager::instance() {
    static ResourceManager* current = nullptr;
    return current;
}

void ResourceManager::initializeResourceManager(ResourceManager* manager) {
    std::lock_guard<std::mutex> lock(singletonMutex());
    instance() = manager;
}

ResourceManager* ResourceManager::getInstance() {
    std::lock_guard<std::mutex> lock(singletonMutex());
    if (!instance()) {
        LOG(INFO) << "static korvilan::ResourceManager *korvilan::ResourceManager::getInstance()"
                  << " Resource manager not initialized! Using default implementation";
        // Built once, on the first call that finds no store. After cleanResourceManager() a later
        // call installs this same object again, with whatever root path it was given in the
        // meantime.
        static ResourceManagerFilesystem fallback("", new ResourcePolicyPlain());
        instance() = &fallback;
    }
    return instance();
}

void ResourceManager::cleanResourceManager() {
    std::lock_guard<std::mutex> lock(singletonMutex());
    instance() = nullptr;
}

ResourceManagerFilesystem::ResourceManagerFilesystem(const std::string& rootPath_, ResourcePolicy* policy)
    : ResourceManager(policy), rootPath(rootPath_) {}

// The check matters for policies whose stored names may start with a slash: "/haircuts/a/x.bytes"
// is fine below a root, but with an empty root it would be an absolute path.
std::string ResourceManagerFilesystem::fullPath(const std::string& storedName) const {
    if (!rootPath.empty()) return pathJoin(rootPath, storedName);
    CHECK(storedName.empty() || storedName[0] != '/') << "Resource name leaves the store's root: " << storedName;
    return storedName;
}

std::unique_ptr<Resource> ResourceManagerFilesystem::getResource(const std::string& name) {
    std::unique_ptr<Resource> resource = std::make_unique<ResourceFilesystem>(fullPath(policy->mangleName(name)));
    policy->convertToPlainResource(name, resource);
    // Set after the conversion, which may have replaced the resource with a new, unnamed one.
    resource->name = name;
    return resource;
}

// The target is worked out first, so a name the policy refuses fails its check before the source
// file is touched. That failure is thrown to the caller, not returned as false.
bool ResourceManagerFilesystem::putResource(const std::string& name, const std::string& sourceFile) {
    const std::string target = fullPath(policy->mangleName(name));
    std::unique_ptr<Resource> resource = std::make_unique<ResourceFilesystem>(sourceFile);
    // Set before the conversion, because compressResource logs this name when it fails.
    resource->name = name;
    policy->convertToDeformResource(name, resource);
    // Covers both an unreadable source and a failed compression, since the policy passes either on
    // as a resource that is not good.
    if (!resource->good()) {
        LOG(ERROR) << "Unable create resource: " << name << ", from file: " << sourceFile;
        return false;
    }
    const std::string bytes = resource->extractData();
    // A bare file name such as "net.bin" under an empty root has no folder to create.
    if (target.find_first_of("/\\") != std::string::npos) {
        const std::string folder = getDirectory(target);
        if (!folder.empty() && !doesDirectoryExist(folder)) {
            try {
                makeDirectoryWithParents(folder);
            } catch (const CheckFailure&) {
                LOG(ERROR) << "Unable to create folder for resource: " << name << ", folder: " << folder;
                return false;
            }
        }
    }
    // Written beside the target and renamed over it: a failed write keeps what was stored.
    if (!replaceFileContents(target, bytes)) {
        LOG(ERROR) << "Unable to write resource: " << name << ", to file: " << target << " (" << std::strerror(errno)
                   << ")";
        return false;
    }
    return true;
}

std::string ResourceManagerFilesystem::getResourcePath(const std::string& name) {
    return fullPath(policy->mangleName(name));
}

std::string ResourceManagerFilesystem::getRootPath() { return rootPath; }

void ResourceManagerFilesystem::setRootPath(const std::string& path) { rootPath = path; }

ResourceManagerExternal::ResourceManagerExternal(void (*requestCallback)(const char*), ResourcePolicy* policy)
    : ResourceManager(policy), requestCallback_(CHECK_NOTNULL(requestCallback)) {}

// The mutex stays locked while the callback runs, so that two requests cannot mix their bytes in
// storage_. The host's putResource does not take it and can therefore answer from inside the
// callback, but the callback must not request another resource from this store.
std::unique_ptr<Resource> ResourceManagerExternal::getResource(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string stored = policy->mangleName(name);
    LOG(INFO) << "Requesting resource " << stored << "...";
    // What an earlier request delivered must not answer this one.
    storage_.clear();
    // Stays false if the callback delivers nothing, so the resource below is not good.
    storageGood_ = false;
    requestCallback_(stored.c_str());
    if (storage_.empty()) LOG(WARNING) << "Resource " << stored << " is empty!";
    std::unique_ptr<Resource> resource = std::make_unique<ResourceInMemory>(storage_, storageGood_);
    policy->convertToPlainResource(name, resource);
    return resource;
}

void ResourceManagerExternal::putResource(const void* data, size_t length, bool ok) {
    storageGood_ = ok;
    if (!ok) {
        LOG(WARNING) << "putResource" << " status bad, could not load resource";
        storage_.clear();
    }
    // A request empties the storage before it calls the host, so inside one this means a second
    // delivery; the last one wins.
    if (!storage_.empty()) LOG(WARNING) << "Temporary storage is not empty! Overriding existing resource...";
    if (data == nullptr && length != 0) throw std::logic_error("putResource: no data for a non-empty resource");
    // An empty delivery may come with a null pointer, which must not reach assign(). With ok set
    // it counts as a good, empty resource.
    if (length == 0) {
        storage_.clear();
    } else {
        storage_.assign(static_cast<const char*>(data), length);
    }
}

bool ResourceManagerExternal::putResource(const std::string&, const std::string&) { return false; }

std::string ResourceManagerExternal::getResourcePath(const std::string& name) { return name; }

std::string ResourceManagerExternal::getRootPath() { return policy->mangleName(""); }

void ResourceManagerExternal::setRootPath(const std::string&) {}

ScopedResourceManager::ScopedResourceManager(std::unique_ptr<ResourceManager> manager)
    : manager_(std::move(CHECK_NOTNULL(manager))) {
    std::lock_guard<std::mutex> lock(ResourceManager::singletonMutex());
    previous_ = ResourceManager::instance();
    ResourceManager::instance() = manager_.get();
}

// The pointer is put back before manager_ is destroyed, so the instance never refers to the
// deleted store. If another store was installed in the meantime, it stays. Nested scopes must end
// in reverse order of creation, because previous_ is a plain pointer that does not keep its store
// alive.
ScopedResourceManager::~ScopedResourceManager() {
    std::lock_guard<std::mutex> lock(ResourceManager::singletonMutex());
    if (ResourceManager::instance() == manager_.get()) ResourceManager::instance() = previous_;
}

}  // namespace korvilan
