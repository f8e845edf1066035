// Based on: Melax. A Simple, Fast, and Effective Polygon Reduction Algorithm. Game Developer,
// 1998 (vertex-onto-neighbour collapses ordered by a curvature-weighted edge cost).
#include "mesh/edge_collapse_simplifier.h"

#include "foundation/cancel.h"
#include "foundation/check.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <memory>

namespace {

constexpr uint8_t kRemoved = 1;
constexpr uint8_t kBorder = 2;
constexpr uint8_t kSeam = 4;
constexpr int kNone = -1;
// Below this many stale vertices a refresh runs on the calling thread: starting a parallel
// loop costs more than the work, and the costs do not depend on who computes them.
constexpr size_t kSerialRefreshLimit = 256;

// Index list with inline room for a typical valence, one cache line in all. Removal overwrites
// the entry with the last one, so order changes exactly as the collapse rules expect.
template <int N>
class alignas(64) IndexList {
public:
    IndexList() = default;
    IndexList(const IndexList&) = delete;
    IndexList& operator=(const IndexList&) = delete;

    int size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const int* begin() const { return data(); }
    const int* end() const { return data() + size_; }
    int operator[](int i) const { return data()[i]; }

    void push_back(int x) {
        if (size_ == capacity_) grow();
        data()[size_++] = x;
    }
    // Plain loops rather than std::find: the lists are a handful of entries long, and the call
    // and unrolling overhead of the library search outweighs the search itself.
    bool contains(int x) const {
        const int* d = data();
        for (int i = 0; i < size_; ++i) {
            if (d[i] == x) return true;
        }
        return false;
    }
    // Position of the first x, or size() when absent.
    int find(int x) const {
        const int* d = data();
        int i = 0;
        while (i < size_ && d[i] != x) ++i;
        return i;
    }
    void remove(int x) {
        int* d = data();
        for (int i = 0; i < size_; ++i) {
            if (d[i] == x) {
                d[i] = d[size_ - 1];
                --size_;
                return;
            }
        }
    }
    void removeAt(int i) {
        int* d = data();
        d[i] = d[size_ - 1];
        --size_;
    }
    void clear() { size_ = 0; }
    // Drops repeats; the first occurrence stays.
    void unique() {
        int* d = data();
        int kept = 0;
        for (int i = 0; i < size_; ++i) {
            if (std::find(d, d + kept, d[i]) == d + kept) d[kept++] = d[i];
        }
        size_ = kept;
    }

private:
    const int* data() const { return heap_ ? heap_.get() : inline_; }
    int* data() { return heap_ ? heap_.get() : inline_; }
    void grow() {
        std::unique_ptr<int[]> bigger(new int[static_cast<size_t>(capacity_) * 2]);
        std::copy(begin(), end(), bigger.get());
        heap_ = std::move(bigger);
        capacity_ *= 2;
    }

    int size_ = 0;
    int capacity_ = N;
    std::unique_ptr<int[]> heap_;
    int inline_[N];
};

// The lists of one vertex; its flags and weight live in arrays of their own, so that the
// cost evaluation of a neighbourhood reads few cache lines.
struct msVertex {
    IndexList<12> neighbors;
    IndexList<12> faces;
};

// Face normals follow from the corners (positions never move), so only corners are kept.
struct msTriangle {
    int vertex[3];  // vertex[0] == kNone: removed
};

inline float lengthOf(const cv::Point3_<float>& p) {
    return static_cast<float>(std::sqrt(static_cast<double>(p.x) * p.x + static_cast<double>(p.y) * p.y +
                                        static_cast<double>(p.z) * p.z));
}

// The first two triangles on an edge (v, k): for each, the neighbour slots (in v's list) of
// the corner after v (p) and the one after that (q). count is the number found.
struct EdgeFace {
    int triangle[2];
    int p[2];
    int q[2];
    int count;
};

// One collapse candidate: its neighbour slot, e^m, |v - w|^2 and a lower bound of its cost.
struct Candidate {
    int slot;
    double expM;
    float squaredLength;
    float bound;
};

// e^m ((1 - c)^2 + costOffset) |v - w|^2, rounded as the cost rule says.
inline float costOf(const Candidate& cand, float c, float costOffset) {
    const float fold = (1.0f - c) * (1.0f - c) + costOffset;
    const float inner = fold * cand.squaredLength;
    return static_cast<float>(cand.expM * static_cast<double>(inner));
}

// Per-thread scratch of one cost evaluation, indexed by neighbour slot.
struct CostScratch {
    std::vector<EdgeFace> edge;
    std::vector<cv::Point3_<float>> position;
    std::vector<Candidate> candidate;
    void resize(int degree) {
        if (static_cast<int>(edge.size()) < degree) {
            edge.resize(static_cast<size_t>(degree));
            position.resize(static_cast<size_t>(degree));
            candidate.resize(static_cast<size_t>(degree));
        }
    }
};

// All working state of one vmSimplifyMesh call. Costs, targets and heap positions live in
// arrays of their own so that heap maintenance touches only them.
class Collapser {
public:
    Collapser(const Simplifier& settings, const std::vector<cv::Point3_<float>>& positions, size_t faceCount)
        : s_(settings),
          positions_(positions),
          vertices_(new msVertex[positions.size()]),
          vertexCount_(static_cast<int>(positions.size())),
          flags_(positions.size(), 0),
          valence_(positions.size(), 0),
          weight_(positions.size(), 1.0f),
          cost_(positions.size(), -1.0f),
          collapseTarget_(positions.size(), kNone),
          heapIndex_(positions.size()),
          heap_(positions.size()),
          touched_(positions.size(), 0) {
        triangles_.reserve(faceCount);
    }

