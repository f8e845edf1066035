/*
 * Finds fixed patterns in single lines by searching for literal text instead of running a regular
 * expression. The line is cut at carriage returns, and a matcher tries each piece until one
 * succeeds. The two matrix-row matchers share the search for a pair of greedy groups, while the
 * first-row and image-size matchers share the search for a log location. Leading digits are read
 * directly, without cutting the line.
 */
#include "face/capture_tables/line_patterns.h"

#include <cctype>

namespace korvilan {
namespace capture_tables {

namespace {

using Matcher = LineMatch (*)(const std::string& segment, const std::string& location);

// The cast matters because isdigit is undefined for negative values, which bytes above 127 can
// have as plain char.
bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// Returns k itself when no digit is there, so callers accept an empty number.
size_t skipDigits(const std::string& s, size_t k) {
    while (k < s.size() && isDigit(s[k])) ++k;
    return k;
}

LineMatch found(std::vector<std::string> groups) {
    LineMatch m;
    m.matched = true;
    m.groups = std::move(groups);
    return m;
}

// "(.*)<separator>(.*);" from `p`, both groups greedy: the last separator that still has a ';'
// after it, and the last ';'. A later start only narrows the choice, so the first start
// decides.
LineMatch twoGreedyGroups(const std::string& s, size_t p, const std::string& separator) {
    const size_t semicolon = s.rfind(';');
    // Also keeps the subtraction below from wrapping around when the semicolon comes too early.
    if (semicolon == std::string::npos || semicolon < p + separator.size()) return LineMatch();
    // The bound is on where the separator starts, so it ends at or before the semicolon. In "500,
    // 0, 320;" the semicolon is at 11 and the separator is found at 3, giving "500" and "320".
    const size_t q = s.rfind(separator, semicolon - separator.size());
    if (q == std::string::npos || q < p) return LineMatch();
    const size_t second = q + separator.size();
    return found({s.substr(p, q - p), s.substr(second, semicolon - second)});
}

// The first position after "<location>:[0-9]*]" at or after `from`, or npos.
size_t afterLocation(const std::string& s, const std::string& location, size_t& from) {
    const std::string prefix = location + ":";
    for (size_t start = s.find(prefix, from); start != std::string::npos; start = s.find(prefix, start + 1)) {
        const size_t k = skipDigits(s, start + prefix.size());
        if (k < s.size() && s[k] == ']') {
            // Moves the caller's position past this occurrence, so the next call continues with a
            // later one.
            from = start + 1;
            return k + 1;
        }
    }
    from = s.size();
    return std::string::npos;
}

LineMatch firstRowIn(const std::string& s, const std::string& location) {
    size_t from = 0;
    for (size_t k = afterLocation(s, location, from); k != std::string::npos; k = afterLocation(s, location, from)) {
        // k is at most the length of s, which compare accepts, so a line ending right after the
        // bracket simply does not match.
        if (s.compare(k, 2, " [") == 0) return twoGreedyGroups(s, k + 2, ", 0, ");
    }
    return LineMatch();
}

// Skips the leading zero, so "0, 501, 240;" gives "501" and "240". The unnamed location is there
// to fit the Matcher type.
LineMatch secondRowIn(const std::string& s, const std::string&) {
    const size_t start = s.find("0, ");
    if (start == std::string::npos) return LineMatch();
    return twoGreedyGroups(s, start + 3, ", ");
}

LineMatch imageSizeIn(const std::string& s, const std::string& location) {
    static const std::string label = " image size: [";
    size_t from = 0;
    for (size_t k = afterLocation(s, location, from); k != std::string::npos; k = afterLocation(s, location, from)) {
        // A failed part moves on to the next location instead of giving up, as a later one in the
        // same line may still match in full.
        if (s.compare(k, label.size(), label) != 0) continue;
        const size_t w0 = k + label.size(), w1 = skipDigits(s, w0);
        if (s.compare(w1, 3, " x ") != 0) continue;
        const size_t h0 = w1 + 3, h1 = skipDigits(s, h0);
        if (h1 < s.size() && s[h1] == ']') return found({s.substr(w0, w1 - w0), s.substr(h0, h1 - h0)});
    }
    return LineMatch();
}

LineMatch jsonCellIn(const std::string& s, const std::string&) {
    const size_t open = s.find("\"{\"");
    if (open == std::string::npos) return LineMatch();
    const size_t close = s.rfind("\"}\"");
    // The opening and closing marks may not share a quote: in "{"}" the closing one starts at 2,
    // before 0 + 3, and is refused.
    if (close == std::string::npos || close < open + 3) return LineMatch();
    return found({s.substr(open, close + 3 - open)});
}

// '.' matches no carriage return, so no match spans one: the pieces between them are searched
// in order and the first match is the leftmost.
LineMatch searchPieces(const std::string& line, const std::string& location, Matcher matcher) {
    size_t begin = 0;
    while (true) {
        const size_t end = line.find('\r', begin);
        const std::string piece = line.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        LineMatch m = matcher(piece, location);
        // The last piece has no carriage return after it, so its result is returned either way. A
        // line ending in one leaves an empty last piece.
        if (!m.empty() || end == std::string::npos) return m;
        begin = end + 1;
    }
}

}  // namespace

LineMatch matchFirstRow(const std::string& line, const std::string& location) {
    return searchPieces(line, location, firstRowIn);
}

LineMatch matchSecondRow(const std::string& line) { return searchPieces(line, std::string(), secondRowIn); }

LineMatch matchImageSize(const std::string& line, const std::string& location) {
    return searchPieces(line, location, imageSizeIn);
}

LineMatch matchJsonCell(const std::string& line) { return searchPieces(line, std::string(), jsonCellIn); }

LineMatch matchLeadingDigits(const std::string& line) { return found({line.substr(0, skipDigits(line, 0))}); }

}  // namespace capture_tables
}  // namespace korvilan
