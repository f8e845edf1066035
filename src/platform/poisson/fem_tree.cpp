// Based on: Kazhdan, Bolitho, Hoppe. Poisson Surface Reconstruction. SGP 2006.
// Based on: Kazhdan, Hoppe. Screened Poisson Surface Reconstruction. ACM ToG 32(3), 2013.
#include "platform/poisson/fem_tree.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <cstdlib>

#include "platform/poisson/b_spline.h"

namespace PoissonRecon {
namespace {

// Sum of squared quadratic weights of a point against itself, averaged over offsets: turns
// the density value into samples per unit area (W = rho * h^2 * kDensityProfile).
constexpr double kDensityProfile = 0.55;
// Coarsest splat relative to the finest level: bounds the cost of one splat.
constexpr double kMaxSplatCoarsening = 4.0;

// Calls visit(index, weight) for the cells of a dense kernel-depth grid (`cells` per axis) that
// the quadratic B-splines around the sample's mean position reach.
template <typename Visit>
void forEachKernelCell(const NodeAndPointSample& s, int cells, Visit&& visit) {
    // The stored position is a weighted sum, so it is divided by the weight first. Near a face one
    // of the three cells along an axis can lie outside the grid (first is -1 for a point in cell
    // 0); it is skipped and its share is dropped, not moved to a neighbour.
    int first[3];
    double w[3][3];
    for (int a = 0; a < 3; ++a) bspline::quadraticWeights(s.position[a] / s.weight * cells, cells, &first[a], w[a]);
    for (int i = 0; i < 3; ++i) {
        const int x = first[0] + i;
        if (x < 0 || x >= cells) continue;
        for (int j = 0; j < 3; ++j) {
            const int y = first[1] + j;
            if (y < 0 || y >= cells) continue;
            for (int k = 0; k < 3; ++k) {
                const int z = first[2] + k;
                if (z < 0 || z >= cells) continue;
                // The dense index runs fastest along z: with 4 cells per axis, cell (1, 0, 2) is
                // (1 * 4 + 0) * 4 + 2 = 18.
                visit((static_cast<size_t>(x) * cells + y) * cells + z, w[0][i] * w[1][j] * w[2][k]);
            }
        }
    }
}

}  // namespace

FEMTree::FEMTree(int maxDepth) : maxDepth_(maxDepth) {}

// Moves the points into the unit cube, drops unusable ones, sorts the rest by finest cell and
// merges those sharing a cell into one sample. It comes first: setDensityEstimator,
// setNormalField, finalizeForMultigrid and solveSystem follow in that order, each building on what
// the one before stored.
Status FEMTree::initialize(const InputPoint* points, size_t count, const XForm& toUnit,
                           const WeightFunction& weight) {
    if (maxDepth_ < 1 || maxDepth_ > 10 || (count > 0 && points == nullptr) || !weight)
        return Status::kInvalidArgument;
    samples_.clear();
    levels_.clear();
    // With both flags down, finalizeForMultigrid refuses to run until setNormalField has been
    // called again, and the value queries report nothing until the next solve.
    normalsSet_ = solved_ = false;
    float normalXForm[3][3];
    toUnit.normalTransform(normalXForm);
    const int cells = 1 << maxDepth_;

    struct Entry {
        int64_t key;
        size_t index;
        float position[3];
        float normal[3];
        float weight;
    };
    std::vector<Entry> entries;
    entries.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        Entry e;
        toUnit.applyPoint(points[i].position, e.position);
        for (int r = 0; r < 3; ++r)
            e.normal[r] = normalXForm[r][0] * points[i].normal[0] + normalXForm[r][1] * points[i].normal[1] +
                          normalXForm[r][2] * points[i].normal[2];
        bool inside = true;
        int cell[3];
        for (int a = 0; a < 3; ++a) {
            // The negated test also rejects NaN. A coordinate of exactly 1 belongs to the last
            // cell: with 4 cells, 0.6 gives cell 2, while 1.0 gives 4, which is clamped to 3.
            const float p = e.position[a];
            if (!(p >= 0.0f && p <= 1.0f)) inside = false;
            else cell[a] = std::min(cells - 1, static_cast<int>(p * cells));
        }
        // This must precede the key, because cell[] has no value on an axis that failed the test.
        if (!inside) continue;
        e.weight = weight(e.normal);
        // Zero, negative, NaN and infinite weights drop the point. The sums below therefore have a
        // positive weight, which the later divisions by s.weight rely on.
        if (!(e.weight > 0.0f) || !std::isfinite(e.weight)) continue;
        if (!std::isfinite(e.normal[0]) || !std::isfinite(e.normal[1]) || !std::isfinite(e.normal[2])) continue;
        e.key = (static_cast<int64_t>(cell[0]) * cells + cell[1]) * cells + cell[2];
        // The input index breaks ties between points of one cell. std::sort is not stable, and a
        // different order would change the rounding of the merged sums.
        e.index = i;
        entries.push_back(e);
    }
    // No points at all and points that were all dropped end the same way.
    if (entries.empty()) return Status::kEmptyInput;
    // x-major cell order: the splatting partitions the samples into slabs along x.
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.key != b.key ? a.key < b.key : a.index < b.index; });
    // The outer loop has no increment: the inner one moves i past the whole run of equal keys, at
    // least one entry per round.
    for (size_t i = 0; i < entries.size();) {
        NodeAndPointSample s{};
        const int64_t key = entries[i].key;
        // Undoes the key: with 4 cells per axis, 27 gives z = 27 % 4 = 3, y = 6 % 4 = 2 and x = 27
        // / 16 = 1.
        s.cell[2] = static_cast<int>(key % cells);
        s.cell[1] = static_cast<int>((key / cells) % cells);
        s.cell[0] = static_cast<int>(key / (static_cast<int64_t>(cells) * cells));
        for (; i < entries.size() && entries[i].key == key; ++i) {
            const Entry& e = entries[i];
            // Position and normal stay weighted sums. Weights 1 and 3 at x = 0.10 and 0.12 store
            // 0.46 with weight 4, and readers divide to get the mean 0.115.
            for (int a = 0; a < 3; ++a) {
                s.position[a] += static_cast<double>(e.weight) * e.position[a];
                s.normal[a] += static_cast<double>(e.weight) * e.normal[a];
            }
            s.weight += e.weight;
        }
        samples_.push_back(s);
    }
    return Status::kOk;
}

