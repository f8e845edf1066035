// Small meshes for the animated-face mesh stages.
#pragma once

#include "core/mesh/mesh.h"

#include <opencv2/core.hpp>

namespace animated_face_fixtures {

// Nine vertices in three texture parts: part 0 a square of two triangles (vertices 0-3),
// part 1 a triangle of its own (4-6), part 2 a triangle sharing vertex 3 with part 0 (3, 7,
// 8). Texture coordinates in pixels of an 8 x 4 texture, one texture name per part.
inline korvilan::Mesh threePartMesh() {
    korvilan::Mesh mesh;
    mesh.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0.5f}, {2, 0, 0},
                     {3, 0, 0}, {2, 1, 0}, {2, 2, 0}, {1, 2, 0.25f}};
    mesh.faces = {{0, 1, 2}, {2, 1, 3}, {4, 5, 6}, {3, 7, 8}};
    mesh.facesTextureIndices = {0, 0, 1, 2};
    mesh.textureNames = {"head.jpg", "eyes.jpg", "mouth.jpg"};
    mesh.parametrization.texture = cv::Mat(4, 8, CV_8UC3, cv::Scalar(10, 20, 30));
    for (size_t f = 0; f < mesh.faces.size(); ++f) {
        const double x = 2.0 * static_cast<double>(f);
        mesh.parametrization.uvMapping.push_back({{x, 0}, {x + 2, 0}, {x, 4}});
    }
    mesh.verticesWeights.assign(mesh.vertices.size(), 1.0f);
    return mesh;
}

}  // namespace animated_face_fixtures
