// Lower-case hexadecimal text of bytes.
#pragma once

#include <cstddef>
#include <string>

namespace korvilan {

// Two lower-case digits per byte, in order, no separators: 2 * length characters.
std::string base16Encode(const void* data, size_t length);

}  // namespace korvilan
