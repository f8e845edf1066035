/*
 * Delivers bytes from a file or from memory, cutting each read to what is left.
 */
#include "nn/dnn/input_stream.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

namespace korvilan {

InputFileStream::~InputFileStream() {
    if (file_ != nullptr) fclose(file_);
}

size_t InputFileStream::read(void* dst, size_t n) {
    if (file_ == nullptr || n == 0) return 0;
    return fread(dst, 1, n, file_);
}

bool InputFileStream::eof() { return file_ == nullptr || feof(file_) != 0; }

uint64_t InputFileStream::remaining() {
    if (file_ == nullptr) return 0;
    struct stat info;
    const long pos = ftell(file_);
    // Pipes and the like have no usable size or position, so they report the base class's limit.
    if (pos < 0 || fstat(fileno(file_), &info) != 0 || !S_ISREG(info.st_mode))
        return InputStream::remaining();
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    return size > static_cast<uint64_t>(pos) ? size - static_cast<uint64_t>(pos) : 0;
}

size_t InputMemStream::read(void* dst, size_t n) {
    if (eof()) return 0;
    // pos_ never passes length_, so this difference cannot wrap; eof() has already ruled out null
    // data.
    const size_t count = std::min(n, length_ - pos_);
    std::memcpy(dst, data_ + pos_, count);
    pos_ += count;
    return count;
}

}  // namespace korvilan
