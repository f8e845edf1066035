#include "foundation/storage_nesting.h"

#include <algorithm>
#include <cstring>

namespace {

size_t xmlBound(const std::string& text) {
    // A comment, or a quoted attribute value (one line at most), may hold "<", "/>" or "</"
    // that open or close nothing for OpenCV.
    size_t depth = 0, deepest = 0;
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '<') continue;
        if (text.compare(i, 4, "<!--") == 0) {
            const size_t end = text.find("-->", i + 4);
            if (end == std::string::npos) break;
            i = end + 2;
            continue;
        }
        const char next = text[i + 1];
        const size_t j = xmlTagEnd(text, i + 1);
        if (next == '/') {
            depth -= depth > 0 ? 1 : 0;
        } else if (next != '?' && next != '!' && !(j < text.size() && text[j] == '>' && text[j - 1] == '/')) {
            deepest = std::max(deepest, ++depth);
        }
        i = j < text.size() && text[j] == '<' ? j - 1 : j;
    }
    return deepest;
}

size_t yamlBound(const std::string& text, bool json) {
    size_t flow = 0, deepest = 0;
    size_t at = 0;
    while (at < text.size()) {
        // Line start: indentation, then leading "- " entries, each a level of its own.
        size_t line = 0;
        bool entry = false;
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++line, ++at;
        while (at < text.size() && text[at] == '-' &&
               (at + 1 == text.size() || text[at + 1] == ' ' || text[at + 1] == '\n')) {
            ++line, ++at, entry = true;
            while (at < text.size() && text[at] == ' ') ++at;
        }
        // OpenCV takes a quote for a string's start only where a value starts, and '#' inside a
        // plain string for text: brackets after them may still open levels. A comment is only
        // trusted at a line's start, which may count more levels than OpenCV opens, never fewer.
        // Outside flows OpenCV opens a block level at every ':' (a plain value ends there) and
        // at every '-' where a value starts, however many there are on the line.
        // JSON's comments are spaces to OpenCV, as are its tabs.
        char quote = 0, before = 0;  // the last character ahead on the line that is not a space
        bool valueStart = true;
        for (; at < text.size() && text[at] != '\n'; ++at) {
            const char c = text[at];
            if (c == '\r') {  // OpenCV reads nothing after it on the line
                at = text.find('\n', at);
                if (at == std::string::npos) at = text.size();
                break;
            }
            if (json && !quote && c == '/' && at + 1 < text.size() && (text[at + 1] == '/' || text[at + 1] == '*')) {
                if (text[at + 1] == '/') {
                    at = text.find('\n', at);
                    if (at == std::string::npos) at = text.size();
                    break;
                }
                at = text.find("*/", at + 2);
                if (at == std::string::npos) at = text.size();
                ++at;
                continue;
            }
            if (!quote && flow == 0 && valueStart && c == '!') {  // a tag, and its value still to start
                // Its name runs to a space, or to the '>' that ends "!<tag:yaml.org,2002:...>".
                while (at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) > ' ' && text[at] != '>') ++at;
                before = '!';
                continue;
            }
            const bool opens = !quote && flow == 0 && (c == ':' || (c == '-' && valueStart));
            if (opens) ++line;
            if (c != ' ' && c != '\t') valueStart = opens;
            if (quote) {
                if (c == '\\' && quote == '"' && at + 1 < text.size() && text[at + 1] != '\n') ++at;  // \" ends nothing
                else if (c == quote) quote = 0;
            } else if ((c == '"' || c == '\'') && std::strchr(",[{:", before) != nullptr &&
                       (before != 0 || flow > 0 || entry)) {  // at a block line's start a key is read, quotes and all
                quote = c;
            } else if (c == '#' && before == 0) {
                while (at < text.size() && text[at] != '\n') ++at;
                break;
            } else if (c == '[' || c == '{') {
                ++flow;
            } else if (c == ']' || c == '}') {
                flow -= flow > 0 ? 1 : 0;
            }
            if (c != ' ' && c != '\t') before = c;
            deepest = std::max(deepest, flow + line);
        }
        deepest = std::max(deepest, flow + line);
        ++at;
    }
    return deepest;
}

}  // namespace

size_t xmlTagEnd(const std::string& text, size_t at) {
    for (; at < text.size() && text[at] != '>' && text[at] != '<'; ++at) {
        if (text[at] != '"' && text[at] != '\'') continue;
        size_t k = at + 1;
        while (k < text.size() && text[k] != text[at] && text[k] != '\n') ++k;
        at = k;  // at its closing quote, or at the line's end
    }
    return std::min(at, text.size());
}

size_t storageNestingBound(const std::string& text, bool xml) {
    // OpenCV reads a text whose first character, after a byte-order mark, is '{' as JSON.
    const size_t start = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    return xml ? xmlBound(text) : yamlBound(text, text.compare(start, 1, "{") == 0);
}

