// Face edges, the border walk around a vertex, vertex adjacency and boundary vertices.
#include "core/mesh/mesh_connectivity.h"
#include "core/mesh/mesh_texture_space.h"
#include "foundation/check.h"

#include <algorithm>
#include <map>
#include <set>

namespace korvilan {

// Derives edges and borders from the face lists. An edge is a vertex pair with the smaller index
// first, so the faces sharing it meet under one map key, and an edge listed under exactly one face
// is a border edge. On that basis one function walks along a border from face to face and another
// gathers the border vertices, while vertex adjacency comes from corner order instead. The
// functions that take a mesh build its adjacency members only when these are empty, so the caller
// must refresh them after changing faces.
void getFaceEdges(const std::vector<size_t>& face, std::vector<std::pair<size_t, size_t>>& edges) {
    std::vector<size_t> sorted(face);
    std::sort(sorted.begin(), sorted.end());
    const size_t n = sorted.size();
    edges.resize(n);
    for (size_t k = 0; k < n; ++k) {
        // The modulo closes the ring: triangle (7, 2, 5) sorts to 2, 5, 7 and gives (2, 5), (5, 7)
        // and (2, 7).
        const size_t a = sorted[k], b = sorted[(k + 1) % n];
        edges[k] = std::make_pair(std::min(a, b), std::max(a, b));
    }
}

// Appends border edges face by face in walk order. When the walk cannot continue, the edges
// gathered so far stay in the result.
void getBoundaryWithVertex(Mesh& mesh, size_t vertex, std::vector<std::pair<size_t, size_t>>& boundary) {
    static const char* const kName = "getBoundaryWithVertex";
    boundary.clear();
    if (mesh.vertex2faces.empty()) mesh.fillVertex2faces();
    if (mesh.neighboringFaces.empty()) mesh.findEdgesFast(false);
    CHECK_EQ(mesh.neighboringFaces.size(), mesh.faces.size());
    CHECK_LT(vertex, mesh.vertex2faces.size()) << "vertex past the vertices";
    std::map<std::pair<size_t, size_t>, std::vector<size_t>> edgeToFaces;
    computeEdgeToFacesMap(mesh.faces, edgeToFaces);

    // A triangle with two neighbours has an open edge (2 < 3); with three it is enclosed.
    auto onBorder = [&](size_t f) { return mesh.neighboringFaces[f].size() < mesh.faces[f].size(); };
    const std::vector<size_t>& vertexFaces = mesh.vertex2faces[vertex];
    if (vertexFaces.empty()) {
        LOG(WARNING) << kName << " vertex does not belong to any faces!";
        return;
    }
    size_t start = kNoMatchIndex;
    for (size_t f : vertexFaces) {
        if (onBorder(f)) {
            start = f;
            break;
        }
        LOG(WARNING) << kName << " face has too many neighbors, this vertex can't lie on boundary!";
    }
    if (start == kNoMatchIndex) {
        LOG(WARNING) << kName << " could not find starting face!";
        return;
    }

    std::set<size_t> visited;
    size_t previous = kNoMatchIndex, current = start;
    std::vector<std::pair<size_t, size_t>> edges, borderEdges;
    // Each pass either returns or moves to a face not yet visited, so the walk ends after at most
    // one pass per face.
    for (;;) {
        visited.insert(current);
        getFaceEdges(mesh.faces[current], edges);
        borderEdges.clear();
        for (const auto& edge : edges) {
            const auto it = edgeToFaces.find(edge);
            if (it != edgeToFaces.end() && it->second.size() == 1) borderEdges.push_back(edge);
        }
        boundary.insert(boundary.end(), borderEdges.begin(), borderEdges.end());

        auto touchesBorder = [&](size_t f) {
            for (size_t corner : mesh.faces[f]) {
                for (const auto& edge : borderEdges) {
                    if (corner == edge.first || corner == edge.second) return true;
                }
            }
            return false;
        };
        size_t accepted = kNoMatchIndex;
        for (size_t corner : mesh.faces[current]) {
            for (size_t candidate : mesh.vertex2faces[corner]) {
                if (candidate == current || candidate == previous) continue;
                // The start face is exempt from the visited test because reaching it again closes
                // the loop. The test above still bars stepping straight back to it from the second
                // face.
                if (candidate != start && visited.count(candidate)) {
                    LOG(INFO) << kName << " face " << candidate << " was visited before";
                    continue;
                }
                // The next face must share a vertex with a border edge of the current face and
                // have an open edge itself, which keeps the walk off interior faces around the
                // same corner.
                if (touchesBorder(candidate) && onBorder(candidate)) {
                    accepted = candidate;
                    break;
                }
            }
            if (accepted != kNoMatchIndex) break;
        }
        if (accepted == kNoMatchIndex) {
            LOG(WARNING) << kName << " could not find next face";
            return;
        }
        if (accepted == start) return;
        previous = current;
        current = accepted;
    }
}

void computeVerticesAdjacency(Mesh& mesh, std::vector<std::vector<size_t>>& adjacency) {
    adjacency.assign(mesh.vertices.size(), std::vector<size_t>());
    if (mesh.vertex2faces.empty()) mesh.fillVertex2faces();
    CHECK_EQ(mesh.vertex2faces.size(), mesh.vertices.size());
    for (size_t i = 0; i < mesh.vertices.size(); ++i) {
        std::vector<size_t>& list = adjacency[i];
        // Two faces sharing an edge at this vertex both report its other end, hence the search
        // before adding.
        auto addOnce = [&list](size_t v) {
            if (std::find(list.begin(), list.end(), v) == list.end()) list.push_back(v);
        };
        for (size_t f : mesh.vertex2faces[i]) {
            const std::vector<size_t>& face = mesh.faces[f];
            const size_t n = face.size();
            const size_t k = size_t(std::find(face.begin(), face.end(), i) - face.begin());
            if (k == n) continue;
            addOnce(face[(k + 1) % n]);
            // Adding n keeps the unsigned index from wrapping at k = 0: in a triangle (0 + 3 - 1)
            // % 3 picks corner 2.
            addOnce(face[(k + n - 1) % n]);
        }
    }
}

// The output is not cleared: entries already in it are merged with the new ones, and the whole
// list ends up sorted without duplicates.
void computeBoundaryVertices(const std::vector<std::vector<size_t>>& faces, std::vector<size_t>& boundaryVertices) {
    std::map<std::pair<size_t, size_t>, std::vector<size_t>> edgeToFaces;
    computeEdgeToFacesMap(faces, edgeToFaces);
    for (const auto& entry : edgeToFaces) {
        if (entry.second.size() != 1) continue;
        boundaryVertices.push_back(entry.first.first);
        boundaryVertices.push_back(entry.first.second);
    }
    // Border edges that meet at a vertex each push it, and unique removes only adjacent repeats,
    // so sorting must come first.
    std::sort(boundaryVertices.begin(), boundaryVertices.end());
    boundaryVertices.erase(std::unique(boundaryVertices.begin(), boundaryVertices.end()), boundaryVertices.end());
}

}  // namespace korvilan
