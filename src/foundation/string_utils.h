// Byte-wise string helpers shared by every subsystem. Inputs are never changed.
#pragma once

#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace korvilan {

// The text without the leading and trailing bytes that occur in `chars`; empty when every
// byte is in the set. An empty set leaves the text unchanged.
std::string trimString(const std::string& str, const std::string& chars);

bool startsWith(const std::string& str, const std::string& prefix);
bool endsWith(const std::string& str, const std::string& suffix);
bool contains(const std::string& str, const std::string& part);

// ASCII a-z to A-Z; every other byte unchanged.
std::string toUpper(const std::string& str);

// The non-empty pieces between delimiter bytes, in order. The text is read as a C string:
// a NUL byte ends it. An empty delimiter set gives the whole non-empty text.
std::vector<std::string> splitString(const std::string& str, const std::string& delimiters);

}  // namespace korvilan

// Component-wise quotient; a zero divisor gives IEEE infinity or NaN.
cv::Vec3f operator/(const cv::Vec3f& a, const cv::Vec3f& b);
// Per component the larger (smaller) value; on equality or NaN the first operand's component.
cv::Vec3f max(const cv::Vec3f& a, const cv::Vec3f& b);
cv::Vec3f min(const cv::Vec3f& a, const cv::Vec3f& b);

// Index of the largest of three values, ties to the lowest index; a NaN fails a check.
int argmax(float a, float b, float c);

// acos clamped near the ends: 0 above 0.999999, pi below -0.999999; NaN stays NaN.
float safeAcos(float x);
