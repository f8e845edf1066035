/*
 * Cuts a triangle mesh at the horizontal plane z = cutZ, keeps the part strictly above it and
 * closes the opening with a cap. The constructor derives the cap's edge-length bounds from the
 * mesh, and run() does the cut. Faces crossing the plane are clipped, their crossing points are
 * linked into loops, pedestal outlines may be added as further loops, and fillHole triangulates
 * the result. Everything is built in new arrays that replace the mesh data only on success. The
 * face flags and pedestal contours describe the latest run.
 */
#include "mesh/cutting/plane_cut_modifier.h"

#include "foundation/check.h"
#include "mesh/cutting/cut_cap_triangulation.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace Meshing {
namespace {

// (1 - t) a + t b in double, rounded to single precision.
cv::Point_<double> interpolateUv(const cv::Point_<double>& a, const cv::Point_<double>& b, float t) {
    // The weights are applied in double, but the result is narrowed to float before being stored.
    // For t = 0.25 the result is three quarters of a plus one quarter of b.
    const double w = double(t);
    return cv::Point_<double>(static_cast<float>((1.0 - w) * a.x + w * b.x),
                              static_cast<float>((1.0 - w) * a.y + w * b.y));
}

// Keeps only the points on closed loops whose links agree both ways (next(prev(p)) = p),
// renumbered in index order. On a consistently oriented manifold this drops exactly the open
// chains that end at a border; where faces disagree on a link the loop through it goes too.
void keepClosedLoops(std::vector<CutPoint>& points) {
    // kOnPath marks points of the walk in progress, which tells a newly closed cycle apart from
    // running into points settled by an earlier walk.
    enum : char { kUnknown, kOnPath, kDropped, kKept };
    const int count = int(points.size());
    std::vector<char> state(count, kUnknown);
    std::vector<int> path;
    for (int start = 0; start < count; ++start) {
        if (state[start] != kUnknown) continue;
        path.clear();
        int x = start;
        while (x >= 0 && x < count && state[x] == kUnknown) {
            state[x] = kOnPath;
            path.push_back(x);
            x = points[x].next;
        }
        // Starting at the path's length means nothing is kept unless a cycle is found.
        size_t cycleBegin = path.size();
        bool consistent = false;
        if (x >= 0 && x < count && state[x] == kOnPath) {
            // Points before x only lead into the cycle and are not part of it. For links 4 -> 7 ->
            // 9 -> 7 the path is 4, 7, 9 and the cycle begins at position 1, so 4 is dropped while
            // 7 and 9 may stay.
            cycleBegin = size_t(std::find(path.begin(), path.end(), x) - path.begin());
            consistent = true;
            for (size_t k = cycleBegin; k < path.size(); ++k) {
                consistent = consistent && points[points[path[k]].next].prev == path[k];
            }
        }
        // Settles the whole path, so no kOnPath mark survives to be mistaken for a cycle by the
        // next walk.
        for (size_t k = 0; k < path.size(); ++k) state[path[k]] = (k >= cycleBegin && consistent) ? kKept : kDropped;
    }
    // New numbers are assigned in a pass of their own because a link may lead to a later point.
    // Links of a kept point stay inside its own loop, so they do not become -1. Vertex indices are
    // untouched, and vertices of dropped points remain in the mesh.
    std::vector<int> renumbered(count, -1);
    int kept = 0;
    for (int i = 0; i < count; ++i) {
        if (state[i] == kKept) renumbered[i] = kept++;
    }
    std::vector<CutPoint> loops;
    loops.reserve(kept);
    for (int i = 0; i < count; ++i) {
        if (state[i] != kKept) continue;
        CutPoint p = points[i];
        p.next = renumbered[p.next];
        p.prev = renumbered[p.prev];
        loops.push_back(p);
    }
    points.swap(loops);
}

}  // namespace

