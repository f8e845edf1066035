/*
 * Loads, saves, joins and analyses polygon meshes whose lists are tied together by index. Loading
 * fills vertices and faces, turns texture coordinates from fractions into pixels, repairs or
 * recomputes normals, then builds the vertex-to-face lists and, on request, the face adjacency.
 * Saving turns a copy of the coordinates back into fractions. The fast adjacency search works on
 * one sorted array of edge and face entries, in which faces sharing an edge lie side by side.
 * Adjacency is derived data: after a change to the faces, fillVertex2faces and findEdgesFast have
 * to run again.
 */
#include "core/mesh/mesh.h"

#include "core/mesh/mesh_edges.h"
#include "core/mesh/model_file_services.h"
#include "foundation/check.h"
#include "foundation/file_system.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace korvilan {
namespace {

constexpr size_t triangleVerticesCount = 3;

// Shared by the constructor and clear(), so a cleared parametrisation has the same camera as a new
// one.
PinholeCamera defaultCamera() { return PinholeCamera(cv::Mat(), cv::Mat(), PoseRT(), cv::Size(-1, -1)); }

// The cross product of a triangle whose indices are known to be in range.
cv::Point3_<float> triangleNormal(const std::vector<cv::Point3_<float>>& vertices, const std::vector<size_t>& face) {
    const cv::Point3_<float>& p0 = vertices[face[0]];
    return (vertices[face[1]] - p0).cross(vertices[face[2]] - p0);
}

void checkCornersInRange(const std::vector<size_t>& face, size_t vertexCount) {
    for (size_t corner : face) CHECK_LT(corner, vertexCount) << "face corner outside the vertices";
}

// Replaces normals shorter than 1e-6 by (0, 0, 1) and returns how many there were; a normal
// whose length is not one is logged.
size_t repairNormals(std::vector<cv::Point3_<float>>& normals) {
    const double eps = 1e-6f;
    size_t zeroCount = 0;
    for (cv::Point3_<float>& n : normals) {
        // Computed in double so that squaring small float components does not underflow. A NaN
        // component makes both comparisons below false, so such a normal is passed over: neither
        // logged, replaced nor counted.
        const double h = std::sqrt(double(n.x) * n.x + double(n.y) * n.y + double(n.z) * n.z);
        if (std::abs(1.0 - h) > eps) LOG(ERROR) << "norm of a normal is not one";
        if (h < eps) {
            n = cv::Point3_<float>(0, 0, 1);
            ++zeroCount;
        }
    }
    return zeroCount;
}

// Stable sort by (major, minor) for keys of a small range (vertex or face indices): one
// counting pass over the major key, then the short runs sorted by the minor key.
template <typename T, typename Major, typename Minor>
void sortByKeys(std::vector<T>& items, Major major, Minor minor) {
    if (items.empty()) return;
    auto less = [&](const T& x, const T& y) { return minor(x) < minor(y); };
    size_t maxKey = 0;
    for (const T& item : items) maxKey = std::max(maxKey, major(item));
    // The counting table needs a slot for each key up to the largest, which is wasteful when few
    // items have large keys. Ten items with a key above 1064 go to a comparison sort that gives
    // the same order.
    if (maxKey > 4 * items.size() + 1024) {
        std::stable_sort(items.begin(), items.end(), [&](const T& x, const T& y) {
            return major(x) != major(y) ? major(x) < major(y) : minor(x) < minor(y);
        });
        return;
    }
    // After the prefix sum, start[k] is where the bucket of key k begins and start[k + 1] where it
    // ends. Keys 0, 2, 2 give the table 0, 1, 1, 3, so key 2 owns positions 1 and 2. The extra
    // slot closes the last bucket.
    std::vector<size_t> start(maxKey + 2, 0);
    for (const T& item : items) ++start[major(item) + 1];
    for (size_t k = 1; k < start.size(); ++k) start[k] += start[k - 1];
    // The write positions advance in a copy, because `start` is needed again below to find the
    // bucket bounds.
    std::vector<size_t> next(start.begin(), start.end() - 1);
    std::vector<T> sorted(items.size());
    // Items are placed in input order, which keeps those with equal major keys in their original
    // order.
    for (const T& item : items) sorted[next[major(item)]++] = item;
    for (size_t k = 0; k + 1 < start.size(); ++k) {
        const size_t begin = start[k], end = start[k + 1];
        if (end - begin > 32) {
            std::stable_sort(sorted.begin() + begin, sorted.begin() + end, less);
            continue;
        }
        // Insertion sort for short buckets. An item moves left past strictly greater ones and
        // stops at an equal one, so the sort stays stable here too.
        for (size_t i = begin + 1; i < end; ++i) {
            const T item = sorted[i];
            size_t j = i;
            for (; j > begin && less(item, sorted[j - 1]); --j) sorted[j] = sorted[j - 1];
            sorted[j] = item;
        }
    }
    items.swap(sorted);
}

}  // namespace

