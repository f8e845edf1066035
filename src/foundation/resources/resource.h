// One fetched resource: its logical name and its bytes, from a file or from memory. A
// resource belongs to one caller and is not for concurrent use.
#pragma once

#include <fstream>
#include <istream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace korvilan {

class Resource {
public:
    virtual ~Resource();
    // True when the content can be read.
    virtual bool good() = 0;
    // The whole content. A resource that is not good fails a check.
    virtual std::string extractData() = 0;
    // A stream over the content, owned by the resource. A resource that is not good fails a
    // check.
    virtual std::istream& getStream() = 0;

    std::string name;  // the logical name; empty until a store sets it
};

// A file opened for binary reading at construction. A missing file, or a path that is not a
// regular file (a folder, a FIFO, a device), gives a resource that is not good and is never
// opened.
class ResourceFilesystem : public Resource {
public:
    explicit ResourceFilesystem(const std::string& path);
    ~ResourceFilesystem() override;

    bool good() override;
    // Reads the whole file again on each call; fails the check "stream.good()" with
    // "Could not open file for reading, file: " + path when it cannot.
    std::string extractData() override;
    // The file stream itself, where earlier reads left it.
    std::istream& getStream() override;
    const std::string& getFullPath() const { return fullPath; }

private:
    std::string fullPath;
    std::ifstream stream;
};

// Bytes held in memory. extractData() hands them over, leaving the resource empty.
class ResourceInMemory : public Resource {
public:
    ResourceInMemory(std::string data, bool good);
    ResourceInMemory(const std::vector<char>& data, bool good);
    ~ResourceInMemory() override;

    bool good() override;
    // The bytes, once: a second call returns "". Fails the check "good()" with
    // "Could not read resource" when not good.
    std::string extractData() override;
    // A stream over a copy of the bytes as they are at the first call; the same stream after.
    std::istream& getStream() override;

    std::string data;

private:
    std::unique_ptr<std::istringstream> stream_;
    bool good_;
};

}  // namespace korvilan
