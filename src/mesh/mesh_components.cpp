/*
 * Groups mesh faces into connected components and filters meshes by them. Both component finders
 * feed a union-find over face indices, one linking faces through shared vertices and the other
 * through shared sides, then turn its roots into consecutive labels. RemoveIsolatedPieces and
 * selectMaxConnectedComponent build on the vertex-linked version, choose components by size,
 * radius, weight or closedness, and replace the face list. Vertex compaction comes last in both,
 * because the component faces still carry the input numbering and are only meaningful against the
 * full vertex array.
 */
#include "mesh/mesh_components.h"

#include "core/mesh/mesh_geometry.h"
#include "foundation/cancel.h"
#include "foundation/check.h"
#include "mesh/mesh_cleanup.h"
#include "mesh/pair_face_table.h"

#include <cmath>
#include <numeric>

namespace {

// Union-find over face indices; relabelling roots by their first face in index order gives
// the same numbering as a breadth-first search started from each lowest unvisited face.
class FaceSets {
public:
    explicit FaceSets(size_t count) : parent_(count) { std::iota(parent_.begin(), parent_.end(), size_t{0}); }

    size_t find(size_t x) {
        while (parent_[x] != x) {
            // Path halving: each visited element is hooked to its grandparent, which keeps later
            // lookups short without a second pass.
            parent_[x] = parent_[parent_[x]];
            x = parent_[x];
        }
        return x;
    }

    void unite(size_t a, size_t b) {
        a = find(a);
        b = find(b);
        if (a == b) return;
        // The larger root is hung below the smaller, so a root is the lowest index of its set and
        // parents never exceed their children.
        if (a < b) std::swap(a, b);
        parent_[a] = b;
    }

    // Component number of every element; returns the number of components.
    size_t label(std::vector<size_t>& labels) {
        const size_t none = parent_.size();
        std::vector<size_t> rootLabel(parent_.size(), none);
        labels.resize(parent_.size());
        size_t count = 0;
        for (size_t i = 0; i < parent_.size(); ++i) {
            const size_t root = find(i);
            // Numbers are handed out at the first element met of each set. With five faces and the
            // sets {0, 3}, {1, 4}, {2}, the labels are 0, 1, 2, 0, 1 and the count is 3.
            if (rootLabel[root] == none) rootLabel[root] = count++;
            labels[i] = rootLabel[root];
        }
        return count;
    }

private:
    std::vector<size_t> parent_;
};

// Carries the per-vertex arrays that match the former vertex count to the new numbering, so
// that they never disagree with the vertices they describe.
void remapPerVertexData(korvilan::Mesh& mesh, size_t formerCount, const std::vector<size_t>& newToOld) {
    auto remap = [&](auto& values) {
        // An array of another length, such as an empty optional one, does not describe these
        // vertices one by one and is left alone.
        if (values.size() != formerCount) return;
        std::remove_reference_t<decltype(values)> kept;
        kept.reserve(newToOld.size());
        for (size_t old : newToOld) kept.push_back(values[old]);
        values.swap(kept);
    };
    remap(mesh.verticesNormals);
    remap(mesh.verticesWeights);
    for (auto& blendshape : mesh.blendshapes) remap(blendshape.second);
}

void dropUnreferencedVertices(korvilan::Mesh& mesh) {
    // Taken before the call below shrinks the vertex list; it is the length by which matching
    // per-vertex arrays are recognised.
    const size_t formerCount = mesh.vertices.size();
    std::vector<size_t> newToOld;
    removeUnreferencedVertices(mesh.vertices, mesh.faces, nullptr, &newToOld);
    remapPerVertexData(mesh, formerCount, newToOld);
}

}  // namespace

void findMeshConnectedComponents(size_t verticesCount, const std::vector<std::vector<size_t>>& faces,
                                 std::vector<std::vector<std::vector<size_t>>>& components,
                                 std::vector<size_t>* faceComponents) {
    mesh_detail::checkFaceIndices(faces, verticesCount);
    components.clear();
    const size_t none = faces.size();
    // Uniting each face with the first one seen at a vertex links all faces around that vertex
    // without comparing them pairwise. An empty face visits no vertex and so stays alone.
    std::vector<size_t> firstFaceOfVertex(verticesCount, none);
    FaceSets sets(faces.size());
    for (size_t f = 0; f < faces.size(); ++f) {
        for (size_t v : faces[f]) {
            if (firstFaceOfVertex[v] == none) {
                firstFaceOfVertex[v] = f;
            } else {
                sets.unite(firstFaceOfVertex[v], f);
            }
        }
    }
    std::vector<size_t> labels;
    const size_t count = sets.label(labels);
    LOG(INFO) << "Found " << count << " connected components in mesh.";

    components.resize(count);
    // Walking the faces in index order keeps each component sorted by face index;
    // selectMaxConnectedComponent relies on this to keep texture coordinates aligned.
    for (size_t f = 0; f < faces.size(); ++f) components[labels[f]].push_back(faces[f]);
    if (faceComponents != nullptr) faceComponents->swap(labels);
}

