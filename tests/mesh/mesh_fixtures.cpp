/*
 * Fills the callers' arrays with a generated grid or with a shared sphere or tetrahedron,
 * replacing what they held.
 */
#include "mesh_fixtures.h"

#include "core/mesh_fixtures.h"

namespace mesh_fixtures {

void makeGrid(size_t nx, size_t ny, float step, Vertices& vertices, Faces& faces) {
    vertices.clear();
    faces.clear();
    for (size_t j = 0; j <= ny; ++j) {
        for (size_t i = 0; i <= nx; ++i) vertices.emplace_back(step * i, step * j, 0.0f);
    }
    for (size_t j = 0; j < ny; ++j) {
        for (size_t i = 0; i < nx; ++i) {
            // Rows hold nx + 1 vertices. With nx = 2, cell (0, 1) has a = 3, b = 4, c = 6, d = 7;
            // both triangles share the diagonal a-d.
            const size_t a = j * (nx + 1) + i, b = a + 1, c = a + nx + 1, d = c + 1;
            faces.push_back({a, b, d});
            faces.push_back({a, d, c});
        }
    }
}

void makeIcosphere(int level, Vertices& vertices, Faces& faces) {
    korvilan::Mesh mesh = icosphere(level);
    vertices.swap(mesh.vertices);
    faces.swap(mesh.faces);
}

void makeTetrahedron(Vertices& vertices, Faces& faces) {
    korvilan::Mesh mesh = cornerTetrahedron();
    vertices.swap(mesh.vertices);
    faces.swap(mesh.faces);
}

}  // namespace mesh_fixtures