// Spreads the weight of each sample over a dense grid with quadratic B-spline weights.
// setNormalField reads the grid back with the same weights to learn how crowded a sample's
// surroundings are.
Status FEMTree::setDensityEstimator(int kernelDepth, float samplesPerNode) {
    if (samples_.empty() || !(samplesPerNode > 0.0f)) return Status::kInvalidArgument;
    // The grid is dense, so its depth is capped at 7: 128 cells per axis already take 2,097,152
    // doubles, 16 MiB. It is also no finer than the tree itself.
    kernelDepth_ = std::max(1, std::min({kernelDepth, maxDepth_, 7}));
    samplesPerNode_ = samplesPerNode;
    const int cells = 1 << kernelDepth_;
    density_.assign(static_cast<size_t>(cells) * cells * cells, 0.0);
    for (const NodeAndPointSample& s : samples_)
        forEachKernelCell(s, cells, [&](size_t cell, double w) { density_[cell] += s.weight * w; });
    return Status::kOk;
}

// The grid is read by setNormalField alone, so it can go once that has returned.
void FEMTree::releaseDensityEstimator() {
    density_.clear();
    density_.shrink_to_fit();
}

// Turns the local density at each sample into a splat width, a surface area per unit of weight and
// a screening share. Nothing is splatted yet: addNormalConstraints does that level by level from
// these arrays, which run parallel to samples_.
Status FEMTree::setNormalField(const DepthBias& bias, double* pointWeightValue) {
    if (density_.empty() || pointWeightValue == nullptr) return Status::kInvalidArgument;
    const int cells = 1 << kernelDepth_;
    const double kernelCell = 1.0 / cells;
    // The limit is a difference of depths, so the widest splat is 2^4 = 16 finest cells: for
    // maxDepth_ 8 the depth stays within 4 .. 8. Shallow trees stop at depth 1.
    const double minDepth = std::max(1.0, maxDepth_ - kMaxSplatCoarsening);
    splatArea_.assign(samples_.size(), 0.0);
    splatWidth_.assign(samples_.size(), 0.0f);
    double area = 0.0, weight = 0.0;
    for (size_t n = 0; n < samples_.size(); ++n) {
        const NodeAndPointSample& s = samples_[n];
        double density = 0.0;
        // The sample itself was spread over these same cells, so the density is above zero and the
        // logarithm and the division below are defined.
        forEachKernelCell(s, cells, [&](size_t cell, double w) { density += density_[cell] * w; });
        // Depth at which a node holds samplesPerNode samples: one level finer quarters the count.
        double depth = kernelDepth_ + 0.5 * std::log2(density / samplesPerNode_);
        // For example, kernel depth 6, samplesPerNode_ 1.5 and density 6 give 6 + 0.5 * log2(4) =
        // 7, a splat width of 1/128 before bias and clamping.
        if (bias) depth += bias(s.weight);
        depth = std::min(static_cast<double>(maxDepth_), std::max(minDepth, depth));
        splatWidth_[n] = static_cast<float>(std::exp2(-depth));
        // Area falls as density rises: a kernel cell of 1/64 and a density of 5.5 give 0.1 / 4096,
        // about 0.000024. It comes from the unclamped density, so limiting the depth changes the
        // width but not the area.
        splatArea_[n] = kDensityProfile * kernelCell * kernelCell / density;
        area += splatArea_[n] * s.weight;
        weight += s.weight;
    }
    *pointWeightValue = area / weight;
    // Screening share of each sample: its weight times its area relative to the mean, so that
    // the fit to the points is an integral over the surface, not over the sampling density.
    screenWeight_.resize(samples_.size());
    // With a mean area of 0.002, a sample of weight 2 and area 0.003 gets the share 3. The shares
    // add up to the total sample weight, so the overall strength of the screening does not depend
    // on the areas.
    for (size_t n = 0; n < samples_.size(); ++n)
        screenWeight_[n] = samples_[n].weight * splatArea_[n] / (area / weight);
    normalsSet_ = true;
    return Status::kOk;
}

