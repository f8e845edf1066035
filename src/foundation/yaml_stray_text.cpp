#include "foundation/yaml_stray_text.h"

#include "foundation/storage_nesting.h"

#include <cstdlib>
#include <cstring>

namespace {

bool isDocumentMarker(const std::string& s, size_t at) { return s.compare(at, 3, "---") == 0 || s.compare(at, 3, "...") == 0; }

// First character at or after `at` that is not a space; npos when the rest of the line is
// blank, a comment, or follows a carriage return, which OpenCV takes for the line's end.
size_t contentAt(const std::string& s, size_t at) {
    at = s.find_first_not_of(' ', at);
    return at == std::string::npos || s[at] == '#' || s[at] == '\r' ? std::string::npos : at;
}

// OpenCV's JSON parser stops at the end of its top-level collection, so text after it is only
// refused, not followed: brackets are counted outside quoted strings.
bool jsonHasStrayText(const std::string& text) {
    bool done = false;
    size_t depth = 0;
    char quote = 0;
    for (size_t pos = 0; pos < text.size();) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        size_t at = quote ? 0 : contentAt(line, 0);
        if (at == std::string::npos) continue;
        if (done) return !isDocumentMarker(line, at);
        for (; at < line.size(); ++at) {
            const char c = line[at];
            if (quote) {
                if (c == '\\' && quote == '"') ++at;
                else if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '#' && (at == 0 || line[at - 1] == ' ')) {
                break;
            } else if (c == '[' || c == '{') {
                ++depth;
            } else if ((c == ']' || c == '}') && depth > 0 && --depth == 0) {
                done = true;
                const size_t rest = contentAt(line, at + 1);
                if (rest != std::string::npos) return !isDocumentMarker(line, rest);
                break;
            }
        }
    }
    return false;
}

