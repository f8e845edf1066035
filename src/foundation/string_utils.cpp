#include "foundation/string_utils.h"

#include "foundation/check.h"

#include <cctype>
#include <cmath>
#include <cstring>

namespace korvilan {

std::string trimString(const std::string& str, const std::string& chars) {
    const size_t first = str.find_first_not_of(chars);
    if (first == std::string::npos) return std::string();
    const size_t last = str.find_last_not_of(chars);
    return str.substr(first, last - first + 1);
}

bool startsWith(const std::string& str, const std::string& prefix) {
    return str.size() >= prefix.size() && str.compare(0, prefix.size(), prefix) == 0;
}

bool endsWith(const std::string& str, const std::string& suffix) {
    return str.size() >= suffix.size() &&
           str.compare(str.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool contains(const std::string& str, const std::string& part) { return str.find(part) != std::string::npos; }

std::string toUpper(const std::string& str) {
    std::string result(str);
    for (char& c : result) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return result;
}

std::vector<std::string> splitString(const std::string& str, const std::string& delimiters) {
    // C-string semantics: the text ends at its first NUL, and so does the delimiter set.
    const std::string text(str.c_str());
    const std::string delims(delimiters.c_str());
    std::vector<std::string> pieces;
    size_t pos = text.find_first_not_of(delims);
    while (pos != std::string::npos) {
        const size_t end = text.find_first_of(delims, pos);
        pieces.push_back(text.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
        if (end == std::string::npos) break;
        pos = text.find_first_not_of(delims, end);
    }
    return pieces;
}

}  // namespace korvilan

cv::Vec3f operator/(const cv::Vec3f& a, const cv::Vec3f& b) {
    return cv::Vec3f(a[0] / b[0], a[1] / b[1], a[2] / b[2]);
}

cv::Vec3f max(const cv::Vec3f& a, const cv::Vec3f& b) {
    cv::Vec3f r;
    for (int i = 0; i < 3; ++i) r[i] = b[i] > a[i] ? b[i] : a[i];
    return r;
}

cv::Vec3f min(const cv::Vec3f& a, const cv::Vec3f& b) {
    cv::Vec3f r;
    for (int i = 0; i < 3; ++i) r[i] = a[i] > b[i] ? b[i] : a[i];
    return r;
}

int argmax(float a, float b, float c) {
    if (a >= b && a >= c) return 0;
    if (b >= a && b >= c) return 1;
    if (c >= a && c >= b) return 2;
    CHECK(false);
    return -1;
}

float safeAcos(float x) {
    if (x > 0.999999f) return 0.0f;
    if (x < -0.999999f) return static_cast<float>(M_PI);
    return std::acos(x);
}
