#include "mesh/pair_face_table.h"

#include "foundation/check.h"

#include <algorithm>

namespace mesh_detail {

PairFaceTable::PairFaceTable(const std::vector<std::vector<size_t>>& faces) {
    size_t vertexCount = 0;
    size_t entryCount = 0;
    for (const std::vector<size_t>& face : faces) {
        for (size_t v : face) vertexCount = std::max(vertexCount, v + 1);
        entryCount += face.size() * (face.size() - (face.empty() ? 0 : 1)) / 2;
    }

    // Bucket the (second, face) entries by the smaller index; faces arrive in increasing order.
    std::vector<size_t> bucketStart(vertexCount + 1, 0);
    std::vector<size_t> sorted;
    for (const std::vector<size_t>& face : faces) {
        sorted.assign(face.begin(), face.end());
        std::sort(sorted.begin(), sorted.end());
        for (size_t i = 0; i + 1 < sorted.size(); ++i) bucketStart[sorted[i] + 1] += sorted.size() - 1 - i;
    }
    for (size_t v = 0; v < vertexCount; ++v) bucketStart[v + 1] += bucketStart[v];
    std::vector<std::pair<size_t, size_t>> entries(entryCount);  // (second, face)
    std::vector<size_t> fill(bucketStart.begin(), bucketStart.end() - 1);
    for (size_t f = 0; f < faces.size(); ++f) {
        sorted.assign(faces[f].begin(), faces[f].end());
        std::sort(sorted.begin(), sorted.end());
        for (size_t i = 0; i < sorted.size(); ++i) {
            for (size_t j = i + 1; j < sorted.size(); ++j) entries[fill[sorted[i]]++] = {sorted[j], f};
        }
    }

    keys_.reserve(entryCount / 2 + 1);
    offsets_.reserve(entryCount / 2 + 2);
    faces_.reserve(entryCount);
    firstKeyOfVertex_.assign(vertexCount + 1, 0);
    for (size_t a = 0; a < vertexCount; ++a) {
        firstKeyOfVertex_[a] = keys_.size();
        auto begin = entries.begin() + static_cast<std::ptrdiff_t>(bucketStart[a]);
        auto end = entries.begin() + static_cast<std::ptrdiff_t>(bucketStart[a + 1]);
        // Stable by second index keeps the face order inside each key.
        std::stable_sort(begin, end, [](const auto& x, const auto& y) { return x.first < y.first; });
        for (auto it = begin; it != end; ++it) {
            if (it == begin || it->first != (it - 1)->first) {
                keys_.emplace_back(a, it->first);
                offsets_.push_back(faces_.size());
            }
            faces_.push_back(it->second);
        }
    }
    firstKeyOfVertex_[vertexCount] = keys_.size();
    offsets_.push_back(faces_.size());
}

size_t PairFaceTable::find(size_t a, size_t b) const {
    if (a > b) std::swap(a, b);
    if (a + 1 >= firstKeyOfVertex_.size()) return size();
    auto begin = keys_.begin() + static_cast<std::ptrdiff_t>(firstKeyOfVertex_[a]);
    auto end = keys_.begin() + static_cast<std::ptrdiff_t>(firstKeyOfVertex_[a + 1]);
    auto it = std::lower_bound(begin, end, std::make_pair(a, b));
    return it != end && it->second == b ? static_cast<size_t>(it - keys_.begin()) : size();
}

void checkFaceIndices(const std::vector<std::vector<size_t>>& faces, size_t vertexCount) {
    for (const std::vector<size_t>& face : faces) {
        for (size_t index : face) CHECK_LT(index, vertexCount);
    }
}

}  // namespace mesh_detail
