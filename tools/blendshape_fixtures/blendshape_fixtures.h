// Blendshape set folders written in code: on any closed template with pinned vertices, 51
// shapes from known smooth deformations that leave the pins exactly at rest, reached through
// every route a set offers (preprocessed right sides, meshes with deformation data, meshes
// alone, the two eye blinks), and one-shape modification folders.
#pragma once

#include <opencv2/core.hpp>

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace blendshape_fixtures {

using Points = std::vector<cv::Point3_<float>>;
using Faces = std::vector<std::vector<size_t>>;

struct TemplateMesh {
    Points vertices;
    Faces faces;            // triangles
    std::vector<int> pins;  // the pinned vertices of the set's "data.yml"
};

// How a shape of the set is stored.
enum class Route { RightSide, MeshWithData, MeshAlone, EyeBlink };

struct ShapeInfo {
    std::string name;
    Route route;
};

// The 51 shapes, in "list.txt" order: 41 right sides, 6 meshes with ".bin" data, 2 meshes
// alone and "eyeBlinkLeft", "eyeBlinkRight" (meshes alone).
const std::vector<ShapeInfo>& shapeList();

// Shape `index` of a template: each vertex moved by a smooth deformation with compact
// support (vertices outside it, pins among them, keep their exact coordinates). Indices past
// the list give further deformations of the same family (for modification folders).
Points deformedVertices(const TemplateMesh& mesh, size_t index);

// The preprocessed right side (3F x 3 doubles, column-major, after the int64 rows and cols)
// whose solution over the template is `deformed`: per triangle the transposed gradient
// [qb - qa | qc - qa] W, W the pseudo-inverse of the rest edges.
std::string rightSideBytes(const TemplateMesh& mesh, const Points& deformed);

// Receives each entry of a set folder: its name inside the folder ("list.txt",
// "blendshapes/jawOpen.ply") and its bytes.
using EntryWriter = std::function<void(const std::string& entry, const std::string& bytes)>;

// Writes the whole set: "vertices.ply", "data.yml" (faces, pins, vertex count), "list.txt"
// and every shape of shapeList() by its route, or every one as a right side.
void writeBlendshapeSet(const TemplateMesh& mesh, const EntryWriter& write, bool rightSidesOnly = false);

// A one-shape modification folder ("data.yml" and "right_side.bin", no "list.txt") of
// deformation `index`.
void writeShapeModification(const TemplateMesh& mesh, size_t index, const EntryWriter& write);

// An EntryWriter that stores files below `folder`, creating sub-folders.
EntryWriter folderWriter(const std::string& folder);

// The bytes of a binary PLY of vertices and faces.
std::string plyBytes(const Points& vertices, const Faces& faces);

// Every triangle split in four at its edge midpoints: the original vertices first, in order,
// then one midpoint per edge; `edgeEnds` (null: not wanted) gets each midpoint's two ends.
std::pair<Points, Faces> splitOneToFour(const Points& vertices, const Faces& faces,
                                        std::vector<std::pair<size_t, size_t>>* edgeEnds);

// A closed head-sized mesh (an ellipsoid about 0.16 x 0.22 x 0.18 m, subdivided icosahedron,
// 20480 triangles) with a pinned ring of vertices around the neck (y near -0.08).
const TemplateMesh& headSizedTemplate();

}  // namespace blendshape_fixtures
