// Makes writes past a file size fail for the test's duration, as a full disk or a quota does.
#pragma once

#include <sys/resource.h>

#include <csignal>
#include <stdexcept>

namespace testing_support {

// Lowers RLIMIT_FSIZE to `bytes` with SIGXFSZ ignored, so an oversized write returns EFBIG
// instead of ending the process; restores both on destruction. Not for concurrent tests.
class ScopedFileSizeLimit {
public:
    explicit ScopedFileSizeLimit(rlim_t bytes) {
        if (getrlimit(RLIMIT_FSIZE, &saved_) != 0) throw std::runtime_error("getrlimit");
        savedHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = saved_;
        lowered.rlim_cur = bytes;
        if (setrlimit(RLIMIT_FSIZE, &lowered) != 0) throw std::runtime_error("setrlimit");
    }
    ~ScopedFileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, savedHandler_);
    }
    ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
    ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

private:
    rlimit saved_;
    void (*savedHandler_)(int);
};

}  // namespace testing_support
