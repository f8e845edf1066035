#include "platform/poisson/sparse_grid.h"

namespace PoissonRecon {

void SparseGrid::reset(int size) {
    size_ = size < 0 ? 0 : size;
    blocks_ = (size_ + kBlockEdge - 1) / kBlockEdge;
    table_.assign(static_cast<std::size_t>(blocks_) * blocks_ * blocks_, -1);
    origins_.clear();
}

int64_t SparseGrid::touch(int x, int y, int z) {
    int32_t& block = table_[(static_cast<std::size_t>(z >> 2) * blocks_ + (y >> 2)) * blocks_ + (x >> 2)];
    if (block < 0) {
        block = static_cast<int32_t>(origins_.size());
        origins_.push_back({x & ~3, y & ~3, z & ~3});
    }
    return static_cast<int64_t>(block) * kBlockSlots + ((z & 3) << 4) + ((y & 3) << 2) + (x & 3);
}

}  // namespace PoissonRecon