// ---- Patch and parametrisation ----

Patch::Patch(const Patch& other)
    : textureOffset(other.textureOffset),
      imageOffset(other.imageOffset),
      pose(other.pose),
      image(other.image.clone()),
      mask(other.mask.clone()),
      extraInts(other.extraInts),
      imageIndex(other.imageIndex) {}

// Assigning a cv::Mat shares its pixels, so image and mask are cloned, as in the copy constructor.
// Drawing into one patch then leaves its copies unchanged.
Patch& Patch::operator=(const Patch& other) {
    if (this == &other) return *this;
    textureOffset = other.textureOffset;
    imageOffset = other.imageOffset;
    pose = other.pose;
    image = other.image.clone();
    mask = other.mask.clone();
    extraInts = other.extraInts;
    imageIndex = other.imageIndex;
    return *this;
}

PatchBasedParametrization::PatchBasedParametrization() : camera(defaultCamera()) {}

void PatchBasedParametrization::clear() {
    camera = defaultCamera();
    patches.clear();
    faceIndex2patchIndex.clear();
    imageIndex2patchesIndices.clear();
    uvMapping.clear();
    texture = cv::Mat();
}

// ---- Construction ----

Mesh::Mesh(const std::string& filename, bool findEdges, bool readNormals, bool readTexture, std::string* textureName) {
    initialize(nullptr, filename, findEdges, readNormals, readTexture, textureName);
}

Mesh::Mesh(std::istream* stream, const std::string& filename, bool findEdges, bool readNormals, bool readTexture,
           std::string* textureName) {
    initialize(stream, filename, findEdges, readNormals, readTexture, textureName);
}

// Built on copy assignment, plus a log line; a plain assignment between existing meshes is not
// logged.
Mesh::Mesh(const Mesh& other) {
    *this = other;
    LOG(INFO) << "Mesh object copied";
}

Mesh& Mesh::operator=(const Mesh& other) = default;

// Members are default-constructed first and then move-assigned. The constructor is not noexcept,
// so a growing std::vector<Mesh> copies its elements instead of moving them.
Mesh::Mesh(Mesh&& other) { *this = std::move(other); }

Mesh& Mesh::operator=(Mesh&& other) = default;

Mesh::~Mesh() = default;