// The samples are still needed by finalizeForMultigrid and by the screening in solveSystem, so
// they are released after the solve. Value queries read the levels alone.
void FEMTree::releaseSamples() {
    samples_.clear();
    samples_.shrink_to_fit();
}

// Decides which nodes a level has. A kValued node carries a solution value; a kFree node is also
// an unknown of this level's solve. A node that is valued but not free keeps the value
// interpolated from the coarser level, which forms the boundary condition around the refined
// region.
void FEMTree::buildLevel(Level& level) {
    const int cells = level.cells;
    level.nodes.reset(cells + 1);
    std::vector<uint8_t>& flags = level.flags;
    flags.clear();
    const auto mark = [&](int x, int y, int z, uint8_t bits) {
        const int64_t slot = level.nodes.touch(x, y, z);
        // Touching a node can add a whole block of slots, so the flags grow with the grid before
        // they are indexed; new slots start with no flag.
        if (flags.size() < level.nodes.slotCount()) flags.resize(level.nodes.slotCount(), 0);
        flags[static_cast<size_t>(slot)] |= bits;
    };
    // Complete levels make each node an unknown, so the coarser nodes that the first sparse level
    // interpolates from all exist.
    if (level.depth <= fullDepth_) {
        for (int z = 0; z <= cells; ++z)
            for (int y = 0; y <= cells; ++y)
                for (int x = 0; x <= cells; ++x) mark(x, y, z, kValued | kFree);
        return;
    }
    // Refined parents: the cells one level up within one cell of a sample, in sample order.
    const int shift = maxDepth_ - level.depth + 1;
    const int parentCells = cells / 2;
    SparseGrid parents;
    parents.reset(parentCells);
    std::vector<uint8_t> member;
    std::vector<std::array<int, 3>> order;
    for (const NodeAndPointSample& s : samples_) {
        // With maxDepth_ 8 and level depth 6 the shift is 3: a sample in finest cell 200 has
        // parent 25 of 32, whose children are cells 50 and 51 with nodes 50, 51 and 52.
        const int px = s.cell[0] >> shift, py = s.cell[1] >> shift, pz = s.cell[2] >> shift;
        for (int dz = -1; dz <= 1; ++dz)
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int x = px + dx, y = py + dy, z = pz + dz;
                    if (x < 0 || y < 0 || z < 0 || x >= parentCells || y >= parentCells || z >= parentCells) continue;
                    const int64_t slot = parents.touch(x, y, z);
                    if (member.size() < parents.slotCount()) member.resize(parents.slotCount(), 0);
                    // Neighbouring samples reach the same parents. A parent entered twice would
                    // have its children counted twice below, and the comparison that marks free
                    // nodes would fail.
                    if (member[static_cast<size_t>(slot)]) continue;
                    member[static_cast<size_t>(slot)] = 1;
                    order.push_back({x, y, z});
                }
    }
    // Each refined parent's eight child cells are counted at their corners; a node is free when
    // every cell around it inside the cube is counted.
    std::vector<uint8_t> cellsAround;
    for (const std::array<int, 3>& p : order)
        for (int k = 0; k <= 2; ++k)
            for (int j = 0; j <= 2; ++j)
                for (int i = 0; i <= 2; ++i) {
                    const size_t slot = static_cast<size_t>(level.nodes.touch(2 * p[0] + i, 2 * p[1] + j, 2 * p[2] + k));
                    if (flags.size() < level.nodes.slotCount()) {
                        flags.resize(level.nodes.slotCount(), 0);
                        cellsAround.resize(level.nodes.slotCount(), 0);
                    }
                    flags[slot] |= kValued;
                    // Adds how many of this parent's children meet at the node: 8 at its centre, 4
                    // in the middle of a face, 2 in the middle of an edge, 1 at a corner. As
                    // parents are distinct, the total is at most 8.
                    cellsAround[slot] = static_cast<uint8_t>(cellsAround[slot] + (i == 1 ? 2 : 1) * (j == 1 ? 2 : 1) * (k == 1 ? 2 : 1));
                }
    for (size_t slot = 0; slot < flags.size(); ++slot) {
        // Blocks also contain slots for nodes that no refined parent touched; those stay
        // unflagged.
        if (!(flags[slot] & kValued)) continue;
        const std::array<int, 3> c = level.nodes.coordinates(static_cast<int64_t>(slot));
        // Counts the cells around the node that lie in the cube: 8 inside, 4 on a face, 2 on an
        // edge, 1 at a corner. A node on the rim of the refined region falls short and stays
        // fixed.
        int inside = 1;
        for (int a = 0; a < 3; ++a) inside *= (c[a] == 0 || c[a] == cells) ? 1 : 2;
        if (cellsAround[slot] == inside) flags[slot] |= kFree;
    }
}

