// Byte sources of the binary network reader: an open file or a caller's memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>

namespace korvilan {

class InputStream {
public:
    // Copies at most n bytes into dst and returns how many; a short read leaves the rest of
    // dst as it was.
    virtual size_t read(void* dst, size_t n) = 0;
    // True once the source has nothing more to give (see each source for when).
    virtual bool eof() = 0;
    virtual ~InputStream() = default;
    // Bytes the source can still deliver, or the largest value when it cannot tell. The
    // reader bounds every count and allocation by it.
    virtual uint64_t remaining() { return std::numeric_limits<uint64_t>::max(); }
};

// Owns the file it is given (may be null) and closes it. eof() is true without a file or
// after a read went past the end, as feof says.
class InputFileStream : public InputStream {
public:
    explicit InputFileStream(FILE* file) : file_(file) {}
    ~InputFileStream() override;
    InputFileStream(const InputFileStream&) = delete;
    InputFileStream& operator=(const InputFileStream&) = delete;

    size_t read(void* dst, size_t n) override;
    bool eof() override;
    // File size less the position for a regular file; the largest value otherwise.
    uint64_t remaining() override;

private:
    FILE* file_;
};

// Reads the caller's bytes (not copied, not owned). eof() is true for null data or once the
// position reaches the length.
class InputMemStream : public InputStream {
public:
    InputMemStream(const void* data, size_t length) : data_(static_cast<const char*>(data)), length_(length) {}

    size_t read(void* dst, size_t n) override;
    bool eof() override { return data_ == nullptr || pos_ >= length_; }
    uint64_t remaining() override { return data_ == nullptr ? 0 : length_ - pos_; }

private:
    const char* data_;
    size_t length_;
    size_t pos_ = 0;
};

}  // namespace korvilan
