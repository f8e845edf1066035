// Longest-edge bisection with a max-heap of edge lengths and an edge-to-faces map kept up to
// date by hand after every split.
#include "mesh/refinement/face_subdivision.h"

#include "core/mesh/mesh.h"
#include "foundation/check.h"
#include "mesh/mesh_cleanup.h"
#include "mesh/pair_face_table.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <queue>
#include <utility>

namespace {

using Edge = std::pair<size_t, size_t>;
using EdgeMap = std::map<Edge, std::vector<size_t>>;
// Longest first; among equal lengths the larger first, then the larger second index.
using EdgeQueue = std::priority_queue<std::pair<float, Edge>>;

// The flip test of a split: the edge must be twice as long as the diagonal, the two faces
// coplanar within a cosine of 0.99 and the quadrilateral convex.
constexpr float kFlipLengthRatio = 2.0f;
// A cosine of 0.99 allows about 8 degrees between the two planes.
constexpr float kFlipNormalCos = 0.99f;
// An absolute bound on twice the area, in squared mesh units; it does not scale with the length of
// the edge.
constexpr float kFlipAreaChange = 1e-8f;
// Twice the area below which the triangle (midpoint, O0, O1) is too thin to flip into.
constexpr double kMinFlipArea = 2e-8;
// Also twice an area: slack for a midpoint lying on the new diagonal, where rounding alone could
// otherwise swap the ends.
constexpr double kSideTolerance = 1e-8;

// Smaller index first, so both directions of an edge reach the same map entry. Every lookup and
// queue entry must use this order.
Edge edgeKey(size_t a, size_t b) { return a < b ? Edge(a, b) : Edge(b, a); }

float edgeLength(const cv::Point3_<float>& a, const cv::Point3_<float>& b) {
    return static_cast<float>(cv::norm(a - b));
}

// A zero or NaN length gives the zero vector instead of a division by zero. In checkFaceFlip its
// dot product is then 0, so a triangle without area fails any positive cosine limit.
cv::Point3_<float> unit(const cv::Point3_<float>& v) {
    const double length = cv::norm(v);
    if (!(length > 0.0)) return cv::Point3_<float>(0, 0, 0);
    return cv::Point3_<float>(static_cast<float>(v.x / length), static_cast<float>(v.y / length),
                              static_cast<float>(v.z / length));
}

// Twice the area of the triangle spanned by u and v; the area limits above are in the same doubled
// measure.
double crossNorm(const cv::Point3_<float>& u, const cv::Point3_<float>& v) { return cv::norm(u.cross(v)); }

// Hands an edge from one face to another after a split; the edge's other faces stay listed.
void replaceFace(EdgeMap& edges, const Edge& edge, size_t from, size_t to) {
    std::vector<size_t>& list = edges[edge];
    std::replace(list.begin(), list.end(), from, to);
}

// Returns the face size when the vertex is missing. Callers ask only for the ends of an edge
// listed for that face, so the result is 0, 1 or 2.
size_t cornerOf(const std::vector<size_t>& face, size_t vertex) {
    return static_cast<size_t>(std::find(face.begin(), face.end(), vertex) - face.begin());
}

}  // namespace

bool checkFaceFlip(const cv::Point3_<float>& a, const cv::Point3_<float>& b, const cv::Point3_<float>& c,
                   const cv::Point3_<float>& d, float minLengthRatio, float minNormalCos, float maxAreaChange) {
    if (cv::norm(a - b) < minLengthRatio * cv::norm(c - d)) return false;
    const cv::Point3_<float> ab = b - a, ac = c - a, ad = d - a;
    // Both normals start from a-b, so with c and d on opposite sides of a flat quadrilateral they
    // point opposite ways; hence the absolute value below.
    const cv::Point3_<float> n1 = unit(ab.cross(ac));
    const cv::Point3_<float> n2 = unit(ab.cross(ad));
    if (std::fabs(n1.dot(n2)) < minNormalCos) return false;
    // Example: a (0,0), b (4,0), c (1,0.5), d (1,-0.5) gives 2+2 before and 1+3 after, so the flip
    // is allowed. With c and d at x = 5 the quadrilateral is concave: 4 before, 5+1 after,
    // refused.
    const double before = crossNorm(ab, ac) + crossNorm(ab, ad);
    const double after = crossNorm(ac, ad) + crossNorm(c - b, d - b);
    return std::fabs(before - after) <= maxAreaChange;
}

