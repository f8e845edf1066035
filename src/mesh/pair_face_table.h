// Flat, sorted form of the vertex-pair-to-faces map used by the clean-up, connectivity and
// smoothing code: the same keys and face lists as korvilan::computeEdgeToFacesMap, built
// by bucketing instead of an ordered map so that million-face meshes stay cheap.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace mesh_detail {

class PairFaceTable {
public:
    // For every face, every pair of positions i < j of its sorted index copy becomes the key
    // (sorted[i], sorted[j]) listing the face; lists are in increasing face index, and a face
    // that repeats an index may appear twice in one list, exactly as the ordered map does.
    // Any index is accepted, SIZE_MAX included; memory grows with the corners, not with the
    // largest index.
    explicit PairFaceTable(const std::vector<std::vector<size_t>>& faces);

    // Keys in increasing (first, second) order.
    size_t size() const { return keys_.size(); }
    const std::pair<size_t, size_t>& key(size_t k) const { return keys_[k]; }
    const size_t* facesBegin(size_t k) const { return faces_.data() + offsets_[k]; }
    const size_t* facesEnd(size_t k) const { return faces_.data() + offsets_[k + 1]; }
    size_t faceCount(size_t k) const { return offsets_[k + 1] - offsets_[k]; }

    // Position of the key (min(a, b), max(a, b)), or size() when absent.
    size_t find(size_t a, size_t b) const;

private:
    bool sparse() const { return !vertexOfRank_.empty(); }
    // Bucket of a vertex index that some face uses (for others: where it would sort).
    size_t rankOf(size_t v) const;

    std::vector<std::pair<size_t, size_t>> keys_;
    std::vector<size_t> offsets_;  // size() + 1 entries into faces_
    std::vector<size_t> faces_;
    std::vector<size_t> firstKeyOfRank_;  // CSR over the rank of the smaller index of each key
    std::vector<size_t> vertexOfRank_;    // sorted indices in use; empty when indices are dense
};

// Corner indices at or past `vertexCount` would index outside the per-vertex arrays: fails
// the check "index < vertexCount" (both values reported) instead.
void checkFaceIndices(const std::vector<std::vector<size_t>>& faces, size_t vertexCount);

}  // namespace mesh_detail
