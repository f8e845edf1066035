// Based on: Amberg, Romdhani, Vetter. Optimal Step Nonrigid ICP Algorithms for Surface
// Registration. CVPR 2007 (per-vertex affine maps under decreasing stiffness).
#include "fitting/nicp/full_nicp.h"

#include "core/mesh/mesh.h"
#include "fitting/alignment/similarity_alignment.h"
#include "fitting/alignment/vertex_neighborhoods.h"
#include "fitting/deformation_data/transform_field.h"
#include "fitting/nicp/fast_nicp.h"
#include "foundation/check.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

using P3 = cv::Point3_<float>;
using Pairs = std::vector<std::pair<P3, P3>>;

// Wider than the weld distance of the fast variant. The landmark points join the graph as extra
// nodes here, and this distance is what computeVerticesNeighborhoods gets to link them.
constexpr float kWeldDistance = 0.005f;
// A match weighs at most 10000 times its preset weight, so with presets around 1 a landmark
// outweighs it about a million times and is met almost exactly.
constexpr float kLandmarkWeight = 1e10f;
constexpr float kMatchFactor = 10000.0f;
constexpr float kFirstRegularization = 10000.0f;
// Counted over the whole run, not per pass.
constexpr int kMaxFailedFactorisations = 10;
constexpr float kFirstMatchDistance = 0.1f;
constexpr float kDistanceFactor = 0.9260624f;  // 0.05^(1/39): 0.1 in pass 1, 0.005 in pass 40
constexpr float kFirstStiffness = 10.0f;
constexpr float kStiffnessFactor = 0.7806821f;  // (5e-5)^(1/40)
constexpr float kMinLength = 1e-4f;
constexpr float kFixedEdgeFactor = 30.0f;
constexpr float kLandmarkEdgeFactor = 5.0f;
constexpr int kPasses = 41;

bool hasNan(const P3& p) { return std::isnan(p.x) || std::isnan(p.y) || std::isnan(p.z); }

// The lower triangle of the 4 x 4 block system over the node graph, on a pattern fixed for the
// whole run: column 4v + c holds rows 4v + c .. 4v + 3, then four rows per higher neighbour.
class BlockPattern {
public:
    // Each edge is stored once, under its lower node. Two joined nodes give columns of 8, 7, 6 and
    // 5 entries for node 0 and 4, 3, 2 and 1 for node 1: 36 in all, the lower triangle of an 8 x 8
    // matrix.
    explicit BlockPattern(const std::vector<std::vector<size_t>>& neighborhoods)
        : higher_(neighborhoods.size()) {
        const size_t nodes = neighborhoods.size();
        for (size_t j = 0; j < nodes; ++j) {
            for (const size_t v : neighborhoods[j]) {
                if (v < j) higher_[v].push_back(j);
            }
        }
        matrix.outer.assign(4 * nodes + 1, 0);
        size_t count = 0;
        for (size_t v = 0; v < nodes; ++v) {
            std::vector<size_t>& h = higher_[v];
            // Sorted neighbours keep the row indices of a column ascending and let offDiagonal
            // search by bisection; a neighbour listed twice would otherwise get two blocks.
            std::sort(h.begin(), h.end());
            h.erase(std::unique(h.begin(), h.end()), h.end());
            for (int c = 0; c < 4; ++c) {
                for (int r = c; r < 4; ++r) matrix.inner.push_back(int(4 * v) + r);
                for (const size_t j : h) {
                    for (int r = 0; r < 4; ++r) matrix.inner.push_back(int(4 * j) + r);
                }
                count = matrix.inner.size();
                matrix.outer[4 * v + size_t(c) + 1] = int(count);
            }
        }
        matrix.values.assign(count, 0.0f);
    }

