/*
 * Reads and writes the primitive pieces of a network file: counts, strings, dictionary values and
 * matrices. The reader measures each announced size against the bytes left in the stream before
 * allocating for it, and reports bad data through one throwing function. The writer produces the
 * layouts the reader expects, so a change to one side needs the same change on the other. While
 * reading, a matrix can also be rearranged into packed row groups.
 */
#include "nn/dnn/binary_io.h"

#include "nn/dnn/weight_packing.h"

#include <cmath>
#include <limits>
#include <vector>

// Numbers are copied as raw bytes between memory and stream, with no swapping anywhere.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the network format is little-endian");

namespace korvilan {

namespace {

constexpr int kMaxBlobDims = 4;

// Bytes of `count` elements of `elemSize`, or an error when that cannot be read.
uint64_t boundedBytes(ByteReader& r, uint64_t count, size_t elemSize, const char* what) {
    // The division rules out a product beyond 64 bits before it is formed; otherwise a wrapped,
    // small result could pass the test against the remaining bytes.
    if (elemSize != 0 && count > std::numeric_limits<uint64_t>::max() / elemSize)
        malformedNetworkData(what);
    const uint64_t bytes = count * elemSize;
    if (bytes > r.stream().remaining()) malformedNetworkData(what);
    return bytes;
}

}  // namespace

// CV_Error throws, so callers need no error return after this.
void malformedNetworkData(const std::string& what) {
    CV_Error(cv::Error::StsOutOfRange, "Network data is cut or malformed: " + what);
}

void ByteReader::readExact(void* dst, size_t n) {
    // A length of 0 skips the stream, as the buffer of an empty vector or matrix may be null.
    if (n != 0 && in_.read(dst, n) != n) malformedNetworkData("it ends inside a record");
}

int32_t ByteReader::readInt32() {
    int32_t v = 0;
    readExact(&v, sizeof v);
    return v;
}

// minItemBytes is the least room one item takes in the file. A count of 1000 with 8-byte items
// needs 8000 bytes left, or it fails before anything is allocated.
size_t ByteReader::readCount(size_t minItemBytes) {
    const int32_t n = readInt32();
    if (n < 0) malformedNetworkData("negative count " + std::to_string(n));
    boundedBytes(*this, static_cast<uint64_t>(n), minItemBytes, "a count exceeds the data");
    return static_cast<size_t>(n);
}

std::string ByteReader::readString() {
    const size_t length = readCount(1);
    std::string s(length, '\0');
    readExact(&s[0], length);
    return s;
}

cv::dnn::DictValue ByteReader::readDictValue() {
    const int32_t type = readInt32();
    if (type == 0 || type == 2) {
        const size_t k = readCount(8);
        if (type == 0) {
            std::vector<int64_t> v(k);
            readExact(v.data(), k * 8);
            return cv::dnn::DictValue::arrayInt(v.data(), static_cast<int>(k));
        }
        std::vector<double> v(k);
        readExact(v.data(), k * 8);
        // OpenCV reads a real as an integer or a float by a plain cast, undefined beyond their
        // range: any parameter may be read so.
        for (const double x : v)
            if (std::isinf(x) || std::fabs(x) >= 0x1p63) malformedNetworkData("real number out of range");
        return cv::dnn::DictValue::arrayReal(v.data(), static_cast<int>(k));
    }
    if (type == 3) {
        // Each string begins with its own 4-byte length, so even empty ones take 4 bytes.
        const size_t k = readCount(4);
        std::vector<cv::String> v(k);
        for (cv::String& s : v) s = readString();
        return cv::dnn::DictValue::arrayString(v.begin(), static_cast<int>(k));
    }
    malformedNetworkData("dictionary value of type " + std::to_string(type));
}

// `decision` goes in and out: a positive value asks for packing, and it comes back as 0 if this
// blob cannot be packed, so the caller must look at it again to know the layout it received.
cv::Mat ByteReader::readBlob(int& decision, int64_t b) {
    int rows = readInt32();
    const int cols = readInt32();
    const int dims = readInt32();
    // The mask keeps depth and channel count and drops other flag bits, so the element size
    // follows from the type alone.
    const int type = readInt32() & CV_MAT_TYPE_MASK;
    cv::Mat blob;
    const size_t elemSize = CV_ELEM_SIZE(type);
    if (rows == -1) {
        if (dims < 1 || dims > kMaxBlobDims) malformedNetworkData("blob of " + std::to_string(dims) + " dimensions");
        int sizes[kMaxBlobDims];
        uint64_t total = 1;
        for (int i = 0; i < dims; ++i) {
            sizes[i] = readInt32();
            if (sizes[i] < 0) malformedNetworkData("negative blob size");
            // Checking after every axis holds the partial product to what the stream can supply
            // before the next multiplication. A 0 makes the total 0 from there on, but sizes
            // before it must still fit.
            total = sizes[i] == 0 || total == 0 ? 0 : total * static_cast<uint64_t>(sizes[i]);
            boundedBytes(*this, total, elemSize, "a blob exceeds the data");
        }
        blob.create(dims, sizes, type);
        // The packing test below needs the first axis, and until here `rows` held the -1 marker.
        rows = sizes[0];
    } else {
        if (rows < 0 || cols < 0) malformedNetworkData("negative blob size");
        boundedBytes(*this, static_cast<uint64_t>(rows) * static_cast<uint64_t>(cols), elemSize,
                     "a blob exceeds the data");
        blob.create(rows, cols, type);
    }
    const uint64_t total = blob.total();
    // Passing this test also guarantees that R below is a non-zero multiple of 8.
    if (decision > 0 && (rows == 0 || rows % 8 != 0 || total == 0 || !packableElementSize(elemSize)))
        decision = 0;
    if (decision <= 0) {
        readExact(blob.data, total * elemSize);
        return blob;
    }
    // One group of 8 rows at a time through one scratch buffer.
    const uint64_t R = static_cast<uint64_t>(rows), n = total / R;
    // A 16 x 3 x 3 x 3 float blob has n = 432 / 16 = 27, so the buffer takes 8 * 27 * 4 = 864
    // bytes and is filled twice, for g = 0 and g = 8.
    std::vector<char> group(8 * n * elemSize);
    for (uint64_t g = 0; g < R; g += 8) {
        readExact(group.data(), group.size());
        packRowGroup(group.data(), blob.data, elemSize, R, n, g, static_cast<uint64_t>(b));
    }
    return blob;
}

void ByteWriter::writeCount(size_t n) {
    // A larger count would turn negative in 32 bits, which readCount rejects.
    if (n > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        CV_Error(cv::Error::StsOutOfRange, "Count too large for the network format: " + std::to_string(n));
    writeInt32(static_cast<int32_t>(n));
}

void ByteWriter::writeString(const std::string& s) {
    writeCount(s.size());
    writeBytes(s.data(), s.size());
}

void ByteWriter::writeDictValue(const cv::dnn::DictValue& v) {
    const int k = v.size();
    // Integers must be tested first, because OpenCV's isReal is true for them too and they would
    // be stored as doubles.
    if (v.isInt()) {
        writeInt32(0);
        writeCount(static_cast<size_t>(k));
        for (int i = 0; i < k; ++i) {
            const int64_t x = v.get<int64_t>(i);
            writeBytes(&x, sizeof x);
        }
    } else if (v.isReal()) {
        writeInt32(2);
        writeCount(static_cast<size_t>(k));
        for (int i = 0; i < k; ++i) {
            const double x = v.get<double>(i);
            writeBytes(&x, sizeof x);
        }
    } else {
        writeInt32(3);
        writeCount(static_cast<size_t>(k));
        for (int i = 0; i < k; ++i) writeString(v.get<cv::String>(i));
    }
}

void ByteWriter::writeBlob(const cv::Mat& blob) {
    // An empty blob has no data to gather, and a clone of it would lose its type and sizes (OpenCV
    // takes one whose row exceeds 2^31 bytes for discontinuous).
    const cv::Mat m = blob.isContinuous() || blob.total() == 0 ? blob : blob.clone();
    if (m.dims <= 2) {
        writeInt32(m.rows);
        writeInt32(m.cols);
        writeInt32(m.dims);
    } else {
        // The -1 tells readBlob that the sizes follow the type. A 2 x 3 x 4 float blob is written
        // as -1, -1, 3, type, 2, 3, 4 and then 96 bytes of data.
        writeInt32(-1);
        writeInt32(-1);
        writeInt32(m.dims);
    }
    writeInt32(m.type());
    if (m.dims > 2)
        for (int i = 0; i < m.dims; ++i) writeInt32(m.size[i]);
    writeBytes(m.data, m.total() * m.elemSize());
}

}  // namespace korvilan