CutMeshPlaneModifier::CutMeshPlaneModifier(korvilan::Mesh& mesh, const Parameters& params, double maxEdgeScale,
                                           double refineEdgeScale)
    : params(params), mesh(mesh) {
    // The bounds are written to the member through this->params, since the plain name means the
    // constructor's argument here. Any edge bounds the caller put in the parameters are replaced.
    caclModifParams(mesh, maxEdgeScale, refineEdgeScale, this->params.minEdge, this->params.maxEdge,
                    this->params.refineEdge);
}

void CutMeshPlaneModifier::caclModifParams(const korvilan::Mesh& mesh, double maxEdgeScale, double refineEdgeScale,
                                           double& minEdge, double& maxEdge, double& refineEdge) {
    double shortest = std::numeric_limits<double>::infinity();
    double sum = 0.0;
    size_t corners = 0;
    for (const std::vector<size_t>& face : mesh.faces) {
        for (size_t k = 0; k < face.size(); ++k) {
            // The modulo pairs the last corner with the first, closing the face.
            const size_t next = face[(k + 1) % face.size()];
            CHECK(face[k] < mesh.vertices.size() && next < mesh.vertices.size()) << "face corner past the vertices";
            const cv::Point3_<float>& a = mesh.vertices[face[k]];
            const cv::Point3_<float>& b = mesh.vertices[next];
            const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
            const double length = std::sqrt(dx * dx + dy * dy + dz * dz);
            shortest = std::min(shortest, length);
            sum += length;
            ++corners;
        }
    }
    if (corners == 0) {
        // No edge to match: nothing is refined.
        minEdge = 0.0;
        // An infinite bound cannot be exceeded by any edge length, and returning here also avoids
        // dividing by zero corners.
        maxEdge = refineEdge = std::numeric_limits<double>::infinity();
        return;
    }
    const double mean = sum / double(corners);
    minEdge = shortest;
    maxEdge = maxEdgeScale * mean;
    refineEdge = refineEdgeScale * mean;
}

void CutMeshPlaneModifier::run() {
    LOG(INFO) << "void Meshing::CutMeshPlaneModifier::run()" << " started...";
    // Results of an earlier run are cleared first, so they cannot be mixed with those of this one.
    isCuttingSuccessfully = false;
    surfaceFaces.clear();
    pedestalContours.clear();
    std::vector<std::vector<cv::Point_<double>>>& uv = mesh.parametrization.uvMapping;
    // Texture coordinates take part only if there is one list per face. With any other count, the
    // cut proceeds without them, and they are discarded once it succeeds.
    const bool withUv = uv.size() == mesh.faces.size();
    std::vector<cv::Point3_<float>> newVertices;
    std::vector<std::vector<size_t>> newFaces;
    std::vector<std::vector<cv::Point_<double>>> newUv;
    const bool cut = cutMeshZ2(mesh.vertices, mesh.faces, withUv ? &uv : nullptr, newVertices, newFaces,
                               withUv ? &newUv : nullptr, surfaceFaces);
    // A cut that keeps nothing leaves no mesh to hand back: that is a failure too.
    isCuttingSuccessfully = cut && !newVertices.empty() && !newFaces.empty();
    if (isCuttingSuccessfully) {
        // Taken before the swap, because the warning below reports the face count the lists failed
        // to match.
        const size_t oldFaceCount = mesh.faces.size();
        mesh.vertices.swap(newVertices);
        mesh.faces.swap(newFaces);
        if (withUv) {
            uv.swap(newUv);
        } else if (!uv.empty()) {
            LOG(WARNING) << "Texture coordinates dropped: " << uv.size() << " lists did not match " << oldFaceCount
                         << " faces";
            uv.clear();
        }
    } else {
        LOG(WARNING) << "Cut mesh by plane failed!";
        // The mesh still has its old faces, as the cut wrote only to the new arrays. The flags may
        // be partly filled by then, so they are rebuilt to match: every old face is surface.
        surfaceFaces.assign(mesh.faces.size(), true);
        pedestalContours.clear();
    }
    LOG(INFO) << "void Meshing::CutMeshPlaneModifier::run()" << " completed!";
}

