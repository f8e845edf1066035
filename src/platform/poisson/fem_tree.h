// Screened Poisson reconstruction on a sparse octree of B-spline finite elements.
//
// The indicator function is a sum over octree levels of trilinear (degree-1) B-splines with
// Neumann boundaries on the unit cube. Levels up to the full depth are complete; deeper
// levels hold only the cells near the samples. Oriented samples are merged per finest cell,
// their density is estimated at the kernel depth, and their normals are splatted with
// quadratic (degree-2) B-spline kernels whose width follows the local sample density. The
// system is solved coarse to fine (cascadic multigrid, conjugate gradients at each level).
// Results are bit-identical for any OpenMP thread count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <array>
#include <functional>
#include <vector>

#include "platform/poisson/sparse_grid.h"
#include "platform/poisson/status.h"
#include "platform/poisson/xform.h"

namespace PoissonRecon {

// One input point: position and normal in the cloud's frame.
struct InputPoint {
    float position[3];
    float normal[3];
};

// Input points merged in one finest cell: sums weighted by the per-point weights.
struct NodeAndPointSample {
    int cell[3];            // finest-level cell
    double position[3];     // sum of weight x position (unit-cube frame)
    double normal[3];       // sum of weight x normal
    double weight;          // sum of weights; the mean position is position / weight
};

// Settings of the cascadic solver.
struct SolverInfo {
    int iters = 8;               // conjugate-gradient iterations per level below the full depth
    double cgAccuracy = 1e-3;    // relative residual that ends a level's iterations early
    int baseDepth = 0;           // levels up to max(baseDepth, full depth) iterate to cgAccuracy
    int baseVCycles = 1;         // passes over the base levels
};

class FEMTree {
public:
    // Given a point's normal (which it may rescale), returns the point's weight; a weight that
    // is not positive, or not a number, drops the point.
    using WeightFunction = std::function<float(float normal[3])>;

    // maxDepth is the finest level; kInvalidArgument from initialize when outside 1..10.
    explicit FEMTree(int maxDepth);

    // Maps each point by `toUnit` (normals by its normal transform), drops points outside the
    // unit cube or with a non-finite position or weight, and merges the rest per finest cell.
    // kEmptyInput when nothing is left.
    Status initialize(const InputPoint* points, size_t count, const XForm& toUnit, const WeightFunction& weight);

    // Sample density at `kernelDepth` (clamped to 1 .. min(maxDepth, 7)); each sample's splat
    // width is chosen so that about `samplesPerNode` samples fall in one node.
    Status setDensityEstimator(int kernelDepth, float samplesPerNode);
    // Depth offset of a sample's splat from its weight (finer when positive); may be empty.
    using DepthBias = std::function<float(double weight)>;
    // Splats the normals; returns the estimated surface area per unit of sample weight, the
    // scale of the screening term. Needs the density estimator.
    Status setNormalField(const DepthBias& bias, double* pointWeightValue);
    void releaseDensityEstimator();

    // Builds the levels (complete down to fullDepth) and their normal-field constraints.
    Status finalizeForMultigrid(int fullDepth);
    // Solves the screened system, the samples pulled to 0.5 with weight `screeningWeight`
    // (times 2^depth / 2 at each level; each sample in proportion to its weight and its share
    // of the surface area; 0 gives the unscreened equation).
    Status solveSystem(const SolverInfo& info, double screeningWeight);

    // Value of the solved indicator function at a unit-cube point (0 outside the cube).
    double value(const double point[3]) const;

    int maxDepth() const { return maxDepth_; }
    const std::vector<NodeAndPointSample>& samples() const { return samples_; }
    void releaseSamples();

    bool solved() const { return solved_; }
    // Finest-level access for the extractor: whether a finest node holds a value.
    bool finestValue(int x, int y, int z, double* out) const;
    // Calls visit(x, y, z, corners) for each finest cube whose eight corners hold values, in
    // storage order; corner k is at offsets (k & 1, (k >> 1) & 1, k >> 2).
    void forEachFinestCube(const std::function<void(int, int, int, const double*)>& visit) const;

private:
    struct Level {
        int depth = 0;
        int cells = 1;               // cells per axis, 2^depth
        SparseGrid nodes;            // nodes 0 .. cells per axis
        std::vector<uint8_t> flags;  // kValued | kFree per slot
        std::vector<double> rhs;     // normal-field constraint of each free node
        std::vector<double> solution;// indicator value at each valued node
    };
    static constexpr uint8_t kValued = 1;
    static constexpr uint8_t kFree = 2;

    void buildLevel(Level& level);
    void addNormalConstraints(Level& level) const;
    void restrictConstraints(const Level& fine, Level& coarse) const;
    void solveLevel(Level& level, const Level* coarser, const SolverInfo& info, double screeningWeight,
                    bool toAccuracy) const;

    int maxDepth_;
    int kernelDepth_ = 0;
    int fullDepth_ = 5;
    float samplesPerNode_ = 1.5f;
    std::vector<NodeAndPointSample> samples_;
    std::vector<double> density_;       // degree-2 coefficients at the kernel depth (dense)
    std::vector<double> splatArea_;     // per sample: area per unit weight
    std::vector<double> screenWeight_;  // per sample: weight in the screening term
    std::vector<float> splatWidth_;     // per sample: kernel width (unit-cube units)
    std::vector<Level> levels_;
    bool normalsSet_ = false;
    bool solved_ = false;
};

}  // namespace PoissonRecon
