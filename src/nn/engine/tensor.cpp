/*
 * Keeps a tensor's dimensions in step with its float storage: shaping, copying, swapping and
 * releasing each update both together, while reserving room changes only the capacity.
 */
#include "nn/engine/tensor.h"

#include "foundation/check.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <utility>

namespace korvilan {

void Tensor::shape(int64_t c, int64_t w, int64_t h) {
    CHECK(c >= 0 && w >= 0 && h >= 0) << "tensor of " << c << " x " << w << " x " << h;
    CHECK(values.resize(static_cast<uint64_t>(c) * static_cast<uint64_t>(w) * static_cast<uint64_t>(h)))
        << "Unable to allocate memory for a " << c << " x " << w << " x " << h << " tensor";
    channels = c;
    width = w;
    height = h;
}

void Tensor::copyFrom(const Tensor& other) {
    // Emptied first so that the append starts at element 0; other must be a different tensor, or
    // its values would be dropped here too.
    values.resize(0);
    CHECK(values.append(other.data(), other.size()))
        << "Unable to allocate memory for a copy of a " << other.channels << " x " << other.width
        << " x " << other.height << " tensor";
    channels = other.channels;
    width = other.width;
    height = other.height;
}

void Tensor::swap(Tensor& other) {
    values.swap(other.values);
    std::swap(channels, other.channels);
    std::swap(width, other.width);
    std::swap(height, other.height);
}

bool Tensor::reserveWorking(uint64_t floats) {
    if (!values.reserve(floats)) return false;
#ifdef MADV_HUGEPAGE
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    // madvise needs a page-aligned start, so begin is rounded up and end down to whole pages
    // inside the buffer: with 4096-byte pages, addresses 5000 to 20000 become 8192 to 16384.
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(values.data()) + page - 1) / page * page;
    const uintptr_t end = (reinterpret_cast<uintptr_t>(values.data() + values.capacity())) / page * page;
    // Only advice: a system without transparent huge pages keeps small ones.
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
    return true;
}

void Tensor::release() {
    values.release();
    channels = width = height = 0;
}

}  // namespace korvilan
