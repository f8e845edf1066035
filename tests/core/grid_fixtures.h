// Grid meshes and random triangle soups for the topology tests, built in code.
#pragma once

#include "core/mesh/mesh.h"

#include <algorithm>
#include <random>
#include <set>
#include <vector>

namespace grid_fixtures {

// An n x m grid of unit squares in the z = 0 plane, each split into two triangles; vertex
// (i, j) is i * (m + 1) + j. Faces 2k and 2k + 1 are the halves of square k (row-major).
inline korvilan::Mesh grid(size_t n, size_t m) {
    korvilan::Mesh mesh;
    for (size_t i = 0; i <= n; ++i) {
        for (size_t j = 0; j <= m; ++j) mesh.vertices.emplace_back(float(j), float(i), 0.0f);
    }
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = 0; j < m; ++j) {
            const size_t a = i * (m + 1) + j, b = a + 1, c = a + m + 1, d = c + 1;
            mesh.faces.push_back({a, b, d});
            mesh.faces.push_back({a, d, c});
        }
    }
    return mesh;
}

// Random triangles over a few grid points (distinct corners, no repeated corner set), so that
// faces share edges and fall into several components. Every fifth vertex is repeated at the
// end of the list to give exact duplicates.
inline korvilan::Mesh randomSoup(unsigned seed, size_t faceCount) {
    std::mt19937 rng(seed);
    korvilan::Mesh mesh;
    const int side = 7;
    for (int i = 0; i < side * side; ++i) {
        mesh.vertices.emplace_back(float(i % side), float(i / side), float((i * 7) % 3) * 0.5f);
    }
    std::uniform_int_distribution<int> pick(0, side * side - 1);
    std::uniform_int_distribution<int> step(-2, 2);
    std::set<std::vector<size_t>> used;
    while (mesh.faces.size() < faceCount) {
        const int a = pick(rng);
        const int b = std::clamp(a + step(rng) + side * step(rng), 0, side * side - 1);
        const int c = std::clamp(a + step(rng) + side * step(rng), 0, side * side - 1);
        std::vector<size_t> f = {size_t(a), size_t(b), size_t(c)};
        std::vector<size_t> key = f;
        std::sort(key.begin(), key.end());
        if (key[0] == key[1] || key[1] == key[2] || !used.insert(key).second) continue;
        mesh.faces.push_back(f);
    }
    for (size_t i = 0; i < size_t(side * side); i += 5) mesh.vertices.push_back(mesh.vertices[i]);
    return mesh;
}

}  // namespace grid_fixtures
