// Based on: Lawson. Software for C1 surface interpolation (Delaunay edge flips). 1977
// Based on: Rivara. Algorithms for refining triangular grids suitable for adaptive and multigrid
//           techniques (longest-edge bisection). 1984
#include "mesh/cutting/cap_triangulation_improvement.h"

#include "foundation/check.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace Meshing {
namespace {

using Point = cv::Point3_<double>;

// An edge examined this often is set aside until the edge stack next runs empty, which ends
// flips that would repeat among cocircular points.
constexpr int kMaxEdgeVisits = 10000;
// The work stacks may hold this many integers, or this many times what they held at set-up
// when that is more: about 4 MB for a small cap, in proportion for a large one.
constexpr size_t kMinStackBound = size_t(1) << 20;
// Set-up integers are two per interior cap edge plus one per cap triangle. The proportional bound
// takes over above 32768 of them: 40000 give 1280000, more than the fixed 1048576.
constexpr size_t kStackBoundPerSetupInteger = 32;

// Twice the signed area of the triangle spanned by u and v, positive when v lies counter-clockwise
// from u. The orientation, flip and shape tests all rest on this sign.
inline double cross2(double ux, double uy, double vx, double vy) { return ux * vy - uy * vx; }

// Ignores z and stays squared, so limits compared with it must be squared as well.
inline double squaredLength2D(const Point& a, const Point& b) {
    const double dx = a.x - b.x, dy = a.y - b.y;
    return dx * dx + dy * dy;
}

// Squared x-y lengths of the edges in slots 0, 1, 2 (slot k is opposite vertex[k]).
inline void edgeLengths(const std::vector<Point>& points, const DeTri& t, double e[3]) {
    const Point& p0 = points[t.vertex[0]];
    const Point& p1 = points[t.vertex[1]];
    const Point& p2 = points[t.vertex[2]];
    e[0] = squaredLength2D(p1, p2);
    e[1] = squaredLength2D(p2, p0);
    e[2] = squaredLength2D(p0, p1);
}

// Strict order by the first member, then the second. The third is left out on purpose, so that two
// triads of the same edge compare equal.
inline bool pairLess(const int* a, const int* b) { return a[0] != b[0] ? a[0] < b[0] : a[1] < b[1]; }

// Argument n_k is the triangle across the edge opposite v_k, and c_k the slot there of the vertex
// off that edge. All three groups must be given in the same corner order.
void setTriangle(DeTri& t, int v0, int v1, int v2, int n0, int n1, int n2, int c0, int c1, int c2, int meshFace) {
    t.vertex[0] = v0, t.vertex[1] = v1, t.vertex[2] = v2;
    t.neighbor[0] = n0, t.neighbor[1] = n1, t.neighbor[2] = n2;
    t.oppositeCorner[0] = static_cast<int8_t>(c0);
    t.oppositeCorner[1] = static_cast<int8_t>(c1);
    t.oppositeCorner[2] = static_cast<int8_t>(c2);
    t.meshFace = meshFace;
}

// The working state of one call.
class CapImprover {
public:
    // Mesh faces and texture coordinates are held by reference and change during the splits
    // themselves. Vertices, cap triangles and contours are worked on as copies until writeBack.
    CapImprover(std::vector<std::vector<size_t>>& faces, std::vector<std::vector<cv::Point_<double>>>* uvMapping,
                double minEdge, double maxEdge, double refineEdge, double shapeFactor)
        : faces_(faces), uv_(uvMapping), minEdge_(minEdge), maxEdge_(maxEdge), refineEdge_(refineEdge),
          shapeFactor_(shapeFactor) {}

    // Runs once, before improve, and needs at least one cap triangle because it reads the cap's
    // height from the first one.
    bool setUp(const std::vector<cv::Point3_<float>>& vertices, const std::vector<std::vector<size_t>>& capTriangles,
               const std::vector<std::vector<size_t>>* contours);
    bool improve();
    void writeBack(std::vector<cv::Point3_<float>>& vertices, std::vector<std::vector<size_t>>& capTriangles,
                   std::vector<std::vector<size_t>>* contours) const;

private:
    bool isCap(int t) const { return t >= 0 && triangles_[t].meshFace == -1; }
    // Open means no neighbour at all or a mesh face beyond: an edge that may be split but is not
    // flipped across from the cap side.
    bool isOpen(int t) const { return !isCap(t); }
    void pushEdge(int t, int i) {
        edgeStack_.push_back(t);
        edgeStack_.push_back(i);
    }
    bool flip(int t, int i);
    bool refine(int t0);
    bool split(int alpha, int k, int t0);

