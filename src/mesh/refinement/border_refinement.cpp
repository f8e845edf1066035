/*
 * Cleans up the open borders of a mesh by chaining the edges that belong to exactly one face into
 * closed contours, then collapsing spikes, filling notches and smoothing along each contour.
 * refineBorders does this for a whole mesh, and refineBordersOnConnectedComponents runs it on a
 * separate copy of each face component and joins the results. The edge map and neighbour lists are
 * built once and updated while contours are refined, so a later contour works on the result of
 * earlier ones. Collapsed faces stay in place until all contours are done, because the edge map
 * refers to faces by index. The two functions at the end are separate from this path and move the
 * inner vertices of a chain to the length fractions of a reference chain.
 */
#include "mesh/refinement/border_refinement.h"

#include "core/mesh/mesh.h"
#include "foundation/cancel.h"
#include "foundation/check.h"
#include "mesh/mesh_cleanup.h"
#include "mesh/mesh_components.h"
#include "mesh/pair_face_table.h"

#include <algorithm>
#include <map>
#include <utility>

namespace {

using Vertices = std::vector<cv::Point3_<float>>;
using Faces = std::vector<std::vector<size_t>>;
using UvMapping = std::vector<std::vector<cv::Point_<double>>>;
using EdgeMap = std::map<std::pair<size_t, size_t>, std::vector<size_t>>;

// Closing-edge length of refineBordersOnConnectedComponents, in scene units.
constexpr float kComponentMaxEdgeLength = 0.02f;
// A notch is closed only when the cosine of its angle is above this (about 134.4 degrees).
constexpr float kMinNotchCosine = -0.7f;
constexpr float kSmoothingFactor = 0.2f;
constexpr size_t kMinContourLength = 3;

const char* const kEmptyMeshMessage = "Empty mesh after refining borders! Refining borders canceled!";

// Puts the smaller index first, as in the edge map's keys: (7, 3) and (3, 7) both give (3, 7).
std::pair<size_t, size_t> edgeKey(size_t a, size_t b) { return a < b ? std::make_pair(a, b) : std::make_pair(b, a); }

// Removes every copy of v, since closing notches can append the same neighbour more than once; an
// absent v changes nothing.
void removeNeighbour(std::vector<size_t>& list, size_t v) {
    list.erase(std::remove(list.begin(), list.end(), v), list.end());
}

// How many faces along the contour run with it (the corner after c[k] is c[k+1]) and against it.
void orientationCounts(const std::vector<size_t>& contour, const Faces& faces, const EdgeMap& edges, size_t& along,
                       size_t& against) {
    // For the contour step 7 to 9, the face (4, 7, 9) counts as along; for the step 9 to 7 the
    // corner after 9 wraps round to 4, so it counts as against. refineContour uses the majority to
    // choose the winding of new triangles.
    along = against = 0;
    for (size_t k = 0; k < contour.size(); ++k) {
        const size_t from = contour[k];
        const size_t to = contour[(k + 1) % contour.size()];
        const auto entry = edges.find(edgeKey(from, to));
        if (entry == edges.end()) continue;
        for (size_t f : entry->second) {
            const std::vector<size_t>& face = faces[f];
            const auto corner = std::find(face.begin(), face.end(), from);
            const bool runsAlong =
                corner != face.end() && face[(static_cast<size_t>(corner - face.begin()) + 1) % face.size()] == to;
            ++(runsAlong ? along : against);
        }
    }
}

// The notch prev - v - next may be closed by the triangle (prev, v, next).
bool isClosableNotch(const Vertices& vertices, const std::vector<std::vector<size_t>>& neighbours, size_t prev,
                     size_t v, size_t next, float maxEdgeLength) {
    const cv::Point3_<float>& pv = vertices[v];
    const cv::Point3_<float> d1 = vertices[prev] - pv;
    const cv::Point3_<float> d2 = vertices[next] - pv;
    // The closing edge would join prev and next, so its length is what is limited. The negated
    // comparison also refuses a NaN length.
    if (!(static_cast<float>(cv::norm(d1 - d2)) < maxEdgeLength)) return false;
    // A straight border gives -1 and is refused; a right angle gives 0 and passes. If prev or next
    // coincides with v, the product is 0 times infinity, a NaN, which the negated test below
    // refuses.
    const float cosine = static_cast<float>(d1.dot(d2) * (1.0 / (cv::norm(d1) * cv::norm(d2))));
    if (!(cosine > kMinNotchCosine)) return false;
    // A vertex joined to v and next on prev's side of the line v-next (or joined to v and
    // prev on next's side of v-prev) means faces already fill the notch.
    const float d12 = d1.dot(d2);
    // This is the part of d1 perpendicular to d2, so the signs of its dot products tell the sides
    // of the line v-next apart. With d1 = (1, 1, 0) and d2 = (2, 0, 0) it is (0, 1, 0); a
    // neighbour at offset (1, 3, 0) gives 1 * 3 > 0 and lies on prev's side.
    const cv::Point3_<float> towardsPrev = d1 - (d12 / d2.dot(d2)) * d2;
    const cv::Point3_<float> towardsNext = d2 - (d12 / d1.dot(d1)) * d1;
    // Two steps through the neighbour lists find each w joined to both v and one end of the notch.
    // This depends on refineContour keeping the lists current.
    for (size_t w : neighbours[v]) {
        if (w == prev || w == next) continue;
        const cv::Point3_<float> dw = vertices[w] - pv;
        for (size_t u : neighbours[w]) {
            if (u == next && towardsPrev.dot(d1) * towardsPrev.dot(dw) > 0.0f) return false;
            if (u == prev && towardsNext.dot(d2) * towardsNext.dot(dw) > 0.0f) return false;
        }
    }
    return true;
}

// Holds references to data owned by refineBorders and its caller, so it must not outlive that
// call. uvMapping is null for a mesh without texture coordinates; otherwise it has one entry per
// face, in face order. vertexUv and neighbours are indexed by vertex.
struct BorderState {
    Vertices& vertices;
    Faces& faces;
    UvMapping* uvMapping;
    const std::vector<cv::Point_<double>>& vertexUv;
    EdgeMap& edges;
    std::vector<std::vector<size_t>>& neighbours;
};

// Removes spikes and closes notches along one contour until a full pass changes nothing or
// fewer than three vertices are left.
void refineContour(std::vector<size_t>& c, size_t along, size_t against, float maxEdgeLength, BorderState& s) {
    size_t k = 0;
    bool changed = false;
    // Each change erases one contour vertex, so the loop ends. After an erase k stays put, because
    // the following vertex has moved into its place; if the last one was erased, k equals the new
    // size and the pass ends there.
    while (c.size() >= 3) {
        if (k == c.size()) {
            if (!changed) return;
            k = 0;
            changed = false;
        }
        const size_t n = c.size();
        const size_t v = c[k];
        const size_t next = c[(k + 1) % n];
        const size_t prev = c[(k + n - 1) % n];
        const auto entry = s.edges.find(edgeKey(v, next));
        // An edge without an entry reads as having no faces. Using find avoids the empty entry
        // that operator[] would insert.
        const std::vector<size_t> edgeFaces = entry == s.edges.end() ? std::vector<size_t>() : entry->second;

        // A face on the edge v-next that also holds prev contains both contour edges at v, so v is
        // only the tip of that face.
        const auto spike = std::find_if(edgeFaces.begin(), edgeFaces.end(), [&](size_t f) {
            return std::find(s.faces[f].begin(), s.faces[f].end(), prev) != s.faces[f].end();
        });
        if (spike != edgeFaces.end()) {
            // The face collapses onto v and is dropped with the other degenerate faces.
            std::vector<size_t>& face = s.faces[*spike];
            *std::find(face.begin(), face.end(), prev) = v;
            // The face (prev, v, next) has become (v, v, next). Taking v out of both lists keeps
            // the collapsed tip from blocking later notches at prev or next. Their own edge was
            // already a side of the face, so no new link is needed.
            removeNeighbour(s.neighbours[prev], v);
            removeNeighbour(s.neighbours[next], v);
            c.erase(c.begin() + static_cast<std::ptrdiff_t>(k));
            changed = true;
        } else if (isClosableNotch(s.vertices, s.neighbours, prev, v, next, maxEdgeLength)) {
            s.neighbours[prev].push_back(next);
            s.neighbours[next].push_back(prev);
            // Records the index the new face is about to get, so it must come before the
            // push_back. A later step along prev-next can then recognise this triangle as a spike.
            s.edges[edgeKey(prev, next)].push_back(s.faces.size());
            // Neighbouring faces must run through a shared edge in opposite directions. If the
            // faces run mostly against the contour, the new one runs with it, as prev, v, next;
            // otherwise, ties included, it runs the other way.
            s.faces.push_back(against > along ? std::vector<size_t>{prev, v, next}
                                              : std::vector<size_t>{next, v, prev});
            if (s.uvMapping) {
                const std::vector<size_t>& face = s.faces.back();
                // Keeps one coordinate entry per face, in the corner order just chosen.
                s.uvMapping->push_back({s.vertexUv[face[0]], s.vertexUv[face[1]], s.vertexUv[face[2]]});
            }
            c.erase(c.begin() + static_cast<std::ptrdiff_t>(k));
            changed = true;
        } else {
            ++k;
        }
    }
}

// One in-place pass of the umbrella operator along the closed contour.
void smoothContour(const std::vector<size_t>& c, Vertices& vertices) {
    const size_t n = c.size();
    for (size_t k = 0; k < n; ++k) {
        cv::Point3_<float>& p = vertices[c[k]];
        const cv::Point3_<float>& next = vertices[c[(k + 1) % n]];
        const cv::Point3_<float>& prev = vertices[c[(k + n - 1) % n]];
        // Equals 0.6 * p + 0.2 * (next + prev): a point at height 1 between two at 0 drops to 0.6.
        // Since the pass is in place, prev has already moved for every k above 0, and the last
        // vertex sees the moved first one.
        p = p + kSmoothingFactor * ((next - 2.0f * p) + prev);
    }
}

// The faces without two equal consecutive corners, with their coordinates in step.
void keepNonDegenerateFaces(const Faces& faces, const UvMapping* uvMapping, Faces& kept, UvMapping& keptUv) {
    // Appends to kept and keptUv, which callers pass in empty. Without a mapping, keptUv stays
    // empty.
    for (size_t i = 0; i < faces.size(); ++i) {
        if (isFaceDegenerated(faces[i])) continue;
        kept.push_back(faces[i]);
        if (uvMapping) keptUv.push_back((*uvMapping)[i]);
    }
}

}  // namespace

