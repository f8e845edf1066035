// gzip file format (RFC 1952) around DEFLATE (RFC 1951), both done by zlib.
#include "foundation/codecs/gzip.h"

#include "foundation/check.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

namespace korvilan {
namespace {

constexpr int kGzipWindowBits = 31;  // 15-bit window, gzip wrapper only
constexpr size_t kMaxZlibChunk = UINT_MAX;
constexpr size_t kMinInflateGrowth = 64 * 1024;

// zlib counts in 32 bits: hand it the input in chunks it can count.
void feedInput(z_stream& stream, const std::string& input, size_t& consumed) {
    if (stream.avail_in != 0 || consumed == input.size()) return;
    const size_t chunk = std::min(input.size() - consumed, kMaxZlibChunk);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data() + consumed));
    stream.avail_in = static_cast<uInt>(chunk);
    consumed += chunk;
}

// Points the stream at the free tail of `buffer`; returns the space given.
size_t pointOutput(z_stream& stream, std::string& buffer, size_t produced) {
    const size_t space = std::min(buffer.size() - produced, kMaxZlibChunk);
    stream.next_out = reinterpret_cast<Bytef*>(&buffer[0] + produced);
    stream.avail_out = static_cast<uInt>(space);
    return space;
}

}  // namespace

bool gzipInflate(const std::string& compressed, std::string& out, size_t maxOutput) {
    out.clear();
    if (compressed.empty()) return true;

    z_stream stream{};
    if (inflateInit2(&stream, kGzipWindowBits) != Z_OK) return false;

    // One byte beyond the limit shows that the output would exceed it.
    const size_t capacity = maxOutput == SIZE_MAX ? SIZE_MAX : maxOutput + 1;
    const size_t growth = std::max(compressed.size() / 2, kMinInflateGrowth);
    std::string buffer(std::min(compressed.size(), capacity), '\0');
    size_t consumed = 0;
    size_t produced = 0;
    bool complete = false;
    while (true) {
        feedInput(stream, compressed, consumed);
        if (produced == buffer.size()) {
            if (buffer.size() == capacity) break;  // over the limit
            buffer.resize(buffer.size() + std::min(growth, capacity - buffer.size()), '\0');
        }
        const size_t space = pointOutput(stream, buffer, produced);
        const int status = inflate(&stream, Z_NO_FLUSH);
        produced += space - stream.avail_out;
        if (status == Z_STREAM_END) {
            if (stream.avail_in == 0 && consumed == compressed.size()) {
                complete = true;
                break;
            }
            // Another member follows (RFC 1952 2.2); anything else fails in its header.
            if (inflateReset(&stream) != Z_OK) break;
        } else if (status == Z_BUF_ERROR) {
            // No progress: either the output is full (grown above) or the input ran out.
            if (stream.avail_out != 0 && stream.avail_in == 0 && consumed == compressed.size()) break;
        } else if (status != Z_OK) {
            break;
        }
    }
    const bool ended = inflateEnd(&stream) == Z_OK;
    if (!complete || !ended || produced > maxOutput) return false;
    buffer.resize(produced);
    out.swap(buffer);
    return true;
}

bool gzipDeflate(const std::string& plain, std::string& out) {
    z_stream stream{};
    const int init = deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits, 8, Z_DEFAULT_STRATEGY);
    if (init != Z_OK) {
        LOG(ERROR) << "ZLIB deflateInit error: " << init;
        return false;
    }
    // deflateBound is zlib's worst case for incompressible input, header and trailer included.
    std::string buffer(std::max<size_t>(128, deflateBound(&stream, plain.size())), '\0');
    size_t consumed = 0;
    size_t produced = 0;
    int status = Z_OK;
    while (true) {
        feedInput(stream, plain, consumed);
        if (produced == buffer.size()) buffer.resize(buffer.size() + buffer.size() / 2 + 128, '\0');
        const size_t space = pointOutput(stream, buffer, produced);
        const int flush = consumed == plain.size() ? Z_FINISH : Z_NO_FLUSH;
        status = deflate(&stream, flush);
        produced += space - stream.avail_out;
        if (status == Z_STREAM_END) break;
        if (status != Z_OK && !(status == Z_BUF_ERROR && stream.avail_out == 0)) {
            LOG(ERROR) << "ZLIB deflate error: " << status;
            break;
        }
    }
    deflateEnd(&stream);
    if (status != Z_STREAM_END) return false;
    buffer.resize(produced);
    out.swap(buffer);
    return true;
}

}  // namespace korvilan