    std::vector<std::vector<size_t>>& faces_;
    std::vector<std::vector<cv::Point_<double>>>* uv_;
    const double minEdge_, maxEdge_, refineEdge_, shapeFactor_;

    // The input vertices in double precision at their old indices, followed by the midpoints, so
    // an index stays valid throughout.
    std::vector<Point> points_;
    // Cap triangles first, in input order, then the touching mesh faces, then whatever splits
    // append. Entries are never removed or moved, which lets the stacks and links hold plain
    // indices.
    std::vector<DeTri> triangles_;
    std::vector<int> edgeStack_;  // (triangle, edge slot) pairs
    std::vector<int> triangleStack_;
    std::vector<int> visits_;  // per edge key 3 t + i
    std::vector<int> setAside_;  // keys over the visit limit
    std::vector<int> successor_;  // next vertex along a contour, -1 none; empty without contours
    // -1 for a counter-clockwise cap, 1 for a clockwise one, as NeedFlip expects.
    int sign_ = 1;
    size_t stackBound_ = kMinStackBound;
};

bool CapImprover::setUp(const std::vector<cv::Point3_<float>>& vertices,
                        const std::vector<std::vector<size_t>>& capTriangles,
                        const std::vector<std::vector<size_t>>* contours) {
    const size_t vertexCount = vertices.size();
    for (const std::vector<size_t>& t : capTriangles) {
        CHECK_GE(t.size(), 3u) << "cap triangle with fewer than three corners";
        for (int k = 0; k < 3; ++k) CHECK_LT(t[k], vertexCount) << "cap corner past the vertices";
        DeTri tri;
        setTriangle(tri, int(t[0]), int(t[1]), int(t[2]), -1, -1, -1, -1, -1, -1, -1);
        triangles_.push_back(tri);
    }
    // Mesh faces touching the cap's plane join the working set, so that splitting a border
    // edge splits the face beyond it too.
    const float capZ = vertices[capTriangles[0][0]].z;
    // The height is compared exactly, and one corner at capZ is enough to bring a face in. Only
    // the first three corners of a face are looked at.
    for (size_t f = 0; f < faces_.size(); ++f) {
        const std::vector<size_t>& face = faces_[f];
        if (face.size() < 3) continue;
        bool touches = false;
        for (int k = 0; k < 3; ++k) {
            CHECK_LT(face[k], vertexCount) << "face corner past the vertices";
            touches = touches || vertices[face[k]].z == capZ;
        }
        if (!touches) continue;
        if (uv_) CHECK_GE((*uv_)[f].size(), 3u) << "texture coordinates of face " << f << " lack corners";
        DeTri tri;
        setTriangle(tri, int(face[0]), int(face[1]), int(face[2]), -1, -1, -1, -1, -1, -1, int(f));
        triangles_.push_back(tri);
    }

    // Adjacency from the sorted (smaller, larger, 3 t + slot) triads of all edges.
    const int triangleCount = int(triangles_.size());
    std::vector<int> triads;
    triads.reserve(size_t(triangleCount) * 9);
    for (int t = 0; t < triangleCount; ++t) {
        for (int k = 0; k < 3; ++k) {
            const int a = triangles_[t].vertex[k], b = triangles_[t].vertex[(k + 1) % 3];
            triads.push_back(std::min(a, b));
            triads.push_back(std::max(a, b));
            // The edge from corner k to k + 1 lies opposite corner k + 2, and that is its slot.
            // Triangle 4 with k = 1 stores 3 * 4 + 0 = 12, which divides back into triangle 4,
            // slot 0.
            triads.push_back(3 * t + (k + 2) % 3);
        }
    }
    const int triadCount = int(triads.size() / 3);
    // Sorting brings the triads of one edge next to each other, so the loop below finds neighbours
    // as runs of equal vertex pairs.
    QSortTriads(triads, 0, triadCount - 1);
    for (int i = 0; i < triadCount;) {
        int j = i + 1;
        while (j < triadCount && triads[3 * j] == triads[3 * i] && triads[3 * j + 1] == triads[3 * i + 1]) ++j;
        // A run of one is an edge without a neighbour and keeps its -1 links; a run of two is
        // linked both ways. Three or more triangles on one edge, mesh faces counted, cannot be
        // expressed by a single neighbour, so the call gives up before any caller's array has
        // changed.
        if (j - i > 2) {
            LOG(WARNING) << "Bad triangulation topology.";
            return false;
        }
        if (j - i == 2) {
            const int t1 = triads[3 * i + 2] / 3, s1 = triads[3 * i + 2] % 3;
            const int t2 = triads[3 * i + 5] / 3, s2 = triads[3 * i + 5] % 3;
            triangles_[t1].neighbor[s1] = t2;
            triangles_[t1].oppositeCorner[s1] = static_cast<int8_t>(s2);
            triangles_[t2].neighbor[s2] = t1;
            triangles_[t2].oppositeCorner[s2] = static_cast<int8_t>(s1);
        }
        i = j;
    }

    // Orientation of the cap from its largest triangle.
    double largest = -1.0, largestCross = 0.0;
    // The largest triangle decides because the sign of a sliver's area could be rounding noise.
    // The whole cap is taken to have this one winding.
    for (const std::vector<size_t>& t : capTriangles) {
        const cv::Point3_<float>& p0 = vertices[t[0]];
        const cv::Point3_<float>& p1 = vertices[t[1]];
        const cv::Point3_<float>& p2 = vertices[t[2]];
        const double c = cross2(double(p1.x - p0.x), double(p1.y - p0.y), double(p2.x - p0.x), double(p2.y - p0.y));
        if (std::abs(c) > largest) largest = std::abs(c), largestCross = c;
    }
    sign_ = largestCross > 0 ? -1 : 1;

    if (contours) {
        // Contours become a linked list, so a midpoint can be inserted without searching. The last
        // vertex leads back to the first: {4, 7, 9} gives 4 to 7, 7 to 9 and 9 to 4. A vertex
        // listed twice keeps only its last successor.
        successor_.assign(vertexCount, -1);
        for (const std::vector<size_t>& c : *contours) {
            for (size_t k = 0; k < c.size(); ++k) {
                CHECK_LT(c[k], vertexCount) << "contour vertex past the vertices";
                successor_[c[k]] = int(c[(k + 1) % c.size()]);
            }
        }
    }

    points_.reserve(vertexCount);
    for (const cv::Point3_<float>& v : vertices) points_.emplace_back(v.x, v.y, v.z);

    const int capCount = int(capTriangles.size());
    for (int t = 0; t < capCount; ++t) {
        for (int i = 0; i < 3; ++i) {
            const int n = triangles_[t].neighbor[i];
            // Both triangles see a shared edge, and the index comparison queues it from one side
            // only: between triangles 2 and 5 it is pushed at t = 2 and skipped at t = 5.
            if (n >= t && isCap(n)) pushEdge(t, i);
        }
    }
    for (int t = 0; t < capCount; ++t) triangleStack_.push_back(t);
    stackBound_ = std::max(kMinStackBound, kStackBoundPerSetupInteger * (edgeStack_.size() + triangleStack_.size()));
    visits_.assign(3 * triangles_.size(), 0);
    return true;
}

// Flips come first: a triangle is tested for refinement only once the edge stack is empty, and the
// edges a split queues are worked off before the next triangle is taken. Returns true when both
// stacks are empty.
bool CapImprover::improve() {
    for (;;) {
        if (edgeStack_.size() + triangleStack_.size() > stackBound_) {
            LOG(ERROR) << "Unsuspected error in ModifyTriangulation";
            return false;
        }
        if (edgeStack_.empty() && triangleStack_.empty()) return true;
        if (!edgeStack_.empty()) {
            // Popped in the reverse of pushEdge's order: the slot lies on top of its triangle.
            const int i = edgeStack_.back();
            edgeStack_.pop_back();
            const int t = edgeStack_.back();
            edgeStack_.pop_back();
            const size_t key = 3 * size_t(t) + size_t(i);
            // Splits add triangles after set-up, so the counters grow on demand; the new ones
            // start at zero and the old ones keep their counts.
            if (key >= visits_.size()) visits_.resize(std::max(key + 1, 3 * triangles_.size()), 0);
            if (++visits_[key] > kMaxEdgeVisits) {
                // Only the first visit past the limit records the key, so an edge is listed once
                // however often it returns.
                if (visits_[key] == kMaxEdgeVisits + 1) setAside_.push_back(int(key));
                continue;
            }
            if (!flip(t, i)) return false;
        }
        if (edgeStack_.empty()) {
            // With no flips pending, the edges set aside may be examined again, since a later
            // split can change their surroundings.
            for (int key : setAside_) visits_[key] = 0;
            setAside_.clear();
            if (triangleStack_.empty()) continue;
            const int t0 = triangleStack_.back();
            triangleStack_.pop_back();
            // One triangle per round. A bad one is split through refine, which queues t0 again, so
            // it is tested until it passes.
            if (BadTriangle(points_, t0, triangles_, minEdge_, maxEdge_, refineEdge_, shapeFactor_) && !refine(t0)) {
                return false;
            }
        }
    }
}

// Replaces the shared edge p-q of triangles (a, p, q) and (b, q, p) by a-b where NeedFlip asks for
// it. True also covers an edge left as it is; false means contradictory links and ends the whole
// run.
bool CapImprover::flip(int t, int i) {
    const int n = triangles_[t].neighbor[i];
    if (!isCap(n)) return true;
    // Copies, not references: both entries are overwritten below while their old neighbours are
    // still being read.
    const DeTri T = triangles_[t];
    const DeTri N = triangles_[n];
    const int i1 = (i + 1) % 3, i2 = (i + 2) % 3;
    const int a = T.vertex[i], p = T.vertex[i1], q = T.vertex[i2];
    const int j = T.oppositeCorner[i];
    if (j < 0 || j > 2) return true;
    const int j1 = (j + 1) % 3, j2 = (j + 2) % 3;
    const int b = N.vertex[j];
    if (!NeedFlip(points_, a, p, q, b, sign_)) return true;
    // A flip would give the two triangles a second common neighbour (or two border edges).
    if (T.neighbor[i1] == N.neighbor[j2] || T.neighbor[i2] == N.neighbor[j1]) return true;
    // The neighbour must run along the shared edge the other way, q then p. With equal directions
    // the two triangles would have opposite windings and the new ones would be wrong.
    if (N.vertex[j1] != q || N.vertex[j2] != p) {
        LOG(WARNING) << ((N.vertex[j1] == p && N.vertex[j2] == q) ? "," : "yuck");
        return false;
    }
    if (N.neighbor[j] != t) {
        LOG(WARNING) << "oops";
        return false;
    }
    // The same two indices are reused. t becomes (a, b, q) and n becomes (b, a, p), with the new
    // edge a-b in slot 2 of both, hence the constant 2 as opposite corner.
    setTriangle(triangles_[t], a, b, q, N.neighbor[j2], T.neighbor[i1], n, N.oppositeCorner[j2], T.oppositeCorner[i1],
                2, T.meshFace);
    setTriangle(triangles_[n], b, a, p, T.neighbor[i2], N.neighbor[j1], t, T.oppositeCorner[i2], N.oppositeCorner[j1],
                2, N.meshFace);
    // The four sides of the quadrilateral, each with its new owner and slot. Two of them changed
    // owner and all may have a new slot, so the cap triangles beyond must be pointed back here.
    const struct {
        int triangle, slot, outer, outerSlot;
    } outers[4] = {{t, 0, N.neighbor[j2], N.oppositeCorner[j2]},
                   {t, 1, T.neighbor[i1], T.oppositeCorner[i1]},
                   {n, 0, T.neighbor[i2], T.oppositeCorner[i2]},
                   {n, 1, N.neighbor[j1], N.oppositeCorner[j1]}};
    for (const auto& o : outers) {
        if (!isCap(o.outer) || o.outerSlot < 0) continue;
        triangles_[o.outer].neighbor[o.outerSlot] = o.triangle;
        triangles_[o.outer].oppositeCorner[o.outerSlot] = static_cast<int8_t>(o.slot);
        // The triangle on this side of the edge has a new third corner, so an edge that passed the
        // test before may now need a flip.
        pushEdge(o.triangle, o.slot);
    }
    return true;
}

// Walks from t0 across longest edges and splits one edge where the walk ends, which need not
// belong to t0 itself. Splitting there rather than at once in t0 avoids cutting a neighbour across
// one of its shorter edges.
bool CapImprover::refine(int t0) {
    int cur = t0, previous = -1, previousLongest = -1;
    // Equal edge lengths could lead the walk round in a cycle: it never takes more steps than
    // there are triangles.
    for (size_t steps = 0;; ++steps) {
        const DeTri& c = triangles_[cur];
        double e[3];
        edgeLengths(points_, c, e);
        // Finds the slots of the shortest and the longest edge. Squared lengths {4, 9, 16} give s
        // = 0 and longest = 2; three equal lengths give 0 for both.
        int s = e[1] < e[0] ? 1 : 0;
        if (e[2] < std::min(e[0], e[1])) s = 2;
        int longest = e[0] < e[1] ? 1 : 0;
        if (e[2] > std::max(e[0], e[1])) longest = 2;
        // An open edge other than the shortest ends the walk at once, even when it is not the
        // longest. Slot s + 1 is tried before s + 2.
        if (isOpen(c.neighbor[(s + 1) % 3])) return split(cur, (s + 1) % 3, t0);
        if (isOpen(c.neighbor[(s + 2) % 3])) return split(cur, (s + 2) % 3, t0);
        const int next = c.neighbor[longest];
        // Coming back to the previous triangle means that both have the same longest edge, the
        // usual end of the walk. That edge is then split from the previous triangle's side.
        if (isOpen(next) || next == previous || steps > triangles_.size()) {
            // Without a previous triangle the walk ends at its first one: its own longest edge.
            if (previous < 0) return split(cur, longest, t0);
            return split(previous, previousLongest, t0);
        }
        previous = cur;
        previousLongest = longest;
        cur = next;
    }
}

// Halves edge p-q, opposite slot k of cap triangle alpha, and with it the triangle beta beyond, if
// there is one. The old entries keep one half each and the other halves are appended as nu1 and
// nu2. t0 is only queued again.
bool CapImprover::split(int alpha, int k, int t0) {
    // A copy, because the resize below may move the array and alpha's entry is changed while the
    // old links are still needed.
    const DeTri A = triangles_[alpha];
    const int k1 = (k + 1) % 3, k2 = (k + 2) % 3;
    const int apex = A.vertex[k], p = A.vertex[k1], q = A.vertex[k2];
    const int beta = A.neighbor[k];
    const int c = A.oppositeCorner[k];
    const int c1 = (c + 1) % 3, c2 = (c + 2) % 3;
    DeTri B{};
    if (beta >= 0) {
        B = triangles_[beta];
        // The neighbour must hold the edge the other way round, as a consistent surface does.
        if (c < 0 || B.vertex[c1] != q || B.vertex[c2] != p) {
            LOG(WARNING) << "Bad triangulation topology.";
            return false;
        }
    }
    // Index of the midpoint about to be added. The consistency check stands before this, so a
    // refused split adds nothing.
    const int m = int(points_.size());
    points_.push_back((points_[p] + points_[q]) * 0.5);
    if (!successor_.empty()) {
        // One entry per point, even for a midpoint that lies on no contour. On a contour edge, p
        // to q becomes p to m to q, in whichever direction the contour runs.
        successor_.push_back(-1);
        if (successor_[p] == q) {
            successor_[p] = m;
            successor_[m] = q;
        } else if (successor_[q] == p) {
            successor_[q] = m;
            successor_[m] = p;
        }
    }
    const int nu1 = int(triangles_.size());
    const int nu2 = beta >= 0 ? nu1 + 1 : -1;
    triangles_.resize(triangles_.size() + (beta >= 0 ? 2 : 1));

    // References are taken only after the resize. alpha turns from (apex, p, q) into (apex, m, q),
    // and nu1 takes the other half as (apex, p, m).
    DeTri& a = triangles_[alpha];
    a.vertex[k1] = m;
    a.neighbor[k2] = nu1;
    a.oppositeCorner[k2] = 1;
    a.neighbor[k] = nu2;
    a.oppositeCorner[k] = static_cast<int8_t>(beta >= 0 ? 0 : -1);
    // Slot 0 faces beta, which keeps the half edge p-m; slot 1 faces alpha across the new edge
    // m-apex; slot 2 inherits alpha's former neighbour across apex-p.
    setTriangle(triangles_[nu1], apex, p, m, beta, alpha, A.neighbor[k2], c, k2, A.oppositeCorner[k2], -1);

    if (beta >= 0) {
        DeTri& b = triangles_[beta];
        // beta keeps p and gives up q, the reverse of alpha, so alpha's remaining half edge m-q
        // lies against nu2 and not against beta.
        b.vertex[c1] = m;
        b.neighbor[c2] = nu2;
        b.oppositeCorner[c2] = 1;
        b.neighbor[c] = nu1;
        b.oppositeCorner[c] = 0;
        int newMeshFace = -1;
        if (B.meshFace >= 0) {
            // The mesh face beyond the border edge splits with it and keeps its winding.
            const size_t f = size_t(B.meshFace);
            // Copied before the push_back, which may move the faces. With p = 3, q = 5 and m = 20,
            // face {8, 3, 5} becomes {8, 3, 20} and its half {8, 20, 5}, matching the corners of
            // beta and nu2.
            std::vector<size_t> face = faces_[f];
            const auto posP = std::find(face.begin(), face.begin() + 3, size_t(p)) - face.begin();
            const auto posQ = std::find(face.begin(), face.begin() + 3, size_t(q)) - face.begin();
            std::vector<size_t> half = face;
            half[posP] = size_t(m);
            faces_[f][posQ] = size_t(m);
            faces_.push_back(std::move(half));
            // nu2 must name the appended face, so that a later split of its edges changes that
            // half and not the original.
            newMeshFace = int(faces_.size() - 1);
            if (uv_) {
                std::vector<cv::Point_<double>> halfUv = (*uv_)[f];
                const cv::Point_<double> mid = (halfUv[posP] + halfUv[posQ]) * 0.5;
                // The midpoint's coordinates are rounded to float precision, and both halves
                // receive the same value, so the texture meets along the cut.
                const cv::Point_<double> rounded(static_cast<float>(mid.x), static_cast<float>(mid.y));
                halfUv[posP] = rounded;
                (*uv_)[f][posQ] = rounded;
                // Pushed in step with faces_, since both arrays are read with the same face index.
                uv_->push_back(std::move(halfUv));
            }
        }
        setTriangle(triangles_[nu2], B.vertex[c], q, m, alpha, beta, B.neighbor[c2], k, c2, B.oppositeCorner[c2],
                    newMeshFace);
    }

    const int outer1 = A.neighbor[k2], outerSlot1 = A.oppositeCorner[k2];
    if (isCap(outer1) && outerSlot1 >= 0) {
        triangles_[outer1].neighbor[outerSlot1] = nu1;
        triangles_[outer1].oppositeCorner[outerSlot1] = 2;
        pushEdge(nu1, 2);
    }
    if (beta >= 0) {
        const int outer2 = B.neighbor[c2], outerSlot2 = B.oppositeCorner[c2];
        if (isCap(outer2) && outerSlot2 >= 0) {
            triangles_[outer2].neighbor[outerSlot2] = nu2;
            triangles_[outer2].oppositeCorner[outerSlot2] = 2;
            pushEdge(nu2, 2);
        }
    }
    // Edges opposite the new point are queued for the flip test: here q-apex, above the sides
    // taken over by nu1 and nu2, below the one beta keeps. The four edges that meet at m are not
    // queued.
    pushEdge(alpha, k1);
    triangleStack_.push_back(alpha);
    triangleStack_.push_back(nu1);
    // The walk may have split a triangle far from t0, so t0 has to be tested again. If it is alpha
    // itself it is merely queued twice.
    triangleStack_.push_back(t0);
    // Only cap triangles are refined for their own sake; a mesh face is split just because it
    // shares the edge.
    if (beta >= 0 && B.meshFace == -1) {
        pushEdge(beta, c1);
        triangleStack_.push_back(beta);
        triangleStack_.push_back(nu2);
    }
    return true;
}

// Copies the working state back after a successful improve. Mesh faces and texture coordinates are
// already up to date, and faces may name midpoints that `vertices` holds only after the resize
// here.
void CapImprover::writeBack(std::vector<cv::Point3_<float>>& vertices, std::vector<std::vector<size_t>>& capTriangles,
                            std::vector<std::vector<size_t>>* contours) const {
    capTriangles.clear();
    for (const DeTri& t : triangles_) {
        if (t.meshFace != -1) continue;
        // The list is rebuilt from three corners each, so further entries of an input triangle are
        // dropped.
        capTriangles.push_back({size_t(t.vertex[0]), size_t(t.vertex[1]), size_t(t.vertex[2])});
    }
    vertices.resize(points_.size());
    for (size_t i = 0; i < points_.size(); ++i) {
        vertices[i] = cv::Point3_<float>(float(points_[i].x), float(points_[i].y), float(points_[i].z));
    }
    if (!contours) return;
    for (std::vector<size_t>& contour : *contours) {
        if (contour.empty()) {
            LOG(WARNING) << "Empty contour!";
            continue;
        }
        const int first = int(contour[0]);
        // Starts at the contour's old first vertex and follows the successors, picking up the
        // midpoints on the way. A chain that breaks off leaves the part collected so far.
        std::vector<size_t> rebuilt{size_t(first)};
        // A successor map that never returns to the first vertex ends like a broken one.
        for (int v = successor_[first]; v != first; v = successor_[v]) {
            if (v < 0 || rebuilt.size() > points_.size()) {
                LOG(WARNING) << "Wrong contour!";
                break;
            }
            rebuilt.push_back(size_t(v));
        }
        contour.swap(rebuilt);
    }
}

}  // namespace

