#include "mesh/pair_face_table.h"

#include "foundation/check.h"

#include <algorithm>

namespace mesh_detail {

PairFaceTable::PairFaceTable(const std::vector<std::vector<size_t>>& faces) {
    size_t cornerCount = 0;
    size_t largest = 0;
    size_t entryCount = 0;
    for (const std::vector<size_t>& face : faces) {
        for (size_t v : face) largest = std::max(largest, v);
        cornerCount += face.size();
        entryCount += face.size() * (face.size() - (face.empty() ? 0 : 1)) / 2;
    }
    // Buckets are indexed by vertex rank. Dense indices are their own ranks; sparse ones (a
    // face subset of a large mesh, or indices as large as SIZE_MAX) are ranked among the
    // indices in use, so memory follows the faces and never the largest index.
    if (largest >= 2 * cornerCount + 64) {
        vertexOfRank_.reserve(cornerCount);
        for (const std::vector<size_t>& face : faces) vertexOfRank_.insert(vertexOfRank_.end(), face.begin(), face.end());
        std::sort(vertexOfRank_.begin(), vertexOfRank_.end());
        vertexOfRank_.erase(std::unique(vertexOfRank_.begin(), vertexOfRank_.end()), vertexOfRank_.end());
    }
    const size_t rankCount = cornerCount == 0 ? 0 : sparse() ? vertexOfRank_.size() : largest + 1;

    // Bucket the (second, face) entries by the rank of the smaller index; faces arrive in
    // increasing order.
    std::vector<size_t> bucketStart(rankCount + 1, 0);
    std::vector<size_t> sorted;
    for (const std::vector<size_t>& face : faces) {
        sorted.assign(face.begin(), face.end());
        std::sort(sorted.begin(), sorted.end());
        for (size_t i = 0; i + 1 < sorted.size(); ++i) bucketStart[rankOf(sorted[i]) + 1] += sorted.size() - 1 - i;
    }
    for (size_t r = 0; r < rankCount; ++r) bucketStart[r + 1] += bucketStart[r];
    std::vector<std::pair<size_t, size_t>> entries(entryCount);  // (second, face)
    std::vector<size_t> fill(bucketStart.begin(), bucketStart.end() - 1);
    for (size_t f = 0; f < faces.size(); ++f) {
        sorted.assign(faces[f].begin(), faces[f].end());
        std::sort(sorted.begin(), sorted.end());
        for (size_t i = 0; i < sorted.size(); ++i) {
            size_t& slot = fill[rankOf(sorted[i])];
            for (size_t j = i + 1; j < sorted.size(); ++j) entries[slot++] = {sorted[j], f};
        }
    }

    keys_.reserve(entryCount / 2 + 1);
    offsets_.reserve(entryCount / 2 + 2);
    faces_.reserve(entryCount);
    firstKeyOfRank_.assign(rankCount + 1, 0);
    for (size_t r = 0; r < rankCount; ++r) {
        firstKeyOfRank_[r] = keys_.size();
        const size_t a = sparse() ? vertexOfRank_[r] : r;
        auto begin = entries.begin() + static_cast<std::ptrdiff_t>(bucketStart[r]);
        auto end = entries.begin() + static_cast<std::ptrdiff_t>(bucketStart[r + 1]);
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
    firstKeyOfRank_[rankCount] = keys_.size();
    offsets_.push_back(faces_.size());
}

size_t PairFaceTable::rankOf(size_t v) const {
    if (!sparse()) return v;
    return static_cast<size_t>(std::lower_bound(vertexOfRank_.begin(), vertexOfRank_.end(), v) - vertexOfRank_.begin());
}

size_t PairFaceTable::find(size_t a, size_t b) const {
    if (a > b) std::swap(a, b);
    const size_t r = rankOf(a);
    // Compared without adding to r: a dense index of SIZE_MAX would wrap around.
    if (r >= firstKeyOfRank_.size() - 1) return size();
    auto begin = keys_.begin() + static_cast<std::ptrdiff_t>(firstKeyOfRank_[r]);
    auto end = keys_.begin() + static_cast<std::ptrdiff_t>(firstKeyOfRank_[r + 1]);
    auto it = std::lower_bound(begin, end, std::make_pair(a, b));
    return it != end && *it == std::make_pair(a, b) ? static_cast<size_t>(it - keys_.begin()) : size();
}

void checkFaceIndices(const std::vector<std::vector<size_t>>& faces, size_t vertexCount) {
    for (const std::vector<size_t>& face : faces) {
        for (size_t index : face) CHECK_LT(index, vertexCount);
    }
}

}  // namespace mesh_detail
