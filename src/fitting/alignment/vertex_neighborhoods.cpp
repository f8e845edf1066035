#include "fitting/alignment/vertex_neighborhoods.h"

#include "core/mesh/mesh.h"
#include "foundation/check.h"

#include <cmath>
#include <cstdint>
#include <map>
#include <unordered_map>

namespace {

using P3 = cv::Point3_<float>;

// Cells beyond this are not welded, so that neighbour cells (+1) stay representable.
constexpr float kCellLimit = 1073741824.0f;  // 2^30

double distance(const P3& a, const P3& b) {
    const double dx = double(a.x) - b.x, dy = double(a.y) - b.y, dz = double(a.z) - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

bool cellOf(const P3& v, float w, cv::Point3_<int>& cell) {
    const float c[3] = {std::floor(v.x / w), std::floor(v.y / w), std::floor(v.z / w)};
    for (const float x : c) {
        if (!(x > -kCellLimit && x < kCellLimit)) return false;
    }
    cell = cv::Point3_<int>(int(c[0]), int(c[1]), int(c[2]));
    return true;
}

}  // namespace

namespace pcu {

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
    for (const std::vector<size_t>& face : faces) {
        for (const size_t vertexIndex : face) CHECK(vertexIndex < vertices.size());
    }
    neighborhoods.assign(vertices.size(), {});
    const float w = weldDistance;

    std::map<std::pair<size_t, size_t>, std::vector<size_t>> edges;
    korvilan::computeEdgeToFacesMap(faces, edges);
    for (const auto& edge : edges) {
        const size_t a = edge.first.first, b = edge.first.second;
        if (w > 0.0f && double(w) > distance(vertices[a], vertices[b])) continue;
        neighborhoods[a].push_back(b);
        neighborhoods[b].push_back(a);
    }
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
        for (int dx = 0; dx <= 1; ++dx) {
            for (int dy = 0; dy <= 1; ++dy) {
                for (int dz = 0; dz <= 1; ++dz) {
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
