// Exact matching of point sets through a hash multimap, and face matching by face centres.
#include "core/mesh/mesh_connectivity.h"
#include "core/mesh/mesh_geometry.h"
#include "foundation/check.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <unordered_map>

namespace korvilan {
namespace {

// Hashes all three coordinates' bits: a sum such as 100 x + 10 y + z gives every point of a
// regular grid one of a few shared values and the lookups turn quadratic.
struct PointHash {
    static uint64_t bits(float v) {
        // +0 and -0 are equal keys, so they must hash alike.
        if (v == 0.0f) v = 0.0f;
        uint32_t b;
        std::memcpy(&b, &v, sizeof(b));
        return b;
    }
    // Multiplication carries differences only towards higher bits, so the shifts between the steps
    // bring them back down. Mixing one coordinate at a time makes the hash depend on their order.
    size_t operator()(const cv::Point3_<float>& p) const {
        uint64_t h = bits(p.x) * 0x9E3779B97F4A7C15ull;
        h = (h ^ (h >> 29) ^ bits(p.y)) * 0xBF58476D1CE4E5B9ull;
        h = (h ^ (h >> 31) ^ bits(p.z)) * 0x94D049BB133111EBull;
        return size_t(h ^ (h >> 32));
    }
};

// Exact comparison without tolerance, which the hash requires: equal keys must hash alike. A point
// with a NaN coordinate equals nothing and stays unmatched.
struct PointEqual {
    bool operator()(const cv::Point3_<float>& a, const cv::Point3_<float>& b) const {
        return a.x == b.x && a.y == b.y && a.z == b.z;
    }
};

}  // namespace

// Each point gets the ascending indices of all equal reference points, or the single entry
// kNoMatchIndex, so no list is empty. For points {A, C} and reference {A, B, A} the result is {0,
// 2} and {kNoMatchIndex}.
void mapPointClouds(const std::vector<cv::Point3_<float>>& points, const std::vector<cv::Point3_<float>>& reference,
                    std::vector<std::vector<size_t>>& matches) {
    matches.assign(points.size(), std::vector<size_t>());
    std::unordered_multimap<cv::Point3_<float>, std::pair<cv::Point3_<float>, size_t>, PointHash, PointEqual> map;
    map.reserve(reference.size());
    for (size_t i = 0; i < reference.size(); ++i) map.emplace(reference[i], std::make_pair(reference[i], i));
    for (size_t i = 0; i < points.size(); ++i) {
        std::vector<size_t>& list = matches[i];
        const auto range = map.equal_range(points[i]);
        for (auto it = range.first; it != range.second; ++it) list.push_back(it->second.second);
        if (list.empty()) {
            list.push_back(kNoMatchIndex);
        } else if (list.size() > 1) {
            // The multimap returns equal keys in no specified order; sorting makes the result
            // repeatable and puts the lowest index first.
            std::sort(list.begin(), list.end());
        }
    }
}

// Reduces the lists to one index per point. Duplicates in the reference are logged as errors but
// do not stop the matching.
void mapPointClouds(const std::vector<cv::Point3_<float>>& points, const std::vector<cv::Point3_<float>>& reference,
                    std::vector<size_t>& match) {
    std::vector<std::vector<size_t>> matches;
    mapPointClouds(points, reference, matches);
    match.resize(points.size());
    for (size_t i = 0; i < matches.size(); ++i) {
        if (matches[i].size() > 1) {
            LOG(ERROR) << "duplicated points in a point cloud: " << matches[i].size();
            LOG(ERROR) << "src: " << i;
            for (size_t d : matches[i]) LOG(ERROR) << "dst: " << d;
        }
        // front() is valid because the list holds at least kNoMatchIndex; among duplicates it
        // takes the lowest index.
        match[i] = matches[i].front();
    }
}

// Faces are paired by exactly equal centres, not by their vertex indices, so different faces that
// share a centre also match.
void mapMeshFaces(const Mesh& mesh, const Mesh& reference, std::vector<size_t>& faceMap) {
    std::vector<cv::Point3_<float>> centers, referenceCenters;
    computeFaceCenters(mesh, centers);
    computeFaceCenters(reference, referenceCenters);
    mapPointClouds(centers, referenceCenters, faceMap);
}

// One-sided: collects the faces of `mesh` without a counterpart in `reference`, while faces found
// only in `reference` are not reported.
void findFacesDifference(const Mesh& mesh, const Mesh& reference, Mesh& difference) {
    std::vector<size_t> faceMap;
    mapMeshFaces(mesh, reference, faceMap);
    std::vector<size_t> unmatched;
    for (size_t i = 0; i < faceMap.size(); ++i) {
        if (faceMap[i] == kNoMatchIndex) unmatched.push_back(i);
    }
    mesh.getMeshSubsetFromFaces(unmatched, difference);
}

}  // namespace korvilan
