// Command-line reference tools (openssl, gzip, basenc) run on files the tests made.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace testing_support {

// True when `tool` is on PATH.
inline bool hasTool(const std::string& tool) {
    return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Exit status of a shell command built only from the tests' own temporary paths.
inline int runCommand(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string hexOf(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char b : bytes) {
        text += kDigits[b >> 4];
        text += kDigits[b & 15];
    }
    return text;
}

inline std::string bytesOfHex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

// Deterministic bytes that do not compress.
inline std::string noiseBytes(size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    unsigned long long state = 0x9e3779b97f4a7c15ull ^ seed;
    for (char& c : bytes) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        c = static_cast<char>(state >> 24);
    }
    return bytes;
}

}  // namespace testing_support

#define REQUIRE_TOOL(tool) \
    if (!::testing_support::hasTool(tool)) GTEST_SKIP() << tool " is not installed"
