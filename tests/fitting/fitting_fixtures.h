// Meshes for the fitting tests and benchmarks, built in code: a head-sized icosphere template,
// a known smooth deformation of space (exact ground truth), the ellipsoid head of the 256 x 256
// cylinder grid, and an independent closest-point reference.
#pragma once

#include "core/mesh/mesh.h"
#include "core/mesh_fixtures.h"
#include "fitting/closest_point/closest_point_finder.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <functional>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace fitting_fixtures {

using P3 = cv::Point3_<float>;
using Faces = std::vector<std::vector<size_t>>;

// The icosphere of `level` scaled to `radius`.
inline korvilan::Mesh sphere(int level, float radius) {
    korvilan::Mesh m = mesh_fixtures::icosphere(level);
    for (P3& v : m.vertices) v *= radius;
    return m;
}

// Per-corner texture coordinates of a sphere of radius `r` about the origin, normalised:
// longitude along x, colatitude along y.
inline void setSphericalUv(korvilan::Mesh& mesh, float r) {
    mesh.parametrization.uvMapping.clear();
    for (const auto& face : mesh.faces) {
        std::vector<cv::Point2d> corners;
        for (const size_t v : face) {
            const P3& p = mesh.vertices[v];
            corners.emplace_back(0.5 + std::atan2(p.z, p.x) / (2 * M_PI), std::acos(std::clamp(p.y / r, -1.0f, 1.0f)) / M_PI);
        }
        mesh.parametrization.uvMapping.push_back(corners);
    }
}

// The icosphere of `level` and radius 0.1 with per-vertex weights 1, and 0 on a bottom cap
// (y < -0.07) that must never be matched.
inline korvilan::Mesh cappedSphere(int level) {
    korvilan::Mesh m = sphere(level, 0.1f);
    m.verticesWeights.assign(m.vertices.size(), 1.0f);
    for (size_t i = 0; i < m.vertices.size(); ++i) {
        if (m.vertices[i].y < -0.07f) m.verticesWeights[i] = 0.0f;
    }
    return m;
}

// The NICP template: the capped level-5 icosphere (20480 faces, so that every face of the
// built-in landmark table exists).
inline korvilan::Mesh nicpTemplate() { return cappedSphere(5); }

// The NICP template cut to its top `faceCount` faces (by face centre height, in face order),
// unused vertices dropped: an open head-sized template of the real template's face count.
inline korvilan::Mesh trimmedTemplate(size_t faceCount) {
    const korvilan::Mesh full = nicpTemplate();
    std::vector<float> heights;
    for (const auto& f : full.faces) heights.push_back(full.vertices[f[0]].y + full.vertices[f[1]].y + full.vertices[f[2]].y);
    std::vector<float> order = heights;
    std::nth_element(order.begin(), order.begin() + std::ptrdiff_t(faceCount - 1), order.end(), std::greater<float>());
    const float threshold = order[faceCount - 1];
    korvilan::Mesh m;
    std::vector<size_t> renumbered(full.vertices.size(), std::numeric_limits<size_t>::max());
    for (size_t f = 0; f < full.faces.size() && m.faces.size() < faceCount; ++f) {
        if (heights[f] < threshold) continue;
        std::vector<size_t> face;
        for (const size_t v : full.faces[f]) {
            if (renumbered[v] == std::numeric_limits<size_t>::max()) {
                renumbered[v] = m.vertices.size();
                m.vertices.push_back(full.vertices[v]);
                m.verticesWeights.push_back(full.verticesWeights[v]);
            }
            face.push_back(renumbered[v]);
        }
        m.faces.push_back(face);
    }
    return m;
}

// A smooth deformation of space of up to about 0.02 at head size.
inline P3 deform(const P3& p) {
    const double x = p.x, y = p.y, z = p.z;
    return P3(float(x * (1.0 + 0.12 * std::sin(9.0 * y)) + 0.004 * std::cos(11.0 * z)),
              float(1.1 * y + 0.008 * std::cos(12.0 * x) * std::sin(7.0 * z)),
              float(z * 0.95 + 0.01 * std::sin(15.0 * x) * std::cos(9.0 * y)));
}

