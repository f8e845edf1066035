// Based on: Field. Laplacian smoothing and Delaunay triangulations. Communications in Applied
// Numerical Methods, 1988 (uniform umbrella weights, Jacobi iterations).
#include "mesh/laplacian_smoother.h"

#include "foundation/cancel.h"
#include "foundation/check.h"
#include "mesh/pair_face_table.h"

#include <algorithm>
#include <utility>

void LaplacianSmooth(std::vector<cv::Point3_<float>>& vertices, const std::vector<std::vector<size_t>>& faces,
                     size_t iterations, bool fixBorder) {
    throwIfCancelRequested();
    mesh_detail::checkFaceIndices(faces, vertices.size());
    LOG(INFO) << "Laplacian smoothing...";

    // Neighbours as CSR, filled in pair order so that every list is increasing.
    const size_t n = vertices.size();
    std::vector<size_t> offsets(n + 1, 0);
    std::vector<size_t> neighbours;
    std::vector<bool> border(n, false);
    {
        const mesh_detail::PairFaceTable table(faces);
        // A face that repeats a corner pairs that vertex with itself: no neighbour.
        const auto isEdge = [&](size_t k) { return table.key(k).first != table.key(k).second; };
        for (size_t k = 0; k < table.size(); ++k) {
            if (!isEdge(k)) continue;
            ++offsets[table.key(k).first + 1];
            ++offsets[table.key(k).second + 1];
        }
        for (size_t v = 0; v < n; ++v) offsets[v + 1] += offsets[v];
        neighbours.resize(offsets[n]);
        std::vector<size_t> fill(offsets.begin(), offsets.end() - 1);
        for (size_t k = 0; k < table.size(); ++k) {
            if (!isEdge(k)) continue;
            const size_t a = table.key(k).first;
            const size_t b = table.key(k).second;
            neighbours[fill[a]++] = b;
            neighbours[fill[b]++] = a;
            // Faces, not listings: a face with a repeated corner lists a pair twice.
            const size_t* first = table.facesBegin(k);
            if (fixBorder && std::all_of(first, table.facesEnd(k), [&](size_t f) { return f == *first; })) {
                border[a] = true;
                border[b] = true;
            }
        }
    }

    std::vector<cv::Point3_<float>> next(n);
    for (size_t it = 0; it < iterations; ++it) {
        for (size_t i = 0; i < n; ++i) {
            const size_t begin = offsets[i];
            const size_t end = offsets[i + 1];
            if ((fixBorder && border[i]) || begin == end) {
                next[i] = vertices[i];
                continue;
            }
            float x = 0.0f, y = 0.0f, z = 0.0f;
            for (size_t k = begin; k < end; ++k) {
                const cv::Point3_<float>& p = vertices[neighbours[k]];
                x += p.x;
                y += p.y;
                z += p.z;
            }
            const float inverse = 1.0f / static_cast<float>(end - begin);
            next[i] = cv::Point3_<float>(x * inverse, y * inverse, z * inverse);
        }
        vertices.swap(next);
    }

    LOG(INFO) << "done.";
    throwIfCancelRequested();
}

void computeVerticesNeighborhoods(const std::vector<std::vector<size_t>>& faces,
                                  std::vector<std::vector<size_t>>& neighborhoods) {
    mesh_detail::checkFaceIndices(faces, neighborhoods.size());
    std::vector<std::pair<size_t, size_t>> pairs;
    for (const std::vector<size_t>& face : faces) {
        for (size_t i = 0; i < face.size(); ++i) {
            for (size_t j = 0; j < face.size(); ++j) {
                if (face[i] != face[j]) pairs.emplace_back(face[i], face[j]);
            }
        }
    }
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
    for (const std::pair<size_t, size_t>& p : pairs) neighborhoods[p.first].push_back(p.second);
}