// Tests the turns at p and q before the circle: in a quadrilateral that is not convex there, the
// edge a-b would leave it and the new triangles would overlap.
bool NeedFlip(const std::vector<Point>& points, int a, int p, int q, int b, int sign) {
    const Point& A = points[a];
    const Point& P = points[p];
    const Point& Q = points[q];
    const Point& B = points[b];
    if (sign * cross2(P.x - A.x, P.y - A.y, B.x - P.x, B.y - P.y) > 0) return false;
    if (sign * cross2(Q.x - B.x, Q.y - B.y, A.x - Q.x, A.y - Q.y) > 0) return false;
    const double b2 = B.x * B.x + B.y * B.y;
    // The third column holds |x|^2 - |b|^2 instead of the squared distance to b. The two differ by
    // multiples of the first two columns, so the determinant is the same.
    const double r[3][3] = {{A.x - B.x, A.y - B.y, A.x * A.x + A.y * A.y - b2},
                            {P.x - B.x, P.y - B.y, P.x * P.x + P.y * P.y - b2},
                            {Q.x - B.x, Q.y - B.y, Q.x * Q.x + Q.y * Q.y - b2}};
    const double d = r[0][0] * (r[1][1] * r[2][2] - r[1][2] * r[2][1]) -
                     r[0][1] * (r[1][0] * r[2][2] - r[1][2] * r[2][0]) +
                     r[0][2] * (r[1][0] * r[2][1] - r[1][1] * r[2][0]);
    // Zero counts as a flip. On the unit square a (0,0), p (1,0), b (1,1), q (0,1) d is 0, so the
    // edge flips, and its replacement passes the same test again; the visit limit in improve ends
    // this.
    return sign * d <= 0;
}

