#include "mesh_fixtures.h"

#include <cmath>
#include <map>
#include <utility>

namespace mesh_fixtures {

void makeGrid(size_t nx, size_t ny, float step, Vertices& vertices, Faces& faces) {
    vertices.clear();
    faces.clear();
    for (size_t j = 0; j <= ny; ++j) {
        for (size_t i = 0; i <= nx; ++i) vertices.emplace_back(step * i, step * j, 0.0f);
    }
    for (size_t j = 0; j < ny; ++j) {
        for (size_t i = 0; i < nx; ++i) {
            const size_t a = j * (nx + 1) + i, b = a + 1, c = a + nx + 1, d = c + 1;
            faces.push_back({a, b, d});
            faces.push_back({a, d, c});
        }
    }
}

void makeIcosphere(int level, Vertices& vertices, Faces& faces) {
    const float t = (1.0f + std::sqrt(5.0f)) / 2.0f;
    vertices = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t},
                {0, -1, -t}, {0, 1, -t}, {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
    faces = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11}, {1, 5, 9}, {5, 11, 4},
             {11, 10, 2}, {10, 7, 6}, {7, 1, 8},   {3, 9, 4},  {3, 4, 2},   {3, 2, 6}, {3, 6, 8},
             {3, 8, 9},  {4, 9, 5},  {2, 4, 11},  {6, 2, 10}, {8, 6, 7},   {9, 8, 1}};
    for (auto& v : vertices) v /= static_cast<float>(cv::norm(v));
    for (int l = 0; l < level; ++l) {
        std::map<std::pair<size_t, size_t>, size_t> midpoints;
        auto midpoint = [&](size_t a, size_t b) {
            const auto key = std::make_pair(std::min(a, b), std::max(a, b));
            auto it = midpoints.find(key);
            if (it != midpoints.end()) return it->second;
            cv::Point3_<float> m = (vertices[a] + vertices[b]) * 0.5f;
            m /= static_cast<float>(cv::norm(m));
            vertices.push_back(m);
            midpoints[key] = vertices.size() - 1;
            return vertices.size() - 1;
        };
        Faces next;
        next.reserve(faces.size() * 4);
        for (const auto& f : faces) {
            const size_t ab = midpoint(f[0], f[1]), bc = midpoint(f[1], f[2]), ca = midpoint(f[2], f[0]);
            next.push_back({f[0], ab, ca});
            next.push_back({f[1], bc, ab});
            next.push_back({f[2], ca, bc});
            next.push_back({ab, bc, ca});
        }
        faces.swap(next);
    }
}

void makeTetrahedron(Vertices& vertices, Faces& faces) {
    vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    faces = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
}

}  // namespace mesh_fixtures
