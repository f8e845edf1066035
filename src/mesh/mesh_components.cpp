#include "mesh/mesh_components.h"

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
            parent_[x] = parent_[parent_[x]];
            x = parent_[x];
        }
        return x;
    }

    void unite(size_t a, size_t b) {
        a = find(a);
        b = find(b);
        if (a == b) return;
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
            if (rootLabel[root] == none) rootLabel[root] = count++;
            labels[i] = rootLabel[root];
        }
        return count;
    }

private:
    std::vector<size_t> parent_;
};

}  // namespace

void findMeshConnectedComponents(size_t verticesCount, const std::vector<std::vector<size_t>>& faces,
                                 std::vector<std::vector<std::vector<size_t>>>& components,
                                 std::vector<size_t>* faceComponents) {
    components.clear();
    const size_t none = faces.size();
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
    for (size_t f = 0; f < faces.size(); ++f) components[labels[f]].push_back(faces[f]);
    if (faceComponents != nullptr) faceComponents->swap(labels);
}

void findMeshConnectedByFaceComponents(const std::vector<std::vector<size_t>>& faces,
                                       std::vector<std::vector<size_t>>& components,
                                       std::vector<int>* faceComponents) {
    const mesh_detail::PairFaceTable table(faces);
    FaceSets sets(faces.size());
    for (size_t k = 0; k < table.size(); ++k) {
        for (const size_t* f = table.facesBegin(k) + 1; f < table.facesEnd(k); ++f) sets.unite(*table.facesBegin(k), *f);
    }
    std::vector<size_t> labels;
    const size_t count = sets.label(labels);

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
        if (!keepDominantOnly && component.size() < minFaces) continue;

        size_t corners = 0;
        cv::Point3_<float> sum(0, 0, 0);
        float weightSum = 0.0f;
        for (const std::vector<size_t>& face : component) {
            for (size_t v : face) {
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
            if (weightSum > static_cast<float>(corners) && component.size() > largestHeavyCount) {
                largestHeavyCount = component.size();
                largestHeavy = c;
            }
        }
        if (component.size() > mostFacesCount) {
            mostFacesCount = component.size();
            mostFaces = c;
        }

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
    throwIfCancelRequested();

    if (keepDominantOnly) {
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

    if (newFaces.empty()) {
        LOG(ERROR) << "Empty mesh after removing isolated pieces! Operation canceled!";
        return;
    }
    faces.swap(newFaces);
    // The weights follow the vertices that stay, so callers can keep using them per vertex.
    removeUnreferencedVertices(vertices, faces, verticesWeightsPtr);
    throwIfCancelRequested();
}
