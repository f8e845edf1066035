// Storage for the texel point array of the projection without the serial cost of its first
// touch: a fresh block of tens of megabytes takes one page fault per page, which costs
// more than filling it. The kernel is asked to map the reserved pages over stripes in parallel
// before the vector's own (serial) fill, which then runs at memory speed. Nothing is written
// into the storage before the vector constructs its values there.
#pragma once

#include <opencv2/core.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace korvilan {

// Makes room for `count` values in `values`, its pages mapped in parallel when the storage is
// new, OpenCV has more than one thread and the system can map pages ahead of their first write.
// The values it held are dropped when the storage is too small: the caller assigns every value.
template <typename T>
void reserveTouched(std::vector<T>& values, size_t count) {
    if (values.capacity() >= count) {
        return;
    }
    std::vector<T>().swap(values);
    values.reserve(count);
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    if (cv::getNumThreads() <= 1) {
        return;
    }
    // Only whole pages inside the block; a kernel without the request leaves the first touch
    // to the fill, as before.
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t start = reinterpret_cast<uintptr_t>(values.data());
    const uintptr_t begin = (start + page - 1) / page * page;
    const uintptr_t end = (start + values.capacity() * sizeof(T)) / page * page;
    if (end <= begin) {
        return;
    }
    constexpr uintptr_t kStripe = uintptr_t(1) << 20;
    const uintptr_t size = end - begin;
    cv::parallel_for_(cv::Range(0, static_cast<int>((size + kStripe - 1) / kStripe)), [&](const cv::Range& range) {
        for (int stripe = range.start; stripe < range.end; ++stripe) {
            const uintptr_t first = begin + static_cast<uintptr_t>(stripe) * kStripe;
            madvise(reinterpret_cast<void*>(first), std::min(kStripe, end - first), MADV_POPULATE_WRITE);
        }
    });
#endif
}

}  // namespace korvilan
