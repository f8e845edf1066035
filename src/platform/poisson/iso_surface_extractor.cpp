// Based on: Kazhdan, Hoppe. Screened Poisson Surface Reconstruction. ACM ToG 32(3), 2013.
// Based on: Lorensen, Cline. Marching Cubes. SIGGRAPH 1987 (with the case polygons derived from
// a per-face rule, so that neighbouring cubes always agree and the surface is closed).
#include "platform/poisson/iso_surface_extractor.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <limits>

namespace PoissonRecon {
namespace {

// Corner k of a cube has offsets (k & 1, (k >> 1) & 1, k >> 2). Edge e joins two corners that
// differ along axis e / 4; the other two offsets are the bits of e % 4.
int edgeCorner(int edge, int end) {
    const int axis = edge >> 2, rest = edge & 3;
    const int u = (axis + 1) % 3, v = (axis + 2) % 3;
    return (end << axis) | ((rest & 1) << u) | (((rest >> 1) & 1) << v);
}

int edgeBetween(int a, int b) {
    const int diff = a ^ b;
    const int axis = diff == 1 ? 0 : diff == 2 ? 1 : 2;
    const int u = (axis + 1) % 3, v = (axis + 2) % 3;
    return axis * 4 + ((a >> u) & 1) + 2 * ((a >> v) & 1);
}

// Iso-polygons of the 256 sign cases as loops of cube edges. Built by walking the six faces:
// on each face, seen from outside, a segment runs from the edge where the counter-clockwise
// walk enters the inside corners to the edge where it leaves them; a face with two opposite
// inside corners keeps them apart. The rule depends on the face alone, so neighbouring cubes
// agree on their shared face and the surface closes; loops are oriented outwards.
struct CaseTable {
    std::vector<std::vector<int>> polygons[256];

    CaseTable() {
        int faces[6][4];
        for (int f = 0; f < 6; ++f) {
            const int axis = f >> 1, side = f & 1;
            const int u = (axis + 1) % 3, v = (axis + 2) % 3;
            // (0,0) (1,0) (1,1) (0,1) in (u, v): counter-clockwise about +axis.
            const int uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
            for (int k = 0; k < 4; ++k) faces[f][k] = (side << axis) | (uv[k][0] << u) | (uv[k][1] << v);
            if (side == 0) std::swap(faces[f][1], faces[f][3]);  // seen from outside: about -axis
        }
        for (int mask = 0; mask < 256; ++mask) {
            int next[12];
            for (int& n : next) n = -1;
            for (const auto& face : faces) {
                int entry[2], exit[2], entries = 0, exits = 0;
                for (int k = 0; k < 4; ++k) {
                    const int a = face[k], b = face[(k + 1) & 3];
                    const bool ina = (mask >> a) & 1, inb = (mask >> b) & 1;
                    if (!ina && inb) entry[entries++] = k;
                    if (ina && !inb) exit[exits++] = k;
                }
                // Pair each entry with the first exit after it: inside runs stay separate.
                for (int i = 0; i < entries; ++i) {
                    int best = -1;
                    for (int step = 1; step <= 4 && best < 0; ++step)
                        for (int j = 0; j < exits; ++j)
                            if (exit[j] == ((entry[i] + step) & 3)) best = exit[j];
                    const int from = edgeBetween(face[entry[i]], face[(entry[i] + 1) & 3]);
                    const int to = edgeBetween(face[best], face[(best + 1) & 3]);
                    next[from] = to;
                }
            }
            bool used[12] = {};
            for (int e = 0; e < 12; ++e) {
                if (next[e] < 0 || used[e]) continue;
                std::vector<int> loop;
                for (int at = e; !used[at]; at = next[at]) {
                    used[at] = true;
                    loop.push_back(at);
                }
                polygons[mask].push_back(loop);
            }
        }
    }
};

const CaseTable& caseTable() {
    static const CaseTable table;
    return table;
}

constexpr uint32_t kNoVertex = 0xffffffffu;
constexpr double kNodeMargin = 0.01;  // of a cell: how close a crossing may come to a node

class Extraction {
public:
    Extraction(const FEMTree& tree, double iso, const ExtractOptions& options, IsoSurfaceMesh* out)
        : tree_(tree), iso_(iso), options_(options), out_(out), cells_(1 << tree.maxDepth()), table_(caseTable()) {
        values_.reset(cells_ + 1);
        visited_.reset(cells_);
    }