void Mesh::initialize(std::istream* stream, const std::string& filename, bool findEdges, bool readNormals,
                      bool readTexture, std::string* textureName) {
    isEncrypted = false;
    // Set before loading, because the loader is handed a pointer to `units` and may replace this
    // default.
    units = PHYSICAL_UNITS_METERS;
    // An empty name is no error: the mesh stays empty, and no adjacency is built.
    if (filename.empty()) return;

    std::vector<std::vector<cv::Point_<double>>>& uvMapping = parametrization.uvMapping;
    cv::Mat& texture = parametrization.texture;
    if (stream) {
        if (readTexture) LOG(WARNING) << "Could not read texture, use filesystem version to load texture";
        morvane::loadModel(filename, *stream, &vertices, readNormals ? &verticesNormals : nullptr, &faces, nullptr,
                           textureName, &units);
    } else {
        CHECK(doesFileExist(filename)) << "file doesn't exist: " << filename;
        morvane::loadModel(filename, &vertices, readNormals ? &verticesNormals : nullptr, &faces,
                           readTexture ? &uvMapping : nullptr, readTexture ? &texture : nullptr, textureName, &units);
        if (readTexture) {
            if (texture.data && texture.total() > 0) {
                // The file's coordinates are taken as fractions of the texture size. With a 1024 x
                // 512 texture, (0.5, 0.25) becomes (512, 128). Without a texture they stay
                // fractions, and setTexture can scale them later.
                const double cols = texture.cols, rows = texture.rows;
                for (std::vector<cv::Point_<double>>& face : uvMapping) {
                    for (cv::Point_<double>& p : face) {
                        p.x *= cols;
                        p.y *= rows;
                    }
                }
            } else {
                LOG(INFO) << "initialize" << " texture not loaded, we won't scale uv coords";
                LOG(WARNING) << "requsted to read texture but it is empty in a mesh from " << filename;
            }
            if (uvMapping.empty()) LOG(WARNING) << "requsted to read uvMapping but it is empty in a mesh from " << filename;
        }
    }

    bool recomputed = false;
    // One normal per vertex is required; a list of another length cannot be matched to the
    // vertices and is replaced from the faces.
    if (readNormals && verticesNormals.size() != vertices.size()) {
        computeVerticesNormals(vertices, faces, verticesNormals);
        LOG(WARNING) << "Normals were recomputed!";
        recomputed = true;
    }
    // Without `readNormals` a newly constructed mesh has no normals here, so the count is 0 and
    // none of the following branches runs.
    size_t zeroCount = repairNormals(verticesNormals);
    // `recomputed` prevents doing the same work from the same faces twice. Without faces there is
    // nothing to compute from, so a point cloud skips this step.
    if (zeroCount != 0 && zeroCount == verticesNormals.size() && !recomputed && !faces.empty()) {
        // Every stored normal was degenerate: the faces still give usable ones.
        LOG(WARNING) << "zero normals count: " << zeroCount << " (out of " << verticesNormals.size() << ")";
        computeVerticesNormals(vertices, faces, verticesNormals);
        LOG(WARNING) << "Normals were recomputed!";
        zeroCount = repairNormals(verticesNormals);
    }
    if (zeroCount != 0) {
        LOG(WARNING) << "zero normals count: " << zeroCount << " (out of " << verticesNormals.size() << ")";
    }
    // By now the degenerate normals have become (0, 0, 1). If that holds for the whole list, it
    // says nothing about the shape and is dropped, as for a point cloud stored with zero normals.
    if (zeroCount != 0 && zeroCount == verticesNormals.size()) {
        LOG(ERROR) << "every normal of " << filename << " is degenerate: the mesh keeps no normals";
        verticesNormals.clear();
    }

    // Runs whether or not edges are wanted. It also checks the corners of all faces against the
    // vertex count, which findEdgesFast does not do itself.
    fillVertex2faces();
    if (findEdges) {
        LOG(INFO) << "find edges...  ";
        findEdgesFast(false);
        LOG(INFO) << "done.";
    }
}

// ---- Copying, clearing, swapping ----

