#include "foundation/regular_files.h"

#include "foundation/base64_storage_header.h"
#include "foundation/file_system.h"
#include "foundation/storage_nesting.h"
#include "foundation/string_utils.h"
#include "foundation/yaml_stray_text.h"

#include <opencv2/imgcodecs.hpp>

#include <zlib.h>

#include <fstream>
#include <iterator>

namespace {

[[noreturn]] void refuseStorage(const std::string& path, const std::string& why) {
    cv::error(cv::Error::StsParseError, "Cannot parse " + path + ": " + why, "openStorageForReading", __FILE__,
              __LINE__);
}

// The bytes OpenCV parses: a ".gz" name goes through zlib, which passes plain bytes through.
// Only as many as `limit` (npos: all); false when the file does not read.
bool readStorageBytes(const std::string& path, size_t limit, std::string& bytes) {
    bytes.clear();
    if (korvilan::endsWith(path, ".gz")) {
        gzFile file = gzopen(path.c_str(), "rb");
        if (file == nullptr) return false;
        char buffer[1 << 16];
        bool good = true;
        while (bytes.size() < limit) {
            const int n = gzread(file, buffer, sizeof(buffer));
            if (n < 0) good = false;
            if (n <= 0) break;
            bytes.append(buffer, static_cast<size_t>(n));
        }
        gzclose(file);
        if (bytes.size() > limit) bytes.resize(limit);
        return good;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) return false;
    if (limit == std::string::npos) {
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } else {
        bytes.resize(limit);
        in.read(&bytes[0], static_cast<std::streamsize>(limit));
        bytes.resize(static_cast<size_t>(in.gcount()));
    }
    return !in.bad();
}

// OpenCV's own test of the first bytes, after a UTF-8 byte-order mark.
bool looksLikeXml(const std::string& head) {
    const size_t start = head.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    return head.compare(start, 5, "<?xml") == 0;
}

void openStorage(cv::FileStorage& storage, const std::string& path) {
    std::string bytes;
    if (!readStorageBytes(path, std::string::npos, bytes)) {
        storage.open(path, cv::FileStorage::READ);  // OpenCV reports it in its own words
        return;
    }
    // No text storage holds a NUL byte. OpenCV's line reader stops at one, and its YAML
    // parser can then loop forever on the same line; its XML parser would end the text early.
    if (bytes.find('\0') != std::string::npos) refuseStorage(path, "NUL byte in the text");
    // OpenCV's parsers recurse once per level: a small file of many "[" or "<a>" would
    // overflow the stack. JSON brackets count as YAML's flow brackets.
    const bool xml = looksLikeXml(bytes);
    if (storageNestingBound(bytes, xml) > kMaxStorageNesting) {
        refuseStorage(path, "nested deeper than " + std::to_string(kMaxStorageNesting) + " levels");
    }
    if (storageHasBase64WithoutElementType(bytes, xml)) refuseStorage(path, "base64 data without an element type");
    if (!xml) {
        if (yamlHasStrayTextAfterTopLevel(bytes)) refuseStorage(path, "text after the top-level collection");
        storage.open(path, cv::FileStorage::READ);
        return;
    }
    // OpenCV's XML parser follows a null line pointer when the text ends inside a tag. A
    // comment after the text ends every such tag with its parse error ("Comments are not
    // allowed here") and, after the root, is skipped like any comment; it also closes a
    // comment left open. The text is parsed from memory.
    bytes += "\n<!-- -->\n";
    storage.open(bytes, cv::FileStorage::READ | cv::FileStorage::MEMORY);
}

}  // namespace

cv::FileStorage openStorageForReading(const std::string& path) {
    cv::FileStorage storage;
    if (!isRegularFile(path)) return storage;
    try {
        openStorage(storage, path);
    } catch (const cv::Exception&) {
        throw;
    } catch (const std::exception& e) {
        // OpenCV's YAML parser lets some malformed text end in std::length_error.
        refuseStorage(path, e.what());
    }
    return storage;
}

bool isWritableFilePath(const std::string& path) { return !doesFileExist(path) || isRegularFile(path); }

cv::Mat readImageFile(const std::string& path, int flags) {
    return isRegularFile(path) ? cv::imread(path, flags) : cv::Mat();
}

bool writeImageFile(const std::string& path, const cv::Mat& image) {
    try {
        return cv::imwrite(path, image);
    } catch (const cv::Exception&) {
        return false;
    }
}
