/*
 * Builds a filesystem resource store over one temporary folder and fills it from files written to
 * a second one.
 */
#include "support/resource_folder.h"

#include <stdexcept>

namespace testing_support {
namespace {

korvilan::ResourcePolicy* makePolicy(bool encrypted) {
    if (!encrypted) return new korvilan::ResourcePolicyPlain();
    return new korvilan::ResourcePolicyEncrypted(new korvilan::ResourceEncryptor(), true);
}

}  // namespace

TempResourceFolder::TempResourceFolder(bool encrypted)
    : installed_(std::make_unique<korvilan::ResourceManagerFilesystem>(folder_.path(), makePolicy(encrypted))) {}

void TempResourceFolder::put(const std::string& name, const std::string& bytes) const {
    // putResource takes a path, so the bytes go through a file first; each call overwrites the
    // source.bin of the call before.
    const std::string source = sources_.write("source.bin", bytes);
    if (!store().putResource(name, source)) throw std::runtime_error("cannot store resource " + name);
}

}  // namespace testing_support
