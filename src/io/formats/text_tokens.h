// Small text helpers of the OBJ, VRML and SMD readers.
#pragma once

#include <string>

namespace morvane {
namespace formats {

// The whole token as a decimal integer with an optional sign; false for anything else
// (empty, trailing bytes, a value outside long long).
bool parseInteger(const std::string& token, long long& value);

// C's atoi without its undefined overflow: leading white space, a sign and digits, stopping at
// the first other byte, clamped to the int range; 0 when no digit follows.
int clampedAtoi(const std::string& token);

}  // namespace formats
}  // namespace morvane