    msVertex& vertex(int i) { return vertices_[i]; }
    const msVertex& vertex(int i) const { return vertices_[i]; }
    uint8_t& flags(int i) { return flags_[i]; }
    float& weight(int i) { return weight_[i]; }
    int vertexCount() const { return vertexCount_; }
    std::vector<msTriangle>& triangles() { return triangles_; }

    // Called once the neighbour lists are built.
    void setupHeap() {
        for (int i = 0; i < vertexCount_; ++i) {
            valence_[i] = vertices_[i].neighbors.size();
            heap_[i] = {cost_[i], i};
            heapIndex_[i] = i;
        }
    }

    // Restores the heap order after every cost was recomputed.
    void rebuildHeap() {
        for (HeapEntry& e : heap_) e.cost = cost_[e.vertex];
        for (int p = 1; p < vertexCount_; ++p) MaybeFloatUp(p);
    }

    void msComputeEdgeCostAtVertex(int v, float costOffset, CostScratch& scratch);
    // Stale vertices lie scattered over the mesh: their lists are fetched a few evaluations
    // ahead, and what the lists point at one step later, so that the loads overlap.
    void prefetchLists(int v) const {
        __builtin_prefetch(&vertices_[v].neighbors);
        __builtin_prefetch(&vertices_[v].faces);
    }
    void prefetchNeighbourhood(int v) const {
        for (int n : vertices_[v].neighbors) {
            __builtin_prefetch(&positions_[n]);
            __builtin_prefetch(&valence_[n]);
            __builtin_prefetch(&vertices_[n].neighbors);
        }
        for (int t : vertices_[v].faces) __builtin_prefetch(&triangles_[t]);
    }
    bool CollapseForbidden(int v1, int v2, int& shared) const;
    void msCollapse(int u, int v, std::vector<int>& pending);
    void MaybeFloatUp(int position);
    void MaybeSinkDown(int position);

    void computeAllCosts(float costOffset, int stripes);
    void refreshPending(std::vector<int>& pending, float costOffset, int stripes);
    size_t runRule(const SimplificationRule& rule, size_t liveFaces, int stripes);
    void writeOutput(const std::vector<cv::Point3_<float>>& input, std::vector<cv::Point3_<float>>& outVertices,
                     std::vector<std::vector<size_t>>& outFaces, std::vector<cv::Point3_<float>>* outNormals,
                     std::vector<size_t>* outVertexIndices);

private:
    void msDeleteFace(int f);
    void msRemoveIfNonNeighbor(int a, int b);
    void msReplaceFaceVertex(int f, int u, int v);
    void msDeleteVertex(int u);
    cv::Point3_<float> msComputeNormal(const msTriangle& t) const;
    void swapHeap(int p, int q) {
        std::swap(heap_[p], heap_[q]);
        heapIndex_[heap_[p].vertex] = p;
        heapIndex_[heap_[q].vertex] = q;
    }
    void setCost(int v, float cost) {
        cost_[v] = cost;
        heap_[heapIndex_[v]].cost = cost;
    }