// As OpenCV tests it: bytes of UTF-8 text are printable.
bool printable(char c) { return static_cast<unsigned char>(c) >= ' '; }
bool digit(char c) { return c >= '0' && c <= '9'; }
bool alnum(char c) { return digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Follows OpenCV's YAML parser far enough to know where each document's top-level collection
// ends and what the parser then does with the text. Anything it does not follow the way OpenCV
// does (and OpenCV would refuse in any case) counts as stray text.
class YamlDocuments {
public:
    explicit YamlDocuments(const std::string& text) : s_(text) {}

    // Whether OpenCV gets through the documents without meeting the text it loops on.
    bool safe() {
        for (bool first = true;; first = false) {
            // Directives and "---" before a document's top-level collection.
            for (;;) {
                skip();
                if (end()) return true;
                if (s_[pos_] == '%') {
                    nextLine();
                } else if (at("---")) {
                    pos_ += 3;
                    break;
                } else if (first && (s_[pos_] == '-' || alnum(s_[pos_]) || s_[pos_] == '_')) {
                    break;
                } else {
                    return false;  // a lone '-' here makes OpenCV loop forever; the rest it refuses
                }
            }
            skip();
            if (end()) return true;
            if (!at("...")) {
                // No storage of ours has a typed or quoted top-level collection.
                const char c = s_[pos_];
                if (c == '!' || c == '\'' || c == '"') return false;
                if (!(c == '[' || c == '{' ? flowCollection(0) : blockCollection())) return false;
                skip();
                if (end()) return true;
            }
            // OpenCV skips three characters after the collection, whatever they are.
            if (!isDocumentMarker(s_, pos_)) return false;
            pos_ += 3;
        }
    }

private:
    bool end() const { return pos_ >= s_.size(); }
    bool at(const char* text) const { return s_.compare(pos_, std::strlen(text), text) == 0; }
    void nextLine() {
        const size_t next = s_.find('\n', pos_);
        pos_ = lineStart_ = next == std::string::npos ? s_.size() : next + 1;
    }
    // Spaces, comments, line ends and what follows a carriage return, as OpenCV skips them.
    void skip() {
        for (;;) {
            while (!end() && s_[pos_] == ' ') ++pos_;
            if (end() || (s_[pos_] != '#' && s_[pos_] != '\r' && s_[pos_] != '\n')) return;
            nextLine();
        }
    }

    // A block collection ends at a line indented less than its first entry, or at "..." as
    // indented as it; lines inside it (deeper ones, strings, flows) never start further left.
    bool blockCollection() {
        const size_t indent = pos_ - lineStart_;
        for (;;) {
            if (!lineFlows()) return false;
            nextLine();
            skip();
            if (end() || pos_ - lineStart_ < indent || (pos_ - lineStart_ == indent && at("..."))) return true;
        }
    }

    // The flows a block line opens are read like a top-level one, which bounds how deep OpenCV
    // recurses through them: before a flow come "-" entries, tags, and keys (any text up to ':').
    bool lineFlows() {
        for (;;) {
            while (!end() && s_[pos_] == ' ') ++pos_;
            if (end()) return true;
            const char c = s_[pos_];
            const char d = pos_ + 1 < s_.size() ? s_[pos_ + 1] : '\0';
            if (c == '[' || c == '{') return flowCollection(0);
            if (c == '\'' || c == '"' || c == '#' || !printable(c) || ((c == '-' || c == '+') && (digit(d) || d == '.'))) return true;
            if (c == '-' || c == '!') {
                ++pos_;
                if (c == '!') while (!end() && printable(s_[pos_]) && s_[pos_] != ' ') ++pos_;
                continue;
            }
            while (!end() && printable(s_[pos_]) && s_[pos_] != ':') ++pos_;
            if (end() || s_[pos_] != ':') return true;
            ++pos_;
        }
    }

    bool flowCollection(size_t depth) {
        if (depth >= kMaxStorageNesting) return false;
        const bool map = s_[pos_] == '{';
        const char close = map ? '}' : ']';
        ++pos_;
        for (size_t n = 0;; ++n) {
            skip();
            if (end()) return false;
            if (s_[pos_] == '}' || s_[pos_] == ']') {
                if (s_[pos_] != close) return false;
                ++pos_;
                return true;
            }
            if (n != 0) {
                if (s_[pos_] != ',') return false;
                ++pos_;
                skip();
                if (end()) return false;
            }
            if (map) {
                // A key is any text up to ':'.
                if (s_[pos_] == '-') return false;
                const size_t key = pos_;
                while (!end() && printable(s_[pos_]) && s_[pos_] != ':') ++pos_;
                if (end() || s_[pos_] != ':' || pos_ == key) return false;
                ++pos_;
                skip();
                if (end()) return false;
            } else if (s_[pos_] == ']') {
                return true;  // OpenCV leaves a "]" after a trailing ',' to its parent
            }
            if (!flowValue(depth)) return false;
        }
    }

    bool flowValue(size_t depth) {
        const char c = s_[pos_];
        const char d = pos_ + 1 < s_.size() ? s_[pos_ + 1] : '\0';
        if (c == '[' || c == '{') return flowCollection(depth + 1);
        if (c == '!') return typedValue(depth);
        if (c == '\'' || c == '"') return quoted(c);
        if (digit(c) || ((c == '-' || c == '+') && (digit(d) || d == '.')) || (c == '.' && alnum(d))) return number();
        return plain();
    }

    // A tag, then its value: "!!str" makes plain text of a bracket, "!!int" and "!!float" read a
    // number whatever it starts with. Base64 and long tags are left to the others' checks.
    bool typedValue(size_t depth) {
        const bool user = pos_ + 1 < s_.size() && (s_[pos_ + 1] == '!' || s_[pos_ + 1] == '^');
        if (pos_ + 1 < s_.size() && s_[pos_ + 1] == '<') return false;
        pos_ += user ? 2 : 1;
        const size_t name = pos_;
        while (!end() && printable(s_[pos_]) && s_[pos_] != ' ') ++pos_;
        const std::string tag = s_.substr(name, pos_ - name);
        if (tag.empty() || (user && tag == "binary")) return false;
        skip();
        if (end()) return false;
        if (!user && tag == "str" && s_[pos_] != '\'' && s_[pos_] != '"') return plain();
        if (!user && (tag == "int" || tag == "float")) return number();
        // OpenCV then takes a sign or a dot for text, not for a number's start.
        return std::strchr("!-+.", s_[pos_]) != nullptr ? plain() : flowValue(depth);
    }

    bool plain() {
        // A plain string: up to a ',' or closing bracket, brackets and quotes inside it are text.
        const size_t start = pos_;
        while (!end() && printable(s_[pos_]) && s_[pos_] != ',' && s_[pos_] != '}' && s_[pos_] != ']') ++pos_;
        return pos_ != start;
    }

    bool quoted(char quote) {
        for (++pos_; !end() && printable(s_[pos_]); ++pos_) {
            const char c = s_[pos_];
            if (c == quote) {
                ++pos_;
                if (quote == '"' || end() || s_[pos_] != '\'') return true;
            } else if (c == '\\' && quote == '"') {
                ++pos_;
                // OpenCV's numeric escapes can step over the closing quote.
                if (end() || s_[pos_] == 'x' || (s_[pos_] >= '0' && s_[pos_] < '8')) return false;
            }
        }
        return false;
    }

    // The number OpenCV reads with strtod or strtoll.
    bool number() {
        const size_t start = pos_;
        size_t stop = pos_;
        while (stop < s_.size() && (alnum(s_[stop]) || s_[stop] == '.' || s_[stop] == '+' || s_[stop] == '-')) ++stop;
        const std::string token = s_.substr(start, stop - start);
        size_t e = token[0] == '-' || token[0] == '+' ? 1 : 0;
        while (e < token.size() && digit(token[e])) ++e;
        char* endptr = nullptr;
        if (e < token.size() && (token[e] == '.' || token[e] == 'e' || token[e] == 'E')) {
            std::strtod(token.c_str(), &endptr);
        } else {
            std::strtoll(token.c_str(), &endptr, 0);
        }
        pos_ = start + static_cast<size_t>(endptr - token.c_str());
        return pos_ != start;
    }

    const std::string& s_;
    size_t pos_ = 0, lineStart_ = 0;
};

}  // namespace

bool yamlHasStrayTextAfterTopLevel(const std::string& text) {
    // OpenCV reads a text whose first character, after a byte-order mark, is '{' as JSON.
    const size_t start = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    if (text.compare(start, 1, "{") == 0) return jsonHasStrayText(text);
    return !YamlDocuments(text).safe();
}
