/*
 * Picks the first candidate kernel whose verdict holds. A verdict combines the measured agreement
 * with a mutex-guarded set of failures forced by tests, so a forced failure takes the same
 * fallback path as a real one.
 */
#include "nn/kernel_self_check.h"

#include "foundation/check.h"

#include <mutex>
#include <set>

namespace korvilan {
namespace {

// Built on first use, so a kernel chosen during static initialisation can already take the lock.
std::mutex& faultMutex() {
    static std::mutex m;
    return m;
}

std::set<std::string>& faults() {
    static std::set<std::string> s;
    return s;
}

}  // namespace

bool kernelSelfCheckVerdict(const char* family, const char* name, bool agrees) {
    std::lock_guard<std::mutex> lock(faultMutex());
    return agrees && faults().count(std::string(family) + "/" + name) == 0;
}

void failKernelSelfCheckForTesting(const std::string& family, const std::string& name, bool fail) {
    std::lock_guard<std::mutex> lock(faultMutex());
    if (fail) faults().insert(family + "/" + name);
    else faults().erase(family + "/" + name);
}

void logKernelChoice(const char* family, const char* name) { LOG(INFO) << family << " kernel: " << name; }

size_t chooseCheckedKernel(const char* family, const char* const* names, size_t count,
                           const std::function<bool(size_t)>& agrees) {
    // With 3 names, 0 and 1 are tried and 2 is returned when both fail. count must be at least 1,
    // or count - 1 wraps.
    for (size_t i = 0; i + 1 < count; ++i) {
        if (kernelSelfCheckVerdict(family, names[i], agrees(i))) return i;
        LOG(ERROR) << family << " kernel " << names[i]
                   << " disagrees with the plain kernel on its self-check; falling back to "
                   << names[i + 1];
    }
    return count - 1;
}

}  // namespace korvilan