void refineBorders(Vertices& vertices, Faces& faces, UvMapping* uvMapping, float maxEdgeLength) {
    throwIfCancelRequested();
    LOG(INFO) << "Refining borders...";
    // Must come first, as the indices are used below to address per-vertex arrays without further
    // checks.
    mesh_detail::checkFaceIndices(faces, vertices.size());

    EdgeMap edges;
    korvilan::computeEdgeToFacesMap(faces, edges);
    std::vector<std::vector<size_t>> graph(vertices.size());
    for (const auto& entry : edges) {
        // An edge with two faces is interior; one with more is left out as well. Each border edge
        // goes into the lists of both its ends, which findInitialHoleContours relies on to use it
        // up from either side.
        if (entry.second.size() != 1) continue;
        graph[entry.first.first].push_back(entry.first.second);
        graph[entry.first.second].push_back(entry.first.first);
    }
    std::vector<std::vector<size_t>> contours;
    // The search reorders the lists in graph, so graph is of no use afterwards and is cleared.
    findInitialHoleContours(graph, contours, kMinContourLength);

    graph.clear();
    // Built from all edges, not just the border ones, because the notch test has to see the faces
    // inside the border.
    std::vector<std::vector<size_t>> neighbours(vertices.size());
    for (const auto& entry : edges) {
        neighbours[entry.first.first].push_back(entry.first.second);
        neighbours[entry.first.second].push_back(entry.first.first);
    }

    std::vector<cv::Point_<double>> vertexUv(vertices.size(), cv::Point_<double>(0, 0));
    if (uvMapping) {
        // Both size checks precede the copy, which indexes faces and mapping in parallel.
        CHECK_EQ(uvMapping->size(), faces.size());
        for (size_t i = 0; i < faces.size(); ++i) CHECK_EQ((*uvMapping)[i].size(), faces[i].size());
        for (size_t i = 0; i < faces.size(); ++i) {
            // A vertex whose faces disagree on its coordinates, as on a texture seam, keeps those
            // of the last face in order. Triangles that close notches take their coordinates from
            // here.
            for (size_t j = 0; j < faces[i].size(); ++j) vertexUv[faces[i][j]] = (*uvMapping)[i][j];
        }
    }
    throwIfCancelRequested();

    BorderState state{vertices, faces, uvMapping, vertexUv, edges, neighbours};
    for (std::vector<size_t>& contour : contours) {
        size_t along = 0, against = 0;
        // Counted before refineContour shortens the contour, so one winding decision holds for the
        // whole contour.
        orientationCounts(contour, faces, edges, along, against);
        if (contour.size() < 3) continue;
        refineContour(contour, along, against, maxEdgeLength, state);
        if (contour.size() >= 3) smoothContour(contour, vertices);
    }
    if (!contours.empty()) throwIfCancelRequested();

    Faces kept;
    UvMapping keptUv;
    keepNonDegenerateFaces(faces, uvMapping, kept, keptUv);
    if (kept.empty()) {
        // Collapsed faces and the vertices they held would not make a mesh: give none.
        LOG(INFO) << kEmptyMeshMessage;
        vertices.clear();
        faces.clear();
        if (uvMapping) uvMapping->clear();
    } else {
        // The kept faces go in first, so that vertices held only by collapsed faces count as
        // unreferenced. Coordinates are stored per face corner, so dropping vertices leaves them
        // in step.
        faces.swap(kept);
        removeUnreferencedVertices(vertices, faces);
        if (uvMapping) uvMapping->swap(keptUv);
    }
    LOG(INFO) << "done.";
    throwIfCancelRequested();
}

