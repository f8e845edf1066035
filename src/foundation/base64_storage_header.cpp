#include "foundation/base64_storage_header.h"

#include "foundation/storage_nesting.h"

#include <cctype>
#include <cstring>

namespace {

constexpr size_t kHeaderChars = 32;  // 24 bytes

int base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Whether the 32 characters at `at` are base64 whose bytes, up to the first space, name at
// least one element type (a letter after the optional counts).
bool namesAnElementType(const std::string& text, size_t at) {
    if (at + kHeaderChars > text.size()) return false;
    std::string bytes;
    for (size_t i = 0; i < kHeaderChars; i += 4) {
        unsigned bits = 0;
        for (size_t j = 0; j < 4; ++j) {
            const int v = base64Value(text[at + i + j]);
            if (v < 0) return false;
            bits = bits << 6 | static_cast<unsigned>(v);
        }
        bytes += static_cast<char>(bits >> 16);
        bytes += static_cast<char>(bits >> 8 & 0xFF);
        bytes += static_cast<char>(bits & 0xFF);
    }
    for (const char c : bytes) {
        if (c == '\0' || std::isspace(static_cast<unsigned char>(c))) return false;
        if (c < '0' || c > '9') return true;
    }
    return false;
}

size_t skipBlanks(const std::string& text, size_t at) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\n' || text[at] == '\r')) ++at;
    return at;
}

// Where the base64 rows after a YAML "!!binary" tag start: OpenCV steps over the character after
// the tag (a space, or the '>' that ends the long form), spaces, and the character after them
// (the '|' its writer puts there). npos when the tag is not followed by " |" and a line end or
// space, as no storage of ours has it.
size_t yamlRowsStart(const std::string& text, size_t tagEnd) {
    size_t at = tagEnd;
    if (at >= text.size() || (text[at] != ' ' && text[at] != '>')) return std::string::npos;
    ++at;
    while (at < text.size() && text[at] == ' ') ++at;
    if (at + 1 >= text.size() || text[at] != '|' || (text[at + 1] != '\n' && text[at + 1] != ' ' && text[at + 1] != '\r')) {
        return std::string::npos;
    }
    return skipBlanks(text, at + 1);
}

}  // namespace

bool storageHasBase64WithoutElementType(const std::string& text, bool xml) {
    // Every place a parser may take for base64 data is checked, strings that only look like one too.
    const char* markers[] = {"!!binary", "!^binary", "!<tag:yaml.org,2002:binary>", "$base64$", "\"binary\"", "'binary'"};
    for (const char* marker : markers) {
        size_t tagEnd = std::string::npos;
        const size_t length = std::strlen(marker);
        const bool yaml = marker[0] == '!', quotedWord = marker[0] == '"' || marker[0] == '\'';
        if (quotedWord != xml) continue;  // YAML and JSON markers, or XML ones
        for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
            const size_t end = at + length;
            // A tag that goes on ("!!binaryx") names another type; the long form ends at its '>'.
            const bool longForm = marker[length - 1] == '>';
            if (yaml && !longForm && end < text.size() && text[end] != ' ' && static_cast<unsigned char>(text[end]) >= ' ') {
                continue;
            }
            size_t rows = end;
            if (yaml) {
                rows = yamlRowsStart(text, longForm ? end - 1 : end);
            } else if (xml) {
                // Many markers in one tag share its end, which is looked for once.
                if (tagEnd == std::string::npos || tagEnd < end) {
                    tagEnd = xmlTagEnd(text, end);  // a '>' in an attribute value ends no tag
                    if (tagEnd == text.size() || text[tagEnd] != '>') return true;
                } else {
                    continue;
                }
                rows = skipBlanks(text, tagEnd + 1);
            }
            if (rows == std::string::npos || !namesAnElementType(text, rows)) return true;
        }
    }
    return false;
}
