/*
 * Sizes the block table and appends the blocks that touch then records in it.
 */
#include "platform/poisson/sparse_grid.h"

namespace PoissonRecon {

void SparseGrid::reset(int size) {
    size_ = size < 0 ? 0 : size;
    blocks_ = (size_ + kBlockEdge - 1) / kBlockEdge;
    // -1 marks an absent block; size 5 gives 2 blocks per axis, so 8 entries.
    table_.assign(static_cast<std::size_t>(blocks_) * blocks_ * blocks_, -1);
    origins_.clear();
}

int32_t SparseGrid::addBlock(int x, int y, int z) {
    origins_.push_back({x & ~3, y & ~3, z & ~3});
    return static_cast<int32_t>(origins_.size() - 1);
}

}  // namespace PoissonRecon