void Mesh::swap(Mesh& other) {
    // The members are exchanged one by one, without copying vertices or pixels. A new field of
    // Mesh has to be added to this list, or it would stay behind with the old object.
    if (this == &other) return;
    vertices.swap(other.vertices);
    verticesNormals.swap(other.verticesNormals);
    faces.swap(other.faces);
    std::swap(parametrization.camera, other.parametrization.camera);
    parametrization.patches.swap(other.parametrization.patches);
    parametrization.faceIndex2patchIndex.swap(other.parametrization.faceIndex2patchIndex);
    parametrization.imageIndex2patchesIndices.swap(other.parametrization.imageIndex2patchesIndices);
    parametrization.uvMapping.swap(other.parametrization.uvMapping);
    std::swap(parametrization.texture, other.parametrization.texture);
    faces2edge.swap(other.faces2edge);
    vertex2faces.swap(other.vertex2faces);
    neighboringFaces.swap(other.neighboringFaces);
    verticesWeights.swap(other.verticesWeights);
    textureNames.swap(other.textureNames);
    facesTextureIndices.swap(other.facesTextureIndices);
    std::swap(isWatertight, other.isWatertight);
    std::swap(isEncrypted, other.isEncrypted);
    std::swap(units, other.units);
    additionalTextures.swap(other.additionalTextures);
    blendshapes.swap(other.blendshapes);
}

void Mesh::clear() {
    // Geometry, adjacency, parametrisation, weights and blendshapes are emptied. Units, the
    // encryption and watertightness flags, texture names and additional textures keep their
    // values.
    vertices.clear();
    verticesNormals.clear();
    faces.clear();
    faces2edge.clear();
    vertex2faces.clear();
    neighboringFaces.clear();
    parametrization.clear();
    verticesWeights.clear();
    facesTextureIndices.clear();
    blendshapes.clear();
}

// ---- Reading and writing ----

void Mesh::read(const std::string& filename) { *this = Mesh(filename, true, true, false, nullptr); }

// A new mesh is built and move-assigned, so nothing of the previous content survives. It has
// neither normals nor face adjacency; callers that need neighbours run findEdgesFast afterwards.
void Mesh::readTexturedMesh(const std::string& filename) { *this = Mesh(filename, false, false, true, nullptr); }

void Mesh::write(const std::string& filename) const {
    // The empty texture name passed below makes save() leave out both the texture and its
    // coordinates.
    if (!parametrization.texture.empty()) LOG(ERROR) << "texture is not saved";
    save(filename, "", true, false);
}

void Mesh::save(const std::string& filename, const std::string& textureName, bool byExtension,
                bool saveNormals) const {
    const bool withTexture = !textureName.empty();
    std::vector<std::vector<cv::Point_<double>>> uvMapping;
    if (withTexture) {
        // The mapping is copied because the mesh itself keeps pixel coordinates. normalizeMapping
        // requires a texture with pixels, so giving a texture name for a mesh without one fails
        // its check.
        uvMapping = parametrization.uvMapping;
        normalizeMapping(uvMapping, parametrization.texture);
    }
    // A mesh without coordinates still writes its texture, but no empty coordinate lists.
    const auto* uv = withTexture && !uvMapping.empty() ? &uvMapping : nullptr;
    const cv::Mat* texture = withTexture ? &parametrization.texture : nullptr;
    const auto* normals = saveNormals && !verticesNormals.empty() ? &verticesNormals : nullptr;
    if (byExtension) {
        morvane::saveModel(filename, &vertices, normals, &faces, uv, textureName, texture, nullptr, nullptr, units,
                           isEncrypted);
    } else {
        morvane::saveModelToTextPLY(filename, &vertices, normals, &faces, uv, textureName, texture, nullptr, nullptr,
                                    units, isEncrypted);
    }
}

// ---- Texture coordinates ----

void normalizeMapping(std::vector<std::vector<cv::Point_<double>>>& uvMapping, const cv::Mat& texture) {
    CHECK(texture.cols && texture.rows);
    // The reciprocal is taken in float and then widened. It is exact for power-of-two sizes; for a
    // width of 3 it is about 0.33333334, so a round trip through pixels can differ in the last
    // digits.
    const double sx = 1.0f / texture.cols;
    const double sy = 1.0f / texture.rows;
    for (std::vector<cv::Point_<double>>& face : uvMapping) {
        for (cv::Point_<double>& p : face) {
            p.x *= sx;
            p.y *= sy;
        }
    }
}

