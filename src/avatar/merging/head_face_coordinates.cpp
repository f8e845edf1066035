/*
 * Indexes the head faces by their first three vertex indices and looks up each leading merged face
 * there. Corner order is part of the key, so (1, 2, 3) and (2, 3, 1) do not match.
 */
#include "avatar/merging/head_face_coordinates.h"

#include "foundation/check.h"

#include <array>
#include <unordered_map>

namespace {

using Key = std::array<size_t, 3>;

struct KeyHash {
    size_t operator()(const Key& key) const {
        size_t h = key[0];
        // Collisions cost only time, as the map still compares whole keys.
        for (size_t i = 1; i < key.size(); ++i) h = h * 0x9E3779B97F4A7C15ull + key[i] + (h >> 29);
        return h;
    }
};

// Needs at least three corners; both loops below test that first.
Key firstThree(const std::vector<size_t>& face) { return {face[0], face[1], face[2]}; }

}  // namespace

void copyHeadFaceCoordinates(const std::vector<std::vector<size_t>>& headFaces,
                             const std::vector<std::vector<cv::Point_<double>>>& headUvMapping,
                             const std::vector<std::vector<size_t>>& faces, size_t headFaceCount,
                             std::vector<std::vector<cv::Point_<double>>>& uvMapping) {
    CHECK_EQ(headUvMapping.size(), headFaces.size());
    CHECK_EQ(uvMapping.size(), faces.size());
    CHECK_LE(headFaceCount, faces.size());
    // The first head face of each key: a later face with the same key never wins.
    std::unordered_map<Key, size_t, KeyHash> firstHeadFace;
    firstHeadFace.reserve(headFaces.size());
    for (size_t j = 0; j < headFaces.size(); ++j) {
        if (headFaces[j].size() >= 3) firstHeadFace.try_emplace(firstThree(headFaces[j]), j);
    }
    for (size_t k = 0; k < headFaceCount; ++k) {
        if (faces[k].size() < 3) continue;
        const auto it = firstHeadFace.find(firstThree(faces[k]));
        // Replaces the whole corner list, so its length becomes that of the head face's entry.
        if (it != firstHeadFace.end()) uvMapping[k] = headUvMapping[it->second];
    }
}