    void run() {
        // Seeds: the finest cubes whose corners the finest level holds; the walk then follows
        // the surface across cube faces wherever it goes.
        std::deque<std::array<int, 3>> queue;
        tree_.forEachFinestCube([&](int x, int y, int z, const double* corners) {
            int above = 0;
            for (int k = 0; k < 8; ++k) above += corners[k] > iso_;
            const std::array<int, 3> c = {x, y, z};
            if (above != 0 && above != 8 && markVisited(c)) queue.push_back(c);
        });
        static constexpr int kFaces[6][4] = {{0, 2, 4, 6}, {1, 3, 5, 7}, {0, 1, 4, 5},
                                             {2, 3, 6, 7}, {0, 1, 2, 3}, {4, 5, 6, 7}};
        while (!queue.empty()) {
            const std::array<int, 3> c = queue.front();
            queue.pop_front();
            const int mask = cubeMask(c);
            emitCube(c, mask);
            for (int f = 0; f < 6; ++f) {
                int inside = 0;
                for (int k = 0; k < 4; ++k) inside += (mask >> kFaces[f][k]) & 1;
                if (inside == 0 || inside == 4) continue;
                std::array<int, 3> n = c;
                n[f >> 1] += (f & 1) ? 1 : -1;
                if (n[f >> 1] < 0 || n[f >> 1] >= cells_) continue;
                if (markVisited(n)) queue.push_back(n);
            }
        }
    }

private:
    bool markVisited(const std::array<int, 3>& c) {
        const int64_t slot = visited_.touch(c[0], c[1], c[2]);
        if (visitedFlag_.size() < visited_.slotCount()) visitedFlag_.resize(visited_.slotCount(), 0);
        if (visitedFlag_[static_cast<size_t>(slot)]) return false;
        visitedFlag_[static_cast<size_t>(slot)] = 1;
        return true;
    }

    void growNodeArrays() {
        if (known_.size() < values_.slotCount()) {
            known_.resize(values_.slotCount(), 0);
            value_.resize(values_.slotCount(), 0.0);
            edgeVertices_.resize(3 * values_.slotCount(), kNoVertex);
        }
    }