bool BadTriangle(const std::vector<Point>& points, int t, const std::vector<DeTri>& triangles, double minEdge,
                 double maxEdge, double refineEdge, double shapeFactor) {
    const DeTri& tri = triangles[t];
    double e[3];
    edgeLengths(points, tri, e);
    const double s2 = std::min({e[0], e[1], e[2]});
    const double l2 = std::max({e[0], e[1], e[2]});
    // The order of the tests sets their priority. With minEdge 1, a triangle whose shortest edge
    // is 0.5 is left alone even if its longest edge exceeds maxEdge.
    if (minEdge * minEdge > s2) return false;
    if (l2 > maxEdge * maxEdge) return true;
    if (refineEdge * refineEdge > l2) return false;
    const int longest = e[2] > std::max(e[0], e[1]) ? 2 : (e[1] > e[0] ? 1 : 0);
    const int across = tri.neighbor[longest];
    // Past this point only shape counts, and it is judged only where another cap triangle lies
    // across the longest edge. The maxEdge test above applies at the border too.
    if (across < 0 || triangles[across].meshFace != -1) return false;
    const Point& p0 = points[tri.vertex[0]];
    const Point& p1 = points[tri.vertex[1]];
    const Point& p2 = points[tri.vertex[2]];
    const double bx = p1.x - p0.x, by = p1.y - p0.y, cx = p2.x - p0.x, cy = p2.y - p0.y;
    const double d = 2.0 * cross2(bx, by, cx, cy);
    // A flat triangle has no finite circumcircle: bad unless two corners coincide.
    if (d == 0.0) return s2 > 0.0;
    const double b2 = bx * bx + by * by, c2 = cx * cx + cy * cy;
    // Centre of the circumcircle relative to p0. Corners (0,0), (3,0), (0,4) give d = 24 and the
    // centre (1.5, 2), hence r2 = 6.25.
    const double ux = (cy * b2 - by * c2) / d, uy = (bx * c2 - cx * b2) / d;
    const double rx = p0.x + ux - p2.x, ry = p0.y + uy - p2.y;
    const double r2 = rx * rx + ry * ry;
    // In that example the shortest edge squared is 9: factor 1 compares 6.25 and passes, factor
    // 1.5 compares about 14.06 and marks it bad. The shortest edge is at most sqrt(3) radii, so a
    // factor above about 1.73 marks every triangle that gets here, even equilateral ones.
    return shapeFactor * shapeFactor * r2 > s2;
}

