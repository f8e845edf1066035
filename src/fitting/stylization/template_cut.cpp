/*
 * Removes a region of a mesh by a breadth-first flood that starts at vertices low in the texture
 * and halts near a template. Distances to the template are turned into visited marks first, seeds
 * are set over them, and the flood then spreads through vertex neighbours. Faces touching a
 * removed vertex go, and the leftover mesh is compacted before its borders are refined.
 */
#include "fitting/alignment/vertex_neighborhoods.h"
#include "fitting/stylization/mesh_stylization.h"
#include "foundation/check.h"
#include "mesh/mesh_cleanup.h"
#include "mesh/pair_face_table.h"
#include "mesh/refinement/border_refinement.h"

#include <cmath>
#include <deque>

void cutMeshByTemplate(const ClosestPointFinder& finder, korvilan::Mesh& mesh) {
    std::vector<cv::Point3_<float>>& vertices = mesh.vertices;
    std::vector<std::vector<size_t>>& faces = mesh.faces;
    std::vector<std::vector<cv::Point_<double>>>& uvMapping = mesh.parametrization.uvMapping;
    const size_t n = vertices.size();
    mesh_detail::checkFaceIndices(faces, n);
    CHECK(uvMapping.size() == faces.size());
    for (size_t f = 0; f < faces.size(); ++f) CHECK(uvMapping[f].size() == faces[f].size()) << "face " << f;

    // Near the template, also the visited marks of the flood: it stops there.
    std::vector<char> visited(n, 0), removed(n, 0);
    // Threads write separate elements, which is sound for vector<char>; vector<bool> packs several
    // flags into shared storage and would race.
    cv::parallel_for_(cv::Range(0, int(n)), [&](const cv::Range& range) {
        for (int v = range.start; v < range.end; ++v) {
            const cv::Point3_<float> closest = finder.getClosestPoint(vertices[size_t(v)], nullptr);
            const cv::Point3_<float> d = closest - vertices[size_t(v)];
            const double distance = std::sqrt(double(d.x) * d.x + double(d.y) * d.y + double(d.z) * d.z);
            // A closest point that is not finite counts as far away, so it does not stop the
            // flood.
            visited[size_t(v)] = std::isfinite(closest.x) && std::isfinite(closest.y) && std::isfinite(closest.z) &&
                                 distance < 0.01;
        }
    });

    // For a texture of 1000 rows the limit is 600: a corner at row 601 seeds its vertex, one at
    // 599 does not.
    const double seedRow = 0.6 * mesh.parametrization.texture.rows;
    std::vector<char> seed(n, 0);
    for (size_t f = 0; f < faces.size(); ++f) {
        for (size_t c = 0; c < faces[f].size(); ++c) {
            if (uvMapping[f][c].y > seedRow) seed[faces[f][c]] = 1;
        }
    }
    std::deque<size_t> queue;
    for (size_t v = 0; v < n; ++v) {
        if (!seed[v]) continue;
        queue.push_back(v);
        // Seeds are removed even when they lie near the template.
        removed[v] = visited[v] = 1;
    }
    std::vector<std::vector<size_t>> neighborhoods;
    computeVerticesNeighborhoods(vertices, faces, neighborhoods, 0.0f);
    while (!queue.empty()) {
        const size_t v = queue.front();
        queue.pop_front();
        for (const size_t u : neighborhoods[v]) {
            // In a chain 0-1-2-3 with seed 0 and vertex 2 near the template, 0 and 1 are removed
            // while 2 and 3 stay.
            if (visited[u] || removed[u]) continue;
            removed[u] = visited[u] = 1;
            queue.push_back(u);
        }
    }

    std::vector<std::vector<size_t>> keptFaces;
    std::vector<std::vector<cv::Point_<double>>> keptUv;
    for (size_t f = 0; f < faces.size(); ++f) {
        bool kept = true;
        for (const size_t v : faces[f]) kept = kept && !removed[v];
        if (!kept) continue;
        keptFaces.push_back(faces[f]);
        keptUv.push_back(uvMapping[f]);
    }
    faces = std::move(keptFaces);
    uvMapping = std::move(keptUv);
    // Runs after the face filter, which can leave kept vertices without a face.
    removeUnreferencedVertices(vertices, faces);
    refineBorders(vertices, faces, &uvMapping, 0.02f);
}
