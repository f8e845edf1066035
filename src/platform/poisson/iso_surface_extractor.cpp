// Based on: Kazhdan, Hoppe. Screened Poisson Surface Reconstruction. ACM ToG 32(3), 2013.
// Crossings on the finest lattice split into six tetrahedra per cube (Kuhn's triangulation),
// which leaves no ambiguous cases, so the surface is closed and manifold.
#include "platform/poisson/iso_surface_extractor.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <unordered_map>

namespace PoissonRecon {
namespace {

// Corner masks of the six tetrahedra: 0, one axis, two axes, all axes.
constexpr int kTetrahedra[6][4] = {{0, 1, 3, 7}, {0, 1, 5, 7}, {0, 2, 3, 7},
                                   {0, 2, 6, 7}, {0, 4, 5, 7}, {0, 4, 6, 7}};

class Extraction {
public:
    Extraction(const FEMTree& tree, double iso, const ExtractOptions& options, IsoSurfaceMesh* out)
        : tree_(tree), iso_(iso), options_(options), out_(out), cells_(1 << tree.maxDepth()) {
        values_.reset(cells_ + 1);
        visited_.reset(cells_);
    }

    void run() {
        // Seeds: the finest cubes whose corners the finest level holds; the walk then follows
        // the surface across cube faces wherever it goes.
        std::deque<std::array<int, 3>> queue;
        seed(queue);
        while (!queue.empty()) {
            const std::array<int, 3> c = queue.front();
            queue.pop_front();
            double v[8];
            cubeValues(c, v);
            emitCube(c, v);
            static constexpr int kFaces[6][4] = {{0, 2, 4, 6}, {1, 3, 5, 7}, {0, 1, 4, 5},
                                                 {2, 3, 6, 7}, {0, 1, 2, 3}, {4, 5, 6, 7}};
            for (int f = 0; f < 6; ++f) {
                int inside = 0;
                for (int k = 0; k < 4; ++k) inside += v[kFaces[f][k]] > iso_;
                if (inside == 0 || inside == 4) continue;
                std::array<int, 3> n = c;
                n[f >> 1] += (f & 1) ? 1 : -1;
                if (n[f >> 1] < 0 || n[f >> 1] >= cells_) continue;
                if (markVisited(n)) queue.push_back(n);
            }
        }
    }

private:
    void seed(std::deque<std::array<int, 3>>& queue) {
        std::vector<std::array<int, 3>> seeds;
        tree_.forEachFinestCube([&](int x, int y, int z) { seeds.push_back({x, y, z}); });
        for (const std::array<int, 3>& c : seeds) {
            double v[8];
            cubeValues(c, v);
            int inside = 0;
            for (int k = 0; k < 8; ++k) inside += v[k] > iso_;
            if (inside == 0 || inside == 8) continue;
            if (markVisited(c)) queue.push_back(c);
        }
    }

    bool markVisited(const std::array<int, 3>& c) {
        const int64_t slot = visited_.touch(c[0], c[1], c[2]);
        if (visitedFlag_.size() < visited_.slotCount()) visitedFlag_.resize(visited_.slotCount(), 0);
        if (visitedFlag_[static_cast<size_t>(slot)]) return false;
        visitedFlag_[static_cast<size_t>(slot)] = 1;
        return true;
    }

    double nodeValue(int x, int y, int z) {
        const int64_t slot = values_.touch(x, y, z);
        if (known_.size() < values_.slotCount()) {
            known_.resize(values_.slotCount(), 0);
            value_.resize(values_.slotCount(), 0.0);
        }
        const size_t i = static_cast<size_t>(slot);
        if (!known_[i]) {
            double v;
            if (!tree_.finestValue(x, y, z, &v)) {
                const double p[3] = {static_cast<double>(x) / cells_, static_cast<double>(y) / cells_,
                                     static_cast<double>(z) / cells_};
                v = tree_.value(p);
            }
            value_[i] = v;
            known_[i] = 1;
        }
        return value_[i];
    }

    void cubeValues(const std::array<int, 3>& c, double v[8]) {
        for (int k = 0; k < 8; ++k) v[k] = nodeValue(c[0] + (k & 1), c[1] + ((k >> 1) & 1), c[2] + (k >> 2));
    }

    // Vertex on the lattice edge from node `start` along the 0/1 direction mask `dir`.
    uint32_t edgeVertex(const std::array<int, 3>& start, int dir) {
        const uint64_t side = static_cast<uint64_t>(cells_) + 1;
        const uint64_t key = (((static_cast<uint64_t>(start[2]) * side + start[1]) * side + start[0]) << 3) | dir;
        const auto found = vertices_.find(key);
        if (found != vertices_.end()) return found->second;
        // The function on the sub-cube the edge spans, from that sub-cube's own corners, so
        // that every cube sharing the edge computes the same crossing.
        double corner[8];
        for (int k = 0; k < 8; ++k) {
            if ((k & ~dir) != 0) continue;
            corner[k] = nodeValue(start[0] + (k & 1), start[1] + ((k >> 1) & 1), start[2] + (k >> 2));
        }
        const auto along = [&](double t) {
            double sum = 0.0;
            for (int k = 0; k < 8; ++k) {
                if ((k & ~dir) != 0) continue;
                double w = 1.0;
                for (int a = 0; a < 3; ++a)
                    if (dir & (1 << a)) w *= (k & (1 << a)) ? t : 1.0 - t;
                sum += w * corner[k];
            }
            return sum - iso_;
        };
        const double f0 = corner[0] - iso_, f1 = corner[dir] - iso_;
        double t = f0 / (f0 - f1);
        if (options_.nonLinearFit && (dir & (dir - 1)) != 0) {
            // Safeguarded regula falsi on the exact polynomial along the edge.
            double a = 0.0, b = 1.0, fa = f0, fb = f1;
            for (int it = 0; it < 40 && b - a > 1e-9; ++it) {
                double m = a - fa * (b - a) / (fb - fa);
                if (!(m > a && m < b)) m = 0.5 * (a + b);
                const double fm = along(m);
                if ((fm > 0.0) == (fa > 0.0)) {
                    a = m;
                    fa = fm;
                    fb *= 0.5;
                } else {
                    b = m;
                    fb = fm;
                    fa *= 0.5;
                }
            }
            t = 0.5 * (a + b);
        }
        t = std::min(1.0, std::max(0.0, t));
        const uint32_t index = static_cast<uint32_t>(out_->points.size() / 3);
        for (int a = 0; a < 3; ++a) {
            const double x = start[a] + ((dir >> a) & 1) * t;
            out_->points.push_back(static_cast<float>(x / cells_));
        }
        vertices_.emplace(key, index);
        return index;
    }

