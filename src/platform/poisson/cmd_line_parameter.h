// Named settings in the kit's parameter form: an option name, a "set" flag and a value.
// Values are atomics, so a process-wide table may be written by concurrent callers.
#pragma once

#include <atomic>
#include <string>

namespace PoissonRecon {

template <typename T>
struct cmdLineParameter {
    cmdLineParameter(const char* optionName, T initial) : name(optionName), value(initial) {}

    const char* name;
    std::atomic<bool> set{false};
    std::atomic<T> value;
};

// Text settings are fixed at construction.
template <>
struct cmdLineParameter<std::string> {
    cmdLineParameter(const char* optionName, std::string initial) : name(optionName), value(std::move(initial)) {}

    const char* name;
    const bool set = false;
    const std::string value;
};

// A flag: on when set.
struct cmdLineReadable {
    explicit cmdLineReadable(const char* optionName) : name(optionName) {}

    const char* name;
    std::atomic<bool> set{false};
};

}  // namespace PoissonRecon