void findMeshConnectedByFaceComponents(const std::vector<std::vector<size_t>>& faces,
                                       std::vector<std::vector<size_t>>& components,
                                       std::vector<int>* faceComponents) {
    const mesh_detail::PairFaceTable table(faces);
    FaceSets sets(faces.size());
    for (size_t k = 0; k < table.size(); ++k) {
        // Joins all faces listed for a side to the first one listed. Faces that meet only in a
        // single vertex share no side and are not joined by it.
        for (const size_t* f = table.facesBegin(k) + 1; f < table.facesEnd(k); ++f) sets.unite(*table.facesBegin(k), *f);
    }
    std::vector<size_t> labels;
    const size_t count = sets.label(labels);

    // Counting first allows an exact reservation for each component.
    std::vector<size_t> sizes(count, 0);
    for (size_t label : labels) ++sizes[label];
    components.clear();
    components.resize(count);
    for (size_t c = 0; c < count; ++c) components[c].reserve(sizes[c]);
    for (size_t f = 0; f < faces.size(); ++f) components[labels[f]].push_back(f);
    if (faceComponents != nullptr) faceComponents->assign(labels.begin(), labels.end());
}

void RemoveIsolatedPieces(std::vector<cv::Point3_<float>>& vertices, std::vector<std::vector<size_t>>& faces,
                          size_t minFaces, float minRadius, bool keepDominantOnly,
                          std::vector<float>* verticesWeightsPtr) {
    throwIfCancelRequested();
    std::vector<std::vector<std::vector<size_t>>> components;
    findMeshConnectedComponents(vertices.size(), faces, components);
    throwIfCancelRequested();
    if (verticesWeightsPtr != nullptr) CHECK_EQ(verticesWeightsPtr->size(), vertices.size());

    const size_t none = components.size();
    size_t mostFaces = none, mostFacesCount = 0;
    size_t widest = none;
    float widestRadius = 0.0f;
    size_t heaviest = none;
    float heaviestMean = 0.0f;
    size_t largestHeavy = none, largestHeavyCount = 0;
    std::vector<std::vector<size_t>> newFaces;

    for (size_t c = 0; c < components.size(); ++c) {
        const std::vector<std::vector<size_t>>& component = components[c];
        // In dominant mode neither `minFaces` nor `minRadius` is applied; every component competes
        // for the selections below.
        if (!keepDominantOnly && component.size() < minFaces) continue;

        size_t corners = 0;
        cv::Point3_<float> sum(0, 0, 0);
        float weightSum = 0.0f;
        for (const std::vector<size_t>& face : component) {
            for (size_t v : face) {
                // Sums run over face corners, so a vertex used by five faces counts five times in
                // both the centre and the mean weight.
                sum += vertices[v];
                if (verticesWeightsPtr != nullptr) weightSum += (*verticesWeightsPtr)[v];
                ++corners;
            }
        }
        if (verticesWeightsPtr != nullptr && corners > 0) {
            const float mean = weightSum / static_cast<float>(corners);
            if (mean > heaviestMean) {
                heaviestMean = mean;
                heaviest = c;
            }
            // Same as a mean weight above 1, without the division: 6 corners with a weight sum of
            // 9 have mean 1.5 and qualify. Among such components the one with the most faces is
            // remembered.
            if (weightSum > static_cast<float>(corners) && component.size() > largestHeavyCount) {
                largestHeavyCount = component.size();
                largestHeavy = c;
            }
        }
        // The strict comparison lets the lowest-numbered component win a tie, as it does for the
        // other maxima here.
        if (component.size() > mostFacesCount) {
            mostFacesCount = component.size();
            mostFaces = c;
        }

        // Largest distance of a corner from the corner-weighted centre. It stays 0 for a component
        // without corners, which therefore can never become the widest.
        float radius = 0.0f;
        if (corners > 0) {
            const cv::Point3_<float> centre = sum * (1.0f / static_cast<float>(corners));
            for (const std::vector<size_t>& face : component) {
                for (size_t v : face) {
                    const cv::Point3_<float> d = vertices[v] - centre;
                    const double norm = std::sqrt(static_cast<double>(d.x) * d.x + static_cast<double>(d.y) * d.y +
                                                  static_cast<double>(d.z) * d.z);
                    radius = std::max(radius, static_cast<float>(norm));
                }
            }
        }
        if (radius > widestRadius) {
            widestRadius = radius;
            widest = c;
        }
        if (!keepDominantOnly && !(radius < minRadius)) {
            newFaces.insert(newFaces.end(), component.begin(), component.end());
        }
    }
    // Last poll before the caller's arrays are modified; up to here only local data has been
    // built.
    throwIfCancelRequested();

    if (keepDominantOnly) {
        // One component may win several criteria; flags make sure its faces are appended only
        // once.
        std::vector<bool> selected(components.size(), false);
        if (mostFaces != none) selected[mostFaces] = true;
        if (widest != none) selected[widest] = true;
        if (verticesWeightsPtr != nullptr) {
            if (heaviest != none && heaviestMean > 1.0f) selected[heaviest] = true;
            if (largestHeavy != none) selected[largestHeavy] = true;
        }
        for (size_t c = 0; c < components.size(); ++c) {
            if (selected[c]) newFaces.insert(newFaces.end(), components[c].begin(), components[c].end());
        }
    }

    // Tested before the swap, so the caller keeps the complete input mesh instead of an empty one.
    if (newFaces.empty()) {
        LOG(ERROR) << "Empty mesh after removing isolated pieces! Operation canceled!";
        return;
    }
    faces.swap(newFaces);
    // The weights follow the vertices that stay, so callers can keep using them per vertex.
    removeUnreferencedVertices(vertices, faces, verticesWeightsPtr);
    throwIfCancelRequested();
}