// Each round pops the longest queued edge and cuts all faces sharing it at one common midpoint, so
// no neighbour is left with a vertex in the middle of its side. Vertices never move, so queued
// lengths stay valid.
void divideMeshFaces(std::vector<cv::Point3_<float>>& vertices, std::vector<std::vector<size_t>>& faces,
                     std::vector<std::vector<cv::Point_<double>>>* uvMapping, float lengthFactor, size_t maxFacesCount,
                     bool allowFlip) {
    for (size_t i = 0; i < faces.size(); ++i) CHECK_EQ(faces[i].size(), 3);
    mesh_detail::checkFaceIndices(faces, vertices.size());
    if (uvMapping) {
        CHECK_EQ(uvMapping->size(), faces.size());
        for (size_t i = 0; i < faces.size(); ++i) CHECK_EQ((*uvMapping)[i].size(), 3);
    }

    // Sides are summed per face, so an edge shared by two faces weighs twice in the mean.
    float sum = 0.0f;
    for (const std::vector<size_t>& f : faces) {
        sum += cv::norm(vertices[f[0]] - vertices[f[1]]);
        sum += cv::norm(vertices[f[1]] - vertices[f[2]]);
        sum += cv::norm(vertices[f[2]] - vertices[f[0]]);
    }
    // Fixed for the whole run. With a mean side of 2 and a factor of 1.5 the limit is 3: an edge
    // of 8 is cut to 4 and then to 2. Without faces this is NaN, but the empty edge map returns
    // before it is used.
    const float threshold = sum / (3.0f * static_cast<float>(faces.size())) * lengthFactor;

    EdgeMap edges;
    korvilan::computeEdgeToFacesMap(faces, edges);
    if (edges.empty()) return;
    // A face repeating a corner has no third corner to split towards: it keeps its corners.
    for (auto& entry : edges) {
        // Edges left with an empty list may still be queued; the main loop skips them when popped.
        std::vector<size_t>& list = entry.second;
        list.erase(std::remove_if(list.begin(), list.end(), [&](size_t f) { return isFaceDegenerated(faces[f]); }),
                   list.end());
    }
    EdgeQueue queue;
    for (const auto& entry : edges) {
        const float length = edgeLength(vertices[entry.first.first], vertices[entry.first.second]);
        if (length > threshold) queue.push({length, entry.first});
    }
    // Takes positions as well as indices because the midpoint M is appended to the vertices only
    // at the end of a round.
    auto pushIfLong = [&](size_t a, size_t b, const cv::Point3_<float>& pa, const cv::Point3_<float>& pb) {
        const float length = edgeLength(pa, pb);
        if (length > threshold) queue.push({length, edgeKey(a, b)});
    };

    // The limit is tested between splits, and a split adds one face per face on the edge: 99 faces
    // with a limit of 100 can end at 101.
    while (!queue.empty() && faces.size() < maxFacesCount) {
        size_t A = queue.top().second.first;
        size_t B = queue.top().second.second;
        queue.pop();
        const auto entry = edges.find(Edge(A, B));
        // An edge queued twice (a flip can make an existing diagonal anew) is split once.
        if (entry == edges.end() || entry->second.empty()) continue;
        const std::vector<size_t> edgeFaces = entry->second;
        const cv::Point3_<float> m = (vertices[A] + vertices[B]) * 0.5f;
        const size_t M = vertices.size();

        const size_t count = edgeFaces.size();
        std::vector<size_t> cornerA(count), cornerB(count), opposite(count);
        for (size_t k = 0; k < count; ++k) {
            const std::vector<size_t>& face = faces[edgeFaces[k]];
            cornerA[k] = cornerOf(face, A);
            cornerB[k] = cornerOf(face, B);
            // Corner positions 0, 1 and 2 add up to 3, so subtracting those of A and B leaves the
            // third. This needs A and B at different corners, which is why degenerate faces were
            // taken off the lists.
            opposite[k] = face[3 - cornerA[k] - cornerB[k]];
        }

        bool flip = false;
        // Only an edge with exactly two faces spans a quadrilateral; border edges and edges with
        // more faces get the plain split.
        if (allowFlip && count == 2) {
            const cv::Point3_<float>& o0 = vertices[opposite[0]];
            const cv::Point3_<float>& o1 = vertices[opposite[1]];
            flip = checkFaceFlip(vertices[A], vertices[B], o0, o1, kFlipLengthRatio, kFlipNormalCos, kFlipAreaChange) &&
                   crossNorm(o0 - m, o1 - m) >= kMinFlipArea;
            if (flip) {
                // Example: B (0,0), A (4,0), opposite corners (1,0.5) and (1,-0.5), midpoint
                // (2,0). The sum is 2 against 1, so the midpoint lies beyond the diagonal and the
                // ends swap; seen from the other end it is 2 against 3.
                const cv::Point3_<float>& b = vertices[B];
                // The midpoint must fall in B's triangle of the new diagonal: else swap the ends.
                if (crossNorm(m - b, o0 - b) + crossNorm(m - b, o1 - b) > crossNorm(o0 - b, o1 - b) + kSideTolerance) {
                    std::swap(A, B);
                    // The corner positions must swap together with the ends, since the loop below
                    // always gives B's half to the new face.
                    std::swap(cornerA, cornerB);
                }
            }
        }

        std::vector<cv::Point_<double>> midUv(count);
        for (size_t k = 0; k < count; ++k) {
            const size_t P = edgeFaces[k];
            const size_t O = opposite[k];
            const size_t Q = faces.size();
            // Averaged within each face, so a texture seam along the edge keeps a separate
            // midpoint coordinate on each side.
            if (uvMapping) midUv[k] = ((*uvMapping)[P][cornerA[k]] + (*uvMapping)[P][cornerB[k]]) * 0.5;
            // P = (A, B, O) is cut into Q = (M, B, O) and, without a flip, P = (A, M, O). The side
            // B-O therefore changes owner, while A-O stays with P.
            replaceFace(edges, edgeKey(B, O), P, Q);
            edges[edgeKey(B, M)].push_back(Q);
            edges[edgeKey(O, M)].push_back(Q);
            // B-M is common to all faces of the edge and is queued once; O-M belongs to this
            // face's own cut.
            if (k == 0) pushIfLong(B, M, vertices[B], m);
            pushIfLong(O, M, vertices[O], m);

            // Copied before P's corner B is overwritten below; otherwise the new face would lose
            // B.
            std::vector<size_t> added = faces[P];
            added[cornerA[k]] = M;
            faces.push_back(added);
            if (uvMapping) {
                std::vector<cv::Point_<double>> addedUv = (*uvMapping)[P];
                addedUv[cornerA[k]] = midUv[k];
                uvMapping->push_back(addedUv);
            }
            if (!flip) {
                edges[edgeKey(A, M)].push_back(P);
                edges[edgeKey(O, M)].push_back(P);
                if (k == 0) pushIfLong(A, M, vertices[A], m);
                faces[P][cornerB[k]] = M;
                if (uvMapping) (*uvMapping)[P][cornerB[k]] = midUv[k];
            }
        }

        if (flip) {
            const size_t P0 = edgeFaces[0], P1 = edgeFaces[1];
            const size_t O0 = opposite[0], O1 = opposite[1];
            // From P0 = (A, B, O0) and P1 = (B, A, O1) the flip makes P0 = (A, O1, O0) and P1 =
            // (M, O0, O1). P0 takes over side A-O1, the diagonal joins the two, and P1 closes
            // against both new faces. No edge A-M arises.
            replaceFace(edges, edgeKey(A, O1), P1, P0);
            std::vector<size_t>& diagonal = edges[edgeKey(O0, O1)];
            diagonal.push_back(P0);
            diagonal.push_back(P1);
            edges[edgeKey(O0, M)].push_back(P1);
            edges[edgeKey(O1, M)].push_back(P1);
            pushIfLong(O0, O1, vertices[O0], vertices[O1]);

            const size_t o1InP1 = 3 - cornerA[1] - cornerB[1];
            const size_t o0InP0 = 3 - cornerA[0] - cornerB[0];
            if (uvMapping) {
                std::vector<std::vector<cv::Point_<double>>>& uv = *uvMapping;
                const cv::Point_<double> o1Uv = uv[P1][o1InP1];
                const cv::Point_<double> o0Uv = uv[P0][o0InP0];
                uv[P0][cornerB[0]] = o1Uv;
                uv[P1][cornerA[1]] = o0Uv;
                uv[P1][cornerB[1]] = midUv[1];
            }
            faces[P0][cornerB[0]] = O1;
            faces[P1][cornerA[1]] = O0;
            faces[P1][cornerB[1]] = M;
        }

        // Appended last, so that its index equals the M already written into the faces.
        vertices.push_back(m);
        // The ends may have been swapped, so the key is ordered again. The emptied list marks the
        // edge as done for any duplicate still in the queue.
        edges[Edge(std::min(A, B), std::max(A, B))].clear();
    }
}
