// An address-space limit for the child of a death test, so that an input which would make the
// library allocate without bound fails there as std::bad_alloc instead of exhausting the machine.
#pragma once

#include "foundation/check.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstddef>
#include <fstream>
#include <new>
#include <string>

namespace testing_support {

// Lets the process map at most `bytes` more address space than it has now.
inline void limitFurtherMappings(size_t bytes) {
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0;
    statm >> pages;
    const rlimit limit = {pages * size_t(sysconf(_SC_PAGESIZE)) + bytes, RLIM_INFINITY};
    setrlimit(RLIMIT_AS, &limit);
}

// Runs `run` under limitFurtherMappings(bytes) and tells how it ended, as an exit code for
// EXPECT_EXIT: 0 a failed check whose text holds `message`, 1 no failure, 2 another failed
// check, 3 memory ran out, 4 any other exception.
template <typename Run>
int outcomeUnderLimit(size_t bytes, Run&& run, const std::string& message) {
    limitFurtherMappings(bytes);
    try {
        run();
    } catch (const korvilan::CheckFailure& e) {
        return std::string(e.what()).find(message) == std::string::npos ? 2 : 0;
    } catch (const std::bad_alloc&) {
        return 3;
    } catch (...) {
        return 4;
    }
    return 1;
}

}  // namespace testing_support
