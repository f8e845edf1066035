// The growable array behind every buffer of the CPU network engine: 64-byte aligned blocks
// (allocator flag 0, the default) or plain heap blocks (any other flag), grown geometrically
// and kept across resizes, so that tensors reused layer after layer stop reallocating.
#pragma once

#include "foundation/aligned_memory.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

template <typename T>
class fvec {
    static_assert(std::is_trivially_copyable<T>::value, "fvec moves its elements bitwise");

public:
    fvec() = default;
    explicit fvec(int allocator) : allocator_(allocator) {}
    ~fvec() { release(); }
    fvec(const fvec&) = delete;
    fvec& operator=(const fvec&) = delete;
    fvec(fvec&& other) noexcept { swap(other); }
    fvec& operator=(fvec&& other) noexcept {
        if (this != &other) {
            release();
            swap(other);
        }
        return *this;
    }

    T* data() { return data_; }
    const T* data() const { return data_; }
    uint64_t size() const { return size_; }
    uint64_t capacity() const { return capacity_; }
    bool empty() const { return size_ == 0; }
    T& operator[](uint64_t i) { return data_[i]; }
    const T& operator[](uint64_t i) const { return data_[i]; }

    // Size n; a capacity below n grows to max(2*capacity, n), keeping the contents. New
    // elements are left as the block holds them unless `clear`. False (nothing changed) when
    // the block cannot grow.
    bool resize(uint64_t n, bool clear = false) {
        if (n > capacity_ && !grow(capacity_ > maxCount() / 2 ? n : std::max(2 * capacity_, n)))
            return false;
        if (clear && n > size_) std::memset(static_cast<void*>(data_ + size_), 0, (n - size_) * sizeof(T));
        size_ = n;
        return true;
    }

    // Appends n elements copied from src, or cleared when src is null. A full array grows to
    // max(2*capacity, size + n, 16) (2 for the plain allocator); an empty one to n.
    bool append(const T* src, uint64_t n) {
        if (n == 0) return true;
        if (n > maxCount() - size_) return false;
        if (size_ + n > capacity_) {
            uint64_t want = n;
            if (capacity_ != 0) {
                want = std::max<uint64_t>(capacity_ > maxCount() / 2 ? 0 : 2 * capacity_, size_ + n);
                want = std::max<uint64_t>(want, allocator_ == 0 ? 16 : 2);
            }
            if (!grow(want)) return false;
        }
        if (src) std::memcpy(static_cast<void*>(data_ + size_), src, n * sizeof(T));
        else std::memset(static_cast<void*>(data_ + size_), 0, n * sizeof(T));
        size_ += n;
        return true;
    }

    // Capacity at least n: a capacity of at most n - 1 becomes max(2*capacity, n).
    bool reserve(uint64_t n) {
        if (n == 0 || capacity_ >= n) return true;
        return grow(capacity_ > maxCount() / 2 ? n : std::max(2 * capacity_, n));
    }

    void swap(fvec& other) noexcept {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
        std::swap(allocator_, other.allocator_);
    }

    // Frees the block; size and capacity become 0.
    void release() {
        if (data_) {
            if (allocator_ == 0) _aligned_free(data_);
            else alloc_free(data_);
        }
        data_ = nullptr;
        size_ = capacity_ = 0;
    }

private:
    static constexpr uint64_t maxCount() {
        return (std::numeric_limits<uint64_t>::max() / 2) / sizeof(T);
    }

    bool grow(uint64_t count) {
        if (count > maxCount()) return false;
        void* block = allocator_ == 0 ? _aligned_realloc(data_, count * sizeof(T), 64)
                                      : alloc_realloc(count * sizeof(T), data_);
        if (block == nullptr) return false;
        data_ = static_cast<T*>(block);
        capacity_ = count;
        return true;
    }

    T* data_ = nullptr;
    uint64_t size_ = 0;
    uint64_t capacity_ = 0;
    int allocator_ = 0;
};
