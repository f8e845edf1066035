// A resource folder in a temporary directory, installed as the process-wide resource store
// while it lives; the store installed before comes back afterwards.
#pragma once

#include "foundation/resources/resource_manager.h"
#include "support/temp_dir.h"

#include <string>

namespace testing_support {

class TempResourceFolder {
public:
    // The library's encrypted, compressing policy by default; the plain policy otherwise.
    explicit TempResourceFolder(bool encrypted = true);

    const std::string& root() const { return folder_.path(); }
    korvilan::ResourceManager& store() const { return installed_.manager(); }
    // Stores `bytes` as resource `name` through the store's putResource; throws on failure.
    void put(const std::string& name, const std::string& bytes) const;

private:
    TempDir folder_;
    TempDir sources_;
    korvilan::ScopedResourceManager installed_;
};

}  // namespace testing_support