    // The heap holds each entry's cost beside its vertex, so that sifting reads one array.
    struct HeapEntry {
        float cost;
        int vertex;
    };

    const Simplifier& s_;
    const std::vector<cv::Point3_<float>>& positions_;
    std::unique_ptr<msVertex[]> vertices_;
    int vertexCount_;
    std::vector<uint8_t> flags_;  // kRemoved | kBorder | kSeam
    std::vector<int> valence_;    // neighbour counts, read for every candidate without its list
    std::vector<float> weight_;
    std::vector<msTriangle> triangles_;
    std::vector<float> cost_;
    std::vector<int> collapseTarget_;
    std::vector<int> heapIndex_;
    std::vector<HeapEntry> heap_;
    std::vector<uint8_t> touched_;
};

cv::Point3_<float> Collapser::msComputeNormal(const msTriangle& t) const {
    const cv::Point3_<float>& a = positions_[t.vertex[0]];
    const cv::Point3_<float>& b = positions_[t.vertex[1]];
    const cv::Point3_<float>& c = positions_[t.vertex[2]];
    return (b - a).cross(c - a);
}

// e^m for the small valences that occur, bit-identical to std::exp on the same argument.
class ExpTable {
public:
    ExpTable() {
        for (int m = 0; m < kSize; ++m) values_[m] = std::exp(static_cast<double>(static_cast<float>(m)));
    }
    double operator()(int m) const {
        return m < kSize ? values_[m] : std::exp(static_cast<double>(static_cast<float>(m)));
    }

private:
    static constexpr int kSize = 128;
    double values_[kSize];
};
const ExpTable expOf;

void Collapser::msComputeEdgeCostAtVertex(int vi, float costOffset, CostScratch& scratch) {
    const msVertex& v = vertex(vi);
    const cv::Point3_<float>& vp = positions_[vi];
    const int degree = v.neighbors.size();
    if (degree == 0) {
        cost_[vi] = 1e22f;
        collapseTarget_[vi] = kNone;
        return;
    }
    if (std::isnan(weight_[vi])) {
        cost_[vi] = 0.0f;
        collapseTarget_[vi] = kNone;
        return;
    }

    // The triangles on each edge (v, k) are the live triangles of v holding k; they are found
    // through v's own short face list. Only an edge with three or more triangles needs k's
    // list order to pick the same first two.
    scratch.resize(degree);
    const int* neighbors = v.neighbors.begin();
    auto slotOf = [&](int k) { return v.neighbors.find(k); };
    for (int a = 0; a < degree; ++a) {
        scratch.position[a] = positions_[neighbors[a]];
        scratch.edge[a].count = 0;
    }
    bool crowded = false;
    for (int t : v.faces) {
        const int* corners = triangles_[t].vertex;
        const int s = corners[0] == vi ? 0 : corners[1] == vi ? 1 : 2;
        // Both slots in one pass (the corners differ and the list has no repeats); an absent
        // corner gets slot `degree`, as a plain search would give.
        const int pv = corners[(s + 1) % 3];
        const int qv = corners[(s + 2) % 3];
        int p = -1;
        int q = -1;
        for (int a = 0; a < degree; ++a) {
            const int n = neighbors[a];
            if (n == pv) {
                p = a;
                if (q >= 0) break;
            } else if (n == qv) {
                q = a;
                if (p >= 0) break;
            }
        }
        if (p < 0) p = degree;
        if (q < 0) q = degree;
        auto addFace = [&](int a) {
            EdgeFace& ef = scratch.edge[a];
            if (ef.count < 2) {
                ef.triangle[ef.count] = t;
                ef.p[ef.count] = p;
                ef.q[ef.count] = q;
            }
            crowded |= ++ef.count > 2;
        };
        addFace(p);
        addFace(q);
    }
    if (crowded) {
        for (int a = 0; a < degree; ++a) {
            EdgeFace& ef = scratch.edge[a];
            if (ef.count <= 2) continue;
            ef.count = 0;
            for (int t : vertex(neighbors[a]).faces) {
                const int* corners = triangles_[t].vertex;
                const int s = corners[0] == vi ? 0 : corners[1] == vi ? 1 : corners[2] == vi ? 2 : -1;
                if (s < 0) continue;
                ef.triangle[ef.count] = t;
                ef.p[ef.count] = slotOf(corners[(s + 1) % 3]);
                ef.q[ef.count] = slotOf(corners[(s + 2) % 3]);
                if (++ef.count == 2) break;
            }
        }
    }

    // Valence and length alone bound a candidate's cost from below, since the fold term adds
    // a non-negative square to costOffset and rounding is monotone. Candidates are measured in
    // increasing bound order and skipped once the bound cannot beat the best; ties still go to
    // the earliest neighbour, so the choice is the one a plain in-order scan makes.
    const uint8_t vFlags = flags_[vi];
    const bool vBorder = (vFlags & kBorder) != 0;
    const bool prune = costOffset >= 0.0f;
    int candidates = 0;
    for (int a = 0; a < degree; ++a) {
        const uint8_t wFlags = flags_[neighbors[a]];
        const bool wBorder = (wFlags & kBorder) != 0;
        if ((vBorder && !wBorder) || ((vFlags ^ wFlags) & kSeam)) continue;
        int m = 0;
        if (!wBorder) {
            m = valence_[neighbors[a]];
        } else {
            for (int k : vertex(neighbors[a]).neighbors) m += (flags_[k] & kBorder) ? 1 : 2;
        }
        const float d = lengthOf(vp - scratch.position[a]);
        Candidate& cand = scratch.candidate[candidates++];
        cand.slot = a;
        cand.expM = expOf(m);
        cand.squaredLength = d * d;
        cand.bound = prune ? static_cast<float>(cand.expM * static_cast<double>(costOffset * cand.squaredLength))
                           : -FLT_MAX;
    }
    // Insertion sort: stable, and no allocation for these few entries.
    for (int i = 1; i < candidates; ++i) {
        const Candidate moving = scratch.candidate[i];
        int j = i;
        for (; j > 0 && moving.bound < scratch.candidate[j - 1].bound; --j) scratch.candidate[j] = scratch.candidate[j - 1];
        scratch.candidate[j] = moving;
    }

    float best = FLT_MAX;
    int bestSlot = -1;
    for (int i = 0; i < candidates; ++i) {
        const Candidate& cand = scratch.candidate[i];
        const int a = cand.slot;
        if (cand.bound > best) break;  // the rest are bounded as high or higher
        if (cand.bound == best && bestSlot >= 0 && a > bestSlot) continue;
        const msVertex& w = vertex(neighbors[a]);
        const cv::Point3_<float>& wp = scratch.position[a];

        // Fold term: the smallest cosine between the two faces of each edge (v, k) once w
        // takes v's place; edges that disappear with the collapse (k also next to w) are skipped.
        float c = 1.0f;
        bool measured = false;
        bool rejected = false;
        for (int b = 0; b < degree && !rejected; ++b) {
            if (b == a || w.neighbors.contains(neighbors[b])) continue;
            const EdgeFace& ef = scratch.edge[b];
            if (ef.count >= 2) {
                cv::Point3_<float> n[2];
                for (int f = 0; f < 2; ++f) {
                    const cv::Point3_<float>& p = scratch.position[ef.p[f]];
                    const cv::Point3_<float>& q = scratch.position[ef.q[f]];
                    n[f] = (q - p).cross(wp - p);
                    const float length = lengthOf(n[f]);
                    if (length < s_.minValue) {
                        rejected = true;
                        break;
                    }
                    n[f] = cv::Point3_<float>(n[f].x / length, n[f].y / length, n[f].z / length);
                }
                if (rejected) break;
                const float cosine = n[0].dot(n[1]);
                if (cosine < c) {
                    c = cosine;
                    // c only falls from here, so this cost bounds the final one from below:
                    // a candidate that already cannot win is dropped unmeasured.
                    const float lower = costOf(cand, c, costOffset);
                    if (lower > best || (lower == best && bestSlot >= 0 && a > bestSlot)) {
                        rejected = true;
                        break;
                    }
                }
                measured = true;
            } else if (vBorder) {
                measured = true;
            }
        }
        if (rejected || !measured) continue;

        const float edgeCost = costOf(cand, c, costOffset);
        if (edgeCost < best || (edgeCost == best && bestSlot >= 0 && a < bestSlot)) {
            best = edgeCost;
            bestSlot = a;
        }
    }

    float result = best * weight_[vi];
    if (!s_.skipSliverFactor && bestSlot >= 0 && scratch.edge[bestSlot].count >= 2) {
        // Collapses that remove nearly flat triangles become cheaper.
        auto dist = [](const cv::Point3_<float>& x, const cv::Point3_<float>& y) {
            const double dx = x.x - y.x, dy = x.y - y.y, dz = x.z - y.z;
            return std::sqrt(dx * dx + dy * dy + dz * dz);
        };
        float smallest = s_.sliverThreshold;
        for (int f = 0; f < 2; ++f) {
            const cv::Point3_<float>& pa = scratch.position[scratch.edge[bestSlot].p[f]];
            const cv::Point3_<float>& pb = scratch.position[scratch.edge[bestSlot].q[f]];
            const double r = (dist(vp, pa) + dist(vp, pb)) / dist(pa, pb) - 1.0;
            smallest = std::min(smallest, static_cast<float>(r));
        }
        if (s_.sliverThreshold > smallest) result *= std::max(smallest, s_.minValue);
    }
    cost_[vi] = result;
    collapseTarget_[vi] = bestSlot >= 0 ? neighbors[bestSlot] : kNone;
}

bool Collapser::CollapseForbidden(int v1i, int v2i, int& shared) const {
    if (v2i == kNone) return true;
    const msVertex* v1 = &vertex(v1i);
    const msVertex* v2 = &vertex(v2i);
    shared = 0;
    for (int n : v1->neighbors) shared += v2->neighbors.contains(n) ? 1 : 0;
    if (!(flags_[v1i] & kBorder)) return shared != 2;
    CHECK(flags_[v2i] & 2);
    return shared != 1;
}

void Collapser::msRemoveIfNonNeighbor(int a, int b) {
    msVertex& va = vertex(a);
    if (!va.neighbors.contains(b)) return;
    for (int t : va.faces) {
        const int* corners = triangles_[t].vertex;
        if (corners[0] == b || corners[1] == b || corners[2] == b) return;
    }
    va.neighbors.remove(b);
    vertex(b).neighbors.remove(a);
    valence_[a] = va.neighbors.size();
    valence_[b] = vertex(b).neighbors.size();
}

void Collapser::msDeleteFace(int f) {
    const int* corners = triangles_[f].vertex;
    for (int i = 0; i < 3; ++i) {
        if (corners[i] != kNone) vertex(corners[i]).faces.remove(f);
    }
    msRemoveIfNonNeighbor(corners[0], corners[1]);
    msRemoveIfNonNeighbor(corners[1], corners[2]);
    msRemoveIfNonNeighbor(corners[2], corners[0]);
}

void Collapser::msReplaceFaceVertex(int f, int u, int v) {
    msTriangle& t = triangles_[f];
    const int slot = t.vertex[0] == u ? 0 : t.vertex[1] == u ? 1 : 2;
    t.vertex[slot] = v;
    msVertex& vv = vertex(v);
    vv.faces.push_back(f);
    for (int i = 0; i < 3; ++i) {
        if (i == slot) continue;
        const int other = t.vertex[i];
        if (!vv.neighbors.contains(other)) vv.neighbors.push_back(other);
        if (!vertex(other).neighbors.contains(v)) vertex(other).neighbors.push_back(v);
        valence_[other] = vertex(other).neighbors.size();
    }
    valence_[v] = vv.neighbors.size();
}

void Collapser::msDeleteVertex(int u) {
    msVertex& vu = vertex(u);
    for (int n : vu.neighbors) {
        vertex(n).neighbors.remove(u);
        valence_[n] = vertex(n).neighbors.size();
    }
    vu.neighbors.clear();
    valence_[u] = 0;
    flags_[u] |= kRemoved;
    setCost(u, 1e30f);
    MaybeSinkDown(heapIndex_[u]);
}

void Collapser::msCollapse(int u, int v, std::vector<int>& pending) {
    if (v == kNone) return;
    msVertex& vu = vertex(u);
    weight_[v] = (weight_[u] + weight_[v]) * 0.5f;
    for (int n : vu.neighbors) {
        if (!touched_[n]) {
            touched_[n] = 1;
            pending.push_back(n);
        }
    }
    // Walked from the back: a removal moves the last entry, which was already visited.
    for (int i = vu.faces.size() - 1; i >= 0; --i) {
        if (i >= vu.faces.size()) continue;
        const int f = vu.faces[i];
        const int* corners = triangles_[f].vertex;
        if (corners[0] == v || corners[1] == v || corners[2] == v) {
            msDeleteFace(f);
            triangles_[f].vertex[0] = kNone;
        }
    }
    for (int f : vu.faces) msReplaceFaceVertex(f, u, v);
    msDeleteVertex(u);
}

void Collapser::MaybeFloatUp(int p) {
    while (p > 0) {
        const int parent = (p - 1) / 2;
        if (!(heap_[parent].cost > heap_[p].cost)) break;
        swapHeap(p, parent);
        p = parent;
    }
}

void Collapser::MaybeSinkDown(int p) {
    const int size = static_cast<int>(heap_.size());
    for (;;) {
        const int left = 2 * p + 1;
        if (left >= size) break;
        // The grandchildren lie side by side; fetching them now overlaps the next level's load.
        if (2 * left + 1 < size) __builtin_prefetch(&heap_[2 * left + 1]);
        const int right = left + 1;
        int child = right;
        if (right >= size || heap_[left].cost < heap_[right].cost) child = left;
        if (!(heap_[p].cost > heap_[child].cost)) break;
        swapHeap(p, child);
        p = child;
    }
}

thread_local CostScratch tlsScratch;

class ComputeEdgeCostBody : public cv::ParallelLoopBody {
public:
    ComputeEdgeCostBody(Collapser* collapser, float costOffset) : collapser_(collapser), costOffset_(costOffset) {}
    void operator()(const cv::Range& range) const override {
        for (int i = range.start; i < range.end; ++i) collapser_->msComputeEdgeCostAtVertex(i, costOffset_, tlsScratch);
    }

private:
    Collapser* collapser_;
    float costOffset_;
};

class UpdateEdgeCostBody : public cv::ParallelLoopBody {
public:
    UpdateEdgeCostBody(Collapser* collapser, const std::vector<int>* pending, float costOffset)
        : collapser_(collapser), pending_(pending), costOffset_(costOffset) {}
    void operator()(const cv::Range& range) const override {
        const std::vector<int>& pending = *pending_;
        constexpr int kListsAhead = 4;
        constexpr int kNeighbourhoodAhead = 2;
        for (int i = range.start; i < std::min(range.end, range.start + kListsAhead); ++i) {
            collapser_->prefetchLists(pending[i]);
        }
        for (int i = range.start; i < std::min(range.end, range.start + kNeighbourhoodAhead); ++i) {
            collapser_->prefetchNeighbourhood(pending[i]);
        }
        for (int i = range.start; i < range.end; ++i) {
            if (i + kListsAhead < range.end) collapser_->prefetchLists(pending[i + kListsAhead]);
            if (i + kNeighbourhoodAhead < range.end) collapser_->prefetchNeighbourhood(pending[i + kNeighbourhoodAhead]);
            collapser_->msComputeEdgeCostAtVertex(pending[i], costOffset_, tlsScratch);
        }
    }

private:
    Collapser* collapser_;
    const std::vector<int>* pending_;
    float costOffset_;
};

void Collapser::computeAllCosts(float costOffset, int stripes) {
    cv::parallel_for_(cv::Range(0, vertexCount_), ComputeEdgeCostBody(this, costOffset), stripes);
}

void Collapser::refreshPending(std::vector<int>& pending, float costOffset, int stripes) {
    const UpdateEdgeCostBody body(this, &pending, costOffset);
    const cv::Range range(0, static_cast<int>(pending.size()));
    if (pending.size() <= kSerialRefreshLimit || stripes <= 1) {
        body(range);
    } else {
        cv::parallel_for_(range, body, stripes);
    }
    // Every new cost enters the heap before any entry moves, as the costs were all recomputed first.
    for (int v : pending) heap_[heapIndex_[v]].cost = cost_[v];
    for (int v : pending) {
        touched_[v] = 0;
        const int before = heapIndex_[v];
        MaybeFloatUp(before);
        if (heapIndex_[v] == before) MaybeSinkDown(before);
    }
    pending.clear();
}

size_t Collapser::runRule(const SimplificationRule& rule, size_t liveFaces, int stripes) {
    const size_t batch = liveFaces / 100;
    std::vector<int> pending;
    pending.reserve(static_cast<size_t>(static_cast<double>(batch) * 1.1));
    std::fill(touched_.begin(), touched_.end(), 0);
    size_t refusals = 0;
    while (liveFaces > rule.targetCount) {
        int top = heap_[0].vertex;
        if (liveFaces <= rule.costLimitCount && !(cost_[top] < rule.maxCost)) break;
        if (touched_[top] || pending.size() > batch) {
            refreshPending(pending, rule.costParameter, stripes);
            top = heap_[0].vertex;
        }
        int shared = 0;
        if (!CollapseForbidden(top, collapseTarget_[top], shared)) {
            msCollapse(top, collapseTarget_[top], pending);
            liveFaces = static_cast<size_t>(shared) > liveFaces ? 0 : liveFaces - static_cast<size_t>(shared);
            refusals = 0;
            continue;
        }
        if (refusals >= liveFaces || cost_[top] == FLT_MAX || !std::isfinite(cost_[top])) {
            LOG(ERROR) << "Simplification stopped!";
            break;
        }
        for (;;) {
            const float before = cost_[top];
            setCost(top, before * s_.penaltyFactor + s_.minValue);
            MaybeSinkDown(0);
            if (heapIndex_[top] != 0) break;
            // A cost that cannot rise any further (negative, or overflowed with every other
            // entry) would keep this vertex on top for ever; the refusal checks end the rule.
            if (!(cost_[top] > before) || !std::isfinite(cost_[top])) break;
        }
        ++refusals;
    }
    // The touched marks of a rule do not carry into the next one.
    for (int v : pending) touched_[v] = 0;
    return liveFaces;
}

void Collapser::writeOutput(const std::vector<cv::Point3_<float>>& input, std::vector<cv::Point3_<float>>& outVertices,
                            std::vector<std::vector<size_t>>& outFaces, std::vector<cv::Point3_<float>>* outNormals,
                            std::vector<size_t>* outVertexIndices) {
    std::vector<int> newIndex(static_cast<size_t>(vertexCount_), kNone);
    int count = 0;
    for (int i = 0; i < vertexCount_; ++i) {
        const msVertex& v = vertex(i);
        if (flags_[i] & kRemoved) continue;
        outVertices.push_back(input[i]);
        newIndex[i] = count++;
        if (outVertexIndices != nullptr) outVertexIndices->push_back(static_cast<size_t>(i));
        if (outNormals != nullptr) {
            cv::Point3_<float> sum(0, 0, 0);
            for (int t : v.faces) sum += msComputeNormal(triangles_[t]);
            const float length = lengthOf(sum);
            outNormals->emplace_back(sum.x / length, sum.y / length, sum.z / length);
        }
    }
    for (const msTriangle& t : triangles_) {
        if (t.vertex[0] == kNone) continue;
        outFaces.push_back({static_cast<size_t>(newIndex[t.vertex[0]]), static_cast<size_t>(newIndex[t.vertex[1]]),
                            static_cast<size_t>(newIndex[t.vertex[2]])});
    }
}

// Stripes bound the threads a cost loop occupies; the process-wide count stays untouched,
// since other threads of the host (the haircut thread) run parallel loops of their own.
int stripeCount(int maxThreads) { return std::max(1, std::min(cv::getNumThreads(), maxThreads)); }

}  // namespace

