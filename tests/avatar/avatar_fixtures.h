// Heads and haircuts for the haircut tests, built in code: a sphere head and caps of
// concentric spheres as haircuts, with a brute-force closest-point reference.
#pragma once

#include "core/mesh_fixtures.h"
#include "fitting/closest_point/closest_point_finder.h"
#include "io/binary_ply.h"
#include "support/resource_folder.h"
#include "support/temp_dir.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <limits>
#include <string>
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

using UvMapping = std::vector<std::vector<cv::Point_<double>>>;

// Texture coordinates for every face corner, from the vertex's x and z.
inline UvMapping planarUv(const SimpleMesh& mesh) {
    UvMapping uv;
    for (const auto& face : mesh.faces) {
        std::vector<cv::Point_<double>> corners;
        for (size_t v : face) corners.emplace_back(0.5 + 2 * mesh.vertices[v].x, 0.5 + 2 * mesh.vertices[v].z);
        uv.push_back(corners);
    }
    return uv;
}

// The bytes of a binary PLY of the mesh, with coordinates and (when given) per-vertex weights.
inline std::string plyBytes(const SimpleMesh& mesh, const UvMapping* uv, const std::vector<float>* weights) {
    testing_support::TempDir dir;
    const std::string path = dir.file("mesh.ply");
    morvane::saveModelToBinPLY(path, &mesh.vertices, nullptr, &mesh.faces, uv, "", nullptr, nullptr, nullptr,
                               PHYSICAL_UNITS_METERS, false, nullptr, weights);
    return testing_support::TempDir::read(path);
}

inline std::string pngBytes(const cv::Mat& image) {
    std::vector<uchar> bytes;
    cv::imencode(".png", image, bytes);
    return std::string(bytes.begin(), bytes.end());
}

// A small texture of distinct pixels, three channels.
inline cv::Mat haircutTexture() {
    cv::Mat t(4, 4, CV_8UC3);
    for (int i = 0; i < 16; ++i) t.at<cv::Vec3b>(i / 4, i % 4) = cv::Vec3b(uchar(10 * i), uchar(200 - 5 * i), 90);
    return t;
}

// Stores haircut `name` ("group\\own" canonical "group/own") with mesh.ply and texture.png.
inline void putHaircut(const testing_support::TempResourceFolder& store, const std::string& canonicalName,
                       const SimpleMesh& mesh, bool withWeights = true) {
    const UvMapping uv = planarUv(mesh);
    const std::vector<float> weights(mesh.vertices.size(), 1.0f);
    store.put("haircuts/" + canonicalName + "/mesh.ply", plyBytes(mesh, &uv, withWeights ? &weights : nullptr));
    store.put("haircuts/" + canonicalName + "/texture.png", pngBytes(haircutTexture()));
}

}  // namespace avatar_fixtures
