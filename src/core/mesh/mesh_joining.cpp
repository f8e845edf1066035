// Joining two meshes: coincident vertices welded, textures stacked vertically.
#include "core/mesh/mesh_connectivity.h"
#include "foundation/check.h"

#include <algorithm>

namespace korvilan {

void joinMeshes(const Mesh& mesh_1, const Mesh& mesh_2, Mesh& result) {
    CHECK(mesh_1.verticesNormals.empty() && mesh_2.verticesNormals.empty());
    // Checked before `result` changes, so a refused join leaves it as it was.
    CHECK(!(mesh_1.parametrization.texture.empty() ^ mesh_2.parametrization.texture.empty()));
    std::vector<size_t> match;
    // Looks up mesh_2's vertices in mesh_1, so a hit is already a valid index in result, which
    // starts as a copy of mesh_1.
    mapPointClouds(mesh_2.vertices, mesh_1.vertices, match);
    // mesh_2 may be `result` itself: keep what is still needed from it.
    const std::vector<std::vector<size_t>> faces2 = mesh_2.faces;
    const std::vector<cv::Point3_<float>> vertices2 = mesh_2.vertices;
    const std::vector<std::vector<cv::Point_<double>>> uv2 = mesh_2.parametrization.uvMapping;
    // These Mat copies share the pixels but hold their own reference, so the data outlives the
    // assignment to result.
    const cv::Mat texture1 = mesh_1.parametrization.texture, texture2 = mesh_2.parametrization.texture;
    if (!texture1.empty()) {
        CHECK_EQ(texture1.type(), CV_8UC3);
        CHECK_EQ(texture2.type(), CV_8UC3);
    }
    result = mesh_1;
    // Turns match into a full renumbering table. If mesh_1 has 4 vertices, match [2, none, none]
    // becomes [2, 4, 5]. Equal vertices within mesh_2 that mesh_1 lacks are each appended, not
    // welded to one another.
    for (size_t i = 0; i < vertices2.size(); ++i) {
        if (match[i] != kNoMatchIndex) continue;
        match[i] = result.vertices.size();
        result.vertices.push_back(vertices2[i]);
    }
    for (const std::vector<size_t>& face : faces2) {
        std::vector<size_t> renumbered(face.size());
        for (size_t k = 0; k < face.size(); ++k) {
            CHECK_LT(face[k], match.size()) << "face corner past the vertices of the second mesh";
            renumbered[k] = match[face[k]];
        }
        result.faces.push_back(std::move(renumbered));
    }
    if (texture1.empty()) return;
    const int r1 = texture1.rows, c1 = texture1.cols, r2 = texture2.rows, c2 = texture2.cols;
    // The canvas takes the wider width, and the strip beside the narrower texture stays black.
    cv::Mat stacked(r1 + r2, std::max(c1, c2), CV_8UC3, cv::Scalar::all(0));
    texture1.copyTo(stacked(cv::Rect(0, 0, c1, r1)));
    texture2.copyTo(stacked(cv::Rect(0, r1, c2, r2)));
    result.parametrization.texture = stacked;
    for (const std::vector<cv::Point_<double>>& list : uv2) {
        std::vector<cv::Point_<double>> moved(list);
        // The v coordinates are in pixels: with 256 rows in the upper texture, 10 becomes 266. The
        // u coordinates stay, as both textures start at column 0.
        for (cv::Point_<double>& p : moved) p.y += r1;
        result.parametrization.uvMapping.push_back(std::move(moved));
    }
}

}  // namespace korvilan