void refineBordersOnConnectedComponents(Vertices& vertices, Faces& faces, UvMapping* uvMapping) {
    LOG(INFO) << "Refining borders on connected components...";
    if (uvMapping) CHECK_EQ(faces.size(), uvMapping->size());
    mesh_detail::checkFaceIndices(faces, vertices.size());

    std::vector<std::vector<size_t>> components;
    findMeshConnectedByFaceComponents(faces, components);
    Vertices resultVertices;
    Faces resultFaces;
    UvMapping resultUv;
    for (const std::vector<size_t>& component : components) {
        // The component's faces still carry indices into the full vertex list, so the whole list
        // is copied and then trimmed to what they use.
        Vertices componentVertices = vertices;
        Faces componentFaces;
        UvMapping componentUv;
        for (size_t f : component) {
            componentFaces.push_back(faces[f]);
            if (uvMapping) componentUv.push_back((*uvMapping)[f]);
        }
        removeUnreferencedVertices(componentVertices, componentFaces);
        refineBorders(componentVertices, componentFaces, uvMapping ? &componentUv : nullptr, kComponentMaxEdgeLength);
        // Taken before this component's vertices are appended: after 10 earlier vertices, its face
        // (0, 1, 2) becomes (10, 11, 12). A component that refineBorders emptied adds nothing.
        const size_t offset = resultVertices.size();
        for (std::vector<size_t>& face : componentFaces) {
            for (size_t& v : face) v += offset;
        }
        resultVertices.insert(resultVertices.end(), componentVertices.begin(), componentVertices.end());
        resultFaces.insert(resultFaces.end(), componentFaces.begin(), componentFaces.end());
        resultUv.insert(resultUv.end(), componentUv.begin(), componentUv.end());
    }

    Faces kept;
    UvMapping keptUv;
    keepNonDegenerateFaces(resultFaces, uvMapping ? &resultUv : nullptr, kept, keptUv);
    // Here an empty result leaves the caller's mesh as it was, whereas refineBorders clears it.
    if (kept.empty()) {
        LOG(INFO) << kEmptyMeshMessage;
    } else {
        faces.swap(kept);
        removeUnreferencedVertices(resultVertices, faces);
        vertices.swap(resultVertices);
        if (uvMapping) uvMapping->swap(keptUv);
    }
    LOG(INFO) << "done.";
}

