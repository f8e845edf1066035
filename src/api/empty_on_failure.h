// For the entry points without a status (listings, getters): an exception or failed check
// inside is logged and answered with the function's empty result, never passed to the host.
#pragma once

#include "foundation/check.h"

#include <exception>
#include <utility>

namespace plenmor {

template <typename Result, typename Work>
Result emptyOnFailure(const char* name, Result empty, Work&& work) noexcept {
    try {
        return work();
    } catch (const std::exception& e) {
        LOG(ERROR) << "Error in " << name << ": " << e.what();
    } catch (...) {
        LOG(ERROR) << "Unknown exception in " << name;
    }
    return empty;
}

}  // namespace plenmor