void denormalizeMapping(std::vector<std::vector<cv::Point_<double>>>& uvMapping, const cv::Mat& texture) {
    // Returning before the check lets setTexture take an empty texture on a mesh without
    // coordinates.
    if (uvMapping.empty()) return;
    CHECK(texture.cols && texture.rows);
    const double sx = texture.cols, sy = texture.rows;
    for (std::vector<cv::Point_<double>>& face : uvMapping) {
        for (cv::Point_<double>& p : face) {
            p.x *= sx;
            p.y *= sy;
        }
    }
}

void Mesh::setTexture(cv::Mat& texture) {
    parametrization.texture = texture;
    denormalizeMapping(parametrization.uvMapping, texture);
}

// ---- Appending ----

void Mesh::addMesh(const Mesh& otherMesh) {
    // Appending a vector's own range to itself is undefined once it reallocates, so a mesh joined
    // to itself is read from a copy.
    if (this == &otherMesh) {
        const Mesh copy(otherMesh);
        addMesh(copy);
        return;
    }
    const Mesh& other = otherMesh;
    // Taken before the vertices grow; it is both the shift for the appended faces and the boundary
    // between the two halves of a blendshape.
    const size_t oldCount = vertices.size();
    const bool withBlendshapes = !blendshapes.empty() || !other.blendshapes.empty();
    // Checked before anything changes, so a failure leaves this mesh as it was.
    if (withBlendshapes) {
        for (const auto& entry : blendshapes) {
            CHECK_EQ(entry.second.size(), oldCount) << "blendshape " << entry.first << " does not match the vertices";
        }
        for (const auto& entry : other.blendshapes) {
            CHECK_EQ(entry.second.size(), other.vertices.size())
                << "blendshape " << entry.first << " of the appended mesh does not match its vertices";
        }
    }

    // When only one side has coordinates, the other side's faces get (0, 0) corners, so that
    // every list stays with its own face.
    std::vector<std::vector<cv::Point_<double>>>& uv = parametrization.uvMapping;
    const std::vector<std::vector<cv::Point_<double>>>& otherUv = other.parametrization.uvMapping;
    const auto padFor = [&uv](const std::vector<std::vector<size_t>>& list) {
        for (const std::vector<size_t>& face : list) uv.emplace_back(face.size(), cv::Point_<double>(0, 0));
    };
    // This mesh's missing coordinates are padded before the others are appended, since uv[f] must
    // belong to faces[f]. If neither side has coordinates, the insert below adds nothing.
    if (uv.empty() && !otherUv.empty()) padFor(faces);
    if (!uv.empty() && otherUv.empty()) {
        padFor(other.faces);
    } else {
        uv.insert(uv.end(), otherUv.begin(), otherUv.end());
    }

    faces.reserve(faces.size() + other.faces.size());
    for (const std::vector<size_t>& face : other.faces) {
        std::vector<size_t> shifted(face);
        // Indices move past the existing vertices: with 100 of them, the appended face (0, 1, 2)
        // becomes (100, 101, 102).
        for (size_t& index : shifted) index += oldCount;
        faces.push_back(std::move(shifted));
    }
    vertices.insert(vertices.end(), other.vertices.begin(), other.vertices.end());

    // Normals, weights, vertex2faces and the face adjacency have not been extended here; they
    // still describe the mesh before the join.
    if (!withBlendshapes) return;
    for (auto it = blendshapes.begin(); it != blendshapes.end(); ++it) {
        const auto found = other.blendshapes.find(it->first);
        // A blendshape the other mesh lacks gets that mesh's plain vertices as its tail. The
        // appended part then keeps its neutral shape, and the list stays as long as the vertices.
        const std::vector<cv::Point3_<float>>& tail = found != other.blendshapes.end() ? found->second : other.vertices;
        it->second.insert(it->second.end(), tail.begin(), tail.end());
        CHECK(blendshapes[it->first].size() == vertices.size());
    }
    for (auto it = other.blendshapes.begin(); it != other.blendshapes.end(); ++it) {
        if (blendshapes.count(it->first)) continue;
        // The reverse case: the front part comes from this mesh's own vertices. `vertices` already
        // holds the appended ones, hence the cut at oldCount.
        std::vector<cv::Point3_<float>> positions(vertices.begin(), vertices.begin() + oldCount);
        positions.insert(positions.end(), it->second.begin(), it->second.end());
        blendshapes[it->first] = std::move(positions);
        CHECK(blendshapes[it->first].size() == vertices.size());
    }
}