bool CutMeshPlaneModifier::cutMeshZ2(const std::vector<cv::Point3_<float>>& vertices,
                                     const std::vector<std::vector<size_t>>& faces,
                                     const std::vector<std::vector<cv::Point_<double>>>* uvMapping,
                                     std::vector<cv::Point3_<float>>& newVertices,
                                     std::vector<std::vector<size_t>>& newFaces,
                                     std::vector<std::vector<cv::Point_<double>>>* newUvMapping,
                                     std::vector<bool>& surfaceFaces) {
    if (uvMapping) CHECK(uvMapping->size() == faces.size());
    // Only the first three corners are checked because the clipping reads only those.
    for (size_t f = 0; f < faces.size(); ++f) {
        CHECK_GE(faces[f].size(), 3u) << "face " << f << " has fewer than three corners";
        for (int k = 0; k < 3; ++k) CHECK_LT(faces[f][k], vertices.size()) << "face " << f << " past the vertices";
        if (uvMapping) CHECK_GE((*uvMapping)[f].size(), 3u) << "texture coordinates of face " << f << " lack corners";
    }
    // Without source coordinates there is nothing to interpolate, so the output is switched off
    // for the later stages too.
    if (!uvMapping) newUvMapping = nullptr;
    std::vector<CutPoint> points;
    // Without a pedestal the loops take the cap orientation; with one, keepLoopOrientation
    // decides, and the same flag sets the direction of the pedestal loops below.
    initializeCutPoints(vertices, faces, uvMapping, newVertices, newFaces, newUvMapping, points,
                        params.keepLoopOrientation || !params.addPedestal, params.cutZ);
    // No closed loop means there is nothing to cap, and the pedestal is skipped as well. This
    // returns true even if everything lay below the plane; run() is what rejects an empty result.
    if (points.empty()) {
        LOG(INFO) << "No contours found!";
        return true;
    }
    if (params.addPedestal) {
        addPedestalShape(params.pedestalShapes, pedestalContours, points, newVertices, params.cutZ,
                         params.keepLoopOrientation);
    }
    removeExactSamePoints(points);
    return fillHole(params, points, newVertices, newFaces, params.addPedestal ? &pedestalContours : nullptr,
                    newUvMapping, &surfaceFaces);
}

// The indices refer to vertices of the cut mesh. The returned reference is to the member itself,
// so its contents change with the next run. An empty list, as before any run or after a failed
// one, throws.
const std::vector<std::vector<size_t>>& CutMeshPlaneModifier::getPedestalsContour() const {
    if (!params.addPedestal) throw std::logic_error("Pedestal contour does not exist!");
    if (pedestalContours.empty()) {
        LOG(ERROR) << "Pedestal contour is empty!";
        throw std::exception();
    }
    return pedestalContours;
}

