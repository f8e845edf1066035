/*
 * Builds neighbour lists for vertices from face corners and from closeness in space. Corner pairs
 * are first reduced to a sorted list without duplicates, which fills the lists. With a positive
 * weld distance, shorter edges are left out there, and a second pass appends close pairs found
 * through a hash grid, so edge neighbours come before weld neighbours in each list.
 */
#include "fitting/alignment/vertex_neighborhoods.h"

#include "foundation/check.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_map>

namespace {

using P3 = cv::Point3_<float>;

// Cells beyond this are not welded, so that neighbour cells (+1) stay representable.
constexpr float kCellLimit = 1073741824.0f;  // 2^30

double distance(const P3& a, const P3& b) {
    const double dx = double(a.x) - b.x, dy = double(a.y) - b.y, dz = double(a.z) - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// floor keeps all cells equally wide across zero: with w = 0.5, x = -0.2 falls in cell -1 and x =
// 0.2 in cell 0, where truncation would put both in 0. On false, `cell` is left unset.
bool cellOf(const P3& v, float w, cv::Point3_<int>& cell) {
    const float c[3] = {std::floor(v.x / w), std::floor(v.y / w), std::floor(v.z / w)};
    for (const float x : c) {
        // The negated form also refuses NaN, and the test must precede the int conversions, which
        // are undefined for values out of range.
        if (!(x > -kCellLimit && x < kCellLimit)) return false;
    }
    cell = cv::Point3_<int>(int(c[0]), int(c[1]), int(c[2]));
    return true;
}

// Every distinct pair (a, b), a < b by position among a face's sorted corners, in ascending
// order: the keys of the edge-to-faces map, bucketed by a instead of kept in a tree.
std::vector<std::pair<size_t, size_t>> sortedEdges(const std::vector<std::vector<size_t>>& faces, size_t n) {
    // Counts stored at a + 1 become bucket offsets once summed. Faces (0, 1, 2) and (0, 2, 3) with
    // n = 4 give {0, 4, 5, 6, 6}: bucket 0 holds 1, 2, 2, 3 and shrinks to 1, 2, 3.
    std::vector<size_t> start(n + 1, 0);
    std::vector<size_t> sorted;
    // Runs twice and must visit the same pairs both times, since the first run sizes the buckets
    // that the second fills.
    const auto forEachPair = [&](const auto& visit) {
        for (const std::vector<size_t>& face : faces) {
            sorted.assign(face.begin(), face.end());
            std::sort(sorted.begin(), sorted.end());
            for (size_t j = 0; j < sorted.size(); ++j) {
                for (size_t k = j + 1; k < sorted.size(); ++k) visit(sorted[j], sorted[k]);
            }
        }
    };
    forEachPair([&](size_t a, size_t) { ++start[a + 1]; });
    for (size_t a = 0; a < n; ++a) start[a + 1] += start[a];
    std::vector<size_t> second(start[n]);
    // Separate write cursors, because `start` is needed intact to delimit the buckets below.
    std::vector<size_t> fill(start.begin(), start.end() - 1);
    forEachPair([&](size_t a, size_t b) { second[fill[a]++] = b; });
    std::vector<std::pair<size_t, size_t>> edges;
    edges.reserve(second.size());
    for (size_t a = 0; a < n; ++a) {
        const auto first = second.begin() + std::ptrdiff_t(start[a]), last = second.begin() + std::ptrdiff_t(start[a + 1]);
        std::sort(first, last);
        // An edge shared by faces arrives once per face; sorting makes the copies adjacent, as
        // unique requires.
        const auto distinct = std::unique(first, last);
        for (auto it = first; it != distinct; ++it) edges.emplace_back(a, *it);
    }
    return edges;
}

}  // namespace

namespace pcu {

// Cell (1, 2, 3) packs to 1002003. Different cells can collide, such as (0, 1, 0) and (0, 0,
// 1000), and Comparator then tells them apart.
size_t Hasher::operator()(const cv::Point3_<int>& cell) const {
    // The decimal packing wraps modulo 2^32; unsigned arithmetic makes the wrap defined.
    const uint32_t packed = uint32_t(cell.x) * 1000000u + uint32_t(cell.y) * 1000u + uint32_t(cell.z);
    return size_t(int64_t(int32_t(packed)));
}

bool Comparator::operator()(const cv::Point3_<int>& a, const cv::Point3_<int>& b) const {
    return a.x == b.x && a.y == b.y && a.z == b.z;
}

}  // namespace pcu

void computeVerticesNeighborhoods(const std::vector<cv::Point3_<float>>& vertices,
                                  const std::vector<std::vector<size_t>>& faces,
                                  std::vector<std::vector<size_t>>& neighborhoods, float weldDistance) {
    // sortedEdges uses the corners as array indices without checking them, so this has to come
    // first.
    for (const std::vector<size_t>& face : faces) {
        for (const size_t vertexIndex : face) CHECK(vertexIndex < vertices.size());
    }
    neighborhoods.assign(vertices.size(), {});
    const float w = weldDistance;

    for (const auto& [a, b] : sortedEdges(faces, vertices.size())) {
        if (w > 0.0f && double(w) > distance(vertices[a], vertices[b])) continue;
        neighborhoods[a].push_back(b);
        neighborhoods[b].push_back(a);
    }
    // Also returns for a NaN distance, and keeps a zero from becoming the divisor in cellOf.
    if (!(w > 0.0f)) return;

    std::unordered_map<cv::Point3_<int>, std::vector<size_t>, pcu::Hasher, pcu::Comparator> grid(10);
    std::vector<cv::Point3_<int>> cells(vertices.size());
    std::vector<bool> inGrid(vertices.size(), false);
    for (size_t j = 0; j < vertices.size(); ++j) {
        inGrid[j] = cellOf(vertices[j], w, cells[j]);
        if (inGrid[j]) grid[cells[j]].push_back(j);
    }
    for (size_t j = 0; j < vertices.size(); ++j) {
        if (!inGrid[j]) continue;
        // A pair in different cells is met from the lower one, so both lists are written at once.
        // With w = 1, x = 0.9 and x = 1.2 lie in cells 0 and 1 and meet at dx = 1 if y and z
        // agree.
        for (int dx = 0; dx <= 1; ++dx) {
            for (int dy = 0; dy <= 1; ++dy) {
                for (int dz = 0; dz <= 1; ++dz) {
                    // find, unlike operator[], does not insert empty cells while the grid is being
                    // searched.
                    const auto found = grid.find(cells[j] + cv::Point3_<int>(dx, dy, dz));
                    if (found == grid.end()) continue;
                    for (const size_t k : found->second) {
                        if (k == j || !(distance(vertices[j], vertices[k]) < double(w))) continue;
                        neighborhoods[j].push_back(k);
                        neighborhoods[k].push_back(j);
                    }
                }
            }
        }
    }
}
