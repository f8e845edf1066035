// The owned name arrays of the exported records: an array allocation of pointers, each entry
// an array allocation holding one NUL-terminated name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plenmor {

// A new array of copies of `names` (an array of size zero when there are none, never null),
// with the number of names stored in `count` only when everything was copied; on an
// exception nothing is left allocated.
char** copyNames(unsigned& count, const std::vector<std::string>& names);

// Releases the first `count` non-null entries and then the array; null does nothing.
void releaseNames(char** names, uint32_t count) noexcept;

// The first `count` C strings of `names`. A negative count, null `names` with a positive
// count or a null entry raises std::invalid_argument.
std::vector<std::string> readNames(const char* const* names, int count);

}  // namespace plenmor