void CutMeshPlaneModifier::initializeCutPoints(const std::vector<cv::Point3_<float>>& vertices,
                                               const std::vector<std::vector<size_t>>& faces,
                                               const std::vector<std::vector<cv::Point_<double>>>* uvMapping,
                                               std::vector<cv::Point3_<float>>& newVertices,
                                               std::vector<std::vector<size_t>>& newFaces,
                                               std::vector<std::vector<cv::Point_<double>>>* newUvMapping,
                                               std::vector<CutPoint>& points, bool capOrientation, float cutZ) {
    // -1 marks a dropped vertex, and the clipping below reads this as its kept test. A vertex
    // exactly on the plane counts as dropped.
    std::vector<int> newIndex(vertices.size(), -1);
    for (size_t i = 0; i < vertices.size(); ++i) {
        if (vertices[i].z > cutZ) {
            newIndex[i] = int(newVertices.size());
            newVertices.push_back(vertices[i]);
        }
    }
    const bool withUv = uvMapping && newUvMapping;
    std::map<IntPair, int> crossings;
    // The point where the edge from kept vertex k towards dropped vertex d meets the plane.
    const auto crossing = [&](int k, int d, float& t) {
        const cv::Point3_<float>& kv = vertices[k];
        const cv::Point3_<float>& dv = vertices[d];
        // A kept vertex is above the plane and a dropped one on or below it, so the divisor is not
        // zero and t falls between 0 and 1. With the plane at 0, a kept z of 3 and a dropped z of
        // -1 give t = 0.75.
        t = (cutZ - kv.z) / (dv.z - kv.z);
        const float x = (1.0f - t) * kv.x + t * dv.x;
        const float y = (1.0f - t) * kv.y + t * dv.y;
        return getcutpointind(k, d, crossings, points, newVertices, x, y, cutZ);
    };
    for (size_t f = 0; f < faces.size(); ++f) {
        const std::vector<size_t>& face = faces[f];
        const int c[3] = {int(face[0]), int(face[1]), int(face[2])};
        const bool kept[3] = {newIndex[c[0]] >= 0, newIndex[c[1]] >= 0, newIndex[c[2]] >= 0};
        const int keptCount = int(kept[0]) + int(kept[1]) + int(kept[2]);
        // Faces wholly on the dropped side vanish. Those wholly kept are copied with new indices,
        // and only mixed ones are clipped.
        if (keptCount == 0) continue;
        if (keptCount == 3) {
            newFaces.push_back({size_t(newIndex[c[0]]), size_t(newIndex[c[1]]), size_t(newIndex[c[2]])});
            if (withUv) {
                const auto& uv = (*uvMapping)[f];
                newUvMapping->push_back({uv[0], uv[1], uv[2]});
            }
            continue;
        }
        // Turns the face so that corner i is kept and the next is dropped, which reduces all mixed
        // cases to two. Such a corner exists whenever one or two are kept, so the loop stops in
        // range. If only corner 0 is dropped, i becomes 2.
        int i = 0;
        while (!(kept[i] && !kept[(i + 1) % 3])) ++i;
        const int i1 = (i + 1) % 3, i2 = (i + 2) % 3;
        const int K = c[i], D = c[i1], T = c[i2];
        const bool keepT = kept[i2];
        float t = 0.0f, tq = 0.0f;
        // P lies on the side leaving the kept part and Q on the side returning to it. With T kept,
        // the returning side runs from D to T, otherwise from T to K. The kept vertex is passed
        // first in each case.
        const int P = crossing(K, D, t);
        const int Q = keepT ? crossing(T, D, tq) : crossing(K, T, tq);
        // The face contributes one loop edge between P and Q, and neighbouring faces supply the
        // other link of each point. capOrientation chooses which way the edge runs.
        if (capOrientation) {
            points[Q].next = P;
            points[P].prev = Q;
        } else {
            points[P].next = Q;
            points[Q].prev = P;
        }
        const size_t k = size_t(newIndex[K]);
        const size_t p = size_t(points[P].vertexIndex), q = size_t(points[Q].vertexIndex);
        // With one kept corner the remainder is the triangle K, P, Q. With two it is the quad K,
        // P, Q, T, split along P-T. Both follow the corner order of the source face, so its
        // winding is preserved.
        if (!keepT) {
            newFaces.push_back({k, p, q});
        } else {
            const size_t tk = size_t(newIndex[T]);
            newFaces.push_back({k, p, tk});
            newFaces.push_back({p, q, tk});
        }
        if (withUv) {
            const auto& uv = (*uvMapping)[f];
            // Uses the same t values as the positions, and pushes lists in the same order as the
            // faces above, so coordinates stay parallel to newFaces.
            const cv::Point_<double> uvP = interpolateUv(uv[i], uv[i1], t);
            const cv::Point_<double> uvQ = keepT ? interpolateUv(uv[i2], uv[i1], tq) : interpolateUv(uv[i], uv[i2], tq);
            if (!keepT) {
                newUvMapping->push_back({uv[i], uvP, uvQ});
            } else {
                newUvMapping->push_back({uv[i], uvP, uv[i2]});
                newUvMapping->push_back({uvP, uvQ, uv[i2]});
            }
        }
    }
    // Links are complete only after all faces have been seen, so open chains can be told apart
    // only now.
    keepClosedLoops(points);
}

