// Analytic oriented point clouds and closed-mesh measures for surface reconstruction tests
// and benchmarks (header only, no library dependency).
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <map>
#include <random>
#include <utility>
#include <vector>

namespace testing_support {

struct OrientedCloud {
    std::vector<std::array<float, 3>> points;
    std::vector<std::array<float, 3>> normals;
};

// `count` points spread evenly over a sphere by the golden angle, outward unit normals.
inline OrientedCloud fibonacciSphere(int count, float radius, std::array<float, 3> centre = {0, 0, 0}) {
    OrientedCloud c;
    const double golden = M_PI * (3.0 - std::sqrt(5.0));
    for (int i = 0; i < count; ++i) {
        const double y = 1.0 - 2.0 * (i + 0.5) / count, r = std::sqrt(1.0 - y * y), phi = golden * i;
        const std::array<float, 3> n = {static_cast<float>(std::cos(phi) * r), static_cast<float>(y),
                                        static_cast<float>(std::sin(phi) * r)};
        c.normals.push_back(n);
        c.points.push_back({centre[0] + radius * n[0], centre[1] + radius * n[1], centre[2] + radius * n[2]});
    }
    return c;
}

// An ellipsoid with radii (a, b, c) sampled like a head's cylinder image: `rows` rings of
// `columns` points from below the top pole down to the bottom pole, plus the top pole.
inline OrientedCloud ellipsoidGrid(std::array<double, 3> radii, int rows, int columns) {
    OrientedCloud c;
    const auto add = [&](double theta, double phi) {
        const double s = std::sin(theta);
        const double p[3] = {radii[0] * s * std::cos(phi), radii[1] * std::cos(theta), radii[2] * s * std::sin(phi)};
        double n[3], len = 0.0;
        for (int a = 0; a < 3; ++a) {
            n[a] = p[a] / (radii[a] * radii[a]);
            len += n[a] * n[a];
        }
        len = std::sqrt(len);
        c.points.push_back({static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])});
        c.normals.push_back({static_cast<float>(n[0] / len), static_cast<float>(n[1] / len), static_cast<float>(n[2] / len)});
    };
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < columns; ++j) add(M_PI * (i + 1) / rows, 2 * M_PI * j / columns);
    add(0.0, 0.0);
    return c;
}

// Gaussian position noise of `sigma` per axis and normals tilted by `tiltDegrees` about a
// random perpendicular axis; a fixed seed gives a fixed cloud.
inline OrientedCloud withNoise(OrientedCloud c, double sigma, double tiltDegrees, unsigned seed = 7) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, sigma);
    std::uniform_real_distribution<double> angle(0.0, 2 * M_PI);
    const double tilt = tiltDegrees * M_PI / 180.0;
    for (size_t i = 0; i < c.points.size(); ++i) {
        for (float& x : c.points[i]) x += static_cast<float>(noise(rng));
        const std::array<float, 3> n = c.normals[i];
        // Two unit vectors perpendicular to n.
        std::array<double, 3> u = std::fabs(n[0]) < 0.9 ? std::array<double, 3>{0, -n[2], n[1]}
                                                        : std::array<double, 3>{-n[2], 0, n[0]};
        const double ul = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
        for (double& x : u) x /= ul;
        const std::array<double, 3> v = {n[1] * u[2] - n[2] * u[1], n[2] * u[0] - n[0] * u[2], n[0] * u[1] - n[1] * u[0]};
        const double a = angle(rng);
        for (int k = 0; k < 3; ++k)
            c.normals[i][k] = static_cast<float>(std::cos(tilt) * n[k] +
                                                 std::sin(tilt) * (std::cos(a) * u[k] + std::sin(a) * v[k]));
    }
    return c;
}

