// Makes the self-check of one kernel of a family fail while it lives (for tests linked with nn).
#pragma once

#include "nn/kernel_self_check.h"

#include <string>
#include <utility>

namespace testing_support {

class ForcedKernelFailure {
public:
    ForcedKernelFailure(std::string family, std::string name) : family_(std::move(family)), name_(std::move(name)) {
        korvilan::failKernelSelfCheckForTesting(family_, name_, true);
    }
    ~ForcedKernelFailure() { korvilan::failKernelSelfCheckForTesting(family_, name_, false); }
    ForcedKernelFailure(const ForcedKernelFailure&) = delete;
    ForcedKernelFailure& operator=(const ForcedKernelFailure&) = delete;

private:
    std::string family_, name_;
};

}  // namespace testing_support
