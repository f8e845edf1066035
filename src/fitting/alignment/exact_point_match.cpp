/*
 * Pairs query points with reference points by hashing coordinate bits, which avoids comparing
 * every pair. One pass over the references fills a map from position to index, and a second pass
 * looks up each query. Both passes skip NaN points, because two NaNs with the same bits would
 * match in the map although NaN equals nothing.
 */
#include "fitting/alignment/exact_point_match.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <unordered_map>

namespace {

using P3 = cv::Point3_<float>;

// Exact position as a hash key: -0 and +0 compare equal, so they share a key.
struct PositionKey {
    uint32_t bits[3];
    bool operator==(const PositionKey& o) const {
        return bits[0] == o.bits[0] && bits[1] == o.bits[1] && bits[2] == o.bits[2];
    }
};
struct PositionKeyHash {
    size_t operator()(const PositionKey& k) const {
        return (size_t(k.bits[0]) * 73856093u) ^ (size_t(k.bits[1]) * 19349663u) ^ (size_t(k.bits[2]) * 83492791u);
    }
};
PositionKey keyOf(const P3& p) {
    PositionKey k;
    const float v[3] = {p.x == 0.0f ? 0.0f : p.x, p.y == 0.0f ? 0.0f : p.y, p.z == 0.0f ? 0.0f : p.z};
    std::memcpy(k.bits, v, sizeof(k.bits));
    return k;
}

bool hasNan(const P3& p) { return std::isnan(p.x) || std::isnan(p.y) || std::isnan(p.z); }

}  // namespace

namespace fitting_detail {

std::vector<size_t> matchEqualPoints(const std::vector<P3>& reference, const std::vector<P3>& queries) {
    std::unordered_map<PositionKey, size_t, PositionKeyHash> first;
    first.reserve(reference.size());
    for (size_t i = 0; i < reference.size(); ++i) {
        // emplace leaves an existing key alone, so the lowest index wins among duplicates: equal
        // references at 2 and 5 give 2.
        if (!hasNan(reference[i])) first.emplace(keyOf(reference[i]), i);
    }
    std::vector<size_t> match(queries.size(), kNoMatch);
    for (size_t j = 0; j < queries.size(); ++j) {
        if (hasNan(queries[j])) continue;
        const auto found = first.find(keyOf(queries[j]));
        if (found != first.end()) match[j] = found->second;
    }
    return match;
}

}  // namespace fitting_detail
