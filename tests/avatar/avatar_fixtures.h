// Heads and haircuts for the haircut tests, built in code: a sphere head and caps of
// concentric spheres as haircuts, with a brute-force closest-point reference.
#pragma once

#include "core/mesh_fixtures.h"
#include "fitting/closest_point/closest_point_finder.h"

#include <opencv2/core.hpp>

#include <limits>
#include <vector>

namespace avatar_fixtures {

using P3 = cv::Point3_<float>;
using Faces = std::vector<std::vector<size_t>>;

struct SimpleMesh {
    std::vector<P3> vertices;
    Faces faces;
};

// The icosphere of `level` scaled to `radius` (faces wound outwards).
inline SimpleMesh sphere(int level, float radius) {
    const korvilan::Mesh m = mesh_fixtures::icosphere(level);
    SimpleMesh out{m.vertices, m.faces};
    for (P3& v : out.vertices) v *= radius;
    return out;
}

// The faces of a sphere whose corners all lie above y = minY, with only their vertices.
inline SimpleMesh cap(int level, float radius, float minY) {
    const SimpleMesh s = sphere(level, radius);
    SimpleMesh out;
    std::vector<size_t> renumber(s.vertices.size(), std::numeric_limits<size_t>::max());
    for (const auto& face : s.faces) {
        bool keep = true;
        for (size_t v : face) keep = keep && s.vertices[v].y > minY;
        if (!keep) continue;
        std::vector<size_t> f;
        for (size_t v : face) {
            if (renumber[v] == std::numeric_limits<size_t>::max()) {
                renumber[v] = out.vertices.size();
                out.vertices.push_back(s.vertices[v]);
            }
            f.push_back(renumber[v]);
        }
        out.faces.push_back(f);
    }
    return out;
}

// Distance from a point to a mesh surface, by testing every face.
inline double bruteForceDistance(const P3& p, const SimpleMesh& mesh) {
    double best = std::numeric_limits<double>::infinity();
    for (const auto& face : mesh.faces) {
        P3 nearest;
        computeNearestFacePoint(p, mesh.vertices, face, &nearest);
        best = std::min(best, cv::norm(cv::Point3d(p) - cv::Point3d(nearest)));
    }
    return best;
}

}  // namespace avatar_fixtures