    void addPolygon(const uint32_t* corners, int count) {
        if (out_->polygonStart.empty()) out_->polygonStart.push_back(0);
        if (options_.flipOrientation)
            for (int k = count - 1; k >= 0; --k) out_->corners.push_back(corners[k]);
        else
            for (int k = 0; k < count; ++k) out_->corners.push_back(corners[k]);
        out_->polygonStart.push_back(static_cast<uint32_t>(out_->corners.size()));
    }

    void emitCube(const std::array<int, 3>& c, const double v[8]) {
        for (const auto& tet : kTetrahedra) {
            int in[4], outside[4], ni = 0, no = 0;
            for (int k = 0; k < 4; ++k) {
                if (v[tet[k]] > iso_) in[ni++] = tet[k];
                else outside[no++] = tet[k];
            }
            if (ni == 0 || no == 0) continue;
            // Each piece is a triangle or a quadrilateral with corners on edges (in, out).
            int edges[4][2];
            int count = 0;
            if (ni == 1) {
                for (int k = 0; k < 3; ++k) edges[count][0] = in[0], edges[count++][1] = outside[k];
            } else if (no == 1) {
                for (int k = 0; k < 3; ++k) edges[count][0] = in[k], edges[count++][1] = outside[0];
            } else {
                const int cycle[4][2] = {{in[0], outside[0]}, {in[0], outside[1]}, {in[1], outside[1]}, {in[1], outside[0]}};
                for (int k = 0; k < 4; ++k) edges[count][0] = cycle[k][0], edges[count++][1] = cycle[k][1];
            }
            // Orientation from the lattice midpoints of the edges: normal from inside to outside.
            int mid[4][3];
            for (int k = 0; k < count; ++k)
                for (int a = 0; a < 3; ++a) mid[k][a] = ((edges[k][0] >> a) & 1) + ((edges[k][1] >> a) & 1);
            const int u[3] = {mid[1][0] - mid[0][0], mid[1][1] - mid[0][1], mid[1][2] - mid[0][2]};
            const int w[3] = {mid[2][0] - mid[0][0], mid[2][1] - mid[0][1], mid[2][2] - mid[0][2]};
            const int n[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
            int d[3];
            for (int a = 0; a < 3; ++a) d[a] = ((outside[0] >> a) & 1) - ((in[0] >> a) & 1);
            const bool reverse = n[0] * d[0] + n[1] * d[1] + n[2] * d[2] < 0;
            uint32_t ids[4];
            for (int k = 0; k < count; ++k) {
                const int lo = edges[k][0] & edges[k][1], dir = edges[k][0] ^ edges[k][1];
                const std::array<int, 3> start = {c[0] + (lo & 1), c[1] + ((lo >> 1) & 1), c[2] + (lo >> 2)};
                ids[reverse ? count - 1 - k : k] = edgeVertex(start, dir);
            }
            if (count == 3 || options_.polygonMesh) {
                addPolygon(ids, count);
            } else if (options_.addBarycenter) {
                const uint32_t centre = static_cast<uint32_t>(out_->points.size() / 3);
                for (int a = 0; a < 3; ++a) {
                    float sum = 0.0f;
                    for (int k = 0; k < 4; ++k) sum += out_->points[3 * ids[k] + a];
                    out_->points.push_back(0.25f * sum);
                }
                for (int k = 0; k < 4; ++k) {
                    const uint32_t tri[3] = {centre, ids[k], ids[(k + 1) & 3]};
                    addPolygon(tri, 3);
                }
            } else {
                const uint32_t a[3] = {ids[0], ids[1], ids[2]}, b[3] = {ids[0], ids[2], ids[3]};
                addPolygon(a, 3);
                addPolygon(b, 3);
            }
        }
    }

    const FEMTree& tree_;
    const double iso_;
    const ExtractOptions options_;
    IsoSurfaceMesh* out_;
    const int cells_;
    SparseGrid values_;
    std::vector<uint8_t> known_;
    std::vector<double> value_;
    SparseGrid visited_;
    std::vector<uint8_t> visitedFlag_;
    std::unordered_map<uint64_t, uint32_t> vertices_;
};

}  // namespace

Status IsoSurfaceExtractor::Extract(const FEMTree& tree, double isoValue, const ExtractOptions& options,
                                    IsoSurfaceMesh* out) {
    if (out == nullptr || !std::isfinite(isoValue) || !tree.solved()) return Status::kInvalidArgument;
    out->points.clear();
    out->polygonStart.clear();
    out->corners.clear();
    Extraction(tree, isoValue, options, out).run();
    if (out->polygonStart.empty()) out->polygonStart.push_back(0);
    return Status::kOk;
}

}  // namespace PoissonRecon
