// Face selections over the face adjacency: connected selection from seeds, connected
// components, dilation by rings or by shared vertices, and boundary faces.
#include "core/mesh/mesh_connectivity.h"
#include "core/mesh/mesh_edges.h"
#include "foundation/check.h"

#include <algorithm>
#include <deque>
#include <numeric>

namespace korvilan {
namespace {

// A face goes from unseen to queued to done and never back. The queued mark keeps a face reached
// from several neighbours from entering the queue twice.
constexpr int32_t FACE_UNSEEN = 0;
constexpr int32_t FACE_QUEUED = 1;
constexpr int32_t FACE_DONE = 2;

void writeSelection(const Mesh& mesh, std::vector<size_t>& faces, std::vector<size_t>* selectedFaces,
                    Mesh* selectedMesh) {
    // The subset is built before the swap, which leaves `faces` with the caller's old contents.
    // Either output may be null.
    if (selectedMesh) mesh.getMeshSubsetFromFaces(faces, *selectedMesh);
    if (selectedFaces) selectedFaces->swap(faces);
}

void sortUnique(std::vector<size_t>& faces) {
    std::sort(faces.begin(), faces.end());
    faces.erase(std::unique(faces.begin(), faces.end()), faces.end());
}

// Union-find root with path halving.
size_t findRoot(std::vector<size_t>& parent, size_t i) {
    // A root is its own parent. Each step also relinks i to its grandparent, which shortens later
    // lookups: in the chain 3 -> 2 -> 1 -> 0, looking up 3 links it to 1.
    while (parent[i] != i) {
        parent[i] = parent[parent[i]];
        i = parent[i];
    }
    return i;
}

}  // namespace

void selectConnectedComponents(const Mesh& mesh, const std::vector<size_t>& seedFaces,
                               std::vector<size_t>* selectedFaces, Mesh* selectedMesh) {
    // The breadth-first walk reads the adjacency lists, so findEdgesFast or findEdges must have
    // run on the present faces.
    CHECK(mesh.neighboringFaces.size() == mesh.faces.size());
    std::vector<int32_t> faceStatuses(mesh.faces.size(), FACE_UNSEEN);
    std::deque<size_t> queue;
    for (size_t seed : seedFaces) {
        CHECK_LT(seed, faceStatuses.size()) << "seed face past the faces";
        // A seed listed twice is queued once.
        if (faceStatuses[seed] != FACE_UNSEEN) continue;
        faceStatuses[seed] = FACE_QUEUED;
        queue.push_back(seed);
    }
    while (!queue.empty()) {
        const size_t faceIndex = queue.front();
        CHECK(faceStatuses[faceIndex] == FACE_QUEUED);
        for (size_t neighborFaceIndex : mesh.neighboringFaces[faceIndex]) {
            CHECK(neighborFaceIndex < faceStatuses.size());
            if (faceStatuses[neighborFaceIndex] == FACE_UNSEEN) {
                queue.push_back(neighborFaceIndex);
                faceStatuses[neighborFaceIndex] = FACE_QUEUED;
            }
        }
        faceStatuses[faceIndex] = FACE_DONE;
        queue.pop_front();
    }
    std::vector<size_t> selection;
    // Scanning the statuses, rather than recording the visiting order, gives ascending indices
    // whatever the order of the seeds. Without seeds the selection is empty.
    for (size_t i = 0; i < faceStatuses.size(); ++i) {
        if (faceStatuses[i] == FACE_DONE) selection.push_back(i);
    }
    writeSelection(mesh, selection, selectedFaces, selectedMesh);
}

void findConnectedComponents(const Mesh& mesh, std::vector<size_t>& componentOfFace) {
    // Removing a whole component never changes how the remaining faces connect, so one pass
    // over the shared edges of all faces gives the components the pass-by-pass peeling would.
    const size_t faceCount = mesh.faces.size();
    std::vector<size_t> parent(faceCount);
    std::iota(parent.begin(), parent.end(), size_t(0));
    const std::vector<mesh_detail::EdgeFace> entries = mesh_detail::sortedEdgeFaces(mesh.faces);
    // A run of entries with the same (a, b) lists the faces on that edge. Each later face is
    // joined to the first of the run, so an edge with three faces ties all three together.
    for (size_t begin = 0; begin < entries.size();) {
        size_t end = begin + 1;
        while (end < entries.size() && entries[end].a == entries[begin].a && entries[end].b == entries[begin].b) {
            const size_t ra = findRoot(parent, entries[begin].face), rb = findRoot(parent, entries[end].face);
            // The lower root wins, so a root stays the smallest face of its set. The numbering
            // below depends on this.
            if (ra != rb) parent[std::max(ra, rb)] = std::min(ra, rb);
            ++end;
        }
        begin = end;
    }
    // Roots are the lowest face of their component, so numbering roots in face order numbers
    // components by their lowest face.
    std::vector<size_t> component(faceCount);
    size_t next = 0;
    for (size_t f = 0; f < faceCount; ++f) {
        const size_t root = findRoot(parent, f);
        // A root is never above f, so component[root] is already set when another face of the set
        // reads it. The sets {0, 2} and {1} give 0, 1, 0.
        component[f] = root == f ? next++ : component[root];
    }
    // Faces are written where their centre matches, as the matching by centres dictates: of
    // faces with one centre, the first receives the highest component among them.
    std::vector<size_t> faceMap;
    mapMeshFaces(mesh, mesh, faceMap);
    componentOfFace.assign(faceCount, kNoMatchIndex);
    for (size_t f = 0; f < faceCount; ++f) {
        const size_t target = faceMap[f];
        if (target == kNoMatchIndex) continue;
        if (componentOfFace[target] == kNoMatchIndex || componentOfFace[target] < component[f]) {
            componentOfFace[target] = component[f];
        }
    }
    // A face that was nobody's target still holds kNoMatchIndex. It is logged and left so, and
    // callers have to expect that value.
    for (size_t f = 0; f < faceCount; ++f) {
        if (componentOfFace[f] == kNoMatchIndex) LOG(ERROR) << "invalid component index for face " << f;
    }
}

void dilateSelection(const Mesh& mesh, const std::vector<size_t>& faces, std::vector<size_t>* dilatedFaces,
                     Mesh* dilatedMesh) {
    CHECK(mesh.neighboringFaces.size() == mesh.faces.size());
    // Starting from a copy keeps the selected faces in the result, even those without neighbours,
    // and lets `dilatedFaces` be the same vector as `faces`.
    std::vector<size_t> result(faces);
    for (size_t f : faces) {
        CHECK_LT(f, mesh.faces.size()) << "face past the faces";
        result.insert(result.end(), mesh.neighboringFaces[f].begin(), mesh.neighboringFaces[f].end());
    }
    // Adjacent selected faces bring each other in again, so duplicates are normal at this point.
    sortUnique(result);
    writeSelection(mesh, result, dilatedFaces, dilatedMesh);
}

void dilateSelection(const Mesh& mesh, const std::vector<size_t>& faces, int rings, std::vector<size_t>* dilatedFaces,
                     Mesh* dilatedMesh) {
    std::vector<size_t> current(faces);
    // The loop grows rings - 1 times and the call after it adds the last ring, so the mesh subset
    // is built just once. rings = 3 loops twice; a value of 1 or less still grows one ring.
    for (int ring = 1; ring < rings; ++ring) {
        std::vector<size_t> grown;
        dilateSelection(mesh, current, &grown, nullptr);
        current.swap(grown);
    }
    dilateSelection(mesh, current, dilatedFaces, dilatedMesh);
}

void dilateSelectionByVertexNeighbourhood(const Mesh& mesh, const std::vector<size_t>& faces,
                                          std::vector<size_t>* dilatedFaces, Mesh* dilatedMesh) {
    // The lists come from fillVertex2faces, which must have run since the vertices or faces last
    // changed.
    CHECK(mesh.vertex2faces.size() == mesh.vertices.size());
    std::vector<size_t> result(faces);
    for (size_t f : faces) {
        CHECK_LT(f, mesh.faces.size()) << "face past the faces";
        for (size_t corner : mesh.faces[f]) {
            CHECK_LT(corner, mesh.vertex2faces.size()) << "corner past the vertices";
            // Faces that touch at a single corner are taken too, which the edge adjacency would
            // not give.
            result.insert(result.end(), mesh.vertex2faces[corner].begin(), mesh.vertex2faces[corner].end());
        }
    }
    sortUnique(result);
    writeSelection(mesh, result, dilatedFaces, dilatedMesh);
}

void findBoundary(const Mesh& mesh, std::vector<size_t>* boundaryFaces, Mesh* boundaryMesh) {
    CHECK(!mesh.neighboringFaces.empty());
    CHECK(mesh.neighboringFaces.size() == mesh.faces.size());
    std::vector<size_t> result;
    for (size_t f = 0; f < mesh.faces.size(); ++f) {
        // A triangle inside a closed surface has three neighbours, one per edge; with two it has
        // an open edge. The test compares counts and does not look at the edges themselves.
        if (mesh.neighboringFaces[f].size() < mesh.faces[f].size()) result.push_back(f);
    }
    writeSelection(mesh, result, boundaryFaces, boundaryMesh);
}

}  // namespace korvilan
