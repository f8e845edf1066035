#include "api/name_arrays.h"

#include "foundation/shared_lib_utils.h"

#include <cstring>

namespace plenmor {

char** copyNames(unsigned& count, const std::vector<std::string>& names) {
    const size_t n = names.size();
    requireArgument(n <= UINT32_MAX, "names", "are too many");
    char** array = new char*[n]();  // entries not yet copied stay null
    try {
        for (size_t i = 0; i < n; ++i) {
            array[i] = new char[names[i].size() + 1];
            std::memcpy(array[i], names[i].c_str(), names[i].size() + 1);
        }
    } catch (...) {
        releaseNames(array, static_cast<uint32_t>(n));
        throw;
    }
    count = static_cast<unsigned>(n);
    return array;
}

void releaseNames(char** names, uint32_t count) noexcept {
    if (names == nullptr) return;
    for (uint32_t i = 0; i < count; ++i) delete[] names[i];
    delete[] names;
}

std::vector<std::string> readNames(const char* const* names, int count) {
    requireArgument(count >= 0, "count", "must not be negative");
    requireArgument(names != nullptr || count == 0, "names");
    std::vector<std::string> read;
    read.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        requireArgument(names[i] != nullptr, "names", "must not hold a null entry");
        read.emplace_back(names[i]);
    }
    return read;
}

}  // namespace plenmor
