#include "foundation/resources/resource.h"

#include "foundation/check.h"

#include <filesystem>

namespace korvilan {

Resource::~Resource() = default;

ResourceFilesystem::ResourceFilesystem(const std::string& path) : fullPath(path) {
    // Only regular files are opened: a directory opens on Linux but has no bytes, and opening
    // a FIFO would block until some writer came.
    std::error_code error;
    if (std::filesystem::is_regular_file(path, error)) {
        stream.open(path, std::ios::in | std::ios::binary);
    } else {
        stream.setstate(std::ios::failbit);
    }
}

ResourceFilesystem::~ResourceFilesystem() = default;

bool ResourceFilesystem::good() { return !stream.fail(); }

std::string ResourceFilesystem::extractData() {
    CHECK(stream.good()) << "Could not open file for reading, file: " << fullPath;
    stream.seekg(0, std::ios::end);
    const std::streamoff size = stream.tellg();
    stream.seekg(0, std::ios::beg);
    CHECK(size >= 0 && stream.good()) << "Could not read file, file: " << fullPath;
    std::string bytes(static_cast<size_t>(size), '\0');
    stream.read(&bytes[0], size);
    // A file that shrank since the size was taken must not pass as complete.
    CHECK(stream.gcount() == size) << "Could not read the whole file, file: " << fullPath;
    return bytes;
}

std::istream& ResourceFilesystem::getStream() {
    CHECK(stream.good()) << "Could not open file for reading, file: " << fullPath;
    return stream;
}

ResourceInMemory::ResourceInMemory(std::string bytes, bool good) : data(std::move(bytes)), good_(good) {}

ResourceInMemory::ResourceInMemory(const std::vector<char>& bytes, bool good)
    : data(bytes.begin(), bytes.end()), good_(good) {}

ResourceInMemory::~ResourceInMemory() = default;

bool ResourceInMemory::good() { return good_; }

std::string ResourceInMemory::extractData() {
    CHECK(good()) << "Could not read resource";
    std::string bytes;
    bytes.swap(data);
    return bytes;
}

std::istream& ResourceInMemory::getStream() {
    CHECK(good()) << "Could not read resource";
    if (!stream_) stream_ = std::make_unique<std::istringstream>(data);
    return *stream_;
}

}  // namespace korvilan