void QSortTriads(std::vector<int>& triads, int first, int last) {
    while (first < last) {
        const int mid = (first + last) / 2;
        // The pivot's values are copied, because the swaps may move the triad they come from.
        const int pivot[2] = {triads[3 * mid], triads[3 * mid + 1]};
        int i = first, j = last;
        while (i <= j) {
            while (pairLess(&triads[3 * i], pivot)) ++i;
            while (pairLess(pivot, &triads[3 * j])) --j;
            // The scans stop at triads equal to the pivot, which keeps them inside the range.
            // Equal triads may change places, and setUp accepts either order.
            if (i <= j) {
                for (int k = 0; k < 3; ++k) std::swap(triads[3 * i + k], triads[3 * j + k]);
                ++i;
                --j;
            }
        }
        // Recurses into the left part and loops on for the right one. A range of one triad or none
        // ends at once.
        if (first < j) QSortTriads(triads, first, j);
        first = i;
    }
}

bool ModifyTriangulation(std::vector<cv::Point3_<float>>& vertices, std::vector<std::vector<size_t>>& faces,
                         std::vector<std::vector<cv::Point_<double>>>* uvMapping,
                         std::vector<std::vector<size_t>>& capTriangles, std::vector<std::vector<size_t>>* contours,
                         double minEdge, double maxEdge, double refineEdge, double shapeFactor) {
    if (uvMapping) CHECK(uvMapping->size() == faces.size());
    // Must come before setUp, which reads the first cap triangle.
    if (capTriangles.empty()) return true;
    CapImprover improver(faces, uvMapping, minEdge, maxEdge, refineEdge, shapeFactor);
    if (!improver.setUp(vertices, capTriangles, contours)) return false;
    // writeBack is skipped on failure, so vertices, cap triangles and contours keep their input
    // values, while faces and texture coordinates may already contain splits.
    if (!improver.improve()) return false;
    improver.writeBack(vertices, capTriangles, contours);
    return true;
}

}  // namespace Meshing