// Walks the border edges, using up each one it takes, and cuts off a loop whenever it returns to a
// vertex that had edges to spare. stack is the path walked so far. For a triangle 0-1-2 the walk
// from 0 goes 2, 1, 0 and yields the contour (0, 1, 2). borderGraph must list each edge at both
// ends; its lists are reordered.
void findInitialHoleContours(std::vector<std::vector<size_t>>& borderGraph, std::vector<std::vector<size_t>>& contours,
                             size_t minContourLength) {
    // The first remaining[v] entries of v's list are its border edges not yet walked.
    std::vector<size_t> remaining(borderGraph.size());
    for (size_t v = 0; v < borderGraph.size(); ++v) remaining[v] = borderGraph[v].size();

    for (size_t start = 0; start < borderGraph.size(); ++start) {
        // A loop needs one edge to leave the start and another to come back.
        if (remaining[start] < 2) continue;
        std::vector<size_t> stack{start};
        std::vector<size_t> branches;  // visited vertices with more than one edge left, in order
        size_t h = start;
        while (true) {
            // Back at a branch vertex: the stack above its earlier visit is a loop.
            const auto found = std::find(branches.rbegin(), branches.rend(), h);
            if (found != branches.rend()) {
                // Turns the reverse iterator into a forward index: a match on the last of three
                // branches gives 2.
                const size_t j = static_cast<size_t>(branches.rend() - found) - 1;
                const size_t branch = branches[j];
                // The top of the stack is the second visit to the branch vertex and opens the
                // loop; the earlier visit stays on the stack for the rest of the walk.
                std::vector<size_t> cycle{stack.back()};
                stack.pop_back();
                while (!stack.empty() && stack.back() != branch) {
                    cycle.push_back(stack.back());
                    stack.pop_back();
                }
                if (stack.empty()) break;
                // A loop below the minimum length is dropped, but its edges remain used up.
                if (cycle.size() >= minContourLength) contours.push_back(cycle);
                const bool wasLast = j + 1 == branches.size();
                // If the loop closed at a branch older than the last one, later branches were
                // popped along with it. The path to the last of them must go back on the stack
                // before the walk can resume there.
                bool pushBack = !wasLast;
                if (remaining[branch] == 0) {
                    if (j == 0 && branches.size() == 1) break;
                    branches.erase(branches.begin() + static_cast<std::ptrdiff_t>(j));
                    pushBack = !wasLast || j == 0;
                }
                if (pushBack) {
                    // Walk back into the loop up to the branch vertex visited last.
                    for (auto r = cycle.rbegin(); r != cycle.rend(); ++r) {
                        stack.push_back(*r);
                        if (*r == branches.back()) break;
                    }
                    h = branches.back();
                } else {
                    h = stack.back();
                }
            }
            // Dead end: return to the last branch vertex with edges left.
            if (remaining[h] == 0) {
                size_t b = branches.size();
                while (b > 0 && remaining[branches[b - 1]] == 0) --b;
                if (b == 0) break;
                const size_t target = branches[b - 1];
                while (!stack.empty() && stack.back() != target) stack.pop_back();
                if (stack.empty()) break;
                // Removes the target as well; the step below adds it again if it still has at
                // least two edges.
                branches.resize(b - 1);
                h = target;
            }
            // Step along h's last remaining edge, using it up at both ends.
            if (remaining[h] >= 2) branches.push_back(h);
            const size_t u = borderGraph[h][--remaining[h]];
            stack.push_back(u);
            std::vector<size_t>& back = borderGraph[u];
            size_t i = 0;
            while (i < remaining[u] && back[i] != h) ++i;
            if (i < remaining[u]) {
                // Fills the gap with the last unwalked entry, keeping the unwalked ones in front:
                // 5, 8, 9 without 5 becomes 9, 8.
                const size_t last = --remaining[u];
                if (i != last) back[i] = back[last];
            }
            h = u;
        }
    }
}

