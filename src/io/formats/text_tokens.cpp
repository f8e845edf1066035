/*
 * Turns text tokens into integers in two ways: strictly, rejecting anything but a whole number,
 * and leniently, in the manner of atoi.
 */
#include "io/formats/text_tokens.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace morvane {
namespace formats {

bool parseInteger(const std::string& token, long long& value) {
    if (token.empty()) return false;
    const size_t digits = token[0] == '-' || token[0] == '+' ? 1 : 0;
    if (digits == token.size()) return false;
    for (size_t i = digits; i < token.size(); ++i) {
        if (token[i] < '0' || token[i] > '9') return false;
    }
    // strtoll signals overflow through errno and does not reset it on success, so an old ERANGE
    // would reject a good number.
    errno = 0;
    value = std::strtoll(token.c_str(), nullptr, 10);
    return errno != ERANGE;
}

int clampedAtoi(const std::string& token) {
    const long long value = std::strtoll(token.c_str(), nullptr, 10);  // saturates on overflow
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

}  // namespace formats
}  // namespace morvane