// ---- Normals ----

cv::Point3_<float> computeFaceNormal(const std::vector<cv::Point3_<float>>& vertices, const std::vector<size_t>& face) {
    // The result is not normalised: its length is twice the area of the triangle, and it is zero
    // when the corners lie on one line.
    CHECK_EQ(face.size(), triangleVerticesCount);
    checkCornersInRange(face, vertices.size());
    return triangleNormal(vertices, face);
}

void computeVerticesNormals(const std::vector<cv::Point3_<float>>& vertices,
                            const std::vector<std::vector<size_t>>& faces, std::vector<cv::Point3_<float>>& normals) {
    std::vector<cv::Point3_<float>> sums(vertices.size(), cv::Point3_<float>(0, 0, 0));
    // Raw cross products are summed, so larger triangles count for more: areas 2 and 0.5
    // contribute vectors of length 4 and 1. Faces with another number of corners are passed over.
    for (const std::vector<size_t>& face : faces) {
        if (face.size() != triangleVerticesCount) continue;
        checkCornersInRange(face, vertices.size());
        const cv::Point3_<float> n = triangleNormal(vertices, face);
        // Skipping the triangle keeps one NaN vertex from spoiling the normals of its neighbours.
        if (std::isnan(n.x) || std::isnan(n.y) || std::isnan(n.z)) continue;
        for (size_t corner : face) sums[corner] += n;
    }
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (cv::Point3_<float>& s : sums) {
        const double length = std::sqrt(double(s.x) * s.x + double(s.y) * s.y + double(s.z) * s.z);
        // A vertex in no usable triangle, or one whose contributions cancel out, has no direction.
        // NaN marks it and avoids a division by zero.
        if (length == 0) {
            s = cv::Point3_<float>(nan, nan, nan);
        } else {
            s = cv::Point3_<float>(float(s.x / length), float(s.y / length), float(s.z / length));
        }
    }
    normals.swap(sums);
}

// ---- Adjacency ----

void Mesh::fillVertex2faces() {
    // The first pass counts and checks, so the lists can be reserved at their exact size and a bad
    // corner fails before any indexing. The new lists replace the old at the very end, with the
    // faces of each vertex in ascending order.
    std::vector<size_t> counts(vertices.size(), 0);
    for (const std::vector<size_t>& face : faces) {
        checkCornersInRange(face, vertices.size());
        for (size_t corner : face) ++counts[corner];
    }
    std::vector<std::vector<size_t>> lists(vertices.size());
    for (size_t v = 0; v < lists.size(); ++v) lists[v].reserve(counts[v]);
    for (size_t f = 0; f < faces.size(); ++f) {
        for (size_t corner : faces[f]) lists[corner].push_back(f);
    }
    vertex2faces.swap(lists);
}

