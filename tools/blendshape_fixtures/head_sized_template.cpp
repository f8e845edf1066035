// The head-sized template: a subdivided icosahedron on an ellipsoid, pinned around the neck.
#include "blendshape_fixtures/blendshape_fixtures.h"

#include <tuple>
#include <cmath>
#include <map>
#include <utility>

namespace blendshape_fixtures {
namespace {

constexpr int kLevel = 5;  // 20 * 4^5 = 20480 triangles
const cv::Point3d kSemiAxes(0.08, 0.11, 0.09);

TemplateMesh build() {
    // The golden ratio: with it the twelve points below are the corners of a regular icosahedron.
    const float t = float((1.0 + std::sqrt(5.0)) / 2.0);
    Points points = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t},
                     {0, -1, -t}, {0, 1, -t}, {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
    Faces faces = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11}, {1, 5, 9},  {5, 11, 4},
                   {11, 10, 2}, {10, 7, 6}, {7, 1, 8},  {3, 9, 4},  {3, 4, 2},   {3, 2, 6},  {3, 6, 8},
                   {3, 8, 9},  {4, 9, 5},  {2, 4, 11}, {6, 2, 10}, {8, 6, 7},   {9, 8, 1}};
    for (auto& p : points) p *= float(1.0 / cv::norm(p));
    for (int level = 0; level < kLevel; ++level) {
        std::tie(points, faces) = splitOneToFour(points, faces, nullptr);
        // Edge midpoints lie inside the unit sphere, so each level pushes them out before the next
        // split. The stretch to the ellipsoid comes last, as normalising after it would undo it.
        for (auto& p : points) p *= float(1.0 / cv::norm(p));
    }
    TemplateMesh mesh;
    for (const auto& p : points) {
        mesh.vertices.emplace_back(float(p.x * kSemiAxes.x), float(p.y * kSemiAxes.y), float(p.z * kSemiAxes.z));
    }
    mesh.faces = faces;
    for (size_t v = 0; v < mesh.vertices.size(); ++v) {
        const float y = mesh.vertices[v].y;
        // A band, not a cap: the vertices below it, down to y = -0.11, stay free.
        if (y > -0.092f && y < -0.082f) mesh.pins.push_back(int(v));
    }
    return mesh;
}

}  // namespace

std::pair<Points, Faces> splitOneToFour(const Points& vertices, const Faces& faces,
                                        std::vector<std::pair<size_t, size_t>>* edgeEnds) {
    Points out = vertices;
    Faces finer;
    std::map<std::pair<size_t, size_t>, size_t> midpoints;
    const auto midpoint = [&](size_t a, size_t b) {
        // Ordering the ends makes (7, 3) and (3, 7) one key, so both triangles at an edge share
        // its midpoint and a closed mesh stays closed.
        const auto key = std::make_pair(std::min(a, b), std::max(a, b));
        const auto found = midpoints.find(key);
        if (found != midpoints.end()) return found->second;
        out.push_back((vertices[a] + vertices[b]) * 0.5f);
        // Appended in step with the new vertices: with a list that starts empty, entry i belongs
        // to vertex vertices.size() + i.
        if (edgeEnds) edgeEnds->push_back(key);
        return midpoints[key] = out.size() - 1;
    };
    for (const auto& f : faces) {
        const size_t ab = midpoint(f[0], f[1]), bc = midpoint(f[1], f[2]), ca = midpoint(f[2], f[0]);
        // All four triangles keep the winding of the original, so normals still point the same
        // way.
        finer.push_back({f[0], ab, ca});
        finer.push_back({f[1], bc, ab});
        finer.push_back({f[2], ca, bc});
        finer.push_back({ab, bc, ca});
    }
    return {out, finer};
}

const TemplateMesh& headSizedTemplate() {
    // Built on the first call and kept until the program ends, so callers may hold the reference.
    static const TemplateMesh mesh = build();
    return mesh;
}

}  // namespace blendshape_fixtures