    // Must run before each filling, since off-diagonal entries are summed up in place. The pattern
    // itself stays, which lets the solver's cached analysis be used again.
    void clear() { std::fill(matrix.values.begin(), matrix.values.end(), 0.0f); }
    // Entry (4v + r, 4v + c), r >= c.
    float& diagonal(size_t v, int r, int c) { return matrix.values[size_t(matrix.outer[4 * v + size_t(c)]) + size_t(r - c)]; }
    // Entry (4j + r, 4v + c) for a higher neighbour j of v.
    float& offDiagonal(size_t v, size_t j, int r, int c) {
        // Skips the 4 - c rows of the node's own block, then four rows per lower slot. For c = 1,
        // the second higher neighbour and r = 2 the offset in the column is 3 + 4 + 2 = 9. The
        // search does not test that j is present, so j has to be a higher neighbour of v.
        const std::vector<size_t>& h = higher_[v];
        const size_t slot = size_t(std::lower_bound(h.begin(), h.end(), j) - h.begin());
        return matrix.values[size_t(matrix.outer[4 * v + size_t(c)]) + size_t(4 - c) + 4 * slot + size_t(r)];
    }

    fitting_detail::LowerMatrix matrix;

private:
    std::vector<std::vector<size_t>> higher_;  // per node its neighbours of higher index
};

// The nodes of the parts of the node graph that hold no node with data: their translations
// are free (the system is singular there), so they follow the landmark similarity (WARNING).
std::vector<bool> findLooseNodes(const std::vector<std::vector<size_t>>& neighborhoods, const std::vector<float>& weights,
                                 int pass) {
    const size_t nodes = neighborhoods.size();
    std::vector<size_t> parent(nodes);
    std::iota(parent.begin(), parent.end(), size_t(0));
    // Finds the representative of a node's part and shortens the chain on the way by pointing
    // nodes at their grandparents.
    const auto root = [&](size_t i) {
        while (parent[i] != i) i = parent[i] = parent[parent[i]];
        return i;
    };
    for (size_t v = 0; v < nodes; ++v) {
        for (const size_t j : neighborhoods[v]) parent[root(v)] = root(j);
    }
    // Marks are set on representatives, so this has to wait until all edges are joined: a later
    // union could change the representative.
    std::vector<bool> held(nodes, false), loose(nodes, false);
    for (size_t v = 0; v < nodes; ++v) {
        if (weights[v] > 0.0f) held[root(v)] = true;
    }
    size_t count = 0;
    for (size_t v = 0; v < nodes; ++v) {
        loose[v] = !held[root(v)];
        count += loose[v] ? 1 : 0;
    }
    if (count > 0) {
        LOG(WARNING) << "Pass " << pass << ": " << count << " of " << nodes
                     << " nodes lie in parts of the template that no landmark or match holds; they follow the "
                        "landmark similarity.";
    }
    return loose;
}

}  // namespace