// Builds the levels and their right-hand sides from the samples and splats, leaving solveSystem to
// fill in the solutions.
Status FEMTree::finalizeForMultigrid(int fullDepth) {
    if (!normalsSet_ || samples_.empty()) return Status::kInvalidArgument;
    // Set before any buildLevel call, which compares the level's depth with it.
    fullDepth_ = std::max(0, std::min(fullDepth, maxDepth_));
    levels_.assign(static_cast<size_t>(maxDepth_) + 1, Level{});
    // Finest first, because restrictConstraints reads the right-hand side of the next finer level.
    for (int d = maxDepth_; d >= 0; --d) {
        Level& level = levels_[static_cast<size_t>(d)];
        level.depth = d;
        level.cells = 1 << d;
        buildLevel(level);
        // Restriction needs a finer level with no missing nodes, so it starts below fullDepth_.
        // With maxDepth_ 8 and fullDepth_ 5, levels 8 to 5 are splatted directly and 4 to 0 are
        // restricted.
        if (d >= fullDepth_) addNormalConstraints(level);
        else restrictConstraints(levels_[static_cast<size_t>(d) + 1], level);
    }
    splatArea_.clear();
    splatArea_.shrink_to_fit();
    splatWidth_.clear();
    splatWidth_.shrink_to_fit();
    return Status::kOk;
}

