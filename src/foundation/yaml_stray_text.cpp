#include "foundation/yaml_stray_text.h"

namespace {

bool isDocumentMarker(const std::string& s, size_t at) { return s.compare(at, 3, "---") == 0 || s.compare(at, 3, "...") == 0; }

// First character at or after `at` that is not a space; npos when the rest of the line is
// blank, a comment, or follows a carriage return, which OpenCV takes for the line's end.
size_t contentAt(const std::string& s, size_t at) {
    at = s.find_first_not_of(' ', at);
    return at == std::string::npos || s[at] == '#' || s[at] == '\r' ? std::string::npos : at;
}

}  // namespace

bool yamlHasStrayTextAfterTopLevel(const std::string& text) {
    long rootIndent = -1;
    bool flow = false, flowDone = false;
    size_t depth = 0;
    char quote = 0;
    for (size_t pos = 0; pos < text.size();) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        size_t at = quote ? 0 : contentAt(line, 0);
        if (at == std::string::npos) continue;
        if (rootIndent < 0) {
            if (line[at] == '%') continue;
            if (line.compare(at, 3, "---") == 0) {
                at = contentAt(line, at + 3);
                if (at == std::string::npos) continue;
            }
            rootIndent = static_cast<long>(at);
            flow = line[at] == '{' || line[at] == '[';
            if (!flow) continue;
        } else if (!flow || flowDone) {
            if (flow || static_cast<long>(at) < rootIndent) return !isDocumentMarker(line, at);
            continue;
        }
        // Inside the top-level flow collection: brackets outside quotes and comments.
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
                flowDone = true;
                const size_t rest = contentAt(line, at + 1);
                if (rest != std::string::npos) return !isDocumentMarker(line, rest);
                break;
            }
        }
    }
    return false;
}
