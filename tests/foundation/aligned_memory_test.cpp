/*
 * Checks aligned allocation, its reallocation and a plain unaligned pair, looking in front of the
 * returned pointer at the bookkeeping words stored there. The recorded size then shows whether a
 * reallocation replaced a block or left it alone.
 */
#include "foundation/aligned_memory.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// The 16 bytes before a block hold its size and then the address the heap returned, given 8-byte
// pointers. They can be read while the block is allocated, not after it is freed.
uint64_t recordedSize(void* p) { return static_cast<uint64_t*>(p)[-2]; }
uintptr_t heapAddress(void* p) { return reinterpret_cast<uintptr_t*>(p)[-1]; }

TEST(AlignedMemory, BlockLayoutForEachAlignment) {
    struct Case {
        size_t size;
        size_t alignment;
    };
    const Case cases[] = {{100, 64}, {1, 2}, {33, 16}, {0, 64}, {4096, 4096}, {10, 1}, {10, 0}};
    for (const Case& c : cases) {
        void* p = _aligned_malloc(c.size, c.alignment);
        ASSERT_NE(p, nullptr) << c.size << "/" << c.alignment;
        const uintptr_t address = reinterpret_cast<uintptr_t>(p);
        EXPECT_EQ(recordedSize(p), c.size) << c.alignment;
        // Alignments 0 and 1 add no padding. Otherwise the address after the 16 bytes is rounded
        // up: a heap block at 4112 with alignment 64 gives 4128, rounded up to 4160.
        if (c.alignment <= 1) {
            EXPECT_EQ(address, heapAddress(p) + 16) << c.alignment;
        } else {
            EXPECT_EQ(address % c.alignment, 0u) << c.alignment;
            EXPECT_GE(address, heapAddress(p) + 16) << c.alignment;
            EXPECT_LT(address, heapAddress(p) + 16 + c.alignment) << c.alignment;
        }
        // The whole requested span is usable (AddressSanitizer checks the bounds).
        std::memset(p, 0xAB, c.size);
        _aligned_free(p);
    }
    _aligned_free(nullptr);
}

TEST(AlignedMemory, ReallocKeepsTheCommonPrefix) {
    void* fresh = _aligned_realloc(nullptr, 32, 64);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(fresh) % 64, 0u);
    EXPECT_EQ(recordedSize(fresh), 32u);
    _aligned_free(fresh);

    auto* small = static_cast<unsigned char*>(_aligned_malloc(16, 64));
    for (int i = 0; i < 16; ++i) small[i] = static_cast<unsigned char>(i + 1);
    // After success `small` is dead and must not be read or freed; `grown` takes over its 16
    // bytes.
    auto* grown = static_cast<unsigned char*>(_aligned_realloc(small, 64, 64));
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(recordedSize(grown), 64u);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(grown[i], i + 1);
    for (int i = 16; i < 64; ++i) grown[i] = static_cast<unsigned char>(100 + i);

    // Shrinking copies only what fits: an overrun of the 16-byte block would trip ASan.
    auto* shrunk = static_cast<unsigned char*>(_aligned_realloc(grown, 16, 64));
    ASSERT_NE(shrunk, nullptr);
    EXPECT_EQ(recordedSize(shrunk), 16u);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(shrunk[i], i + 1);
    _aligned_free(shrunk);
}

TEST(AlignedMemory, FailuresLogAndReturnNull) {
    testing_support::LogCapture log;
    // Adding the 16 bookkeeping bytes to this size would wrap round to 7, so the overflow must be
    // caught before allocating. The second request fails because 48 is not a power of two.
    const size_t huge = std::numeric_limits<size_t>::max() - 8;
    EXPECT_EQ(_aligned_malloc(huge, 64), nullptr);
    EXPECT_EQ(_aligned_malloc(64, 48), nullptr);
    // Counted before the reallocation below, so the two messages belong to the two calls above.
    EXPECT_EQ(log.count("Unable to allocate memory. Bytes count: "), 2u) << log.text();

    // A failed growth leaves the old block valid and untouched.
    auto* block = static_cast<unsigned char*>(_aligned_malloc(8, 32));
    std::memset(block, 7, 8);
    // The result is not assigned to `block`, since null would lose the pointer to memory that
    // still has to be freed.
    EXPECT_EQ(_aligned_realloc(block, huge, 32), nullptr);
    EXPECT_EQ(recordedSize(block), 8u);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(block[i], 7);
    _aligned_free(block);
}

TEST(AlignedMemory, PlainReallocationPair) {
    auto* p = static_cast<unsigned char*>(alloc_realloc(8, nullptr));
    ASSERT_NE(p, nullptr);
    std::memcpy(p, "abcdefgh", 8);
    // Size comes first and the pointer second, the reverse of `std::realloc`; a null pointer, as
    // above, makes it a fresh allocation.
    p = static_cast<unsigned char*>(alloc_realloc(4096, p));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::memcmp(p, "abcdefgh", 8), 0);
    alloc_free(p);
    alloc_free(nullptr);
}

}  // namespace
