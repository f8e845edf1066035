// gzip streams (RFC 1952) over zlib.
#pragma once

#include <cstddef>
#include <string>

namespace korvilan {

// Largest output gzipInflate produces unless told otherwise; larger output counts as a
// decompression bomb.
constexpr size_t kGzipInflateDefaultLimit = size_t(1) << 30;

// Inflates every gzip member of `compressed`, in order, into `out`. The empty input gives
// true and an empty `out`. Data that is not gzip, a truncated or corrupt stream (the CRC is
// checked), bytes after the last member, or output above `maxOutput` bytes give false with
// `out` empty. Logs nothing; the caller decides how to report.
bool gzipInflate(const std::string& compressed, std::string& out, size_t maxOutput = kGzipInflateDefaultLimit);

// Compresses `plain` into one gzip member (default level). On failure logs
// "ZLIB deflateInit error: " or "ZLIB deflate error: " with zlib's code at ERROR, returns
// false and leaves `out` unchanged.
bool gzipDeflate(const std::string& plain, std::string& out);

}  // namespace korvilan