void selectMaxConnectedComponent(korvilan::Mesh& mesh, korvilan::Mesh* restMesh, bool preferWatertight,
                                 size_t watertightFactor) {
    std::vector<std::vector<std::vector<size_t>>> connectedComponents;
    std::vector<size_t> labels;
    findMeshConnectedComponents(mesh.vertices.size(), mesh.faces, connectedComponents, &labels);

    const size_t none = connectedComponents.size();
    size_t largest = none;
    size_t watertight = none;
    for (size_t c = 0; c < connectedComponents.size(); ++c) {
        const size_t count = connectedComponents[c].size();
        if (largest == none || count > connectedComponents[largest].size()) largest = c;
        // The closedness test is evaluated last, and only for a component larger than the best
        // closed one so far, which spares scanning the others.
        if (preferWatertight && (watertight == none || count > connectedComponents[watertight].size()) &&
            korvilan::isMeshWatertight(connectedComponents[c])) {
            watertight = c;
        }
    }
    size_t bestConnectedComponentIndex = largest;
    // With a largest component of 1000 faces, a closed one of 300 and a factor of 4, 1200 exceeds
    // 1000 and the closed one is taken; with a factor of 3, 900 does not and the largest stays.
    if (watertight != none &&
        connectedComponents[watertight].size() * watertightFactor > connectedComponents[largest].size()) {
        bestConnectedComponentIndex = watertight;
    }
    CHECK(bestConnectedComponentIndex < connectedComponents.size());

    std::vector<std::vector<cv::Point_<double>>>& uv = mesh.parametrization.uvMapping;
    // Decided while `mesh.faces` is still complete, since both lengths change further down.
    const bool withUv = uv.size() == mesh.faces.size();
    // The rest must be gathered before the kept component is extracted: `labels` refers to the
    // original face order, and the texture coordinates copied here are partly moved out
    // afterwards.
    if (restMesh != nullptr) {
        std::vector<std::vector<cv::Point_<double>>>& restUv = restMesh->parametrization.uvMapping;
        for (size_t f = 0; f < mesh.faces.size(); ++f) {
            if (labels[f] == bestConnectedComponentIndex) continue;
            restMesh->faces.push_back(mesh.faces[f]);
            if (withUv) restUv.push_back(uv[f]);
        }
        // The copied faces use the input numbering, so the full vertex array goes with them,
        // together with the per-vertex arrays of equal length. The final call then compacts them
        // all.
        restMesh->vertices = mesh.vertices;
        restMesh->verticesNormals = mesh.verticesNormals;
        restMesh->verticesWeights = mesh.verticesWeights;
        restMesh->blendshapes = mesh.blendshapes;
        dropUnreferencedVertices(*restMesh);
    }
    if (withUv) {
        std::vector<std::vector<cv::Point_<double>>> keptUv;
        for (size_t f = 0; f < mesh.faces.size(); ++f) {
            // Picks entries in increasing face index, the same order in which the component lists
            // its faces, so entry n keeps describing face n after the swap below.
            if (labels[f] == bestConnectedComponentIndex) keptUv.push_back(std::move(uv[f]));
        }
        uv.swap(keptUv);
    }
    mesh.faces.swap(connectedComponents[bestConnectedComponentIndex]);
    dropUnreferencedVertices(mesh);
}