int CutMeshPlaneModifier::getcutpointind(int kept, int dropped, std::map<IntPair, int>& map,
                                         std::vector<CutPoint>& points, std::vector<cv::Point3_<float>>& newVertices,
                                         float x, float y, float z) {
    // The kept vertex comes first in the key, so both faces sharing an edge look up the same entry
    // whichever way they run along it. They then share one point and one vertex, and this sharing
    // is what connects the loop edges of separate faces.
    const IntPair key{kept, dropped};
    const auto found = map.find(key);
    if (found != map.end()) return found->second;
    const int n = int(points.size());
    map[key] = n;
    CutPoint point;
    point.x = x;
    point.y = y;
    // Recorded before the vertex is appended, so it is the index the vertex will get. The links
    // stay at -1 until the calling face sets them.
    point.vertexIndex = int(newVertices.size());
    points.push_back(point);
    newVertices.emplace_back(x, y, z);
    return n;
}

// Each outline becomes a loop of its own at height z; the outline's own z is ignored. New vertices
// are created for all its points, and their indices are recorded in outline order whichever way
// the loop is linked.
void CutMeshPlaneModifier::addPedestalShape(const std::vector<std::vector<cv::Point3_<float>>>& shapes,
                                            std::vector<std::vector<size_t>>& pedestalContours,
                                            std::vector<CutPoint>& points,
                                            std::vector<cv::Point3_<float>>& newVertices, float z,
                                            bool keepOrientation) {
    LOG(INFO) << "Adding pedestal shape...";
    pedestalContours.resize(shapes.size());
    for (size_t s = 0; s < shapes.size(); ++s) {
        const int m = int(shapes[s].size());
        pedestalContours[s].resize(size_t(m));
        const int base = int(points.size());
        for (int k = 0; k < m; ++k) {
            CutPoint point;
            point.x = shapes[s][k].x;
            point.y = shapes[s][k].y;
            point.vertexIndex = int(newVertices.size());
            // Adding m before subtracting keeps the index from going negative. With base = 10, m =
            // 4 and k = 0, after is 11 and before is 13.
            const int after = base + (k + 1) % m, before = base + (k + m - 1) % m;
            point.next = keepOrientation ? after : before;
            point.prev = keepOrientation ? before : after;
            points.push_back(point);
            pedestalContours[s][k] = newVertices.size();
            newVertices.emplace_back(point.x, point.y, z);
        }
    }
    LOG(INFO) << "Pedestal shape added!";
}

void CutMeshPlaneModifier::removeExactSamePoints(std::vector<CutPoint>& points) {
    LOG(INFO) << "Remove exact same points from contours...";
    for (size_t i = 0; i < points.size(); ++i) {
        CutPoint& p = points[i];
        if (p.next < 0 || p.prev < 0) continue;
        const CutPoint& n = points[p.next];
        const double dx = std::abs(n.x - p.x), dy = std::abs(n.y - p.y);
        // Both differences must be below about 1e-8 for two neighbours to count as the same point;
        // one larger difference is enough to keep them apart.
        if (std::max(dx, dy) >= 9.99999993922529e-09) continue;
        // The two neighbours are linked past p, so the next point stands in for both. The array
        // keeps its length, which leaves the indices held in other links valid.
        points[p.next].prev = p.prev;
        points[p.prev].next = p.next;
        p.next = p.prev = int(i);
        p.y = 1e10f;
        LOG(ERROR) << "point removed!";
    }
}

}  // namespace Meshing