inline std::vector<P3> deformAll(const std::vector<P3>& points) {
    std::vector<P3> out;
    out.reserve(points.size());
    for (const P3& p : points) out.push_back(deform(p));
    return out;
}

// The sphere-to-ellipsoid map that carries a point of the sphere of radius `r` onto the
// ellipsoid with radii (a, b, c).
inline P3 toEllipsoid(const P3& p, float r, const std::array<double, 3>& radii) {
    return P3(float(p.x * radii[0] / r), float(p.y * radii[1] / r), float(p.z * radii[2] / r));
}

// The ellipsoid head on the cylinder grid: `rows` rings of `columns` vertices from just below
// the top pole to just above the bottom pole, plus both poles, faces wound outwards. Texture
// coordinates in pixels of a `textureSize` gradient texture (the head is textured, as a
// reconstructed head is).
inline korvilan::Mesh ellipsoidHead(int rows, int columns, const std::array<double, 3>& radii,
                                    cv::Size textureSize = cv::Size(64, 64)) {
    korvilan::Mesh m;
    const auto at = [&](double theta, double phi) {
        const double s = std::sin(theta);
        return P3(float(radii[0] * s * std::cos(phi)), float(radii[1] * std::cos(theta)),
                  float(radii[2] * s * std::sin(phi)));
    };
    for (int i = 0; i < rows; ++i) {
        for (int j = 0; j < columns; ++j) m.vertices.push_back(at(M_PI * (i + 1) / (rows + 1), 2 * M_PI * j / columns));
    }
    const size_t top = m.vertices.size(), bottom = top + 1;
    m.vertices.push_back(at(0.0, 0.0));
    m.vertices.push_back(at(M_PI, 0.0));
    const auto id = [&](int i, int j) { return size_t(i) * size_t(columns) + size_t((j + columns) % columns); };
    const double w = textureSize.width, h = textureSize.height;
    const auto uv = [&](int i, int j) { return cv::Point2d(w * j / columns, h * (i + 1) / (rows + 1)); };
    auto& uvs = m.parametrization.uvMapping;
    for (int j = 0; j < columns; ++j) {
        m.faces.push_back({top, id(0, j + 1), id(0, j)});
        uvs.push_back({cv::Point2d(w * (j + 0.5) / columns, 0.0), uv(0, j + 1), uv(0, j)});
        m.faces.push_back({bottom, id(rows - 1, j), id(rows - 1, j + 1)});
        uvs.push_back({cv::Point2d(w * (j + 0.5) / columns, h), uv(rows - 1, j), uv(rows - 1, j + 1)});
    }
    for (int i = 0; i + 1 < rows; ++i) {
        for (int j = 0; j < columns; ++j) {
            m.faces.push_back({id(i, j), id(i, j + 1), id(i + 1, j + 1)});
            uvs.push_back({uv(i, j), uv(i, j + 1), uv(i + 1, j + 1)});
            m.faces.push_back({id(i, j), id(i + 1, j + 1), id(i + 1, j)});
            uvs.push_back({uv(i, j), uv(i + 1, j + 1), uv(i + 1, j)});
        }
    }
    m.parametrization.texture.create(textureSize, CV_8UC3);
    for (int r = 0; r < textureSize.height; ++r) {
        for (int c = 0; c < textureSize.width; ++c) {
            m.parametrization.texture.at<cv::Vec3b>(r, c) =
                cv::Vec3b(uchar(60 + r * 2 % 160), uchar(90 + c * 3 % 150), uchar(150 + (r + c) % 100));
        }
    }
    return m;
}