Simplifier::Simplifier(bool skipSliverFactor_, float sliverThreshold_, int maxThreads_)
    : skipSliverFactor(skipSliverFactor_),
      sliverThreshold(sliverThreshold_),
      penaltyFactor(2.0f),
      minValue(1e-20f),
      maxThreads(maxThreads_) {}

void Simplifier::vmSimplifyMesh(const std::vector<cv::Point3_<float>>& vertices, std::vector<float> verticesWeights,
                                const std::vector<std::vector<size_t>>& faces,
                                const std::vector<SimplificationRule>& rules,
                                std::vector<std::vector<cv::Point3_<float>>>& outVertices,
                                std::vector<std::vector<std::vector<size_t>>>& outFaces,
                                std::vector<std::vector<cv::Point3_<float>>>* outNormals,
                                std::vector<std::vector<size_t>>* outVertexIndices,
                                const std::vector<std::vector<cv::Point_<double>>>* uvMapping) const {
    throwIfCancelRequested();
    LOG(INFO) << "Simplification...";
    CHECK_EQ(verticesWeights.size(), vertices.size());
    CHECK_LT(vertices.size(), static_cast<size_t>(INT32_MAX));
    CHECK_LT(faces.size(), static_cast<size_t>(INT32_MAX));
    // A negative weight makes refused collapses ever cheaper; the penalty could never lift it.
    for (size_t i = 0; i < verticesWeights.size(); ++i) {
        const float weight = verticesWeights[i];
        CHECK(!(weight < 0.0f)) << "negative weight " << weight << " of vertex " << i;
    }
    // Out-of-range or repeated corners would corrupt the connectivity the collapses rely on.
    for (size_t f = 0; f < faces.size(); ++f) {
        const std::vector<size_t>& face = faces[f];
        CHECK(face.size() >= 3 && face[0] < vertices.size() && face[1] < vertices.size() && face[2] < vertices.size() &&
              face[0] != face[1] && face[1] != face[2] && face[2] != face[0])
            << "face " << f << " is not a triangle of three distinct vertices";
    }

    Collapser collapser(*this, vertices, faces.size());
    const int n = static_cast<int>(vertices.size());
    for (int i = 0; i < n; ++i) collapser.weight(i) = verticesWeights[i];

    if (uvMapping != nullptr) {
        CHECK_EQ(uvMapping->size(), faces.size());
        // A vertex is on a seam when some corner's coordinate differs from its first one.
        std::vector<const cv::Point_<double>*> first(vertices.size(), nullptr);
        for (size_t f = 0; f < faces.size(); ++f) {
            const size_t corners = std::min(faces[f].size(), (*uvMapping)[f].size());
            for (size_t j = 0; j < corners; ++j) {
                const size_t vi = faces[f][j];
                const cv::Point_<double>& uv = (*uvMapping)[f][j];
                if (first[vi] == nullptr) {
                    first[vi] = &uv;
                } else if (!(first[vi]->x == uv.x && first[vi]->y == uv.y)) {
                    collapser.flags(static_cast<int>(vi)) |= kSeam;
                }
            }
        }
    }

    std::vector<msTriangle>& triangles = collapser.triangles();
    for (const std::vector<size_t>& face : faces) {
        msTriangle t;
        for (int j = 0; j < 3; ++j) t.vertex[j] = static_cast<int>(face[j]);
        triangles.push_back(t);
    }
    for (int f = 0; f < static_cast<int>(triangles.size()); ++f) {
        const int* c = triangles[f].vertex;
        for (int j = 0; j < 3; ++j) {
            collapser.vertex(c[j]).faces.push_back(f);
            collapser.vertex(c[j]).neighbors.push_back(c[(j + 1) % 3]);
        }
    }
    for (int i = 0; i < n; ++i) collapser.vertex(i).neighbors.unique();
    // An edge seen in one direction only lies on the border; afterwards neighbours are symmetric.
    for (int i = 0; i < n; ++i) {
        msVertex& v = collapser.vertex(i);
        for (int j = 0; j < v.neighbors.size(); ++j) {
            msVertex& w = collapser.vertex(v.neighbors[j]);
            if (!w.neighbors.contains(i)) {
                collapser.flags(i) |= kBorder;
                collapser.flags(v.neighbors[j]) |= kBorder;
                w.neighbors.push_back(i);
            }
        }
    }
    collapser.setupHeap();

    throwIfCancelRequested();
    outVertices.assign(rules.size(), {});
    outFaces.assign(rules.size(), {});
    if (outNormals != nullptr) outNormals->assign(rules.size(), {});
    if (outVertexIndices != nullptr) outVertexIndices->assign(rules.size(), {});
    throwIfCancelRequested();

    const int stripes = stripeCount(maxThreads);
    size_t liveFaces = faces.size();
    for (size_t r = 0; r < rules.size(); ++r) {
        throwIfCancelRequested();
        collapser.computeAllCosts(rules[r].costParameter, stripes);
        collapser.rebuildHeap();
        throwIfCancelRequested();
        liveFaces = collapser.runRule(rules[r], liveFaces, stripes);
        throwIfCancelRequested();
        collapser.writeOutput(vertices, outVertices[r], outFaces[r], outNormals ? &(*outNormals)[r] : nullptr,
                              outVertexIndices ? &(*outVertexIndices)[r] : nullptr);
    }
    LOG(INFO) << "done.";
    throwIfCancelRequested();
}
