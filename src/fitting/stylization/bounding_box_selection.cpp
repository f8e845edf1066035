/*
 * Cuts the part of a mesh inside an axis-aligned box in two passes. The first copies the inside
 * vertices and records the new index of each, and the second rewrites faces through that record.
 * The vertex pass must finish first, because a face may name any vertex.
 */
#include "fitting/stylization/mesh_stylization.h"
#include "foundation/check.h"
#include "mesh/pair_face_table.h"

#include <cmath>
#include <limits>

// The outputs are cleared before the inputs are read, so no output may be the same object as its
// input.
void selectFacesInBoundingBox(const std::vector<cv::Point3_<float>>& vertices,
                              const std::vector<std::vector<size_t>>& faces,
                              const std::vector<std::vector<cv::Point_<double>>>* uvMapping,
                              std::vector<cv::Point3_<float>>& selectedVertices,
                              std::vector<std::vector<size_t>>& selectedFaces,
                              std::vector<std::vector<cv::Point_<double>>>* selectedUvMapping,
                              const cv::Point3_<float>& minCorner, const cv::Point3_<float>& maxCorner) {
    selectedVertices.clear();
    selectedFaces.clear();
    if (uvMapping != nullptr) {
        CHECK(uvMapping->size() == faces.size());
        CHECK(selectedUvMapping);
        selectedUvMapping->clear();
    }
    mesh_detail::checkFaceIndices(faces, vertices.size());

    constexpr size_t kOutside = std::numeric_limits<size_t>::max();
    std::vector<size_t> newIndex(vertices.size(), kOutside);
    for (size_t v = 0; v < vertices.size(); ++v) {
        const cv::Point3_<float>& p = vertices[v];
        // Comparisons with NaN are false: such a vertex is outside.
        const bool inside = minCorner.x <= p.x && p.x <= maxCorner.x && minCorner.y <= p.y && p.y <= maxCorner.y &&
                            minCorner.z <= p.z && p.z <= maxCorner.z;
        if (!inside) continue;
        // The size before the push is the new index. If only vertices 1 and 3 of four are inside,
        // they become 0 and 1, and a face edge 3-1 becomes 1-0.
        newIndex[v] = selectedVertices.size();
        selectedVertices.push_back(p);
    }
    for (size_t f = 0; f < faces.size(); ++f) {
        std::vector<size_t> face;
        face.reserve(faces[f].size());
        for (const size_t v : faces[f]) {
            if (newIndex[v] == kOutside) break;
            face.push_back(newIndex[v]);
        }
        // An outside corner ends the loop early and leaves the face short; an empty face matches 0
        // with 0 and passes.
        if (face.size() != faces[f].size()) continue;
        selectedFaces.push_back(std::move(face));
        if (uvMapping != nullptr) selectedUvMapping->push_back((*uvMapping)[f]);
    }
}
