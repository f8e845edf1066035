/*
 * Cleans meshes held as a vertex array plus faces of vertex indices, editing the caller's arrays
 * in place and sharing no state between calls. Functions that take vertices check the face indices
 * first, because they then use them as unchecked subscripts into per-vertex arrays. Vertices are
 * compacted last: removeSmallFaces appends centroids, filters faces and ends in
 * removeUnreferencedVertices, while mergeCloseVertices only redirects corners and leaves the
 * orphaned copies in place for a later call. Removed entries are filtered out in index order,
 * which lets weights or texture coordinates follow with the same test.
 */
#include "mesh/mesh_cleanup.h"

#include "foundation/check.h"
#include "mesh/pair_face_table.h"

#include <algorithm>
#include <cmath>
#include <numeric>

bool isFaceDegenerated(const std::vector<size_t>& face) {
    for (size_t j = 0; j < face.size(); ++j) {
        // The modulo also compares the last corner with the first: (4, 7, 4) is degenerate through
        // its closing side. A repeat that is not adjacent, as in (1, 2, 1, 3), does not count.
        if (face[j] == face[(j + 1) % face.size()]) return true;
    }
    return false;
}

void removeUnreferencedVertices(std::vector<cv::Point3_<float>>& vertices, std::vector<std::vector<size_t>>& faces,
                                std::vector<float>* verticesWeights, std::vector<size_t>* newToOldIndices) {
    mesh_detail::checkFaceIndices(faces, vertices.size());
    std::vector<bool> referenced(vertices.size(), false);
    for (const std::vector<size_t>& face : faces) {
        for (size_t v : face) referenced[v] = true;
    }
    if (newToOldIndices != nullptr) newToOldIndices->clear();
    if (verticesWeights != nullptr) CHECK_EQ(verticesWeights->size(), vertices.size());

    std::vector<cv::Point3_<float>> newVertices;
    std::vector<float> newWeights;
    std::vector<size_t> oldToNew(vertices.size(), 0);
    newVertices.reserve(vertices.size());
    if (verticesWeights != nullptr) newWeights.reserve(vertices.size());
    size_t count = 0;
    for (size_t i = 0; i < vertices.size(); ++i) {
        if (!referenced[i]) continue;
        newVertices.push_back(vertices[i]);
        if (verticesWeights != nullptr) newWeights.push_back((*verticesWeights)[i]);
        if (newToOldIndices != nullptr) newToOldIndices->push_back(i);
        // With four vertices of which 1 is unused, faces see 0, 2, 3 become 0, 1, 2, and
        // `newToOldIndices` holds 0, 2, 3. The entry of an unused vertex stays 0 but is never
        // read, since no face refers to it.
        oldToNew[i] = count++;
    }
    // Nothing to drop, so the arrays stay untouched; `newToOldIndices` has already been filled
    // with the identity and remains valid for the caller.
    if (count == vertices.size()) return;

    vertices.swap(newVertices);
    if (verticesWeights != nullptr) verticesWeights->swap(newWeights);
    for (std::vector<size_t>& face : faces) {
        for (size_t& v : face) v = oldToNew[v];
    }
}

void removeSmallFaces(std::vector<cv::Point3_<float>>& vertices, std::vector<std::vector<size_t>>& faces,
                      float threshold) {
    mesh_detail::checkFaceIndices(faces, vertices.size());
    // Reverse index from vertex to the faces using it, so that a collapse visits only the
    // neighbours of the collapsed face instead of the whole list.
    std::vector<std::vector<size_t>> vertexFaces(vertices.size());
    for (size_t i = 0; i < faces.size(); ++i) {
        for (size_t v : faces[i]) vertexFaces[v].push_back(i);
    }

    // Measured once on the input positions. Collapses below move corners, but a face is not
    // measured again, so the outcome does not grow into a chain of newly small faces.
    std::vector<bool> small(faces.size(), true);
    for (size_t i = 0; i < faces.size(); ++i) {
        const std::vector<size_t>& face = faces[i];
        for (size_t j = 0; j < face.size() && small[i]; ++j) {
            const cv::Point3_<float> d = vertices[face[j]] - vertices[face[(j + 1) % face.size()]];
            const float length = static_cast<float>(std::sqrt(static_cast<double>(d.x) * d.x +
                                                              static_cast<double>(d.y) * d.y +
                                                              static_cast<double>(d.z) * d.z));
            if (length > threshold) small[i] = false;
        }
    }

    for (size_t i = 0; i < faces.size(); ++i) {
        // An earlier collapse may already have pulled two adjacent corners of this small face
        // together; it will be dropped anyway and needs no centroid of its own.
        if (!small[i] || faces[i].empty() || isFaceDegenerated(faces[i])) continue;
        const size_t newVertex = vertices.size();
        std::vector<size_t> redirected;
        for (size_t a : faces[i]) {
            for (size_t other : vertexFaces[a]) {
                if (other == i) continue;
                // `vertexFaces[a]` is not purged when a corner is redirected, so a listed face may
                // no longer contain `a`; the failed search skips such stale entries.
                auto corner = std::find(faces[other].begin(), faces[other].end(), a);
                if (corner == faces[other].end()) continue;
                *corner = newVertex;
                redirected.push_back(other);
            }
        }
        // Keeps `vertexFaces` parallel to `vertices`: a later small face that now has the new
        // vertex as a corner can redirect its neighbours in turn. It is appended only after the
        // loops above, which iterate over elements of this same vector.
        vertexFaces.push_back(std::move(redirected));

        cv::Point3_<float> sum(0, 0, 0);
        // Face i itself was skipped during redirection, so it still lists its own corners and
        // their centroid can be taken here.
        for (size_t a : faces[i]) sum += vertices[a];
        const float inverse = 1.0f / static_cast<float>(faces[i].size());
        vertices.push_back(sum * inverse);
    }

    std::vector<std::vector<size_t>> kept;
    kept.reserve(faces.size());
    for (size_t i = 0; i < faces.size(); ++i) {
        // Besides the small faces, this drops larger ones flattened by a collapse: if (0, 1, 2)
        // shrinks to vertex N, its neighbour (1, 2, 3) has become (N, N, 3).
        if (!small[i] && !isFaceDegenerated(faces[i])) kept.push_back(std::move(faces[i]));
    }
    faces.swap(kept);
    removeUnreferencedVertices(vertices, faces);
}

