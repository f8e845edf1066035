/*
 * Regroups flat floats into points and face corners for the writers; the two flags record which
 * inputs were given, so the OrNull accessors can tell a missing array from an empty one.
 */
#include "io/formats/flat_arrays.h"

namespace morvane {
namespace formats {

PlainArrays unflatten(const std::vector<float>* vertices, const std::vector<std::vector<size_t>>* faces,
                      const std::vector<float>* uvMapping) {
    PlainArrays plain;
    if (vertices) {
        plain.hasVertices = true;
        plain.vertices.reserve(vertices->size() / 3);
        // With 7 floats the loop runs for k = 0 and 3 and stops at 6.
        for (size_t k = 0; k + 2 < vertices->size(); k += 3) {
            plain.vertices.emplace_back((*vertices)[k], (*vertices)[k + 1], (*vertices)[k + 2]);
        }
    }
    if (uvMapping && faces) {
        CV_Assert(uvMapping->size() >= 6 * faces->size());
        plain.hasUvMapping = true;
        plain.uvMapping.resize(faces->size());
        for (size_t f = 0; f < faces->size(); ++f) {
            const float* uv = uvMapping->data() + 6 * f;
            plain.uvMapping[f] = {{uv[0], uv[1]}, {uv[2], uv[3]}, {uv[4], uv[5]}};
        }
    }
    return plain;
}

}  // namespace formats
}  // namespace morvane
