/*
 * Collapses edges one at a time, cheapest first, and takes a snapshot of the mesh after each rule.
 * `simplify` links vertex and triangle records, marks outline and seam vertices, and runs every
 * rule on the same `Reference`, so a rule continues from the mesh the previous one left. Within a
 * rule the heap offers a vertex, a topology test accepts or refuses its chosen target, and a
 * collapse rewires the links and queues the neighbours for new costs. The links are raw pointers
 * into `verts` and `tris`, so neither vector may reallocate once linking has begun.
 */
#include "edge_collapse_reference.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <map>

namespace mesh_reference {
namespace {

using P3 = cv::Point3_<float>;
constexpr float kPenalty = 2.0f;
constexpr float kMinValue = 1e-20f;

struct Tri;

// `deleted` is a bit field: 1 means collapsed away, 2 means on the border, so 3 is a border vertex
// that is gone. `heapIndex` must follow every move in the heap, and `target` is null when the cost
// pass found nothing to collapse into.
struct Vert {
    P3 position;
    int index = 0;
    int deleted = 0;
    int heapIndex = 0;
    std::vector<Vert*> neighbors;
    std::vector<Tri*> faces;
    float cost = -1.0f;
    Vert* target = nullptr;
    float weight = 1.0f;
    bool onSeam = false;
};

// A null `vertex[0]` marks a removed triangle. The record stays in place, so the surviving ones
// keep their input order.
struct Tri {
    Vert* vertex[3];
    P3 normal;
};

template <typename T>
bool has(const std::vector<T*>& list, const T* x) {
    return std::find(list.begin(), list.end(), x) != list.end();
}

// Fills the gap with the last entry, so the list order changes. That order decides which of two
// equal costs wins, so an order-preserving erase could give a different mesh.
template <typename T>
void removeFrom(std::vector<T*>& list, const T* x) {
    auto it = std::find(list.begin(), list.end(), x);
    if (it == list.end()) return;
    *it = list.back();
    list.pop_back();
}

float length(const P3& p) {
    return static_cast<float>(std::sqrt(double(p.x) * p.x + double(p.y) * p.y + double(p.z) * p.z));
}

double distance(const P3& a, const P3& b) {
    const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

bool border(const Vert* v) { return (v->deleted & 2) != 0; }

int cornerOf(const Tri* t, const Vert* v) {
    for (int s = 0; s < 3; ++s)
        if (t->vertex[s] == v) return s;
    return -1;
}

// The length is twice the triangle's area, so a sum of these normals weights each face by area.
// Corners (0,0,0), (1,0,0), (0,1,0) give (0,0,1) for an area of 0.5.
void computeNormal(Tri& t) {
    const P3 a = t.vertex[0]->position, b = t.vertex[1]->position, c = t.vertex[2]->position;
    t.normal = (b - a).cross(c - a);
}

class Reference {
public:
    Reference(bool skipSliver, float sliverThreshold) : skipSliver_(skipSliver), sliverThreshold_(sliverThreshold) {}

    std::vector<Vert> verts;
    std::vector<Tri> tris;
    std::vector<int> heap;
    std::vector<Vert*> pending;
    std::vector<bool> touched;

    // Finds the cheapest neighbour to collapse v into. The price grows with the squared edge
    // length, with the sharpest fold the move would leave, and exponentially with the target's
    // neighbour count.
    void cost(Vert* v, float offset) {
        // Applies to unused vertices and, when a later rule recomputes all costs, to collapsed
        // ones. Without a target every attempt on them is refused.
        if (v->neighbors.empty()) {
            v->cost = 1e22f;
            v->target = nullptr;
            return;
        }
        // A NaN weight pins the vertex: it has no target, and the penalty loop raises its cost of
        // 0 when it blocks the top.
        if (std::isnan(v->weight)) {
            v->cost = 0;
            v->target = nullptr;
            return;
        }
        // The first two triangles of each edge (v, k), in k's list order.
        std::map<Vert*, std::vector<Tri*>> edgeFaces;
        for (Vert* k : v->neighbors) {
            for (Tri* t : k->faces) {
                if (cornerOf(t, v) >= 0 && edgeFaces[k].size() < 2) edgeFaces[k].push_back(t);
            }
        }
        float best = FLT_MAX;
        Vert* target = nullptr;
        for (Vert* w : v->neighbors) {
            if ((border(v) && !border(w)) || v->onSeam != w->onSeam) continue;
            float c = 1.0f;
            bool measured = false, rejected = false;
            // Puts w in v's place and compares the normals of the two triangles at each edge from
            // v to k. The smallest dot product is kept: 1 is flat, -1 is folded back. Neighbours
            // that w already has are passed over.
            for (Vert* k : v->neighbors) {
                if (k == w || has(w->neighbors, k)) continue;
                if (edgeFaces[k].size() == 2) {
                    P3 n[2];
                    for (int f = 0; f < 2; ++f) {
                        const Tri* t = edgeFaces[k][f];
                        const int s = cornerOf(t, v);
                        const P3 p = t->vertex[(s + 1) % 3]->position;
                        const P3 q = t->vertex[(s + 2) % 3]->position;
                        n[f] = (q - p).cross(w->position - p);
                        const float len = length(n[f]);
                        if (len < kMinValue) rejected = true;
                        n[f] = P3(n[f].x / len, n[f].y / len, n[f].z / len);
                    }
                    if (rejected) break;
                    c = std::min(c, n[0].dot(n[1]));
                    measured = true;
                } else if (border(v)) {
                    measured = true;
                }
            }
            if (rejected || !measured) continue;
            // For a border target, interior neighbours count double: two border and three interior
            // ones give 2 + 6 = 8.
            int m = 0;
            if (!border(w)) {
                m = static_cast<int>(w->neighbors.size());
            } else {
                for (Vert* k : w->neighbors) m += border(k) ? 1 : 2;
            }
            const float d = length(v->position - w->position);
            const float inner = ((1 - c) * (1 - c) + offset_) * (d * d);
            // On a flat spot c is 1 and only the offset remains: offset 0.0001, d = 0.1 and m = 6
            // give exp(6) * 0.000001, about 0.0004.
            const float edgeCost = static_cast<float>(std::exp(double(float(m))) * double(inner));
            if (edgeCost < best) {
                best = edgeCost;
                target = w;
            }
        }
        // If no neighbour qualified, this is FLT_MAX times the weight, which is finite for 0.5 and
        // infinite for 3.
        v->cost = best * v->weight;
        v->target = target;
        if (!skipSliver_ && target && edgeFaces[target].size() == 2) {
            float r[2];
            for (int f = 0; f < 2; ++f) {
                const Tri* t = edgeFaces[target][f];
                const int s = cornerOf(t, v);
                const P3 a = t->vertex[(s + 1) % 3]->position, b = t->vertex[(s + 2) % 3]->position;
                // Near 0 when v almost lies between the other two corners: sides of 0.55 and 0.55
                // over a base of 1 give 0.1. With a threshold of 0.3 the cost is then multiplied
                // by 0.1, so slivers go earlier.
                r[f] = static_cast<float>((distance(v->position, a) + distance(v->position, b)) / distance(a, b) - 1.0);
            }
            const float smallest = std::min(std::min(sliverThreshold_, r[0]), r[1]);
            if (sliverThreshold_ > smallest) v->cost *= std::max(smallest, kMinValue);
        }
    }

    void swap(int p, int q) {
        std::swap(heap[p], heap[q]);
        verts[heap[p]].heapIndex = p;
        verts[heap[q]].heapIndex = q;
    }
    float at(int p) const { return verts[heap[p]].cost; }
    void floatUp(int p) {
        while (p > 0 && at((p - 1) / 2) > at(p)) {
            swap(p, (p - 1) / 2);
            p = (p - 1) / 2;
        }
    }
    void sinkDown(int p) {
        const int size = static_cast<int>(heap.size());
        while (2 * p + 1 < size) {
            const int l = 2 * p + 1, r = l + 1;
            const int child = (r >= size || at(l) < at(r)) ? l : r;
            if (!(at(p) > at(child))) break;
            swap(p, child);
            p = child;
        }
    }

    // An interior vertex must share exactly two neighbours with its target, a border vertex
    // exactly one; otherwise the surface would be pinched. The count is also the number of faces
    // `rule` subtracts after the collapse.
    static bool forbidden(const Vert* v1, const Vert* v2, int& shared) {
        if (!v2) return true;
        shared = 0;
        for (const Vert* n : v1->neighbors) shared += has(v2->neighbors, n);
        return border(v1) ? shared != 1 : shared != 2;
    }

    // Unlinks the pair only if no face of a still holds both. `deleteFace` therefore takes the
    // dying face out of the corner lists first, or it would keep the link alive.
    void removeIfNonNeighbor(Vert* a, Vert* b) {
        if (!has(a->neighbors, b)) return;
        for (const Tri* t : a->faces)
            if (cornerOf(t, b) >= 0) return;
        removeFrom(a->neighbors, b);
        removeFrom(b->neighbors, a);
    }

    void deleteFace(Tri* t) {
        for (Vert* c : t->vertex)
            if (c) removeFrom(c->faces, t);
        removeIfNonNeighbor(t->vertex[0], t->vertex[1]);
        removeIfNonNeighbor(t->vertex[1], t->vertex[2]);
        removeIfNonNeighbor(t->vertex[2], t->vertex[0]);
    }

    void collapse(Vert* u, Vert* v) {
        if (!v) return;
        v->weight = (u->weight + v->weight) * 0.5f;
        for (Vert* n : u->neighbors) {
            if (!touched[n->index]) {
                touched[n->index] = true;
                pending.push_back(n);
            }
        }
        // Runs backwards because `deleteFace` moves the last entry into the freed slot, and that
        // entry has already been looked at.
        for (int i = static_cast<int>(u->faces.size()) - 1; i >= 0; --i) {
            if (i >= static_cast<int>(u->faces.size())) continue;
            Tri* t = u->faces[i];
            if (cornerOf(t, v) >= 0) {
                deleteFace(t);
                t->vertex[0] = nullptr;
            }
        }
        for (Tri* t : u->faces) {
            const int s = cornerOf(t, u);
            t->vertex[s] = v;
            v->faces.push_back(t);
            for (int i = 0; i < 3; ++i) {
                if (i == s) continue;
                Vert* other = t->vertex[i];
                if (!has(v->neighbors, other)) v->neighbors.push_back(other);
                if (!has(other->neighbors, v)) other->neighbors.push_back(v);
            }
            computeNormal(*t);
        }
        for (Vert* n : u->neighbors) removeFrom(n->neighbors, u);
        u->neighbors.clear();
        u->deleted |= 1;
        u->cost = 1e30f;
        sinkDown(u->heapIndex);
    }

    // Recomputes all queued costs before moving anything, so that every heap comparison sees new
    // values. A vertex that does not rise may have to sink.
    void refresh() {
        for (Vert* p : pending) cost(p, offset_);
        for (Vert* p : pending) {
            touched[p->index] = false;
            const int before = p->heapIndex;
            floatUp(before);
            if (p->heapIndex == before) sinkDown(before);
        }
        pending.clear();
    }

    // Collapses until the target or a stop condition is reached and returns the live face count.
    // All costs are recomputed first because the offset can differ between rules; the heap starts
    // from the order the previous rule left.
    size_t rule(const SimplificationRule& r, size_t live) {
        offset_ = r.costParameter;
        for (Vert& v : verts) cost(&v, offset_);
        for (int p = 1; p < static_cast<int>(heap.size()); ++p) floatUp(p);
        // Costs are refreshed in batches: starting from 5120 faces, once more than 51 vertices
        // wait, or sooner if the top is one of them.
        const size_t batch = live / 100;
        size_t refusals = 0;
        while (live > r.targetCount) {
            Vert* top = &verts[heap[0]];
            if (live <= r.costLimitCount && !(top->cost < r.maxCost)) break;
            if (touched[top->index] || pending.size() > batch) {
                refresh();
                top = &verts[heap[0]];
            }
            int shared = 0;
            if (!forbidden(top, top->target, shared)) {
                collapse(top, top->target);
                live -= static_cast<size_t>(shared);
                refusals = 0;
            } else if (refusals >= live || top->cost == FLT_MAX || !std::isfinite(top->cost)) {
                break;
            } else {
                // Doubles the cost of a refused vertex until another takes the top. The added term
                // lets a cost of 0 grow: 1e-20, then 3e-20.
                do {
                    top->cost = top->cost * kPenalty + kMinValue;
                    sinkDown(0);
                } while (top->heapIndex == 0);
                ++refusals;
            }
        }
        for (Vert* p : pending) touched[p->index] = false;
        pending.clear();
        return live;
    }

private:
    bool skipSliver_;
    float sliverThreshold_;
    float offset_ = 0;
};

}  // namespace

SimplifierOutput simplify(const std::vector<cv::Point3_<float>>& vertices, const std::vector<float>& weights,
                          const std::vector<std::vector<size_t>>& faces, const std::vector<SimplificationRule>& rules,
                          bool skipSliverFactor, float sliverThreshold,
                          const std::vector<std::vector<cv::Point_<double>>>* uvMapping) {
    Reference ref(skipSliverFactor, sliverThreshold);
    ref.verts.resize(vertices.size());
    ref.touched.assign(vertices.size(), false);
    for (size_t i = 0; i < vertices.size(); ++i) {
        Vert& v = ref.verts[i];
        v.position = vertices[i];
        v.index = v.heapIndex = static_cast<int>(i);
        v.weight = weights[i];
        ref.heap.push_back(static_cast<int>(i));
    }
    if (uvMapping) {
        std::vector<std::vector<cv::Point_<double>>> distinct(vertices.size());
        for (size_t f = 0; f < faces.size(); ++f) {
            for (size_t j = 0; j < faces[f].size(); ++j) {
                auto& list = distinct[faces[f][j]];
                const cv::Point_<double> uv = (*uvMapping)[f][j];
                if (std::none_of(list.begin(), list.end(), [&](const cv::Point_<double>& x) { return x.x == uv.x && x.y == uv.y; }))
                    list.push_back(uv);
            }
        }
        for (size_t i = 0; i < vertices.size(); ++i) ref.verts[i].onSeam = distinct[i].size() >= 2;
    }
    ref.tris.reserve(faces.size());
    for (const auto& f : faces) {
        Tri t{{&ref.verts[f[0]], &ref.verts[f[1]], &ref.verts[f[2]]}, P3()};
        computeNormal(t);
        ref.tris.push_back(t);
    }
    // Addresses are taken only now that `tris` is complete. Each corner lists just the next one,
    // so an entry stands for a directed edge at first.
    for (Tri& t : ref.tris) {
        for (int j = 0; j < 3; ++j) {
            t.vertex[j]->faces.push_back(&t);
            t.vertex[j]->neighbors.push_back(t.vertex[(j + 1) % 3]);
        }
    }
    for (Vert& v : ref.verts) {
        std::vector<Vert*> unique;
        for (Vert* n : v.neighbors)
            if (!has(unique, n)) unique.push_back(n);
        v.neighbors = unique;
    }
    // In a closed, consistently wound mesh both ends of an edge list each other. A missing reverse
    // entry marks an outline edge: both ends are flagged, and the link is added to make the lists
    // mutual.
    for (Vert& v : ref.verts) {
        for (size_t j = 0; j < v.neighbors.size(); ++j) {
            Vert* w = v.neighbors[j];
            if (!has(w->neighbors, &v)) {
                v.deleted |= 2;
                w->deleted |= 2;
                w->neighbors.push_back(&v);
            }
        }
    }

    SimplifierOutput out;
    size_t live = faces.size();
    for (const SimplificationRule& r : rules) {
        live = ref.rule(r, live);
        std::vector<int> newIndex(vertices.size(), -1);
        out.vertices.emplace_back();
        out.faces.emplace_back();
        out.normals.emplace_back();
        out.indices.emplace_back();
        for (Vert& v : ref.verts) {
            if (v.deleted & 1) continue;
            newIndex[v.index] = static_cast<int>(out.vertices.back().size());
            out.vertices.back().push_back(vertices[v.index]);
            out.indices.back().push_back(static_cast<size_t>(v.index));
            P3 sum(0, 0, 0);
            for (const Tri* t : v.faces) sum += t->normal;
            // A vertex without faces divides 0 by 0 here and gets a NaN normal.
            const float len = length(sum);
            out.normals.back().emplace_back(sum.x / len, sum.y / len, sum.z / len);
        }
        for (const Tri& t : ref.tris) {
            if (!t.vertex[0]) continue;
            out.faces.back().push_back({size_t(newIndex[t.vertex[0]->index]), size_t(newIndex[t.vertex[1]->index]),
                                        size_t(newIndex[t.vertex[2]->index])});
        }
    }
    return out;
}

}  // namespace mesh_reference
