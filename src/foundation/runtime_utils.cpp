/*
 * Stand-alone helpers for timing, atomic float addition and C files, which share no state apart
 * from the feature word set during static initialization. The file functions report trouble
 * through their return value or by doing nothing, and copy_file relies on file_length to size its
 * buffer.
 */
#include "foundation/runtime_utils.h"

#include "foundation/check.h"

#include <opencv2/core/utility.hpp>

#include <unistd.h>

#include <cstdlib>
#include <ctime>

int get_cpu_features() { return 0; }

int32_t g_cpu_features = get_cpu_features();

int64_t calibrate_ticks() {
    const clock_t start = clock();
    const int64_t startTicks = cv::getTickCount();
    // Must spin, not sleep: clock() counts processor time, which hardly advances in a sleeping
    // process. POSIX fixes it at 1000000 units per second.
    while (clock() - start < 1000000) {
    }
    return cv::getTickCount() - startTicks;
}

// If *p is 1 and x is 2, but another thread stores 5 first, the exchange fails, expected becomes 5
// and the next try stores 7.
float atomic_add(float* p, float x) {
    float expected;
    __atomic_load(p, &expected, __ATOMIC_RELAXED);
    float desired = expected + x;
    // On failure `expected` receives the value another thread stored; retry with it.
    while (!__atomic_compare_exchange(p, &expected, &desired, false, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED)) {
        desired = expected + x;
    }
    return desired;
}

// A last line without a newline counts too, so "a\nb" gives 2.
int64_t count_lines(FILE* f) {
    if (f == nullptr) return 0;
    char line[256];
    int64_t count = 0;
    while (std::fgets(line, sizeof(line), f) != nullptr) ++count;
    std::fseek(f, 0, SEEK_SET);
    return count;
}

bool file_exists(const char* path) {
    if (path == nullptr) return false;
    FILE* f = std::fopen(path, "rt");
    if (f == nullptr) return false;
    std::fclose(f);
    return true;
}

int64_t file_length(FILE* f) {
    if (f == nullptr) return 0;
    const int fd = fileno(f);
    const off_t length = lseek(fd, 0, SEEK_END);
    lseek(fd, 0, SEEK_SET);
    return static_cast<int64_t>(length);
}

// The source is read completely and closed before dst is opened, so the early returns leave an
// existing dst untouched.
void copy_file(char* src, char* dst) {
    if (src == nullptr || dst == nullptr) return;
    FILE* in = std::fopen(src, "rb");
    if (in == nullptr) return;
    const int64_t length = file_length(in);
    if (length < 0) {
        std::fclose(in);
        return;
    }
    // One extra byte so that an empty file still gets a buffer of its own.
    char* buffer = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
    if (buffer == nullptr) {
        std::fclose(in);
        return;
    }
    const size_t got = std::fread(buffer, 1, static_cast<size_t>(length), in);
    std::fclose(in);
    if (FILE* out = std::fopen(dst, "wb")) {
        std::fwrite(buffer, 1, got, out);
        std::fclose(out);
    }
    std::free(buffer);
}