void FEMTree::restrictConstraints(const Level& fine, Level& coarse) const {
    // Complete levels: a coarse element is the sum of the fine elements at its node (weight 1)
    // and at the 26 nodes around it (weight 1/2 per axis offset), so its constraint is the same
    // sum of theirs.
    coarse.rhs.assign(coarse.nodes.slotCount(), 0.0);
    const int cells = coarse.cells;
#pragma omp parallel for schedule(static) if (cells >= 16)
    for (int z = 0; z <= cells; ++z)
        for (int y = 0; y <= cells; ++y)
            for (int x = 0; x <= cells; ++x) {
                double sum = 0.0;
                for (int dz = -1; dz <= 1; ++dz)
                    for (int dy = -1; dy <= 1; ++dy)
                        for (int dx = -1; dx <= 1; ++dx) {
                            const int64_t slot = fine.nodes.slot(2 * x + dx, 2 * y + dy, 2 * z + dz);
                            // Around a node on a face of the cube some fine neighbours fall
                            // outside and have no slot; they add nothing.
                            if (slot < 0) continue;
                            const double w = (dx ? 0.5 : 1.0) * (dy ? 0.5 : 1.0) * (dz ? 0.5 : 1.0);
                            sum += w * fine.rhs[static_cast<size_t>(slot)];
                        }
                // The coarse level is complete, so the slot exists. Each iteration writes its own
                // node and just reads the fine level, so the threads need no lock.
                coarse.rhs[static_cast<size_t>(coarse.nodes.slot(x, y, z))] = sum;
            }
}