// Adds to whatever the map already holds, so pass an empty one for the edges of a single mesh.
// Keys have the lower vertex first, and the faces of an edge are listed in ascending order.
void computeEdgeToFacesMap(const std::vector<std::vector<size_t>>& faces,
                           std::map<std::pair<size_t, size_t>, std::vector<size_t>>& edgeToFaces) {
    std::vector<size_t> sorted;
    for (size_t i = 0; i < faces.size(); ++i) {
        sorted.assign(faces[i].begin(), faces[i].end());
        std::sort(sorted.begin(), sorted.end());
        for (size_t j = 0; j < sorted.size(); ++j) {
            for (size_t k = j + 1; k < sorted.size(); ++k) edgeToFaces[{sorted[j], sorted[k]}].push_back(i);
        }
    }
}

namespace mesh_detail {

std::vector<EdgeFace> sortedEdgeFaces(const std::vector<std::vector<size_t>>& faces) {
    std::vector<EdgeFace> entries;
    size_t total = 0;
    for (const std::vector<size_t>& face : faces) {
        const size_t c = face.size();
        // Entries are made for each pair of corners, not just consecutive ones: 3 for a triangle,
        // 6 for a quad, whose diagonals are included.
        total += c < 2 ? 0 : c * (c - 1) / 2;
    }
    entries.reserve(total);
    std::vector<size_t> sorted;
    for (size_t i = 0; i < faces.size(); ++i) {
        sorted.assign(faces[i].begin(), faces[i].end());
        // Sorting gives a pair the same key whichever way round a face lists its corners.
        std::sort(sorted.begin(), sorted.end());
        for (size_t j = 0; j < sorted.size(); ++j) {
            for (size_t k = j + 1; k < sorted.size(); ++k) entries.push_back({sorted[j], sorted[k], i});
        }
    }
    // Entries are generated in face order, so a stable sort by edge keeps each edge's faces ascending.
    sortByKeys(entries, [](const EdgeFace& e) { return e.a; }, [](const EdgeFace& e) { return e.b; });
    return entries;
}

}  // namespace mesh_detail

// Rebuilds neighboringFaces, faces2edge and isWatertight from the faces. For the faces (0, 1, 2)
// and (0, 2, 3), the edge (0, 2) has both, so they become neighbours and faces2edge maps (0, 1) to
// (0, 2); the other four edges have one face each, and the mesh is not watertight.
void Mesh::findEdgesFast(bool checkWatertightness) {
    // The edge-to-faces relation as one sorted array: runs of equal keys are the map's
    // entries in ascending key order, each run's faces ascending.
    const std::vector<mesh_detail::EdgeFace> entries = mesh_detail::sortedEdgeFaces(faces);
    neighboringFaces.assign(faces.size(), std::vector<size_t>());
    faces2edge.clear();
    if (checkWatertightness) LOG(INFO) << "Checking mesh watertightness...";
    // The flag is set on each call; `checkWatertightness` controls just the logging. A mesh
    // without edges stays true.
    isWatertight = true;

    struct PairEdge {
        size_t f0, f1;
        std::pair<size_t, size_t> edge;
    };
    // Runs of one edge; each pair of faces on a run makes the two neighbours of each other.
    std::vector<std::pair<size_t, size_t>> runs;
    std::vector<size_t> neighbourCounts(faces.size(), 0);
    for (size_t begin = 0; begin < entries.size();) {
        size_t end = begin + 1;
        while (end < entries.size() && entries[end].a == entries[begin].a && entries[end].b == entries[begin].b) ++end;
        runs.emplace_back(begin, end);
        if (end - begin >= 2) {
            // On an edge with n faces, each of them gains n - 1 neighbours, so three faces add two
            // to each count. These totals are the exact list sizes reserved below.
            for (size_t p = begin; p < end; ++p) neighbourCounts[entries[p].face] += end - begin - 1;
        }
        begin = end;
    }
    for (size_t f = 0; f < faces.size(); ++f) neighboringFaces[f].reserve(neighbourCounts[f]);

    std::vector<PairEdge> pairs;
    pairs.reserve(entries.size());
    for (const std::pair<size_t, size_t>& run : runs) {
        const size_t begin = run.first, end = run.second, count = end - begin;
        // An edge with a single face is an open border. Edges with three or more faces can be
        // reported but do not clear the flag.
        if (count < 2) {
            isWatertight = false;
            continue;
        }
        if (count > 2 && checkWatertightness) LOG(INFO) << "WARNING! Edge with " << count << " faces";
        const std::pair<size_t, size_t> edge(entries[begin].a, entries[begin].b);
        for (size_t p = begin; p < end; ++p) {
            for (size_t q = p + 1; q < end; ++q) {
                // Faces ascend within a run, so fp is the lower index and the key in faces2edge
                // has the lower face first. Two faces that share two edges are listed twice as
                // neighbours.
                const size_t fp = entries[p].face, fq = entries[q].face;
                neighboringFaces[fp].push_back(fq);
                neighboringFaces[fq].push_back(fp);
                pairs.push_back({fp, fq, edge});
            }
        }
    }
    if (checkWatertightness) {
        if (isWatertight) {
            LOG(INFO) << "Mesh is watertight!";
        } else {
            LOG(WARNING) << "WARNING!!! This mesh is not watertight!";
        }
    }
    // A later edge of the same face pair overwrites an earlier one: keep the last of each run.
    sortByKeys(pairs, [](const PairEdge& e) { return e.f0; }, [](const PairEdge& e) { return e.f1; });
    // Pairs were produced in ascending edge order and the sort is stable, so the entry kept is the
    // one with the highest edge.
    for (size_t i = 0; i < pairs.size(); ++i) {
        if (i + 1 < pairs.size() && pairs[i + 1].f0 == pairs[i].f0 && pairs[i + 1].f1 == pairs[i].f1) continue;
        // The keys arrive ascending and without repeats, so inserting at the end of the map avoids
        // a search for each entry.
        faces2edge.emplace_hint(faces2edge.end(), std::make_pair(pairs[i].f0, pairs[i].f1), pairs[i].edge);
    }
    // The lists were filled in edge order and need sorting to run by face index.
    for (std::vector<size_t>& list : neighboringFaces) std::sort(list.begin(), list.end());
}

