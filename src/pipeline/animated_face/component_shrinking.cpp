#include "pipeline/animated_face/component_shrinking.h"

#include "foundation/check.h"
#include "mesh/mesh_components.h"

namespace korvilan {

void shrinkMeshComponents(std::vector<cv::Point3_<float>>& vertices, const std::vector<std::vector<size_t>>& faces,
                          const std::vector<size_t>& components, float factor) {
    for (const std::vector<size_t>& face : faces) {
        for (size_t v : face) CHECK_LT(v, vertices.size()) << "a face corner past the vertices";
    }
    std::vector<std::vector<std::vector<size_t>>> parts;
    std::vector<size_t> faceComponents;
    findMeshConnectedComponents(vertices.size(), faces, parts, &faceComponents);
    std::vector<long long> label(vertices.size(), -1);
    for (size_t f = 0; f < faces.size(); ++f) {
        for (size_t v : faces[f]) label[v] = static_cast<long long>(faceComponents[f]);
    }
    for (size_t c : components) {
        cv::Point3_<float> centre(0, 0, 0);
        size_t count = 0;
        for (size_t v = 0; v < vertices.size(); ++v) {
            if (label[v] != static_cast<long long>(c)) continue;
            centre += vertices[v];
            ++count;
        }
        CHECK(count > 0);
        const float n = static_cast<float>(count);
        centre = cv::Point3_<float>(centre.x / n, centre.y / n, centre.z / n);
        for (size_t v = 0; v < vertices.size(); ++v) {
            if (label[v] == static_cast<long long>(c)) vertices[v] = centre + factor * (vertices[v] - centre);
        }
    }
}

}  // namespace korvilan