// The closest point of triangle (a, b, c) to p in double precision, by the Voronoi regions of
// the corners and edges (Ericson, Real-Time Collision Detection, 5.1.5): a reference that
// shares no code with the finder.
inline cv::Point3d closestOnTriangle(const cv::Point3d& p, const cv::Point3d& a, const cv::Point3d& b,
                                     const cv::Point3d& c) {
    const cv::Point3d ab = b - a, ac = c - a, ap = p - a;
    const double d1 = ab.dot(ap), d2 = ac.dot(ap);
    if (d1 <= 0 && d2 <= 0) return a;
    const cv::Point3d bp = p - b;
    const double d3 = ab.dot(bp), d4 = ac.dot(bp);
    if (d3 >= 0 && d4 <= d3) return b;
    const double vc = d1 * d4 - d3 * d2;
    if (vc <= 0 && d1 >= 0 && d3 <= 0) return a + ab * (d1 / (d1 - d3));
    const cv::Point3d cp = p - c;
    const double d5 = ab.dot(cp), d6 = ac.dot(cp);
    if (d6 >= 0 && d5 <= d6) return c;
    const double vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0) return a + ac * (d2 / (d2 - d6));
    const double va = d3 * d6 - d5 * d4;
    if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0) return b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)));
    const double denom = 1.0 / (va + vb + vc);
    return a + ab * (vb * denom) + ac * (vc * denom);
}

inline cv::Point3d toDouble(const P3& p) { return cv::Point3d(p.x, p.y, p.z); }

// The exact distance from p to the mesh, over all faces.
inline double bruteForceDistance(const std::vector<P3>& vertices, const Faces& faces, const P3& p) {
    double best = std::numeric_limits<double>::infinity();
    const cv::Point3d q = toDouble(p);
    for (const auto& f : faces) {
        const cv::Point3d c =
            closestOnTriangle(q, toDouble(vertices[f[0]]), toDouble(vertices[f[1]]), toDouble(vertices[f[2]]));
        best = std::min(best, cv::norm(c - q));
    }
    return best;
}

// How a fit of `tmpl` onto `target` (the same topology) came out: the fractions of its
// weighted vertices within `tolerance` of the target surface (kd-tree distances are never
// below the true ones, so they bound them) and of their exact counterparts.
struct FitScore {
    double onSurface, nearTruth;
};
inline FitScore scoreFit(const korvilan::Mesh& tmpl, const std::vector<P3>& target, const std::vector<P3>& result,
                         double tolerance) {
    const ClosestPointFinder finder(target, tmpl.faces, ClosestPointFinderParams());
    size_t weighted = 0, onSurface = 0, nearTruth = 0;
    for (size_t i = 0; i < result.size(); ++i) {
        if (tmpl.verticesWeights[i] <= 0) continue;
        ++weighted;
        if (cv::norm(finder.getClosestPoint(result[i], nullptr) - result[i]) < tolerance) ++onSurface;
        if (cv::norm(target[i] - result[i]) < tolerance) ++nearTruth;
    }
    return {double(onSurface) / double(weighted), double(nearTruth) / double(weighted)};
}

// `count` query points near the surface of a closed mesh: vertices pushed along their normal
// by up to +-`spread`, at deterministic pseudo-random positions.
inline std::vector<P3> nearSurfaceQueries(const korvilan::Mesh& mesh, size_t count, float spread, unsigned seed) {
    std::vector<P3> normals;
    korvilan::computeVerticesNormals(mesh.vertices, mesh.faces, normals);
    cv::RNG rng(seed);
    std::vector<P3> queries;
    for (size_t q = 0; q < count; ++q) {
        const size_t f = size_t(rng.uniform(0, int(mesh.faces.size())));
        float u = rng.uniform(0.f, 1.f), v = rng.uniform(0.f, 1.f);
        if (u + v > 1) u = 1 - u, v = 1 - v;
        const auto& face = mesh.faces[f];
        const P3 point = mesh.vertices[face[0]] * (1 - u - v) + mesh.vertices[face[1]] * u + mesh.vertices[face[2]] * v;
        const P3 normal = normals[face[0]];
        queries.push_back(point + normal * rng.uniform(-spread, spread));
    }
    return queries;
}

}  // namespace fitting_fixtures