// Computes, per node, the integral of its element's gradient against the smoothed normal field.
// Kernel and element are both products over the axes, so a sample needs three short tables of
// one-dimensional integrals, combined row by row.
void FEMTree::addNormalConstraints(Level& level) const {
    const int cells = level.cells;
    const double h = 1.0 / cells;
    level.rhs.assign(level.nodes.slotCount(), 0.0);
    const size_t count = samples_.size();
    float widest = 0.0f;
    for (const float w : splatWidth_) widest = std::max(widest, w);
    // Node reach of the widest splat along x, in finest cells, to bound each slab's samples.
    const int reach = static_cast<int>(std::ceil((1.5 * widest + h) * (1 << maxDepth_))) + 1;
    const int shift = maxDepth_ - level.depth;

#pragma omp parallel
    {
        // Each thread owns a slab of node columns along x and adds the samples in their order,
        // so every node sums its contributions in the same order for any thread count.
        const int threads = omp_get_num_threads(), t = omp_get_thread_num();
        // Slab ends on block edges: a thread writes whole blocks along x, no other's slots.
        const auto boundary = [&](int k) {
            if (k <= 0) return 0;
            if (k >= threads) return cells + 1;
            // The samples are sorted by x, so cutting at equal sample counts balances the work.
            // The end is rounded up to a block edge: a cut at cell 10 gives 11, then 12. Ends do
            // not decrease with k, so slabs cannot overlap, though one may be empty.
            const int end = (samples_[count * static_cast<size_t>(k) / static_cast<size_t>(threads)].cell[0] >> shift) + 1;
            return std::min(cells + 1, (end + SparseGrid::kBlockEdge - 1) & ~(SparseGrid::kBlockEdge - 1));
        };
        const int slabLo = boundary(t), slabHi = boundary(t + 1);
        std::vector<double> value[3], slope[3];
        if (slabHi > slabLo) {
            // Samples outside the slab can still reach into it, so the range is widened on both
            // sides; the search and the early break depend on the x-major sample order.
            const int finestLo = (slabLo << shift) - reach, finestHi = (slabHi << shift) + reach;
            const auto firstSample = std::lower_bound(samples_.begin(), samples_.end(), finestLo,
                [](const NodeAndPointSample& s, int x) { return s.cell[0] < x; });
            for (size_t n = static_cast<size_t>(firstSample - samples_.begin()); n < count; ++n) {
                const NodeAndPointSample& s = samples_[n];
                if (s.cell[0] > finestHi) break;
                const double w = splatWidth_[n];
                int lo[3], hi[3];
                double c[3];
                for (int a = 0; a < 3; ++a) {
                    c[a] = s.position[a] / s.weight;
                    // Keeps the nodes whose hat, one h to either side, meets the kernel, 1.5 w to
                    // either side. With h = w = 1/8 and c = 0.5 the bounds are 1.5 and 6.5, so
                    // nodes 2 to 6.
                    lo[a] = std::max(0, static_cast<int>(std::ceil((c[a] - 1.5 * w - h) / h)));
                    hi[a] = std::min(cells, static_cast<int>(std::floor((c[a] + 1.5 * w + h) / h)));
                }
                // A sample near a slab end is handled by several threads, each adding just the
                // part on its own nodes.
                lo[0] = std::max(lo[0], slabLo);
                hi[0] = std::min(hi[0], slabHi - 1);
                if (hi[0] < lo[0]) continue;
                // Along x the integrals fill whole blocks, zero outside the kernel's nodes.
                const int blockLo = lo[0] >> 2, blockHi = hi[0] >> 2;
                // For nodes 6 to 9 the blocks are 1 and 2, the table covers nodes 4 to 11, and the
                // integrals start at entry 2.
                const int padLo = lo[0] - 4 * blockLo;
                // assign clears what the previous sample left in the padding. The y and z tables
                // have no padding and are overwritten in full, so a resize is enough for them.
                value[0].assign(static_cast<size_t>(4 * (blockHi - blockLo + 1)), 0.0);
                slope[0].assign(value[0].size(), 0.0);
                bspline::elementKernelIntegrals(lo[0], hi[0], cells, h, c[0], w, &value[0][padLo], &slope[0][padLo]);
                for (int a = 1; a < 3; ++a) {
                    value[a].resize(static_cast<size_t>(hi[a] - lo[a] + 1));
                    slope[a].resize(value[a].size());
                    bspline::elementKernelIntegrals(lo[a], hi[a], cells, h, c[a], w, value[a].data(), slope[a].data());
                }
                // The field points inwards (-normal): the indicator rises into the solid.
                const double scale = -splatArea_[n];
                // The stored normal already includes the sample weight, so it is multiplied by the
                // area alone.
                const double nx = scale * s.normal[0], ny = scale * s.normal[1], nz = scale * s.normal[2];
                const double* sx = slope[0].data();
                const double* vx = value[0].data();
                double* rhs = level.rhs.data();
                for (int z = lo[2]; z <= hi[2]; ++z) {
                    const double vz = value[2][z - lo[2]], sz = slope[2][z - lo[2]];
                    for (int y = lo[1]; y <= hi[1]; ++y) {
                        // The row's blocks along x: one table row per four rows of nodes.
                        const int32_t* blocks = level.nodes.blockRow(y >> 2, z >> 2) + blockLo;
                        const double vy = value[1][y - lo[1]], sy = slope[1][y - lo[1]];
                        // Groups the factors that are constant along x: syz goes with the x slope,
                        // dyz with the x value. Their sum is nx sx vy vz + ny vx sy vz + nz vx vy
                        // sz, the dot product of normal and element gradient.
                        const double yz = vy * vz, syz = nx * yz, dyz = ny * sy * vz + nz * vy * sz;
                        // Every slot of a present block gets its share; only those of free
                        // nodes are read later.
                        const int local = ((z & 3) << 4) | ((y & 3) << 2);
                        for (int bx = 0; bx <= blockHi - blockLo; ++bx) {
                            const int32_t block = blocks[bx];
                            if (block < 0) continue;
                            double* out = rhs + static_cast<size_t>(block) * SparseGrid::kBlockSlots + local;
                            const double* sb = sx + 4 * bx;
                            const double* vb = vx + 4 * bx;
                            // Padded table entries are zero, so nodes of the block outside the
                            // kernel's reach keep their sums.
                            const double o0 = out[0] + (syz * sb[0] + dyz * vb[0]);
                            const double o1 = out[1] + (syz * sb[1] + dyz * vb[1]);
                            const double o2 = out[2] + (syz * sb[2] + dyz * vb[2]);
                            const double o3 = out[3] + (syz * sb[3] + dyz * vb[3]);
                            out[0] = o0;
                            out[1] = o1;
                            out[2] = o2;
                            out[3] = o3;
                        }
                    }
                }
            }
        }
    }
}

// Looks up a node of the finest level; on false, `out` is left untouched.
bool FEMTree::finestValue(int x, int y, int z, double* out) const {
    if (!solved_) return false;
    const Level& level = levels_.back();
    const int64_t slot = level.nodes.slot(x, y, z);
    if (slot < 0 || !(level.flags[static_cast<size_t>(slot)] & kValued)) return false;
    *out = level.solution[static_cast<size_t>(slot)];
    return true;
}

