// Output files of the build-time tools: written beside their path and renamed over it, so a
// failed run leaves no partial file for the build to take.
#pragma once

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>

namespace build_support {

// Throws std::runtime_error("cannot write <path>") when the bytes cannot be written.
inline void replaceFile(const std::string& path, const std::string& bytes) {
    const std::string temporary = path + ".part";
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out || std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        throw std::runtime_error("cannot write " + path);
    }
}

}  // namespace build_support