// Distance of p to the ellipsoid with the given radii centred at the origin (Newton on the
// normal-line parameter; exact to rounding for points near the surface).
inline double ellipsoidDistance(const std::array<double, 3>& radii, const double p[3]) {
    double t = 0.0;
    for (int it = 0; it < 30; ++it) {
        double f = -1.0, df = 0.0;
        for (int a = 0; a < 3; ++a) {
            const double r2 = radii[a] * radii[a], q = p[a] * r2 / (r2 + t) / radii[a];
            f += q * q;
            df += -2.0 * q * q / (r2 + t);
        }
        if (df == 0.0) break;
        const double step = f / df;
        t -= step;
        if (std::fabs(step) < 1e-18) break;
    }
    double d2 = 0.0;
    for (int a = 0; a < 3; ++a) {
        const double r2 = radii[a] * radii[a], q = p[a] * r2 / (r2 + t);
        d2 += (p[a] - q) * (p[a] - q);
    }
    return std::sqrt(d2);
}

struct ClosedMeshReport {
    size_t boundaryEdges = 0;      // directed edges whose reverse is missing
    size_t nonManifoldEdges = 0;   // undirected edges with more than two faces
    size_t misorientedEdges = 0;   // directed edges used twice
    long euler = 0;                // V - E + F over referenced vertices
    size_t components = 0;         // connected pieces (through shared vertices)
    size_t largestComponentFaces = 0;
    bool closedManifold() const { return boundaryEdges == 0 && nonManifoldEdges == 0 && misorientedEdges == 0; }
};

// Topology of a triangle list (three indices per face).
template <typename Index>
ClosedMeshReport closedMeshReport(const std::vector<Index>& triangles) {
    ClosedMeshReport r;
    std::vector<std::pair<size_t, size_t>> directed;
    directed.reserve(triangles.size());
    for (size_t t = 0; t + 2 < triangles.size(); t += 3)
        for (int k = 0; k < 3; ++k) directed.emplace_back(triangles[t + k], triangles[t + (k + 1) % 3]);
    std::vector<std::pair<size_t, size_t>> undirected(directed);
    for (auto& e : undirected)
        if (e.first > e.second) std::swap(e.first, e.second);
    std::sort(directed.begin(), directed.end());
    std::sort(undirected.begin(), undirected.end());
    for (size_t i = 0; i < directed.size(); ++i) {
        if (i > 0 && directed[i] == directed[i - 1]) {
            if (i < 2 || directed[i - 2] != directed[i]) ++r.misorientedEdges;
            continue;
        }
        if (!std::binary_search(directed.begin(), directed.end(), std::make_pair(directed[i].second, directed[i].first)))
            ++r.boundaryEdges;
    }
    size_t edges = 0;
    for (size_t i = 0, j = 0; i < undirected.size(); i = j) {
        for (j = i; j < undirected.size() && undirected[j] == undirected[i];) ++j;
        ++edges;
        if (j - i > 2) ++r.nonManifoldEdges;
    }
    std::vector<size_t> used;
    used.reserve(triangles.size());
    for (const Index i : triangles) used.push_back(static_cast<size_t>(i));
    std::vector<size_t> parent(used.empty() ? 0 : *std::max_element(used.begin(), used.end()) + 1);
    for (size_t i = 0; i < parent.size(); ++i) parent[i] = i;
    const auto root = [&](size_t i) {
        while (parent[i] != i) i = parent[i] = parent[parent[i]];
        return i;
    };
    for (size_t t = 0; t + 2 < triangles.size(); t += 3) {
        parent[root(triangles[t + 1])] = root(triangles[t]);
        parent[root(triangles[t + 2])] = root(triangles[t]);
    }
    std::map<size_t, size_t> faces;
    for (size_t t = 0; t + 2 < triangles.size(); t += 3) ++faces[root(triangles[t])];
    r.components = faces.size();
    for (const auto& f : faces) r.largestComponentFaces = std::max(r.largestComponentFaces, f.second);
    std::sort(used.begin(), used.end());
    const long vertices = static_cast<long>(std::unique(used.begin(), used.end()) - used.begin());
    r.euler = vertices - static_cast<long>(edges) + static_cast<long>(triangles.size() / 3);
    return r;
}

}  // namespace testing_support
