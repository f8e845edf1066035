// Little-endian fields of the binary network format: integers, reals, strings, dictionary
// values and blobs. Every count, length and size is checked against the bytes the source can
// still deliver before anything is allocated; data cut inside a field raises cv::Exception
// -211.
#pragma once

#include "nn/dnn/input_stream.h"

#include <opencv2/core.hpp>
#include <opencv2/dnn/dict.hpp>

#include <cstdint>
#include <string>

namespace korvilan {

class ByteReader {
public:
    explicit ByteReader(InputStream& in) : in_(in) {}

    InputStream& stream() { return in_; }
    // Exactly n bytes, else the cut-data error.
    void readExact(void* dst, size_t n);
    int32_t readInt32();
    std::string readString();
    // A count of items that take at least minItemBytes each: negative counts and counts the
    // remaining data cannot hold are errors.
    size_t readCount(size_t minItemBytes);
    cv::dnn::DictValue readDictValue();
    // A blob. decision > 0 asks for the packed layout with column blocks of b; it is reset to
    // 0 when the blob cannot be packed (rows not a positive multiple of 8, no elements, or an
    // element size other than 1, 2 or 4 bytes), so the caller sees whether packing happened.
    cv::Mat readBlob(int& decision, int64_t b);

private:
    InputStream& in_;
};

class ByteWriter {
public:
    explicit ByteWriter(std::string& out) : out_(out) {}

    void writeBytes(const void* data, size_t n) {
        if (n != 0) out_.append(static_cast<const char*>(data), n);
    }
    void writeInt32(int32_t v) { writeBytes(&v, sizeof v); }
    // Lengths and counts above INT32_MAX cannot be stored: cv::Exception -211.
    void writeCount(size_t n);
    void writeString(const std::string& s);
    void writeDictValue(const cv::dnn::DictValue& v);
    // rows, cols, dims, type, [sizes], data. Empty matrices are written as 0 x 0.
    void writeBlob(const cv::Mat& blob);

private:
    std::string& out_;
};

// Raises the cut-or-malformed-data error with `what` in its message.
[[noreturn]] void malformedNetworkData(const std::string& what);

}  // namespace korvilan
