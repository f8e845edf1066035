#include "api/plenmor_vars.h"

#include "foundation/resources/resource_encryptor.h"
#include "foundation/resources/resource_policy.h"

namespace plenmor {

PlenmorVars& PlenmorVars::instance() {
    static PlenmorVars vars;
    return vars;
}

PlenmorVars::~PlenmorVars() {
    // The process-wide pointer must not outlive the store it points to.
    if (resourceManager) korvilan::ResourceManager::cleanResourceManager();
    dnnInit.reset();
    resourceManager.reset();
    dnnManager.reset();
}

bool encryptGeneratedAvatar() { return false; }

}  // namespace plenmor

bool initializeResources(const char* resourcesDir, korvilan::DnnManager* (*createManager)()) {
    plenmor::PlenmorVars& vars = plenmor::PlenmorVars::instance();
    const std::string root(resourcesDir);
    // Each owner takes its part over first thing in its constructor, and the allocation of
    // the owner comes before the release (C++17): nothing leaks or is freed twice on a throw.
    auto encryptor = std::make_unique<korvilan::ResourceEncryptor>();
    std::unique_ptr<korvilan::ResourcePolicy> policy(new korvilan::ResourcePolicyEncrypted(encryptor.release(), true));
    std::unique_ptr<korvilan::ResourceManagerFilesystem> store(
        new korvilan::ResourceManagerFilesystem(root, policy.release()));
    // Made before anything is installed, so that an exception here changes nothing.
    std::unique_ptr<korvilan::DnnManager> manager(createManager());

    korvilan::ResourceManager::initializeResourceManager(store.get());
    ++vars.resourceFolderGeneration;
    // The earlier store and manager go only now: the installed pointer never dangles.
    vars.resourceManager = std::move(store);
    if (!manager) return false;
    vars.dnnManager = std::move(manager);
    return true;
}
