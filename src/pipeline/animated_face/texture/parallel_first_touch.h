// Storage for the texel point array of the projection without the serial cost of its first
// touch: a fresh block of tens of megabytes takes one page fault per page, which costs
// more than filling it. The pages are written over stripes in parallel before the vector's own
// (serial) fill, which then runs at memory speed.
#pragma once

#include <opencv2/core.hpp>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <vector>

namespace korvilan {

// Makes room for `count` values in `values`, its pages touched in parallel when the storage is
// new and OpenCV has more than one thread. The contents are left unspecified: the caller
// assigns or overwrites every value.
template <typename T>
void reserveTouched(std::vector<T>& values, size_t count) {
    static_assert(std::is_trivially_copyable<T>::value, "raw pages are written before the values");
    if (values.capacity() >= count) {
        return;
    }
    std::vector<T>().swap(values);
    values.reserve(count);
    if (cv::getNumThreads() <= 1) {
        return;
    }
    unsigned char* bytes = reinterpret_cast<unsigned char*>(values.data());
    const size_t size = count * sizeof(T);
    constexpr size_t kStripe = size_t(1) << 20;
    cv::parallel_for_(cv::Range(0, static_cast<int>((size + kStripe - 1) / kStripe)), [&](const cv::Range& range) {
        for (int stripe = range.start; stripe < range.end; ++stripe) {
            const size_t begin = static_cast<size_t>(stripe) * kStripe;
            std::memset(bytes + begin, 0, std::min(kStripe, size - begin));
        }
    });
}

}  // namespace korvilan