namespace fitting_detail {

// Fits one affine displacement map per node, a 4 x 3 block X whose product with (x, y, z, 1) moves
// the node. The nodes are the n template vertices followed by one node per usable landmark pair. A
// similarity fitted to the landmarks serves as the rest state of the maps, then each pass matches,
// fills and solves the block system, and moves the nodes from their starting positions. A failed
// factorisation repeats the filling with a stronger regularization. The observer may be null.
void transformTemplateToTargetObserved(const std::vector<cv::Point3_<float>>& templateVertices,
                                       const std::vector<float>& templateVerticesPresetMatchesWeights,
                                       const std::vector<std::vector<size_t>>& templateFaces,
                                       const std::vector<std::pair<cv::Point3_<float>, cv::Point3_<float>>>& landmarkPairs,
                                       const std::vector<cv::Point3_<float>>& targetVertices,
                                       const std::vector<std::vector<size_t>>& targetFaces,
                                       std::vector<cv::Point3_<float>>& resultVertices, bool verbose,
                                       const std::function<void(const FactorisationRecord&)>* observer) {
    CHECK(templateVerticesPresetMatchesWeights.size() == templateVertices.size());
    const std::vector<float>& presetWeights = templateVerticesPresetMatchesWeights;
    Pairs pairs;
    for (const auto& pair : landmarkPairs) {
        // A single NaN would spread through the similarity and the right-hand side to the whole
        // solution.
        if (!hasNan(pair.first) && !hasNan(pair.second)) pairs.push_back(pair);
    }
    if (pairs.empty()) {
        LOG(FATAL) << "The full non-rigid ICP needs landmark pairs without NaN: without them its first pass has no data.";
    }
    // Indices below n are template vertices, n + k is pair k. Arrays such as presetWeights have
    // just n entries, so any access by node index needs the test v < n first.
    const size_t n = templateVertices.size(), nodes = n + pairs.size();
    std::vector<P3> positions = templateVertices;
    for (const auto& pair : pairs) positions.push_back(pair.first);

    std::vector<std::vector<size_t>> neighborhoods;
    computeVerticesNeighborhoods(positions, templateFaces, neighborhoods, kWeldDistance);
    const ClosestPointFinder finder(targetVertices, targetFaces, ClosestPointFinderParams());
    std::vector<P3> matchedPoints(nodes, P3(0, 0, 0));
    std::vector<float> matchWeights(nodes, 0.0f);
    for (size_t k = 0; k < pairs.size(); ++k) {
        matchedPoints[n + k] = pairs[k].second;
        matchWeights[n + k] = kLandmarkWeight;
        // A landmark node without neighbours couples to no vertex: it reaches its own target but
        // pulls nothing along, though its pair still counts in the similarity.
        if (neighborhoods[n + k].empty()) LOG(WARNING) << positions[n + k];
    }

    std::vector<P3> firsts, seconds;
    for (const auto& pair : pairs) {
        firsts.push_back(pair.first);
        seconds.push_back(pair.second);
    }
    double scale = 1.0;
    PoseRT pose;
    computePoseAndScale(firsts, seconds, scale, pose);
    LOG(INFO) << scale << " " << 1.0 / scale << " " << pose;
    const cv::Matx33f rotation = pose.getRotationMatrix(CV_32F);
    const cv::Mat tvec = pose.getTvec();
    cv::Matx34f target;  // [s R - I | t], the displacement of the landmark similarity
    for (int c = 0; c < 3; ++c) {
        // Taking off the identity turns the map into a displacement: with scale 1.1 and no
        // rotation the diagonal is 0.1, which moves x = 1 by 0.1 to 1.1.
        for (int r = 0; r < 3; ++r) target(c, r) = float(scale) * rotation(c, r) - (c == r ? 1.0f : 0.0f);
        // at<double> does not convert, so the translation has to be stored as doubles, unlike the
        // rotation requested as CV_32F.
        target(c, 3) = float(tvec.at<double>(c));
    }

    std::vector<P3> rotatedNormals;
    korvilan::computeVerticesNormals(templateVertices, templateFaces, rotatedNormals);
    // Brings the template normals into the target's orientation for the matching. The scale is
    // left out, since it would stretch the dot products that serve as normal agreement.
    for (P3& normal : rotatedNormals) normal = rotation * normal;
    std::vector<P3> targetFaceNormals(targetFaces.size());
    for (size_t f = 0; f < targetFaces.size(); ++f) {
        targetFaceNormals[f] = computeUnitFaceNormal(targetVertices, targetFaces[f]);
        if (hasNan(targetFaceNormals[f])) LOG(WARNING) << targetFaceNormals[f];
    }
    resultVertices.clear();

    std::vector<P3> current = positions;
    float regularizationCoeff = kFirstRegularization;
    float stiffness = kFirstStiffness;
    float maxDistance = kFirstMatchDistance;
    const float matchFactor = kMatchFactor;
    int failures = 0;
    BlockPattern pattern(neighborhoods);
    // Lives outside the pass loop because the pattern is the same for all passes and retries; only
    // the values change.
    LdltPatternCache analysis;
    std::vector<float> rhs(12 * nodes), solution;
    SolveOptions options;
    options.afterFactorisation = verbose ? +[] { LOG(INFO) << "done."; } : nullptr;
    options.cache = &analysis;
    options.observer = observer;

    for (int pass = 0; pass < kPasses; ++pass) {
        if (pass > 0) {
            if (verbose) LOG(INFO) << "Matching...";
            // Stops at n: the landmark nodes keep their fixed target and weight, and the preset
            // weights and normals have no entries for them.
            NicpMatchingBody(matchedPoints, matchWeights, presetWeights, current, finder, rotatedNormals,
                             targetFaceNormals, maxDistance, matchFactor)(cv::Range(0, int(n)));
            // Shrinks after its use, so pass 1 matches within 0.1, pass 2 within about 0.0926 and
            // pass 40 within 0.005.
            maxDistance *= kDistanceFactor;
        }
        // Depends on the matches of this pass, so it is found anew each time, but not for a retry,
        // which changes no weight.
        const std::vector<bool> loose = findLooseNodes(neighborhoods, matchWeights, pass);
        for (;;) {
            if (verbose) LOG(INFO) << "Filling system...";
            pattern.clear();
            std::fill(rhs.begin(), rhs.end(), 0.0f);
            for (size_t v = 0; v < nodes; ++v) {
                if (loose[v]) {
                    // Its part couples to nothing else: identity rows holding the similarity.
                    for (int c = 0; c < 4; ++c) pattern.diagonal(v, c, c) = 1.0f;
                    for (int r = 0; r < 4; ++r) {
                        // The right-hand side has three values per row, one per coordinate, and
                        // the unknown block is the transpose of target: hence the swapped indices.
                        for (int c = 0; c < 3; ++c) rhs[3 * (4 * v + size_t(r)) + size_t(c)] = target(c, r);
                    }
                    continue;
                }
                const P3& x = positions[v];
                const float h[4] = {x.x, x.y, x.z, 1.0f};
                float block[4][4] = {};
                // Only the linear rows are regularized. The translation row gets nothing here, so
                // a part without a match or landmark would be free to slide.
                for (int r = 0; r < 3; ++r) block[r][r] = regularizationCoeff;
                for (const size_t j : neighborhoods[v]) {
                    const size_t vertexIndex = v, neighborIndex = j;
                    CHECK(vertexIndex != neighborIndex);
                    float d = pointDistance(x, positions[j]);
                    // After the first pass the shorter of the rest length and the current length
                    // counts, so an edge that shrinks grows stiffer. At stiffness 10 a length of
                    // 0.01 gives mu = 1e5, and shrunk to 0.005 it gives 4e5. The lower bound keeps
                    // the division finite for nodes that coincide.
                    if (pass > 0) d = std::min(d, pointDistance(current[v], current[j]));
                    d = std::max(d, kMinLength);
                    float mu = stiffness / (d * d);
                    // The fixed-edge case comes first, so a landmark edge to an unmatched vertex
                    // gets the factor 30, not 5.
                    if ((v < n && presetWeights[v] <= 0.0f) || (j < n && presetWeights[j] <= 0.0f)) {
                        mu *= kFixedEdgeFactor;
                    } else if (v >= n || j >= n) {
                        mu *= kLandmarkEdgeFactor;
                    }
                    const P3& y = positions[j];
                    const float hj[4] = {y.x, y.y, y.z, 1.0f};
                    for (int r = 0; r < 4; ++r) {
                        // The spring penalizes the difference between the displacements of the two
                        // nodes, h X_v - hj X_j. That gives h h^T in this node's block and -h hj^T
                        // in the block shared with the neighbour.
                        for (int c = 0; c < 4; ++c) block[r][c] += mu * h[r] * h[c];
                    }
                    // The factorisation reads the lower triangle: the higher node's list.
                    if (j < v) {
                        for (int r = 0; r < 4; ++r) {
                            for (int c = 0; c < 4; ++c) pattern.offDiagonal(j, v, r, c) += -mu * h[r] * hj[c];
                        }
                    }
                }
                const float w = matchWeights[v];
                if (w > 0.0f) {
                    // The offset is measured from the starting position, not from current, because
                    // the unknown maps give displacements from there.
                    const P3 e = matchedPoints[v] - x;
                    for (int r = 0; r < 4; ++r) {
                        for (int c = 0; c < 4; ++c) block[r][c] += w * h[r] * h[c];
                        rhs[3 * (4 * v + size_t(r)) + 0] += w * h[r] * e.x;
                        rhs[3 * (4 * v + size_t(r)) + 1] += w * h[r] * e.y;
                        rhs[3 * (4 * v + size_t(r)) + 2] += w * h[r] * e.z;
                    }
                }
                // Assigns rather than adds, as the node's own block has been summed up completely
                // by now. The half above the diagonal mirrors the stored one.
                for (int c = 0; c < 4; ++c) {
                    for (int r = c; r < 4; ++r) pattern.diagonal(v, r, c) = block[r][c];
                }
                for (int r = 0; r < 3; ++r) {
                    // Together with the diagonal term this draws the linear part of the map
                    // towards that of the similarity, not towards zero, so a turned or scaled
                    // target costs nothing by itself.
                    for (int c = 0; c < 3; ++c) rhs[3 * (4 * v + size_t(r)) + size_t(c)] += regularizationCoeff * target(c, r);
                }
            }
            if (verbose) LOG(INFO) << "Solving...";
            if (trySolveLower(pattern.matrix, rhs, 3, solution, options)) break;
            LOG(WARNING) << "Wrong matrix with regularizationCoeff: " << regularizationCoeff << " on iteration #" << pass;
            // Ten failures are allowed, which takes the coefficient up to 10000 * 2^10 = 1.024e7;
            // the eleventh ends the run.
            if (++failures > kMaxFailedFactorisations) {
                LOG(FATAL) << "Full non-rigid ICP: no usable factorisation after " << kMaxFailedFactorisations
                           << " doublings of regularizationCoeff (pass " << pass << ").";
            }
            // The raised value stays for all later passes. Both the matrix and the right-hand side
            // contain it, so the loop fills them again.
            regularizationCoeff *= 2.0f;
        }
        std::vector<cv::Mat> transforms(3);
        for (int c = 0; c < 3; ++c) {
            transforms[size_t(c)].create(int(4 * nodes), 1, CV_32F);
            float* m = transforms[size_t(c)].ptr<float>();
            // Separates the interleaved solution into one column per coordinate, four rows per
            // node, for applyTransforms.
            for (size_t row = 0; row < 4 * nodes; ++row) m[row] = solution[3 * row + size_t(c)];
        }
        // The maps act on the starting positions, so current is replaced in each pass and serves
        // just the next matching and edge lengths.
        applyTransforms(positions, transforms, current);
        stiffness *= kStiffnessFactor;
    }
    // Drops the landmark nodes, leaving one position per template vertex in the input order.
    current.resize(n);
    resultVertices = current;
}

}  // namespace fitting_detail

void transformTemplateToTarget(const std::vector<cv::Point3_<float>>& templateVertices,
                               const std::vector<float>& templateVerticesPresetMatchesWeights,
                               const std::vector<std::vector<size_t>>& templateFaces,
                               const std::vector<std::pair<cv::Point3_<float>, cv::Point3_<float>>>& landmarkPairs,
                               const std::vector<cv::Point3_<float>>& targetVertices,
                               const std::vector<std::vector<size_t>>& targetFaces,
                               std::vector<cv::Point3_<float>>& resultVertices, bool verbose) {
    fitting_detail::transformTemplateToTargetObserved(templateVertices, templateVerticesPresetMatchesWeights,
                                                      templateFaces, landmarkPairs, targetVertices, targetFaces,
                                                      resultVertices, verbose, nullptr);
}
