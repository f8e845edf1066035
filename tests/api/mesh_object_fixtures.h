// Model files, textures and blendshape folders for the mesh-object and converter tests, and
// the objects' contents as the library holds them.
#pragma once

#include "core/mesh/mesh.h"
#include "core/mesh/model_file_services.h"
#include "foundation/last_error.h"
#include "io/formats/format_fixtures.h"
#include "plenmor_2/mesh_objects.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#ifdef PLENMOR_HAVE_TINYOBJLOADER
#include <tiny_obj_loader.h>
#endif

#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace mesh_object_fixtures {

using format_fixtures::Faces;
using format_fixtures::Points;
using format_fixtures::Uv;

// Released when the test ends, whatever it asserted.
using MeshObject = std::unique_ptr<void, int (*)(void*)>;
inline MeshObject own(void* handle) { return MeshObject(handle, &releaseMeshObject); }
inline korvilan::Mesh& meshOf(const MeshObject& object) { return *static_cast<korvilan::Mesh*>(object.get()); }

struct Model {
    Points vertices;
    Faces faces;
    Uv uv;  // empty: none
};

inline Model square() {
    const format_fixtures::TexturedSquare s;
    return {s.vertices, s.faces, s.uv};
}

// The square moved right by one: its left edge lies on the square's right edge, but only
// (1, 0, 0) and (1, 1, 0.5) coincide exactly; vertex 4 belongs to no face.
inline Model neighbour() {
    Model m = square();
    m.vertices = {{1, 0, 0}, {2, 0, 0}, {1, 1, 0.5f}, {2, 1, 0}, {9, 9, 9}};
    return m;
}

// Writes the model by its file name's extension (binary PLY, OBJ, STL...).
inline std::string writeModel(const testing_support::TempDir& tmp, const std::string& name, const Model& m,
                              PhysicalUnits units = PHYSICAL_UNITS_METERS, const std::string& textureName = "") {
    const std::string path = tmp.file(name);
    morvane::saveModel(path, &m.vertices, nullptr, &m.faces, m.uv.empty() ? nullptr : &m.uv, textureName, nullptr,
                       nullptr, nullptr, units, false);
    return path;
}

// A BGR image of `size` filled with `colour`, written as PNG.
inline std::string writeTexture(const testing_support::TempDir& tmp, const std::string& name, cv::Size size,
                                cv::Scalar colour, int type = CV_8UC3) {
    const std::string path = tmp.file(name);
    cv::imwrite(path, cv::Mat(size, type, colour));
    return path;
}

// A delta file: the offsets as packed float triples.
inline void writeDeltas(const std::string& path, const Points& offsets) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(offsets.data()), std::streamsize(offsets.size() * sizeof(cv::Point3f)));
}

// The last-error text, emptied first so that a test sees only what its call set.
inline void clearLastError() { setLibraryError(""); }
inline std::string lastError() { return getLibraryError(); }
inline std::string errorText(int code) { return "Error occurred in native library. Error code: " + std::to_string(code); }

// What tinyobjloader reads of an OBJ file with its material library.
struct TinyObjCounts {
    bool available = false;  // built with tinyobjloader
    bool loaded = false;
    size_t positions = 0, texcoords = 0;  // floats
    size_t shapes = 0, faces = 0;         // faces of the first shape
    std::vector<std::string> textures;    // per material
};

inline TinyObjCounts tinyObjCounts(const std::string& path) {
    TinyObjCounts counts;
#ifdef PLENMOR_HAVE_TINYOBJLOADER
    counts.available = true;
    tinyobj::attrib_t attrib;
    std::vector<tinyobj::shape_t> shapes;
    std::vector<tinyobj::material_t> materials;
    std::string warn, err;
    const std::string folder = path.substr(0, path.find_last_of('/'));
    counts.loaded = tinyobj::LoadObj(&attrib, &shapes, &materials, &warn, &err, path.c_str(), folder.c_str());
    counts.positions = attrib.vertices.size();
    counts.texcoords = attrib.texcoords.size();
    counts.shapes = shapes.size();
    if (!shapes.empty()) counts.faces = shapes[0].mesh.num_face_vertices.size();
    for (const tinyobj::material_t& m : materials) counts.textures.push_back(m.diffuse_texname);
#endif
    return counts;
}

}  // namespace mesh_object_fixtures
