// Shared by the fuzz targets of the file readers: the input goes into a file of a private
// folder, and a failure the library reports for bad input is an accepted answer.
#pragma once

#include "foundation/check.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <stdlib.h>
#include <unistd.h>

namespace fuzz_file {

// A folder of this process, removed at exit.
class Folder {
public:
    Folder() {
        FLAGS_minloglevel = 3;
        const char* base = std::getenv("TMPDIR");
        path_ = std::string(base && *base ? base : "/tmp") + "/plenmor_fuzz_XXXXXX";
        if (!mkdtemp(&path_[0])) std::abort();
    }
    ~Folder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

inline const std::string& folder() {
    static const Folder folder;
    return folder.path();
}

// Writes the input to `name` in the private folder and returns the path.
inline std::string write(const std::string& name, const uint8_t* data, size_t size) {
    const std::string path = folder() + "/" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) std::abort();
    return path;
}

template <typename Read>
void attempt(Read&& read) {
    try {
        read();
    } catch (const cv::Exception&) {
    } catch (const korvilan::CheckFailure&) {
    }
}

// A reader's output that breaks its own contract is a finding, like a crash.
inline void require(bool condition) {
    if (!condition) std::abort();
}

template <typename Faces>
bool indicesInRange(const Faces& faces, size_t vertexCount) {
    for (const auto& face : faces) {
        for (size_t index : face) {
            if (index >= vertexCount) return false;
        }
    }
    return true;
}

}  // namespace fuzz_file
