/*
 * Over-allocates from malloc, rounds the address up and keeps a small header directly below the
 * returned block. Freeing and reallocating depend on that header to find the heap address and old
 * size.
 */
#include "foundation/aligned_memory.h"

#include "foundation/check.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// Bytes kept below every aligned block: the requested size, then the heap address.
constexpr size_t kHeaderBytes = 16;

struct BlockHeader {
    uint64_t size;
    void* heap;
};
static_assert(sizeof(BlockHeader) == kHeaderBytes, "header layout");

// Steps back one header, so it is valid only for pointers that _aligned_malloc returned.
BlockHeader* headerOf(void* p) { return static_cast<BlockHeader*>(p) - 1; }

bool isPowerOfTwo(size_t v) { return v != 0 && (v & (v - 1)) == 0; }

}  // namespace

void* _aligned_malloc(size_t size, size_t alignment) {
    const size_t slack = alignment + kHeaderBytes;
    if (alignment > 1 && !isPowerOfTwo(alignment)) {
        LOG(ERROR) << "Unable to allocate memory. Bytes count: " << size << " + " << slack
                   << " (alignment is not a power of two)";
        return nullptr;
    }
    // The first test shows that the sum in `slack` did not wrap, which the second relies on to
    // keep `total` from wrapping.
    if (alignment > std::numeric_limits<size_t>::max() - kHeaderBytes ||
        size > std::numeric_limits<size_t>::max() - slack) {
        LOG(ERROR) << "Unable to allocate memory. Bytes count: " << size << " + " << alignment << " + "
                   << kHeaderBytes;
        return nullptr;
    }
    const size_t total = size + slack;
    void* heap = std::malloc(total);
    if (heap == nullptr) {
        LOG(ERROR) << "Unable to allocate memory. Bytes count: " << total;
        return nullptr;
    }
    uintptr_t address = reinterpret_cast<uintptr_t>(heap) + kHeaderBytes;
    // With alignment 64 and heap address 1040, 1056 rounds up to 1088, leaving 1072 to 1087 for
    // the header.
    if (alignment > 1) address = (address + alignment - 1) & ~(static_cast<uintptr_t>(alignment) - 1);
    void* p = reinterpret_cast<void*>(address);
    BlockHeader* header = headerOf(p);
    header->size = size;
    header->heap = heap;
    return p;
}

void _aligned_free(void* p) {
    if (p == nullptr) return;
    std::free(headerOf(p)->heap);
}

void* _aligned_realloc(void* p, size_t size, size_t alignment) {
    if (p == nullptr) return _aligned_malloc(size, alignment);
    void* fresh = _aligned_malloc(size, alignment);
    if (fresh == nullptr) return nullptr;
    const size_t oldSize = static_cast<size_t>(headerOf(p)->size);
    // Shrinking from 100 to 40 bytes copies 40; growing leaves the bytes past the old size
    // uninitialised.
    std::memcpy(fresh, p, oldSize < size ? oldSize : size);
    _aligned_free(p);
    return fresh;
}

void* alloc_realloc(size_t size, void* p) { return p == nullptr ? std::malloc(size) : std::realloc(p, size); }

void alloc_free(void* p) { std::free(p); }