// Gives each chain vertex its fraction of the chain's length: points at 0, 1 and 4 on a line give
// 0, 0.25 and 1. If all of several points coincide, the total is 0 and the fractions are NaN.
std::vector<float> getScales(const std::vector<size_t>& chain, const Vertices& vertices) {
    std::vector<cv::Point3_<float>> points;
    points.reserve(chain.size());
    for (size_t v : chain) {
        CHECK_LT(v, vertices.size());
        points.push_back(vertices[v]);
    }
    if (points.empty()) return {};
    if (points.size() == 1) return {0.0f};
    float total = 0.0f;
    for (size_t i = 0; i + 1 < points.size(); ++i) total += cv::norm(points[i + 1] - points[i]);
    std::vector<float> scales(points.size());
    float prefix = 0.0f;
    for (size_t i = 0; i < points.size(); ++i) {
        scales[i] = prefix / total;
        if (i + 1 < points.size()) prefix += cv::norm(points[i + 1] - points[i]);
    }
    return scales;
}

// Both chains use the same indices, so reference and target must each have a vertex for every
// entry. The two end vertices stay where they are.
void refindAlongContour(const std::vector<size_t>& chain, const Vertices& reference, Vertices& target) {
    const std::vector<float> sA = getScales(chain, reference);
    const std::vector<float> sB = getScales(chain, target);
    // New positions are collected first, because each interpolation must read the target's unmoved
    // points.
    std::vector<cv::Point3_<float>> moved;
    for (size_t i = 1; i + 1 < chain.size(); ++i) {
        bool flag = false;
        size_t j = 0;
        for (; j + 1 < chain.size(); ++j) {
            // The half-open interval cannot match a segment of zero length, so the divisor below
            // is positive.
            if (sB[j] <= sA[i] && sA[i] < sB[j + 1]) {
                flag = true;
                break;
            }
        }
        // A fraction that is NaN, or that lies at the chain's very end, matches no interval and
        // fails here.
        CHECK(flag);
        // t is the weight of the segment's start: with a segment from 0 to 0.5 and a wanted
        // fraction of 0.125 it is 0.75, so the point lies a quarter of the way along.
        const float t = (sB[j + 1] - sA[i]) / (sB[j + 1] - sB[j]);
        moved.push_back(t * target[chain[j]] + (1.0f - t) * target[chain[j + 1]]);
    }
    // moved starts with the second chain vertex, hence the shift by one.
    for (size_t i = 1; i + 1 < chain.size(); ++i) target[chain[i]] = moved[i - 1];
}