    double nodeValue(int x, int y, int z) {
        const int64_t slot = values_.touch(x, y, z);
        growNodeArrays();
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

    int cubeMask(const std::array<int, 3>& c) {
        int mask = 0;
        for (int k = 0; k < 8; ++k)
            if (nodeValue(c[0] + (k & 1), c[1] + ((k >> 1) & 1), c[2] + (k >> 2)) > iso_) mask |= 1 << k;
        return mask;
    }

    // Crossing of the cubic Hermite curve through the edge's end values, with slopes from the
    // neighbouring lattice nodes: follows the curvature that the piecewise-linear values hide.
    double hermiteCrossing(const std::array<int, 3>& start, const std::array<int, 3>& end, int axis, double f0,
                           double f1, double linear) {
        if (start[axis] == 0 || end[axis] == cells_) return linear;
        std::array<int, 3> before = start, after = end;
        --before[axis];
        ++after[axis];
        const double fb = nodeValue(before[0], before[1], before[2]) - iso_;
        const double fa = nodeValue(after[0], after[1], after[2]) - iso_;
        const double d0 = 0.5 * (f1 - fb), d1 = 0.5 * (fa - f0);
        const auto curve = [&](double t) {
            const double t2 = t * t, t3 = t2 * t;
            return (2 * t3 - 3 * t2 + 1) * f0 + (t3 - 2 * t2 + t) * d0 + (-2 * t3 + 3 * t2) * f1 + (t3 - t2) * d1;
        };
        // The curve may wander; keep only a crossing it makes once, near the linear one.
        double lo = 0.0, hi = 1.0, flo = f0;
        for (int it = 0; it < 40; ++it) {
            const double mid = 0.5 * (lo + hi), fm = curve(mid);
            if ((fm > 0.0) == (flo > 0.0)) {
                lo = mid;
                flo = fm;
            } else {
                hi = mid;
            }
        }
        const double t = 0.5 * (lo + hi);
        return std::fabs(t - linear) <= 0.5 ? t : linear;
    }

    // Vertex where the solution crosses the iso value on a cube edge.
    uint32_t edgeVertex(const std::array<int, 3>& cube, int edge) {
        const int a = edgeCorner(edge, 0), axis = edge >> 2;
        const std::array<int, 3> start = {cube[0] + (a & 1), cube[1] + ((a >> 1) & 1), cube[2] + (a >> 2)};
        const size_t slot = static_cast<size_t>(values_.touch(start[0], start[1], start[2]));
        growNodeArrays();
        const size_t entry = 3 * slot + static_cast<size_t>(axis);
        if (edgeVertices_[entry] != kNoVertex) return edgeVertices_[entry];
        std::array<int, 3> end = start;
        ++end[axis];
        const double f0 = nodeValue(start[0], start[1], start[2]) - iso_;
        const double f1 = nodeValue(end[0], end[1], end[2]) - iso_;
        double t = f0 / (f0 - f1);
        if (options_.nonLinearFit) t = hermiteCrossing(start, end, axis, f0, f1, t);
        // A crossing at (or rounding to) a lattice node would coincide with the crossings of
        // the node's other edges and give faces of zero area; keeping every crossing a
        // hundredth of a cell inside its edge keeps all corners of a face apart.
        t = std::min(1.0 - kNodeMargin, std::max(kNodeMargin, t));
        const uint32_t index = static_cast<uint32_t>(out_->points.size() / 3);
        for (int k = 0; k < 3; ++k)
            out_->points.push_back(static_cast<float>((start[k] + (k == axis ? t : 0.0)) / cells_));
        edgeVertices_[entry] = index;  // looked up again: reading values may grow the arrays
        return index;
    }

    void addPolygon(const uint32_t* corners, size_t count) {
        if (out_->polygonStart.empty()) out_->polygonStart.push_back(0);
        if (options_.flipOrientation)
            for (size_t k = count; k-- > 0;) out_->corners.push_back(corners[k]);
        else
            for (size_t k = 0; k < count; ++k) out_->corners.push_back(corners[k]);
        out_->polygonStart.push_back(static_cast<uint32_t>(out_->corners.size()));
    }

    // Whether two corners of the loop that are not neighbours lie on edges of one cube face: a
    // diagonal between them could then be an edge of the next cube's polygon too.
    static bool needsBarycenter(const std::vector<int>& loop) {
        const auto faceBits = [](int edge) {
            const int axis = edge >> 2, rest = edge & 3;
            const int u = (axis + 1) % 3, v = (axis + 2) % 3;
            return (1 << (2 * u + (rest & 1))) | (1 << (2 * v + ((rest >> 1) & 1)));
        };
        const size_t n = loop.size();
        for (size_t i = 0; i < n; ++i)
            for (size_t j = i + 2; j < n; ++j)
                if ((i != 0 || j != n - 1) && (faceBits(loop[i]) & faceBits(loop[j]))) return true;
        return false;
    }

    double triangleArea(uint32_t a, uint32_t b, uint32_t c) const {
        const float* p = &out_->points[3 * a];
        const float* q = &out_->points[3 * b];
        const float* r = &out_->points[3 * c];
        const double u[3] = {double(q[0]) - p[0], double(q[1]) - p[1], double(q[2]) - p[2]};
        const double v[3] = {double(r[0]) - p[0], double(r[1]) - p[1], double(r[2]) - p[2]};
        const double x = u[1] * v[2] - u[2] * v[1], y = u[2] * v[0] - u[0] * v[2], z = u[0] * v[1] - u[1] * v[0];
        return std::sqrt(x * x + y * y + z * z);
    }

    // Minimal-area triangulation of the loop ids_ (dynamic programming over its sub-chains).
    void addMinimalAreaTriangles() {
        const size_t n = ids_.size();
        cost_.assign(n * n, 0.0);
        split_.assign(n * n, 0);
        for (size_t len = 2; len < n; ++len)
            for (size_t i = 0; i + len < n; ++i) {
                const size_t j = i + len;
                double best = std::numeric_limits<double>::infinity();
                for (size_t k = i + 1; k < j; ++k) {
                    const double c = cost_[i * n + k] + cost_[k * n + j] + triangleArea(ids_[i], ids_[k], ids_[j]);
                    if (c < best) {
                        best = c;
                        split_[i * n + j] = static_cast<uint8_t>(k);
                    }
                }
                cost_[i * n + j] = best;
            }
        emitChain(0, n - 1);
    }

    void emitChain(size_t i, size_t j) {
        if (j < i + 2) return;
        const size_t k = split_[i * ids_.size() + j];
        const uint32_t tri[3] = {ids_[i], ids_[k], ids_[j]};
        addPolygon(tri, 3);
        emitChain(i, k);
        emitChain(k, j);
    }

    void emitCube(const std::array<int, 3>& c, int mask) {
        for (const std::vector<int>& loop : table_.polygons[mask]) {
            ids_.clear();
            for (const int edge : loop) ids_.push_back(edgeVertex(c, edge));
            if (ids_.size() == 3 || options_.polygonMesh) {
                addPolygon(ids_.data(), ids_.size());
            } else if (options_.addBarycenter && needsBarycenter(loop)) {
                // A fan about the centroid adds no edge between loop corners, so two loops that
                // share corners never share an inner edge.
                const uint32_t centre = static_cast<uint32_t>(out_->points.size() / 3);
                for (int a = 0; a < 3; ++a) {
                    double sum = 0.0;
                    for (const uint32_t id : ids_) sum += out_->points[3 * id + a];
                    out_->points.push_back(static_cast<float>(sum / ids_.size()));
                }
                for (size_t k = 0; k < ids_.size(); ++k) {
                    const uint32_t tri[3] = {centre, ids_[k], ids_[(k + 1) % ids_.size()]};
                    addPolygon(tri, 3);
                }
            } else {
                addMinimalAreaTriangles();
            }
        }
    }

    const FEMTree& tree_;
    const double iso_;
    const ExtractOptions options_;
    IsoSurfaceMesh* out_;
    const int cells_;
    const CaseTable& table_;
    std::vector<uint32_t> ids_;
    std::vector<double> cost_;
    std::vector<uint8_t> split_;
    SparseGrid values_;
    std::vector<uint8_t> known_;
    std::vector<double> value_;
    SparseGrid visited_;
    std::vector<uint8_t> visitedFlag_;
    std::vector<uint32_t> edgeVertices_;  // per lattice node, the vertex on each of its +x, +y, +z edges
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
