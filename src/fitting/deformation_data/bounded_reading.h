// Reading counted binary arrays from untrusted streams: the storage grows only with the bytes
// the stream actually delivers, so a huge count in a short stream never allocates.
#pragma once

#include <algorithm>
#include <cstddef>
#include <istream>
#include <vector>

namespace fitting_detail {

// Appends `count` values of T (platform byte order) read from `stream`. False when the stream
// ends first; `values` then holds the complete values read.
template <typename T>
bool readBounded(std::istream& stream, size_t count, std::vector<T>& values) {
    constexpr size_t kChunk = size_t(1) << 16;
    while (count > 0) {
        const size_t chunk = std::min(count, kChunk);
        const size_t start = values.size();
        values.resize(start + chunk);
        stream.read(reinterpret_cast<char*>(values.data() + start), std::streamsize(chunk * sizeof(T)));
        const size_t got = size_t(stream.gcount()) / sizeof(T);
        if (got < chunk) {
            values.resize(start + got);
            return false;
        }
        count -= chunk;
    }
    return true;
}

// One value; false when the stream ends first.
template <typename T>
bool readValue(std::istream& stream, T& value) {
    stream.read(reinterpret_cast<char*>(&value), std::streamsize(sizeof(T)));
    return size_t(stream.gcount()) == sizeof(T);
}

}  // namespace fitting_detail