void mergeCloseVertices(const std::vector<cv::Point3_<float>>& vertices, std::vector<std::vector<size_t>>& faces) {
    mesh_detail::checkFaceIndices(faces, vertices.size());
    // Sorting by position groups equal vertices; a stable sort puts the first occurrence of
    // each group in front, which is the vertex the quadratic scan would have chosen.
    // NaN never equals anything, so vertices holding one stay out of the groups.
    std::vector<size_t> order;
    order.reserve(vertices.size());
    for (size_t i = 0; i < vertices.size(); ++i) {
        const cv::Point3_<float>& p = vertices[i];
        if (!std::isnan(p.x) && !std::isnan(p.y) && !std::isnan(p.z)) order.push_back(i);
    }
    // Lexicographic by x, y, z. The sort needs a consistent ordering, which NaN would break; 0.0
    // and -0.0 rank as equal here, just as they do in the equality test below.
    auto less = [&](size_t a, size_t b) {
        const cv::Point3_<float>& p = vertices[a];
        const cv::Point3_<float>& q = vertices[b];
        if (p.x != q.x) return p.x < q.x;
        if (p.y != q.y) return p.y < q.y;
        return p.z < q.z;
    };
    std::stable_sort(order.begin(), order.end(), less);

    const size_t unmapped = vertices.size();
    std::vector<size_t> target(vertices.size(), unmapped);
    for (size_t k = 1; k < order.size(); ++k) {
        if (vertices[order[k]] == vertices[order[k - 1]]) {
            // Passing the previous target on makes the whole group point straight at its first
            // vertex. If 1, 4 and 6 coincide, 4 maps to 1 and 6 takes over that 1 rather than
            // mapping to 4, so one lookup per corner is enough later.
            const size_t first = target[order[k - 1]] == unmapped ? order[k - 1] : target[order[k - 1]];
            target[order[k]] = first;
        }
    }
    for (std::vector<size_t>& face : faces) {
        for (size_t& v : face) {
            if (target[v] < unmapped) v = target[v];
        }
    }
}

void removeDublicatedFaces(std::vector<std::vector<size_t>>& faces,
                           std::vector<std::vector<cv::Point_<double>>>* uvMapping) {
    if (uvMapping != nullptr) CHECK_EQ(uvMapping->size(), faces.size());
    std::vector<bool> kept(faces.size(), true);
    const mesh_detail::PairFaceTable table(faces);
    std::vector<size_t> others;
    bool found = false;
    for (size_t i = 0; i < faces.size(); ++i) {
        const std::vector<size_t>& face = faces[i];
        const size_t d = face.size();
        if (d == 0) continue;
        // Collects the other faces found on each side of face i, once per side, so the number of
        // repeats tells how many sides are shared.
        others.clear();
        for (size_t j = 0; j < d; ++j) {
            const size_t key = table.find(face[j], face[(j + 1) % d]);
            if (key == table.size()) continue;
            for (const size_t* k = table.facesBegin(key); k != table.facesEnd(key); ++k) {
                if (*k != i) others.push_back(*k);
            }
        }
        // A face listed on every side of i (as often as i has sides) duplicates it.
        std::sort(others.begin(), others.end());
        // Sorting has put equal indices in runs. For triangle 0 with others = 2, 5, 5, 5, face 5
        // has a run of three and is a duplicate, while face 2 merely shares one side.
        for (size_t s = 0; s < others.size();) {
            size_t e = s;
            while (e < others.size() && others[e] == others[s]) ++e;
            if (static_cast<int>(e - s) == static_cast<int>(d)) {
                kept[i] = false;
                kept[others[s]] = false;
                found = true;
            }
            s = e;
        }
    }
    // Returning here leaves both arrays exactly as they were; past this point their entries are
    // moved out.
    if (!found) return;

    std::vector<std::vector<size_t>> keptFaces;
    std::vector<std::vector<cv::Point_<double>>> keptUv;
    for (size_t i = 0; i < faces.size(); ++i) {
        if (!kept[i]) continue;
        keptFaces.push_back(std::move(faces[i]));
        if (uvMapping != nullptr) keptUv.push_back(std::move((*uvMapping)[i]));
    }
    faces.swap(keptFaces);
    if (uvMapping != nullptr) uvMapping->swap(keptUv);
}
