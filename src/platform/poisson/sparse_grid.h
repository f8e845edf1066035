// Cells or nodes of one octree level in 4x4x4 blocks, allocated only where touched, so the
// fine levels cost memory in proportion to the region near the samples.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace PoissonRecon {

class SparseGrid {
public:
    static constexpr int kBlockEdge = 4;
    static constexpr int kBlockSlots = 64;

    // Coordinates 0 .. size-1 on each axis; every block is dropped.
    void reset(int size);
    int size() const { return size_; }

    // Slot of (x, y, z), or -1 when outside the grid or in an absent block.
    int64_t slot(int x, int y, int z) const {
        if (static_cast<unsigned>(x) >= static_cast<unsigned>(size_) ||
            static_cast<unsigned>(y) >= static_cast<unsigned>(size_) ||
            static_cast<unsigned>(z) >= static_cast<unsigned>(size_))
            return -1;
        const int32_t block = table_[(static_cast<std::size_t>(z >> 2) * blocks_ + (y >> 2)) * blocks_ + (x >> 2)];
        if (block < 0) return -1;
        return static_cast<int64_t>(block) * kBlockSlots + ((z & 3) << 4) + ((y & 3) << 2) + (x & 3);
    }
    // Slot of (x, y, z) inside the grid, allocating its block first when absent.
    int64_t touch(int x, int y, int z) {
        int32_t& block = table_[(static_cast<std::size_t>(z >> 2) * blocks_ + (y >> 2)) * blocks_ + (x >> 2)];
        if (block < 0) block = addBlock(x, y, z);
        return static_cast<int64_t>(block) * kBlockSlots + ((z & 3) << 4) + ((y & 3) << 2) + (x & 3);
    }

    std::size_t blockCount() const { return origins_.size(); }
    // Block at block coordinates (each a coordinate / 4), or -1 when outside or absent.
    int32_t blockAt(int bx, int by, int bz) const {
        if (static_cast<unsigned>(bx) >= static_cast<unsigned>(blocks_) ||
            static_cast<unsigned>(by) >= static_cast<unsigned>(blocks_) ||
            static_cast<unsigned>(bz) >= static_cast<unsigned>(blocks_))
            return -1;
        return table_[(static_cast<std::size_t>(bz) * blocks_ + by) * blocks_ + bx];
    }
    // The blocks bx = 0 .. of the row (by, bz), both inside the grid's block range.
    const int32_t* blockRow(int by, int bz) const {
        return &table_[(static_cast<std::size_t>(bz) * blocks_ + by) * blocks_];
    }
    const std::array<int, 3>& blockOrigin(std::size_t block) const { return origins_[block]; }
    std::size_t slotCount() const { return origins_.size() * kBlockSlots; }
    // Coordinates of a slot (possibly outside the grid for blocks at its far edge).
    std::array<int, 3> coordinates(int64_t slot) const {
        const std::array<int, 3>& o = origins_[static_cast<std::size_t>(slot / kBlockSlots)];
        const int local = static_cast<int>(slot % kBlockSlots);
        return {o[0] + (local & 3), o[1] + ((local >> 2) & 3), o[2] + (local >> 4)};
    }

private:
    int32_t addBlock(int x, int y, int z);

    int size_ = 0;
    int blocks_ = 0;
    std::vector<int32_t> table_;
    std::vector<std::array<int, 3>> origins_;
};

}  // namespace PoissonRecon
