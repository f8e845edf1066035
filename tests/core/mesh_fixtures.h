// Small meshes with closed-form measures, built in code: the unit cube, the corner
// tetrahedron and the icosphere.
#pragma once

#include "core/mesh/mesh.h"

#include <cmath>
#include <map>
#include <utility>
#include <vector>

namespace mesh_fixtures {

using Faces = std::vector<std::vector<size_t>>;

// The unit cube [0, 1]^3 as twelve triangles wound counter-clockwise seen from outside.
inline korvilan::Mesh unitCube(bool inward = false) {
    korvilan::Mesh m;
    for (int i = 0; i < 8; ++i) m.vertices.emplace_back(float((i >> 2) & 1), float((i >> 1) & 1), float(i & 1));
    // Vertex index 4x + 2y + z.
    m.faces = {{0, 1, 3}, {0, 3, 2}, {4, 6, 7}, {4, 7, 5}, {0, 4, 5}, {0, 5, 1},
               {2, 3, 7}, {2, 7, 6}, {0, 2, 6}, {0, 6, 4}, {1, 5, 7}, {1, 7, 3}};
    if (inward) {
        for (auto& f : m.faces) std::swap(f[1], f[2]);
    }
    return m;
}

// (0,0,0), (1,0,0), (0,1,0), (0,0,1), wound outwards: volume 1/6, centre (1/4, 1/4, 1/4).
inline korvilan::Mesh cornerTetrahedron() {
    korvilan::Mesh m;
    m.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    m.faces = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
    return m;
}

// An icosahedron on the unit sphere, each triangle split into four `level` times, new
// vertices pushed onto the sphere. Faces wound outwards.
inline korvilan::Mesh icosphere(int level) {
    korvilan::Mesh m;
    const float t = float((1.0 + std::sqrt(5.0)) / 2.0);
    const float base[12][3] = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t},
                               {0, -1, -t}, {0, 1, -t}, {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
    for (const auto& p : base) {
        const float n = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        m.vertices.emplace_back(p[0] / n, p[1] / n, p[2] / n);
    }
    m.faces = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11}, {1, 5, 9}, {5, 11, 4},
               {11, 10, 2}, {10, 7, 6}, {7, 1, 8},  {3, 9, 4},  {3, 4, 2},   {3, 2, 6}, {3, 6, 8},
               {3, 8, 9},  {4, 9, 5},  {2, 4, 11}, {6, 2, 10}, {8, 6, 7},   {9, 8, 1}};
    for (int l = 0; l < level; ++l) {
        std::map<std::pair<size_t, size_t>, size_t> middle;
        auto mid = [&](size_t a, size_t b) {
            const auto key = std::make_pair(std::min(a, b), std::max(a, b));
            auto it = middle.find(key);
            if (it != middle.end()) return it->second;
            cv::Point3f p = (m.vertices[a] + m.vertices[b]) * 0.5f;
            p *= 1.0f / float(cv::norm(p));
            m.vertices.push_back(p);
            middle[key] = m.vertices.size() - 1;
            return m.vertices.size() - 1;
        };
        Faces next;
        for (const auto& f : m.faces) {
            const size_t a = mid(f[0], f[1]), b = mid(f[1], f[2]), c = mid(f[2], f[0]);
            next.push_back({f[0], a, c});
            next.push_back({f[1], b, a});
            next.push_back({f[2], c, b});
            next.push_back({a, b, c});
        }
        m.faces = next;
    }
    return m;
}

}  // namespace mesh_fixtures