// Compares all pairs of faces, so its time grows with the square of their number. Unlike
// findEdgesFast, it lists a neighbour once, requires exactly two common corners, and leaves
// isWatertight unchanged.
void Mesh::findEdges() {
    neighboringFaces.assign(faces.size(), std::vector<size_t>());
    faces2edge.clear();
    std::vector<std::vector<size_t>> sorted(faces);
    for (std::vector<size_t>& face : sorted) std::sort(face.begin(), face.end());
    std::vector<size_t> common;
    for (size_t d = 0; d < sorted.size(); ++d) {
        const std::vector<size_t>& fd = sorted[d];
        if (fd.size() < 3) continue;  // the quick filter reads three corners
        for (size_t i = d + 1; i < sorted.size(); ++i) {
            const std::vector<size_t>& fi = sorted[i];
            if (fi.size() < 3) continue;
            // For sorted triangles, two shared corners always make at least one of these
            // equalities true, so the cheap test drops no neighbours. (2, 5, 9) and (5, 9, 12)
            // pass because 9 is the last corner of one and the middle corner of the other.
            if (!(fd[0] == fi[0] || fd[0] == fi[1] || fi[1] == fd[2] || fd[2] == fi[2])) continue;
            common.clear();
            std::set_intersection(fd.begin(), fd.end(), fi.begin(), fi.end(), std::back_inserter(common));
            // One common corner is a mere touch, and three mean the same triangle listed twice;
            // neither makes neighbours here.
            if (common.size() != 2) continue;
            // Both loops ascend, so the neighbour lists come out sorted without a further pass.
            neighboringFaces[d].push_back(i);
            neighboringFaces[i].push_back(d);
            faces2edge[{d, i}] = {common[0], common[1]};
        }
    }
}

}  // namespace korvilan
