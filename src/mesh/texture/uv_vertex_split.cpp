#include "mesh/texture/uv_vertex_split.h"

#include "foundation/check.h"
#include "mesh/pair_face_table.h"

#include <cmath>
#include <numeric>

namespace {

constexpr size_t kNone = static_cast<size_t>(-1);

// Where every corner's coordinate stands in its vertex's list of distinct coordinates (in
// order of first appearance), and how many distinct coordinates each vertex has.
struct CornerSlots {
    std::vector<size_t> distinctCount;  // per vertex
    std::vector<size_t> slot;           // per corner, faces and corners in order; 0 keeps the index
};

// `uvAt(face, corner)` gives the corner's coordinate as a pair of T.
template <typename T, typename UvAt>
CornerSlots findCornerSlots(size_t vertexCount, const std::vector<std::vector<size_t>>& faces, UvAt uvAt) {
    struct Entry {
        T u, v;
        size_t next;
    };
    std::vector<Entry> pool;
    std::vector<size_t> head(vertexCount, kNone), tail(vertexCount, kNone);
    CornerSlots slots;
    slots.distinctCount.assign(vertexCount, 0);
    for (size_t f = 0; f < faces.size(); ++f) {
        for (size_t c = 0; c < faces[f].size(); ++c) {
            const size_t vertex = faces[f][c];
            const std::pair<T, T> uv = uvAt(f, c);
            size_t position = 0;
            size_t e = head[vertex];
            for (; e != kNone; e = pool[e].next, ++position) {
                if (pool[e].u == uv.first && pool[e].v == uv.second) break;
            }
            if (e == kNone) {
                pool.push_back({uv.first, uv.second, kNone});
                (tail[vertex] == kNone ? head[vertex] : pool[tail[vertex]].next) = pool.size() - 1;
                tail[vertex] = pool.size() - 1;
                position = slots.distinctCount[vertex]++;
                // A NaN coordinate never compares equal, so no later look-up finds its entry:
                // its corner keeps the vertex's own index.
                if (std::isnan(uv.first) || std::isnan(uv.second)) position = 0;
            }
            slots.slot.push_back(position);
        }
    }
    return slots;
}

// Renumbers the corners that hold a vertex's second, third, ... coordinate; returns, per
// former vertex, the index of its first copy (the copies of one vertex are consecutive).
std::vector<size_t> renumberCorners(size_t vertexCount, std::vector<std::vector<size_t>>& faces,
                                    const CornerSlots& slots) {
    std::vector<size_t> firstCopy(vertexCount);
    size_t next = vertexCount;
    for (size_t v = 0; v < vertexCount; ++v) {
        firstCopy[v] = next;
        if (slots.distinctCount[v] > 1) next += slots.distinctCount[v] - 1;
    }
    size_t corner = 0;
    for (std::vector<size_t>& face : faces) {
        for (size_t& vertex : face) {
            const size_t k = slots.slot[corner++];
            if (k > 0) vertex = firstCopy[vertex] + k - 1;
        }
    }
    return firstCopy;
}

}  // namespace

void splitVerticesByUvMapping(std::vector<cv::Point3_<float>>& vertices, std::vector<std::vector<size_t>>& faces,
                              const std::vector<std::vector<cv::Point_<double>>>& uvMapping,
                              std::vector<std::vector<cv::Point3_<float>>>* verticesArray,
                              std::vector<size_t>* newToOldIndices) {
    CHECK_EQ(faces.size(), uvMapping.size());
    if (verticesArray) {
        for (size_t j = 0; j < verticesArray->size(); ++j) CHECK_EQ((*verticesArray)[j].size(), vertices.size());
    }
    // Past these, the walk below would read or write outside the arrays.
    mesh_detail::checkFaceIndices(faces, vertices.size());
    for (size_t i = 0; i < faces.size(); ++i) CHECK_GE(uvMapping[i].size(), faces[i].size());

    const size_t n = vertices.size();
    const CornerSlots slots = findCornerSlots<double>(
        n, faces, [&](size_t f, size_t c) { return std::make_pair(uvMapping[f][c].x, uvMapping[f][c].y); });
    renumberCorners(n, faces, slots);

    size_t total = n;
    for (size_t v = 0; v < n; ++v) total += slots.distinctCount[v] > 1 ? slots.distinctCount[v] - 1 : 0;
    vertices.reserve(total);
    if (newToOldIndices) {
        newToOldIndices->reserve(total);
        newToOldIndices->resize(n);
        std::iota(newToOldIndices->begin(), newToOldIndices->end(), size_t(0));
    }
    if (verticesArray) {
        for (std::vector<cv::Point3_<float>>& array : *verticesArray) array.reserve(total);
    }
    for (size_t v = 0; v < n; ++v) {
        for (size_t k = 1; k < slots.distinctCount[v]; ++k) {
            vertices.push_back(vertices[v]);
            if (newToOldIndices) newToOldIndices->push_back(v);
            if (verticesArray) {
                for (std::vector<cv::Point3_<float>>& array : *verticesArray) array.push_back(array[v]);
            }
        }
    }
}

std::vector<std::vector<size_t>> splitVerticesByUvMapping(std::vector<float>& vertices,
                                                          std::vector<std::vector<size_t>>& faces,
                                                          const std::vector<float>& uvMapping,
                                                          std::vector<std::vector<float>>* verticesArray) {
    for (size_t i = 0; i < faces.size(); ++i) CHECK_EQ(faces[i].size(), 3);
    if (verticesArray) {
        for (size_t j = 0; j < verticesArray->size(); ++j) CHECK_EQ((*verticesArray)[j].size(), vertices.size());
    }
    // A partial vertex would shift every appended copy out of its triple.
    CHECK_EQ(vertices.size() % 3, 0);
    CHECK_GE(uvMapping.size(), 6 * faces.size());
    const size_t n = vertices.size() / 3;
    mesh_detail::checkFaceIndices(faces, n);

    const CornerSlots slots = findCornerSlots<float>(n, faces, [&](size_t f, size_t c) {
        return std::make_pair(uvMapping[6 * f + 2 * c], uvMapping[6 * f + 2 * c + 1]);
    });
    const std::vector<size_t> firstCopy = renumberCorners(n, faces, slots);

    std::vector<std::vector<size_t>> indices(n);
    for (size_t v = 0; v < n; ++v) {
        indices[v].push_back(v);
        for (size_t k = 1; k < slots.distinctCount[v]; ++k) {
            indices[v].push_back(firstCopy[v] + k - 1);
            for (int axis = 0; axis < 3; ++axis) vertices.push_back(vertices[3 * v + axis]);
            if (verticesArray) {
                for (std::vector<float>& array : *verticesArray) {
                    for (int axis = 0; axis < 3; ++axis) array.push_back(array[3 * v + axis]);
                }
            }
        }
    }
    return indices;
}