// Visits the finest cells whose eight corners carry values, finding each cell through its lowest
// corner. Corner k has x offset in bit 0, y in bit 1 and z in bit 2. The order follows the slots,
// not the coordinates.
void FEMTree::forEachFinestCube(const std::function<void(int, int, int, const double*)>& visit) const {
    if (!solved_) return;
    const Level& level = levels_.back();
    double corner[8];
    for (size_t slot = 0; slot < level.flags.size(); ++slot) {
        if (!(level.flags[slot] & kValued)) continue;
        const std::array<int, 3> c = level.nodes.coordinates(static_cast<int64_t>(slot));
        // A node on a far face of the cube is not the lowest corner of any cell.
        if (c[0] >= level.cells || c[1] >= level.cells || c[2] >= level.cells) continue;
        bool all = true;
        const int local = static_cast<int>(slot % SparseGrid::kBlockSlots);
        // The shortcut fails at coordinate 3 of a block, where +1 along x would land in the next
        // row, so those corners go through the grid. From local slot 21, node (1, 1, 1), the far
        // corner is 21 + 21 = 42, node (2, 2, 2).
        const bool inBlock = (local & 3) != 3 && ((local >> 2) & 3) != 3 && (local >> 4) != 3;
        for (int k = 0; k < 8 && all; ++k) {
            // Inside the block the corners are slots +1 along x, +4 along y, +16 along z.
            const int64_t s = inBlock ? static_cast<int64_t>(slot) + (k & 1) + ((k >> 1) & 1) * 4 + (k >> 2) * 16
                                      : level.nodes.slot(c[0] + (k & 1), c[1] + ((k >> 1) & 1), c[2] + (k >> 2));
            all = s >= 0 && (level.flags[static_cast<size_t>(s)] & kValued);
            if (all) corner[k] = level.solution[static_cast<size_t>(s)];
        }
        if (all) visit(c[0], c[1], c[2], corner);
    }
}

// Evaluates the solution on the finest level that covers the point. A level stores the full field,
// coarse part included, so one level is enough and nothing is summed across depths. An unsolved
// tree, or a point outside the cube or with a NaN coordinate, gives 0.
double FEMTree::value(const double point[3]) const {
    if (!solved_) return 0.0;
    for (int a = 0; a < 3; ++a)
        if (!(point[a] >= 0.0 && point[a] <= 1.0)) return 0.0;
    for (int d = maxDepth_; d >= 0; --d) {
        const Level& level = levels_[static_cast<size_t>(d)];
        int cell[3];
        double f[3];
        for (int a = 0; a < 3; ++a) {
            const double x = point[a] * level.cells;
            // A coordinate of 1 uses the far side of the last cell: with 8 cells, x = 8 gives cell
            // 7 and fraction 1.
            cell[a] = std::min(level.cells - 1, static_cast<int>(x));
            f[a] = x - cell[a];
        }
        double corner[8];
        bool valued = true;
        for (int k = 0; k < 8 && valued; ++k) {
            const int64_t slot = level.nodes.slot(cell[0] + (k & 1), cell[1] + ((k >> 1) & 1), cell[2] + (k >> 2));
            valued = slot >= 0 && (level.flags[static_cast<size_t>(slot)] & kValued);
            if (valued) corner[k] = level.solution[static_cast<size_t>(slot)];
        }
        // Falls back to the next coarser level; level 0 is complete, so a solved tree finds a
        // value by then.
        if (!valued) continue;
        // Every corner holds a value: the cell's trilinear interpolant is the solution there.
        const double x00 = corner[0] + f[0] * (corner[1] - corner[0]);
        const double x10 = corner[2] + f[0] * (corner[3] - corner[2]);
        const double x01 = corner[4] + f[0] * (corner[5] - corner[4]);
        const double x11 = corner[6] + f[0] * (corner[7] - corner[6]);
        const double y0 = x00 + f[1] * (x10 - x00), y1 = x01 + f[1] * (x11 - x01);
        return y0 + f[2] * (y1 - y0);
    }
    return 0.0;
}

}  // namespace PoissonRecon
